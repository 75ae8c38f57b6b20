/*
 * Gives tests whole-file reads and writes, and moves the process into a temporary directory for as
 * long as a WorkingDirectory lives.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>

namespace TestSupport {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed open skips the write; a write that fails returns -1, which matches no size, so it
    // also gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QString testDataPath(const QString &name)
{
    return QStringLiteral(CLIMATE_TEST_DATA "/") + name;
}

WorkingDirectory::WorkingDirectory()
    : previous(QDir::currentPath())
{
    entered = dir.isValid() && QDir::setCurrent(dir.path());
}

WorkingDirectory::~WorkingDirectory()
{
    // Left before the directory is removed.
    QDir::setCurrent(previous);
}

bool WorkingDirectory::writeRoomFile(const QByteArray &contents) const
{
    return entered && writeFile(dir.filePath(QStringLiteral("test")), contents);
}

} // namespace TestSupport
