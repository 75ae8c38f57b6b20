/*
 * Builds a command line from a URL and an optional SSL mode, and checks the server settings it
 * produces. Both option groups are added to one parser before it parses. HistoryOptions then reads
 * into a HistorySettings, PostgresOptions works on the same object, and the test compares its
 * password flag and the presence of a warning text.
 */
#include "historyoptions.h"
#include "postgresoptions.h"

#include <QCommandLineParser>
#include <QTest>

// The command line of a history server: which servers are given a password
// only over TLS, and when the person is warned that it goes in clear.
class tst_PostgresOptions : public QObject
{
    Q_OBJECT

private slots:
    void passwordOverTls_data();
    void passwordOverTls();
};

void tst_PostgresOptions::passwordOverTls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sslMode"); // empty: not given
    QTest::addColumn<bool>("onlyOverTls");
    QTest::addColumn<bool>("warned");

    // With no mode given, a remote host expects the same result as an explicit prefer.
    QTest::newRow("another machine, prefer") << "postgresql://climate@db.example.org/edificio" << ""
                                             << true << false;
    QTest::newRow("another machine's address") << "postgresql://climate@192.168.1.20/edificio"
                                               << "prefer" << true << false;
    // The flag stays true although a warning is due, so the two columns are independent and
    // neither can be derived from the other.
    QTest::newRow("another machine, disable: warned")
        << "postgresql://climate@db.example.org/edificio" << "disable" << true << true;
    QTest::newRow("another machine, require") << "postgresql://climate@db.example.org/edificio"
                                              << "require" << true << false;
    QTest::newRow("this machine by name") << "postgresql://climate@localhost/edificio" << ""
                                          << false << false;
    // The same mode as in the warned row, but on a loopback address: the host decides here, not
    // the mode alone.
    QTest::newRow("this machine, disable") << "postgresql://climate@127.0.0.1:5433/edificio"
                                           << "disable" << false << false;
    QTest::newRow("this machine, IPv6") << "postgresql://climate@[::1]/edificio" << "" << false
                                        << false;
}

void tst_PostgresOptions::passwordOverTls()
{
    QFETCH(QString, url);
    QFETCH(QString, sslMode);
    QFETCH(bool, onlyOverTls);
    QFETCH(bool, warned);

    const HistoryOptions history;
    const PostgresOptions postgres;
    QCommandLineParser parser;
    history.addTo(parser);
    postgres.addTo(parser);
    QStringList arguments {QStringLiteral("climate-dashboard"), QStringLiteral("--history"), url};
    // An empty mode leaves the option out altogether, so those rows exercise the default and not
    // an empty value.
    if (!sslMode.isEmpty())
        arguments << QStringLiteral("--history-sslmode") << sslMode;
    QVERIFY(parser.parse(arguments));
    HistorySettings settings;
    QString error;
    // The && skips the PostgreSQL options when the history options fail, so the message shown
    // belongs to the first failure.
    QVERIFY2(history.read(parser, QString(), settings, error) && postgres.read(parser, settings, error),
        qPrintable(error));
    QCOMPARE(settings.mode, HistorySettings::Mode::Server);
    QCOMPARE(settings.server.passwordOnlyOverTls, onlyOverTls);
    // The text is searched for db.example.org below, so a new warned row must use that host.
    const QString warning = settings.server.plaintextWarning();
    QCOMPARE(!warning.isEmpty(), warned);
    if (warned)
        QVERIFY2(warning.contains(QStringLiteral("sin cifrar hasta db.example.org")), qPrintable(warning));
}

QTEST_GUILESS_MAIN(tst_PostgresOptions)
#include "tst_postgresoptions.moc"
