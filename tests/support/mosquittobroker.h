#ifndef MOSQUITTOBROKER_H
#define MOSQUITTOBROKER_H

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QProcess;

// A Mosquitto broker of the test's own, listening on a free port of 127.0.0.1
// with a configuration and a data folder in a temporary directory; never the
// system's service. It can be stopped and started again on the same port.
class MosquittoBroker
{
public:
    struct Options
    {
        // A password file with this one user, and no anonymous access.
        QString user;
        QString password;
        // More accounts of the password file, as name and password.
        QList<QPair<QString, QString>> accounts;
        // The text of an access-control file (mosquitto's acl_file), written
        // into the broker's own folder; none when empty.
        QString accessRules;
        // TLS with certificates made by openssl in the temporary directory.
        bool tls = false;
        bool requireClientCertificate = false;
        // Further lines of mosquitto.conf.
        QStringList extraConfig;
    };

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Starts the broker and waits until it accepts connections; false with a
    // reason in errorString() if it does not.
    bool start();
    bool start(const Options &options);
    // Stops it at once, as a crash or a pulled cable would for its clients.
    void kill();
    void stop();
    bool isRunning() const;

    quint16 port() const { return listenPort; }
    QString errorString() const { return error; }
    QString filePath(const QString &name) const { return dir.filePath(name); }

    // With tls: the authority that signed the broker's and the client's
    // certificates, the client's certificate and key, and an authority that
    // signed nothing of this broker.
    QString caFile() const { return filePath(QStringLiteral("ca.crt")); }
    QString clientCertFile() const { return filePath(QStringLiteral("client.crt")); }
    QString clientKeyFile() const { return filePath(QStringLiteral("client.key")); }
    QString otherCaFile() const { return filePath(QStringLiteral("other-ca.crt")); }

private:
    bool makeCertificates();
    bool run(const QString &program, const QStringList &arguments);
    bool waitUntilAccepting();

    QTemporaryDir dir;
    QProcess *process = nullptr;
    quint16 listenPort = 0;
    bool certificatesMade = false;
    QString error;
};

#endif // MOSQUITTOBROKER_H
