#include "roomfile.h"

#include "atomicfile.h"
#include "fileproblems.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <utility>

namespace {

// No rooms, and why in problem, when given.
QVector<room> failed(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
    return {};
}

} // namespace

QVector<room> loadRoomsFromFile(const QString &path)
{
    return loadRoomsFromFile(path, nullptr);
}

QVector<room> loadRoomsFromFile(const QString &path, QString *problem, QByteArray *text)
{
    if (problem)
        problem->clear();
    if (text)
        text->clear();

    QFile file(path);
    // A missing file is the first run, not a problem.
    if (!file.exists())
        return {};
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return failed(problem, fileProblemText(path, errno, file.errorString()));
    errno = 0;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failed(problem, fileProblemText(path, errno, file.errorString()));
    if (text)
        *text = bytes;
    return roomsFromText(bytes, problem);
}

QVector<room> roomsFromText(const QByteArray &text, QString *problem)
{
    if (problem)
        problem->clear();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (document.isNull()) {
        // Nothing written yet, so nothing to lose either.
        if (text.trimmed().isEmpty())
            return {};
        return failed(problem, jsonProblemText(text, parseError));
    }
    if (!document.isArray()) {
        const char *const notAList = document.isObject()
            ? QT_TRANSLATE_NOOP("FileProblems",
                "no contiene una lista de salas entre «[» y «]», sino un objeto entre «{» y «}»")
            : QT_TRANSLATE_NOOP("FileProblems", "no contiene una lista de salas entre «[» y «]»");
        return failed(problem, QCoreApplication::translate("FileProblems", notAList));
    }

    const QJsonArray array = document.array();
    QVector<room> rooms;
    rooms.reserve(array.size());
    // An element that is not an object still gives a room, read from an empty object.
    for (const QJsonValue &value : array)
        rooms.append(room::fromJSON(value.toObject()));
    return rooms;
}

bool saveRoomsToFile(const QVector<room> &rooms, const QString &path, QString *errorString)
{
    QJsonArray array;
    for (const room &r : rooms)
        array.append(r.toJSON());
    QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);
    // Qt's reader drops a U+FEFF that follows a string's opening quote, so a
    // name beginning with one would lose it on the next start; written as an
    // escape it reads back whole. Outside strings the writer puts only ASCII.
    text.replace("\xEF\xBB\xBF", "\\ufeff");

    return writeFileAtomically(path, text, errorString);
}

QString keepUnreadableFile(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    const QString stem = info.fileName() + QStringLiteral(".ilegible-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = info.absoluteDir().filePath(stem);
    for (int n = 2; QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++n)
        copy = info.absoluteDir().filePath(stem + QStringLiteral("-%1").arg(n));
    // A copy leaves the file in place should the save then fail; what cannot be
    // copied (a folder, a file that may not be read) is moved aside instead.
    if (info.isFile() && QFile::copy(path, copy))
        return copy;
    QFile file(path);
    errno = 0;
    if (file.rename(copy))
        return copy;
    *reason = fileProblemText(path, errno, file.errorString());
    return {};
}

RoomFile::RoomFile(QString path)
    : filePath(std::move(path))
{
}

QString RoomFile::shownPath() const
{
    return shownPath(filePath);
}

QString RoomFile::shownPath(const QString &path)
{
    // Against the working directory of now, as the file is opened.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

QVector<room> RoomFile::load()
{
    return loadRoomsFromFile(filePath, &loadProblem);
}

bool RoomFile::save(const QVector<room> &rooms, QString *error, QString *keptCopy)
{
    QString reason;
    keptCopy->clear();
    if (!loadProblem.isEmpty()) {
        *keptCopy = keepUnreadableFile(filePath, &reason);
        if (keptCopy->isEmpty() && !reason.isEmpty())
            reason = tr("no se pudo conservar antes una copia del archivo ilegible, "
                        "que por eso no se reemplaza: %1")
                         .arg(reason);
        else
            loadProblem.clear();
    }
    if (reason.isEmpty() && saveRoomsToFile(rooms, filePath, &reason))
        return true;
    *error = reason;
    return false;
}
