#include "mosquittobroker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

constexpr int startTimeoutMs = 10000;

quint16 freeLoopbackPort()
{
    // Listening on port 0 makes the system choose a free one. The probe closes on return, which
    // frees the port for the broker to bind; 0 means that none could be had.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Run as root, the broker would drop to the user "mosquitto", who cannot read
// the test's private directory; naming the current user keeps it as it is.
QString currentUser()
{
#ifdef Q_OS_UNIX
    // The effective user is the one whose rights the broker inherits. Without an entry the name
    // stays empty and start() writes no user line.
    if (const passwd *entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    return {};
}

} // namespace

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

// Runs a helper program to its end in the broker's directory, so the bare file names in its
// arguments resolve there. Merged channels put what it wrote to stderr into the error text as
// well.
bool MosquittoBroker::run(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    // The wait also fails when the program could not be started at all; errorString() then tells
    // why, as there is no output to show.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        error = QStringLiteral("%1 failed: %2 %3")
                    .arg(program, tool.errorString(), QString::fromLocal8Bit(tool.readAll()));
        return false;
    }
    return true;
}

bool MosquittoBroker::makeCertificates()
{
    // Certificates are made once per object, so a client set up with ca.crt still trusts the
    // broker after a restart.
    if (certificatesMade)
        return true;
    const QString openssl = QStringLiteral("openssl");
    // With -nodes the keys are written unencrypted; otherwise openssl and the broker would ask for
    // a passphrase that nobody can type.
    const QStringList ecKey {QStringLiteral("-newkey"), QStringLiteral("ec"),
        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
        QStringLiteral("-nodes")};
    const auto authority = [&](const QString &name) {
        return run(openssl,
            QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                + QStringList {QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                    QStringLiteral("-out"), name + QStringLiteral(".crt"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=climate test ") + name});
    };
    // Makes a key and a signing request, then has "ca" sign the request. The extensions go through
    // a file because the signing step reads them from there.
    const auto signedBy = [&](const QString &name, const QString &extensions) {
        QFile ext(dir.filePath(name + QStringLiteral(".ext")));
        if (!ext.open(QIODevice::WriteOnly) || ext.write(extensions.toUtf8()) < 0)
            return false;
        ext.close();
        return run(openssl,
                   QStringList {QStringLiteral("req")} + ecKey
                       + QStringList {QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                           QStringLiteral("-out"), name + QStringLiteral(".csr"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=") + name})
            && run(openssl,
                {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                    name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), name + QStringLiteral(".ext")});
    };
    certificatesMade = authority(QStringLiteral("ca")) && authority(QStringLiteral("other-ca"))
        && signedBy(QStringLiteral("server"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost\n"))
        && signedBy(QStringLiteral("client"), QStringLiteral("extendedKeyUsage=clientAuth\n"));
    return certificatesMade;
}

bool MosquittoBroker::start()
{
    return start(Options());
}

bool MosquittoBroker::start(const Options &options)
{
    // At most one broker runs per object, and the old one must let go of the port and the data
    // directory first.
    stop();
    if (!dir.isValid()) {
        error = QStringLiteral("no temporary directory: %1").arg(dir.errorString());
        return false;
    }
    // The port is chosen only on the first start, so clients can reconnect to the same address
    // after a restart.
    if (listenPort == 0)
        listenPort = freeLoopbackPort();
    if (listenPort == 0) {
        error = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    QDir(dir.path()).mkpath(QStringLiteral("data"));

    QStringList config {
        QStringLiteral("listener %1 127.0.0.1").arg(listenPort),
        QStringLiteral("persistence true"),
        QStringLiteral("persistence_location %1/").arg(dir.filePath(QStringLiteral("data"))),
        QStringLiteral("log_dest stderr"),
        QStringLiteral("log_type error"),
        QStringLiteral("log_type warning"),
    };
    const QString user = currentUser();
    if (!user.isEmpty())
        config.append(QStringLiteral("user %1").arg(user));
    QList<QPair<QString, QString>> accounts = options.accounts;
    // The single user comes before the listed accounts: user "a" with accounts "b" and "c" gives
    // a, b, c. With neither, the broker accepts anonymous clients.
    if (!options.user.isEmpty())
        accounts.prepend({options.user, options.password});
    if (accounts.isEmpty()) {
        config.append(QStringLiteral("allow_anonymous true"));
    } else {
        const QString passwords = dir.filePath(QStringLiteral("passwords"));
        QFile::remove(passwords);
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            // -c makes the file with the first account; -b takes the password
            // from the command line, which is fine for a test's throwaway one.
            QStringList arguments {QStringLiteral("-b"), passwords, accounts.at(i).first,
                accounts.at(i).second};
            // Given again for a later account, -c would start the file afresh and lose the
            // accounts before it.
            if (i == 0)
                arguments.prepend(QStringLiteral("-c"));
            if (!run(QStringLiteral("mosquitto_passwd"), arguments))
                return false;
        }
        config.append(QStringLiteral("allow_anonymous false"));
        config.append(QStringLiteral("password_file %1").arg(passwords));
    }
    if (!options.accessRules.isEmpty()) {
        const QString rulesPath = dir.filePath(QStringLiteral("acl"));
        QFile rules(rulesPath);
        if (!rules.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || rules.write(options.accessRules.toUtf8()) < 0) {
            error = QStringLiteral("cannot write %1").arg(rulesPath);
            return false;
        }
        rules.close();
        config.append(QStringLiteral("acl_file %1").arg(rulesPath));
    }
    if (options.tls) {
        if (!makeCertificates())
            return false;
        config.append(QStringLiteral("cafile %1").arg(caFile()));
        config.append(QStringLiteral("certfile %1").arg(filePath(QStringLiteral("server.crt"))));
        config.append(QStringLiteral("keyfile %1").arg(filePath(QStringLiteral("server.key"))));
        // Clients must then show a certificate signed by the authority in cafile, so one from
        // "other-ca" is refused.
        if (options.requireClientCertificate)
            config.append(QStringLiteral("require_certificate true"));
    }

    // Extra lines come last, after the listener and everything set for it above.
    config.append(options.extraConfig);

    const QString configPath = dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile configFile(configPath);
    if (!configFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || configFile.write(config.join(QLatin1Char('\n')).toUtf8() + '\n') < 0) {
        error = QStringLiteral("cannot write %1").arg(configPath);
        return false;
    }
    configFile.close();

    // The process has no parent; stop() and kill() delete it and reset the pointer, which is null
    // whenever there is no broker to end.
    process = new QProcess;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), configPath});
    // This only tells that the program was launched. It may still be reading its configuration, so
    // the port is tried separately afterwards.
    if (!process->waitForStarted(startTimeoutMs)) {
        error = QStringLiteral("mosquitto did not start: %1").arg(process->errorString());
        stop();
        return false;
    }
    return waitUntilAccepting();
}

// Tries the port until it answers or startTimeoutMs has passed. On failure the broker is stopped,
// so a failed start leaves no process behind.
bool MosquittoBroker::waitUntilAccepting()
{
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        // A broker that exits early, for instance over a configuration line it rejects, ends the
        // wait at once instead of using up the deadline. The short wait at the end of each round
        // also lets QProcess notice such an exit.
        if (process->state() != QProcess::Running) {
            // The output has to be read before stop(), which deletes the process.
            error = QStringLiteral("mosquitto stopped: %1")
                        .arg(QString::fromLocal8Bit(process->readAll()));
            stop();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, listenPort);
        if (probe.waitForConnected(200))
            return true;
        // Refused at once while the broker is still reading its configuration.
        process->waitForFinished(50);
    }
    error = QStringLiteral("mosquitto did not accept connections on port %1: %2")
                .arg(listenPort)
                .arg(QString::fromLocal8Bit(process->readAll()));
    stop();
    return false;
}

// Ends the broker as a crash would: it gets no chance to save its state or to take leave of its
// clients.
void MosquittoBroker::kill()
{
    if (!process)
        return;
    process->kill();
    process->waitForFinished(startTimeoutMs);
    delete process;
    process = nullptr;
}

// Asks the broker to end, which lets it write its persistent data, and kills it only if it is
// still there after startTimeoutMs. Without a process it does nothing, so it may be called
// repeatedly.
void MosquittoBroker::stop()
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(startTimeoutMs))
        process->kill();
    process->waitForFinished(startTimeoutMs);
    delete process;
    process = nullptr;
}

bool MosquittoBroker::isRunning() const
{
    return process && process->state() == QProcess::Running;
}
