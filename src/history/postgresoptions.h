#ifndef POSTGRESOPTIONS_H
#define POSTGRESOPTIONS_H

#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;
struct HistorySettings;

// The options of a history on a PostgreSQL server (--history
// postgresql://…): where the password is, TLS, how many samples to hold
// through an outage, and --import-history.
class PostgresOptions
{
public:
    PostgresOptions();

    void addTo(QCommandLineParser &parser) const;

    // Reads the options into the server settings of a history on a server;
    // without one, they are refused. False, with the reason in Spanish, for a
    // value that cannot be used.
    bool read(const QCommandLineParser &parser, HistorySettings &settings, QString &error) const;

    // The SQLite history --import-history names; empty without the option.
    QString importFile(const QCommandLineParser &parser) const;

private:
    QCommandLineOption passwordFile;
    QCommandLineOption sslMode;
    QCommandLineOption backlog;
    QCommandLineOption import;
};

// Copies an SQLite history into the server of the settings and says how it
// went, in Spanish, in message. The exit status of the program: 0 when done.
int importHistory(const HistorySettings &settings, const QString &file, QString &message);

#endif // POSTGRESOPTIONS_H
