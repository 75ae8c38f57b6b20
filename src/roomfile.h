#ifndef ROOMFILE_H
#define ROOMFILE_H

#include "room.h"

#include <QCoreApplication>
#include <QString>
#include <QVector>

// Reads a whole room file. Any failure (no file, not JSON, not an array) gives
// an empty list; otherwise every element of the array gives one room.
QVector<room> loadRoomsFromFile(const QString &path);
// The same; problem receives why a file that exists could not be read as a
// room list, and is emptied when it could, when there is none, or when it holds
// nothing but white space. text, when given, receives the bytes the rooms were
// read from, empty when none could be.
QVector<room> loadRoomsFromFile(const QString &path, QString *problem, QByteArray *text = nullptr);
// The rooms of a room file's text, read as loadRoomsFromFile reads the file's,
// for a caller that has read the file itself.
QVector<room> roomsFromText(const QByteArray &text, QString *problem);

// Writes the rooms as indented JSON. The old file is replaced only once the new
// text is completely written, so a failure returns false and keeps it as it was;
// errorString, when given, then receives the reason, in Spanish.
bool saveRoomsToFile(
    const QVector<room> &rooms, const QString &path, QString *errorString = nullptr);

// Keeps the file at path under a new name beside it, "NAME.ilegible-YYYYMMDD-hhmmss"
// (then "-2", "-3"... should that name be taken), and returns that name. Returns
// the empty string when there is nothing at path, or when it could be neither
// copied nor moved aside; reason then receives why, in Spanish.
QString keepUnreadableFile(const QString &path, QString *reason);

// The room file of a dashboard: read once at start, written whole after every
// accepted change. A file that exists but cannot be read holds what the user
// wrote, so the first save keeps it beside the new one before replacing it;
// until then nothing writes over it.
class RoomFile
{
    Q_DECLARE_TR_FUNCTIONS(RoomFile)

public:
    explicit RoomFile(QString path);

    QString path() const { return filePath; }
    // The path as the user finds it: absolute, with the system's separators.
    QString shownPath() const;
    static QString shownPath(const QString &path);

    // The rooms of the file; empty when it is missing or cannot be read.
    QVector<room> load();
    // Why the file could not be read when it was loaded, until a save has
    // kept it as a copy; empty otherwise.
    QString problem() const { return loadProblem; }

    // Writes the rooms to the file. An unreadable file is first kept as a copy,
    // whose path keptCopy then receives; should that fail, nothing is written.
    // On failure error receives the reason, in Spanish.
    bool save(const QVector<room> &rooms, QString *error, QString *keptCopy);

private:
    QString filePath;
    QString loadProblem;
};

#endif // ROOMFILE_H
