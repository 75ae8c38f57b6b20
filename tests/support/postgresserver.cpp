/*
 * Builds a throwaway PostgreSQL cluster and drives it with the server's own command line tools.
 * start() finds the binaries, makes the folder, runs initdb, appends to postgresql.conf and leaves
 * the launch to restart(). It also sets bin, dir and data, from which the other methods build
 * their paths, so it has to come first. After that, stop() and restart() act on the same data
 * folder, pause() and resume() signal the server's processes, and run() sends SQL through QtSql.
 * Failures pass through fail(), which keeps the reason for errorString().
 */
#include "postgresserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QVersionNumber>

#include <algorithm>
#include <atomic>

#ifdef Q_OS_UNIX
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace TestSupport {

namespace {

const QString serverUser = QStringLiteral("postgres");

#ifdef Q_OS_UNIX
bool runningAsRoot()
{
    return geteuid() == 0;
}

// The server refuses to run as root and needs its folder to be its own.
bool giveToServerUser(const QString &path)
{
    // Without root the server runs as the test's own user, who already owns what the test creates.
    if (!runningAsRoot())
        return true;
    // getpwnam gives null when the system has no such account; that counts as failure, before
    // chown is tried.
    const passwd *account = getpwnam(qPrintable(serverUser));
    return account && chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}
#else
bool runningAsRoot()
{
    return false;
}

bool giveToServerUser(const QString &)
{
    return true;
}
#endif

// Listening on port 0 lets the system choose a free port. The probe closes on return, so the
// number is only a candidate: nothing reserves it until the server binds it. 0 means that no port
// could be had.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

PostgresServer::PostgresServer() = default;

// Members are destroyed after this body, so the server is told to stop while its data folder still
// exists, and dir removes the folder afterwards.
PostgresServer::~PostgresServer()
{
    if (isPaused())
        resume();
    if (running)
        stop();
}

QString PostgresServer::binDirectory()
{
    QProcess config;
    config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    if (config.waitForFinished(10000) && config.exitCode() == 0) {
        const QString dir = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
        // pg_config can be installed without the server, so its answer counts only if initdb is
        // there too.
        if (QFileInfo(dir + QStringLiteral("/initdb")).isExecutable())
            return dir;
    }
    // Debian keeps each major version's server apart; the newest will do.
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as versions, not text: as text "9.6" would come before "16", while as versions 16
    // is the newer.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString &version : found) {
        const QString dir = versions.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo(dir + QStringLiteral("/initdb")).isExecutable())
            return dir;
    }
    return {};
}

// The constant false lets a caller record the reason and fail in one expression, as in "return
// fail(...)" or "ok = query.exec(...) || fail(...)".
bool PostgresServer::fail(const QString &message)
{
    error = message;
    return false;
}

