#ifndef SQLITEHISTORYSTORE_H
#define SQLITEHISTORYSTORE_H

#include "sqlhistorystore.h"

#include <memory>

class QLockFile;

// The history in an SQLite file, or in memory for a run that writes nothing
// to disk. A file is used only when it is a history of this program (or new,
// or empty); anything else is refused before a byte of it is written.
//
// A file has one writer at a time: the writer holds a lock file beside it
// (lockFileName) for as long as the store is open, which names the holder's
// host and process; a holder that has died on this host leaves a lock that
// the next writer takes over. Readers take no lock and write nothing.
class SqliteHistoryStore : public SqlHistoryStore
{
public:
    // How long a write waits for a lock another program holds.
    static constexpr int defaultBusyTimeoutMs = 2000;

    ~SqliteHistoryStore() override;

    // Null, with the reason in errorString, when the file cannot be used,
    // another writer among them; locked is set when only another program's
    // lock on the file, which passes, kept it out.
    static std::unique_ptr<SqliteHistoryStore> openFile(const QString &path, qint64 now,
        QString *errorString, int busyTimeoutMs = defaultBusyTimeoutMs, bool *locked = nullptr);
    // The history another program writes, read only: nothing is created,
    // upgraded or written. Null, with the reason in errorString, when the file
    // cannot be read; notYet is set when it is not there yet or holds no
    // history yet, which its writer may still make.
    static std::unique_ptr<SqliteHistoryStore> openForReading(const QString &path,
        QString *errorString, bool *notYet = nullptr, int busyTimeoutMs = defaultBusyTimeoutMs);
    static std::unique_ptr<SqliteHistoryStore> openInMemory(qint64 now, QString *errorString);
    // A history of this program, only to be read: nothing of the file is
    // changed, no table made or upgraded; a missing or empty file is refused.
    static std::unique_ptr<SqliteHistoryStore> openReadOnly(const QString &path, QString *errorString);
    // Points db, a QSQLITE connection not open yet, at the file at path to be
    // read as openReadOnly reads it: nothing written, and no -wal or -shm
    // file left beside it.
    static void readUnchanged(QSqlDatabase &db, const QString &path);

    // The file beside a history that says who writes it.
    static QString lockFileName(const QString &path);

    QString path() const { return filePath; }
    bool isReadOnly() const { return readOnly; }

    // A reader only finds the rooms the writer made.
    QVector<qint64> attachRooms(const QStringList &names, qint64 now) override;
    bool write(const QVector<RoomSample> &samples, qint64 now) override;
    bool stillInPlace() override;
    // For a reader: whether another connection has committed to the file
    // since the last time it was asked (or since it was opened).
    bool changedElsewhere();

protected:
    QStringList schemaStatements() const override;
    bool listTables(QStringList &tables) override;
    QString describe(const QSqlError &error) const override;
    // Another program holds the file: it lets go sooner or later.
    bool passes(const QSqlError &error) const override;

private:
    // What tells one file from another at the same path.
    struct Identity
    {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
    };
    static Identity identityOf(const QString &path);

    SqliteHistoryStore();
    bool open(const QString &path, qint64 now, int busyTimeoutMs);
    bool openImmutable(const QString &path);
    bool openReading(const QString &path, int busyTimeoutMs, bool &notYet);
    bool checkFile(const QString &path, bool forWriting);
    bool takeWriterLock(const QString &path);
    // Whether the lock file beside the history still names this process.
    bool holdsWriterLock() const;

    QString filePath;
    bool readOnly = false;
    Identity opened;
    qint64 dataVersion = -1;
    std::unique_ptr<QLockFile> writerLock;
};

#endif // SQLITEHISTORYSTORE_H
