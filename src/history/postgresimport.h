#ifndef POSTGRESIMPORT_H
#define POSTGRESIMPORT_H

#include <QSqlDatabase>
#include <QString>

#include <functional>

class QSqlError;

// Copies every room and sample of an SQLite history that a PostgreSQL one
// does not have yet, in one transaction of the target's session: all of it
// or nothing. A room is the same when its name and creation time are (the
// k-th of several such), a sample when its room, level and start are, and
// what is there already is kept; so running it again copies nothing. The
// file is only read.
class PostgresImport
{
public:
    using Describe = std::function<QString(const QSqlError &)>;

    // target is an open session of the PostgreSQL history's writer; describe
    // says its errors for a person.
    PostgresImport(const QSqlDatabase &target, Describe describe);

    bool run(const QString &path);

    qint64 roomsCopied() const { return roomCount; }
    qint64 samplesCopied() const { return sampleCount; }
    QString errorString() const { return error; }

private:
    bool copy(QSqlDatabase &source, const QString &path);
    bool fail(const QString &message);
    bool fail(const QSqlError &sqlError);

    QSqlDatabase db;
    Describe describe;
    qint64 roomCount = 0;
    qint64 sampleCount = 0;
    QString error;
};

#endif // POSTGRESIMPORT_H
