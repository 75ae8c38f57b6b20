#ifndef POSTGRESDIALECT_P_H
#define POSTGRESDIALECT_P_H

// Internal: not part of the history's interface. What PostgreSQL is told
// and answers in its own words, for PostgresHistoryStore and its import.

#include "historytypes.h"

#include <QString>
#include <QtGlobal>
#include <QStringList>

class QSqlError;
class QSqlQuery;
struct PostgresSettings;

namespace PostgresDialect {

// The statements that make the tables, with the indexes the writer's and the
// charts' statements are planned for.
QStringList schemaStatements();
// A statement that answers with the name of each table in the current schema.
QString tablesStatement();

// A failed statement's or connection's reason, said for a person.
QString describe(const QSqlError &error, const PostgresSettings &settings);

// Whether a connection failed because the server has no TLS to offer.
bool declinedTls(const QSqlError &error);
// A password file that cannot exist (a file's name under a device), which
// libpq passes over without a word, as it does a missing ~/.pgpass.
#ifdef Q_OS_WIN
constexpr char noPasswordFile[] = "NUL\\none";
#else
constexpr char noPasswordFile[] = "/dev/null/none";
#endif
// The reason a connection made without TLS and without a password failed:
// a server that asks for one is told what was not sent, and why.
QString withoutTls(const QSqlError &error, const PostgresSettings &settings);

// Rows go to the server in statements of this many, each a handful of array values.
constexpr int rowsPerStatement = 10000;

// A SELECT of the sample columns, in the order of SqlHistoryStore::sampleColumns(),
// from one bound array per column: a batch of any size is one statement.
QString unnestRows();

struct Row
{
    qint64 roomId;
    int resolution;
    HistorySample sample;
};

// Binds count rows as the arrays of unnestRows.
void bindRows(QSqlQuery &query, const Row *rows, int count);

// What another program may have put in application_name, kept to the
// characters of host names and addresses and ours, so that a message or a
// connection option shows only plain text.
QString plainName(const QString &name);

} // namespace PostgresDialect

#endif // POSTGRESDIALECT_P_H
