#ifndef HISTORYFILE_H
#define HISTORYFILE_H

#include <QString>

namespace TestSupport {

// An SQLite history file as another program sees it, through a read-only
// connection of the test's own.
struct HistoryFileState
{
    // Raw samples; -1 when the file cannot be read.
    qint64 samples = -1;
    // The most ticks of a raw sample: more than one interval's, and two
    // programs recorded into one file.
    qint64 mostTicks = -1;
    // CO2 alarms kept, and those of them that ended; -1 when they cannot be read.
    qint64 alarms = -1;
    qint64 endedAlarms = -1;
    // SQLite's own check, "ok" for a sound file; asked for only when wanted.
    QString integrity;
};

HistoryFileState lookAtHistoryFile(const QString &path, bool checkIntegrity = false);

// Another program holding a file's write lock, as sqlite3 does in a
// transaction begun with BEGIN EXCLUSIVE, until released or gone. The file
// is made, empty, if it is not there.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool take(const QString &path);
    bool release();

private:
    const QString connection = QStringLiteral("climate-test-locker");
};

} // namespace TestSupport

#endif // HISTORYFILE_H
