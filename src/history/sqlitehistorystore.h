#ifndef SQLITEHISTORYSTORE_H
#define SQLITEHISTORYSTORE_H

#include "sqlhistorystore.h"

#include <memory>

// The history in an SQLite file, or in memory for a run that writes nothing
// to disk. A file is used only when it is a history of this program (or new,
// or empty); anything else is refused before a byte of it is written.
class SqliteHistoryStore : public SqlHistoryStore
{
public:
    // How long a write waits for a lock another program holds.
    static constexpr int defaultBusyTimeoutMs = 2000;

    // Null, with the reason in errorString, when the file cannot be used.
    static std::unique_ptr<SqliteHistoryStore> openFile(const QString &path, qint64 now,
        QString *errorString, int busyTimeoutMs = defaultBusyTimeoutMs);
    static std::unique_ptr<SqliteHistoryStore> openInMemory(qint64 now, QString *errorString);
    // A history of this program, only to be read: nothing of the file is
    // changed, no table made or upgraded; a missing or empty file is refused.
    static std::unique_ptr<SqliteHistoryStore> openReadOnly(const QString &path, QString *errorString);

    QString path() const { return filePath; }

protected:
    QStringList schemaStatements() const override;
    bool listTables(QStringList &tables) override;
    QString describe(const QSqlError &error) const override;

private:
    SqliteHistoryStore();
    bool open(const QString &path, qint64 now, int busyTimeoutMs);
    bool openForReading(const QString &path);
    bool checkFile(const QString &path);

    QString filePath;
};

#endif // SQLITEHISTORYSTORE_H