QString PostgresServer::logTail() const
{
    QFile log(dir->filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = log.readAll();
    // At most the last 2000 bytes; a shorter log comes back whole.
    return QString::fromLocal8Bit(all.right(2000));
}

// Blocks until the tool ends or timeoutMs has passed. Only a normal exit with code 0 is success;
// otherwise the error carries what the tool printed.
bool PostgresServer::runTool(const QString &tool, const QStringList &arguments, int timeoutMs)
{
    QString program = bin + u'/' + tool;
    QStringList args = arguments;
    if (runningAsRoot()) {
        // As root, initdb becomes "runuser -u postgres -- BIN/initdb ..."; the "--" keeps runuser
        // from taking the tool's options as its own.
        args = QStringList{QStringLiteral("-u"), serverUser, QStringLiteral("--"), program} + args;
        program = QStringLiteral("runuser");
    }
    QProcess process;
    // The server user may not enter the test's own working directory.
    process.setWorkingDirectory(dir->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps messages untranslated, also for the server that pg_ctl starts with this environment:
    // start() searches the log for an English phrase.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return fail(QStringLiteral("cannot run %1: %2").arg(program, process.errorString()));
    if (!process.waitForFinished(timeoutMs)) {
        // Waiting again after the kill lets the process be reaped before the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
        return fail(QStringLiteral("%1 did not finish in %2 ms").arg(tool).arg(timeoutMs));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return fail(QStringLiteral("%1 failed (exit %2): %3")
                        .arg(tool)
                        .arg(process.exitCode())
                        .arg(QString::fromLocal8Bit(process.readAll()).trimmed()));
    }
    return true;
}

bool PostgresServer::start(const Options &options)
{
    bin = binDirectory();
    if (bin.isEmpty())
        return fail(QStringLiteral("no PostgreSQL server binaries (initdb) found; install the "
                                   "postgresql package"));
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/climate-pg-XXXXXX"));
    if (!dir->isValid() || !giveToServerUser(dir->path()))
        return fail(QStringLiteral("cannot make a folder for the server owned by %1").arg(serverUser));
    data = dir->filePath(QStringLiteral("data"));

    const QString passwordFile = dir->filePath(QStringLiteral("password"));
    {
        // The block closes the file, and so flushes it, before initdb reads the password through
        // --pwfile.
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(password().toUtf8() + '\n') < 0)
            return fail(QStringLiteral("cannot write %1").arg(passwordFile));
    }
    giveToServerUser(passwordFile);
    // Password authentication over TCP, as a real server would ask.
    if (!runTool(QStringLiteral("initdb"),
            {QStringLiteral("-D"), data, QStringLiteral("-U"), user(),
                QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("-A"),
                options.authentication, QStringLiteral("--no-locale"),
                QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
            120000))
        return false;

    QStringList lines{QStringLiteral("listen_addresses = '127.0.0.1'"),
        QStringLiteral("unix_socket_directories = '%1'").arg(dir->path())};
    // A test's data need not survive a crash of the machine.
    if (!options.durable) {
        lines << QStringLiteral("fsync = off") << QStringLiteral("synchronous_commit = off")
              << QStringLiteral("full_page_writes = off");
    }
    // PostgreSQL takes the last of repeated settings, so these override the lines above, fsync for
    // example, but not the ssl lines added below for TLS.
    lines += options.settings;
    if (options.tls) {
        const QString key = dir->filePath(QStringLiteral("server.key"));
        const QString certificate = dir->filePath(QStringLiteral("server.crt"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // A self-signed certificate whose name matches host(). With -nodes the key has no
        // passphrase, so the server can start without asking for one.
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return fail(QStringLiteral("openssl could not make the server's certificate: %1")
                            .arg(QString::fromLocal8Bit(openssl.readAll())));
        // The server refuses a private key that others may access.
        QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
        giveToServerUser(key);
        giveToServerUser(certificate);
        lines << QStringLiteral("ssl = on") << QStringLiteral("ssl_cert_file = '%1'").arg(certificate)
              << QStringLiteral("ssl_key_file = '%1'").arg(key);
    }
    {
        // initdb has already written this file; appending keeps its defaults and lets the new
        // lines win over them.
        QFile conf(data + QStringLiteral("/postgresql.conf"));
        if (!conf.open(QIODevice::Append) || conf.write(lines.join(u'\n').toUtf8() + '\n') < 0)
            return fail(QStringLiteral("cannot write %1").arg(conf.fileName()));
    }

    // Another program may take the port between the probe and the start: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The port goes to pg_ctl as an option instead of into postgresql.conf, so a new attempt
        // needs no rewrite of the file.
        serverPort = freePort();
        if (serverPort == 0)
            return fail(QStringLiteral("no free port on 127.0.0.1"));
        if (restart())
            return true;
        // Another port helps only if binding was the trouble. For other causes the loop ends at
        // once, and the error set by restart() stands.
        if (!logTail().contains(QLatin1String("could not bind")))
            break;
    }
    return false;
}

// Only starts: while running is set it returns true at once, so a real restart needs stop() first.
// serverPort and data are left as they are, which keeps the same address and contents.
bool PostgresServer::restart()
{
    if (running)
        return true;
    // -w waits until the server is ready, for up to 60 s. The 90 s given to runTool() is longer,
    // so pg_ctl can report its own timeout first.
    if (!runTool(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data, QStringLiteral("-l"),
                dir->filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                QStringLiteral("-p %1").arg(serverPort), QStringLiteral("start")},
            90000))
        return fail(error + QStringLiteral("\nserver log:\n") + logTail());
    running = true;
    return true;
}

bool PostgresServer::stop()
{
    // Processes held by SIGSTOP cannot act on the shutdown request until they continue.
    if (isPaused())
        resume();
    if (!running)
        return true;
    // fast: the sessions are told to end, as when an administrator stops the server.
    if (!runTool(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("fast"),
                QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                QStringLiteral("stop")},
            90000))
        return false;
    // Reached only on success: after a failed stop running stays set, and the destructor tries
    // again.
    running = false;
    return true;
}

qint64 PostgresServer::postmasterPid() const
{
    QFile file(data + QStringLiteral("/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The file's first line is the process id; text that is no number gives 0 as well.
    return file.readLine().trimmed().toLongLong();
}

#ifdef Q_OS_UNIX
namespace {

// The processes whose parent is pid, from /proc: the server's backends and helpers.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 candidate = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process may end between the listing and this open; it is then skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold blanks, its ")" ends it.
        const QByteArray line = stat.readAll();
        // For "812 (postgres) S 790 ..." the cut after the last ")" and its blank leaves "S 790
        // ...", so field 0 is the state and field 1 the parent, 790.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children.append(candidate);
    }
    return children;
}

} // namespace

bool PostgresServer::pause()
{
    const qint64 postmaster = postmasterPid();
    if (!running || postmaster <= 0)
        return fail(QStringLiteral("the server is not running"));
    paused = childrenOf(postmaster);
    // The postmaster goes first, so it is stopped before its children, and resume() recognises it
    // by that place.
    paused.prepend(postmaster);
    for (const qint64 pid : std::as_const(paused)) {
        // A child may have ended since it was listed, so only a failure on the postmaster counts.
        if (::kill(pid_t(pid), SIGSTOP) != 0 && pid == postmaster)
            return fail(QStringLiteral("cannot stop the postmaster (%1)").arg(pid));
    }
    return true;
}

// Signals every listed process even if the postmaster's signal fails, then forgets them all. With
// nothing paused it does nothing and returns true.
bool PostgresServer::resume()
{
    bool ok = true;
    for (const qint64 pid : std::as_const(paused)) {
        if (::kill(pid_t(pid), SIGCONT) != 0 && pid == paused.first())
            ok = fail(QStringLiteral("cannot let the postmaster (%1) go on").arg(pid));
    }
    paused.clear();
    return ok;
}
#else
// paused stays empty here, so isPaused() is false and neither stop() nor the destructor calls
// resume().
bool PostgresServer::pause()
{
    return fail(QStringLiteral("pausing the server needs POSIX signals"));
}

bool PostgresServer::resume()
{
    return fail(QStringLiteral("pausing the server needs POSIX signals"));
}
#endif

QString PostgresServer::url(const QString &name) const
{
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(user(), host())
        .arg(serverPort)
        .arg(name.isEmpty() ? database() : name);
}

QSqlDatabase PostgresServer::addConnection(const QString &connection, const QString &name) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(host());
    db.setPort(serverPort);
    db.setUserName(user());
    db.setPassword(password());
    db.setDatabaseName(name.isEmpty() ? database() : name);
    return db;
}

bool PostgresServer::run(const QStringList &statements, const QString &name)
{
    // QtSql keeps connections by name for the whole process, so each call takes a new number, even
    // across servers and threads.
    static std::atomic<int> count{0};
    const QString connection = QStringLiteral("test-postgres-%1").arg(count++);
    bool ok = true;
    {
        // db and each query must be gone before removeDatabase(), which warns about a connection
        // still in use; hence the inner block.
        QSqlDatabase db = addConnection(connection, name);
        ok = db.open() || fail(db.lastError().text());
        for (const QString &statement : statements) {
            if (!ok)
                break;
            QSqlQuery query(db);
            ok = query.exec(statement)
                || fail(QStringLiteral("%1: %2").arg(statement, query.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// The quotes keep the name's case: unquoted, Rooms would become rooms, and a connection to "Rooms"
// would not find it.
bool PostgresServer::createDatabase(const QString &name)
{
    // The name is the test's own, never outside input.
    return run({QStringLiteral("CREATE DATABASE \"%1\"").arg(name)});
}

} // namespace TestSupport
