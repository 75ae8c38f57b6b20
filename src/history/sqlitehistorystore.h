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

    QString path() const { return filePath; }

protected:
    QStringList schemaStatements() const override;
    bool listTables(QStringList &tables) override;
    QString describe(const QSqlError &error) const override;

private:
    SqliteHistoryStore();
    bool open(const QString &path, qint64 now, int busyTimeoutMs);
    bool checkFile(const QString &path);

    QString filePath;
};

#endif // SQLITEHISTORYSTORE_H
