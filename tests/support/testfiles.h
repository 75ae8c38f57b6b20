#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// The whole file; empty if it cannot be read.
QByteArray readFile(const QString &path);
// Whether every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes);

// A fixture file of tests/data, by its name there.
QString testDataPath(const QString &name);

// A fresh temporary directory made the working directory, where the window
// reads and writes its room file "test". The previous working directory comes
// back when it goes, so declare it before any window: the window goes first.
class WorkingDirectory
{
public:
    WorkingDirectory();
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

    // Whether the directory exists and is the working directory.
    bool isValid() const { return entered; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    // Writes the room file "test" in it; whether every byte was written.
    bool writeRoomFile(const QByteArray &contents) const;

private:
    QTemporaryDir dir;
    QString previous;
    bool entered = false;
};

} // namespace TestSupport

#endif // TESTFILES_H
