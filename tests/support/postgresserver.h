#ifndef POSTGRESSERVER_H
#define POSTGRESSERVER_H

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// A PostgreSQL server of the test's own: a cluster made with initdb in a
// temporary folder, listening on a free port of 127.0.0.1 only, with its
// socket in that folder. Run as the postgres user when the test runs as root,
// as the server refuses root. Stopped and removed when it goes.
class PostgresServer
{
public:
    struct Options
    {
        // Serve TLS with a certificate made for the test by openssl.
        bool tls = false;
        // Sync to disk as a production server does, for figures that mean something.
        bool durable = false;
        // More lines for postgresql.conf.
        QStringList settings;
        // How a client over TCP proves who it is (pg_hba.conf's method):
        // scram-sha-256, md5, or trust for none.
        QString authentication = QStringLiteral("scram-sha-256");
    };

    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster and starts it; false with the reason in errorString().
    bool start(const Options &options);
    bool start() { return start(Options()); }
    // Stops the server (sessions are ended) and starts it again on the same
    // port with the same data.
    bool stop();
    bool restart();
    bool isRunning() const { return running; }
    // Stops every process of the server where it stands (SIGSTOP to the
    // postmaster and its children), as a hung machine would: the kernel still
    // accepts connections and acknowledges what is sent, and nothing answers.
    // resume() lets them go on (SIGCONT). Unix only; false elsewhere.
    bool pause();
    bool resume();
    bool isPaused() const { return !paused.isEmpty(); }
    QString errorString() const { return error; }
    // The end of the server's log.
    QString logTail() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return serverPort; }
    // The superuser, its password and a database that always exists.
    QString user() const { return QStringLiteral("postgres"); }
    QString password() const { return QStringLiteral("pg-test-secret"); }
    QString database() const { return QStringLiteral("postgres"); }
    // postgresql://USER@127.0.0.1:PORT/DBNAME
    QString url(const QString &database = QString()) const;

    // A connection as the superuser to the database (the one that always
    // exists when empty), added to QtSql under the connection name given and
    // not opened yet; the caller removes it.
    QSqlDatabase addConnection(const QString &connection, const QString &database = QString()) const;
    // Runs each statement as the superuser on the database; false, with the
    // reason in errorString(), at the first that fails.
    bool run(const QStringList &statements, const QString &database = QString());
    // A new empty database.
    bool createDatabase(const QString &name);

    // Where the server binaries are: pg_config --bindir, else the newest
    // /usr/lib/postgresql/*/bin; empty when there are none.
    static QString binDirectory();

private:
    bool runTool(const QString &tool, const QStringList &arguments, int timeoutMs);
    bool fail(const QString &message);

    // The postmaster's process id, from its pid file; 0 when it cannot be read.
    qint64 postmasterPid() const;

    std::unique_ptr<QTemporaryDir> dir;
    QList<qint64> paused;
    QString bin;
    QString data;
    QStringList settings;
    int serverPort = 0;
    bool running = false;
    QString error;
};

} // namespace TestSupport

#endif // POSTGRESSERVER_H
