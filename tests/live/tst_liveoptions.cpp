/*
 * Exercises live mode's option reading at two levels: in process, where parse() chains option
 * registration, Qt's parser and readLiveOptions, and from outside, where startProgram() launches
 * the built executable. The tests are table-driven: Qt Test calls each _data function first, then
 * runs the function of the same name once per row. In-process tests look at the filled LiveOptions
 * or at the error text; process tests look at exit status, output and the files left in a
 * temporary working directory. initTestCase has to succeed before them, since some rows pass the
 * path of the file it writes. Password tests also go through the process environment.
 */
#include "liveoptions.h"

#include <QCommandLineParser>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The command line of live mode: what is read from it, what is refused, and
// how the program answers --help, --version and bad values before any window.
class TestLiveOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void read_data();
    void read();
    void alarms_data();
    void alarms();
    void refused_data();
    void refused();
    void staleAfterRangeSaid_data();
    void staleAfterRangeSaid();
    void password_data();
    void password();
    void plaintext_data();
    void plaintext();
    void program_data();
    void program();
    void historyFile_data();
    void historyFile();

private:
    // Returns false when either stage refuses the arguments, with the reason in error. The options
    // are meaningful only after true.
    bool parse(const QStringList &arguments, LiveOptions *options, QString *error);
    static void startProgram(
        QProcess &program, const QString &workDir, const QStringList &arguments);

    // Holds the CA file and the password file. The folder and its contents go away with the test
    // object, so nothing has to be deleted by hand.
    QTemporaryDir dir;
    // Set once in initTestCase. Qt Test calls that before the first _data function, so the tables
    // can put this path straight into their rows.
    QString caFile;
};

void TestLiveOptions::initTestCase()
{
    QVERIFY(dir.isValid());
    caFile = dir.filePath(QStringLiteral("ca.crt"));
    QFile file(caFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text is no certificate. Reading the options must accept it all the same, as the row over
    // TLS in plaintext_data() expects, so rows can use this path wherever an existing file is
    // needed. The file is flushed and closed when the local QFile goes out of scope.
    file.write("not checked here\n");
}

bool TestLiveOptions::parse(const QStringList &arguments, LiveOptions *options, QString *error)
{
    // A new parser for each call, so that no value from an earlier row is still set.
    QCommandLineParser parser;
    addLiveOptions(parser);
    // parse() reports an error by returning false, while QCommandLineParser::process() would end
    // the whole test program. The first element stands for the program name, which Qt's parser
    // skips: without it the first real option would be lost.
    if (!parser.parse(QStringList {QStringLiteral("climate-dashboard")} + arguments)) {
        *error = parser.errorText();
        // An unknown option or a missing value ends here, before options has been touched.
        return false;
    }
    // The second stage judges what Qt's parser cannot: ranges, formats and options that need or
    // exclude each other.
    return readLiveOptions(parser, options, error);
}

void TestLiveOptions::startProgram(
    QProcess &program, const QString &workDir, const QStringList &arguments)
{
    // Relative file names in the child resolve against this folder, which is how the callers can
    // find, or miss, the files it writes.
    program.setWorkingDirectory(workDir);
    // setProcessEnvironment replaces the child's whole environment, so the copy starts from the
    // current one to keep things such as library paths.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform plugin lets the program open its window on a machine without a
    // display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // CLIMATE_DASHBOARD has to be defined by the build as a string literal, because QStringLiteral
    // takes nothing else. start() does not wait for the child: the callers do that in their own
    // way.
    program.start(QStringLiteral(CLIMATE_DASHBOARD), arguments);
}

void TestLiveOptions::read_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<double>("staleAfter");
    QTest::addColumn<bool>("viewOnly");

    // Without a broker the port stays 0, not 1883, while the prefix and the stale time still carry
    // their defaults.
    QTest::newRow("no options, no live mode") << QStringList() << false << QString() << 0
                                              << QStringLiteral("climate") << 120.0 << false;
    QTest::newRow("host alone takes 1883")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("broker.example")} << true
        << QStringLiteral("broker.example") << 1883 << QStringLiteral("climate") << 120.0 << false;
    QTest::newRow("host and port")
        << QStringList {QStringLiteral("--broker=127.0.0.1:18830")} << true
        << QStringLiteral("127.0.0.1") << 18830 << QStringLiteral("climate") << 120.0 << false;
    // The brackets keep the colons of the address apart from the one before the port: "[::1]:1884"
    // gives host "::1", without brackets, and port 1884.
    QTest::newRow("IPv6 in brackets")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("[::1]:1884")} << true
        << QStringLiteral("::1") << 1884 << QStringLiteral("climate") << 120.0 << false;
    // A slash inside the prefix is fine, unlike one at its end, which refused_data() lists. The
    // stale time may have a fraction: 2.5 seconds stay 2.5.
    QTest::newRow("every other option")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("localhost"),
               QStringLiteral("--topic-prefix"), QStringLiteral("edificio/norte"),
               QStringLiteral("--stale-after"), QStringLiteral("2.5"), QStringLiteral("--view-only")}
        << true << QStringLiteral("localhost") << 1883 << QStringLiteral("edificio/norte") << 2.5
        << true;
}

void TestLiveOptions::read()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, enabled);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, prefix);
    QFETCH(double, staleAfter);
    QFETCH(bool, viewOnly);

    LiveOptions options;
    QString error;
    // On failure the parser's own message is printed, which tells more than a bare false.
    QVERIFY2(parse(arguments, &options, &error), qPrintable(error));
    QCOMPARE(options.enabled, enabled);
    QCOMPARE(options.host, host);
    QCOMPARE(options.port, port);
    QCOMPARE(options.topicPrefix, prefix);
    QCOMPARE(options.staleAfterSeconds, staleAfter);
    QCOMPARE(options.viewOnly, viewOnly);
}

// The delay is typed in seconds but kept in whole milliseconds: 90.5 becomes 90500, and the
// default of 300000 is five minutes.
void TestLiveOptions::alarms_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<float>("threshold");
    QTest::addColumn<qint64>("delayMs");
    QTest::addColumn<float>("hysteresis");

    const QString broker = QStringLiteral("--broker=localhost");
    QTest::newRow("defaults") << QStringList {broker} << 1400.0f << qint64(300000) << 100.0f;
    QTest::newRow("each given")
        << QStringList {broker, QStringLiteral("--alarm-co2=1200"), QStringLiteral("--alarm-after=90.5"),
               QStringLiteral("--alarm-hysteresis=50")}
        << 1200.0f << qint64(90500) << 50.0f;
    // Zero is a valid delay and a valid hysteresis, though not a valid threshold. The threshold is
    // left out here and must keep its default of 1400.
    QTest::newRow("no delay, no hysteresis")
        << QStringList {broker, QStringLiteral("--alarm-after=0"), QStringLiteral("--alarm-hysteresis=0")}
        << 1400.0f << qint64(0) << 0.0f;
}

void TestLiveOptions::alarms()
{
    QFETCH(QStringList, arguments);
    QFETCH(float, threshold);
    QFETCH(qint64, delayMs);
    QFETCH(float, hysteresis);
    LiveOptions options;
    QString error;
    QVERIFY2(parse(arguments, &options, &error), qPrintable(error));
    QCOMPARE(options.alarms.thresholdPpm, threshold);
    QCOMPARE(options.alarms.delayMs, delayMs);
    QCOMPARE(options.alarms.hysteresisPpm, hysteresis);
}

void TestLiveOptions::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The option that the message must mention. It is not always the one typed: where an option
    // lacks its companion, several rows expect the name of the missing one.
    QTest::addColumn<QString>("named");

    const QString broker = QStringLiteral("--broker=localhost");
    QTest::newRow("empty broker") << QStringList {QStringLiteral("--broker=")} << QStringLiteral("--broker");
    QTest::newRow("port zero") << QStringList {QStringLiteral("--broker=h:0")} << QStringLiteral("--broker");
    // Ports end at 65535, so 65536 is the first value outside; the row before it covers the lower
    // edge.
    QTest::newRow("port too high") << QStringList {QStringLiteral("--broker=h:65536")} << QStringLiteral("--broker");
    QTest::newRow("port not a number") << QStringList {QStringLiteral("--broker=h:abc")} << QStringLiteral("--broker");
    QTest::newRow("space in host") << QStringList {QStringLiteral("--broker=a b")} << QStringLiteral("--broker");
    QTest::newRow("URL instead of host") << QStringList {QStringLiteral("--broker=mqtt://h")} << QStringLiteral("--broker");
    // The message has to point to the option meant for the user name. It must not echo the value,
    // since that would show the password: refused() checks this.
    QTest::newRow("password before the host, not repeated")
        << QStringList {QStringLiteral("--broker=ventilation:hunter2@h")} << QStringLiteral("--mqtt-user");
    // "+" and "#" are wildcards in MQTT topic filters and may not appear in a topic that is
    // published to.
    QTest::newRow("prefix with wildcard") << QStringList {broker, QStringLiteral("--topic-prefix=a/+")} << QStringLiteral("--topic-prefix");
    QTest::newRow("prefix with hash") << QStringList {broker, QStringLiteral("--topic-prefix=a#")} << QStringLiteral("--topic-prefix");
    QTest::newRow("empty prefix") << QStringList {broker, QStringLiteral("--topic-prefix=")} << QStringLiteral("--topic-prefix");
    QTest::newRow("prefix ending in slash") << QStringList {broker, QStringLiteral("--topic-prefix=a/")} << QStringLiteral("--topic-prefix");
    QTest::newRow("stale after zero") << QStringList {broker, QStringLiteral("--stale-after=0")} << QStringLiteral("--stale-after");
    QTest::newRow("stale after negative") << QStringList {broker, QStringLiteral("--stale-after=-5")} << QStringLiteral("--stale-after");
    // Comparisons such as less than or greater than are false for NaN, so a range check written as
    // "refuse if too small or too large" would let it through.
    QTest::newRow("stale after nan") << QStringList {broker, QStringLiteral("--stale-after=nan")} << QStringLiteral("--stale-after");
    QTest::newRow("stale after inf") << QStringList {broker, QStringLiteral("--stale-after=inf")} << QStringLiteral("--stale-after");
    QTest::newRow("stale after text") << QStringList {broker, QStringLiteral("--stale-after=soon")} << QStringLiteral("--stale-after");
    QTest::newRow("live option without broker") << QStringList {QStringLiteral("--view-only")} << QStringLiteral("--view-only");
    QTest::newRow("alarm without broker") << QStringList {QStringLiteral("--alarm-co2=1200")} << QStringLiteral("--alarm-co2");
    QTest::newRow("alarm at zero ppm") << QStringList {broker, QStringLiteral("--alarm-co2=0")} << QStringLiteral("--alarm-co2");
    QTest::newRow("alarm at nan ppm") << QStringList {broker, QStringLiteral("--alarm-co2=nan")} << QStringLiteral("--alarm-co2");
    QTest::newRow("alarm after negative") << QStringList {broker, QStringLiteral("--alarm-after=-1")} << QStringLiteral("--alarm-after");
    // A day has 24 × 3600 = 86400 seconds, so this is one second beyond it.
    QTest::newRow("alarm after more than a day") << QStringList {broker, QStringLiteral("--alarm-after=86401")} << QStringLiteral("--alarm-after");
    // Equality is the edge case: a hysteresis of 1000 is already refused for a threshold of 1000.
    QTest::newRow("hysteresis as wide as the threshold")
        << QStringList {broker, QStringLiteral("--alarm-co2=1000"), QStringLiteral("--alarm-hysteresis=1000")}
        << QStringLiteral("--alarm-hysteresis");
    QTest::newRow("negative hysteresis") << QStringList {broker, QStringLiteral("--alarm-hysteresis=-5")} << QStringLiteral("--alarm-hysteresis");
    QTest::newRow("password file without user")
        << QStringList {broker, QStringLiteral("--mqtt-password-file"), caFile} << QStringLiteral("--mqtt-password-file");
    QTest::newRow("missing password file")
        << QStringList {broker, QStringLiteral("--mqtt-user=u"), QStringLiteral("--mqtt-password-file=/nonexistent/pw")}
        << QStringLiteral("--mqtt-password-file");
    QTest::newRow("missing CA file")
        << QStringList {broker, QStringLiteral("--mqtt-cafile=/nonexistent/ca.crt")} << QStringLiteral("--mqtt-cafile");
    // The path exists but is a folder, so a check for mere existence would not be enough.
    QTest::newRow("a folder as CA file")
        << QStringList {broker, QStringLiteral("--mqtt-cafile"), dir.path()} << QStringLiteral("--mqtt-cafile");
    // One existing file stands in for both certificate and key, which leaves the absent
    // --mqtt-cafile as the thing to complain about.
    QTest::newRow("certificate without TLS")
        << QStringList {broker, QStringLiteral("--mqtt-cert"), caFile, QStringLiteral("--mqtt-key"), caFile}
        << QStringLiteral("--mqtt-cafile");
    // Here the CA file is present and the pair is incomplete, so the message must name the missing
    // half.
    QTest::newRow("certificate without key")
        << QStringList {broker, QStringLiteral("--mqtt-cafile"), caFile, QStringLiteral("--mqtt-cert"), caFile}
        << QStringLiteral("--mqtt-key");
    QTest::newRow("discovery without broker") << QStringList {QStringLiteral("--ha-discovery")} << QStringLiteral("--ha-discovery");
    // The prefix itself is fine; what is missing is the option that gives it a use, and that is
    // the one named.
    QTest::newRow("discovery prefix without discovery")
        << QStringList {broker, QStringLiteral("--ha-prefix=ha")} << QStringLiteral("--ha-discovery");
    QTest::newRow("discovery prefix with wildcard")
        << QStringList {broker, QStringLiteral("--ha-discovery"), QStringLiteral("--ha-prefix=ha/#")} << QStringLiteral("--ha-prefix");
    // Each of the two options is valid alone. Together they conflict, and the message must mention
    // --view-only.
    QTest::newRow("discovery from a view-only dashboard")
        << QStringList {broker, QStringLiteral("--ha-discovery"), QStringLiteral("--view-only")} << QStringLiteral("--view-only");
}

void TestLiveOptions::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    LiveOptions options;
    QString error;
    // It does not matter which stage of parse() refuses, as long as one does and leaves a message.
    QVERIFY(!parse(arguments, &options, &error));
    QVERIFY2(error.contains(named), qPrintable(error));
    // Checked for all rows, although a single one contains this password.
    QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));
}

void TestLiveOptions::staleAfterRangeSaid_data()
{
    QTest::addColumn<QString>("value");

    // Zero lies outside the range: a message saying "between 0 and ..." would
    // have it inside.
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("below zero") << QStringLiteral("-5");
    // A week has 7 × 86400 = 604800 seconds; this is the first whole second past the upper limit.
    QTest::newRow("beyond a week") << QStringLiteral("604801");
}

void TestLiveOptions::staleAfterRangeSaid()
{
    QFETCH(QString, value);

    LiveOptions options;
    QString error;
    QVERIFY(!parse({QStringLiteral("--broker=localhost"), QStringLiteral("--stale-after=") + value},
        &options, &error));
    // The full text is compared, not just the option name, so any change of wording has to be made
    // here too. The value is repeated as typed: for "-5" the message ends in «-5».
    QCOMPARE(error,
        QStringLiteral("--stale-after: se esperan segundos mayores que 0 y hasta 604800 (una "
                       "semana), no «%1»")
            .arg(value));
}

void TestLiveOptions::password_data()
{
    QTest::addColumn<QByteArray>("fileContents"); // empty: no file
    QTest::addColumn<QFile::Permissions>("mode");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("password"); // null: refused

    // Read and write for the owner alone, which is mode 600 on Unix, the one the refusal
    // recommends.
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
    QTest::newRow("from the environment") << QByteArray() << own << QByteArray("from env")
                                          << QStringLiteral("from env");
    // Both characters of the Windows line ending must go, and the ñ must survive, so the bytes are
    // to be decoded as UTF-8.
    QTest::newRow("from a file, its line break dropped")
        << QByteArray("contraseña\r\n") << own << QByteArray() << QStringLiteral("contraseña");
    QTest::newRow("from a file, its first line only")
        << QByteArray("primera\nsegunda\n") << own << QByteArray() << QStringLiteral("primera");
    // With both sources present the file wins.
    QTest::newRow("the file before the environment")
        << QByteArray("from file\n") << own << QByteArray("from env") << QStringLiteral("from file");
    // QString("") is empty but not null, and password() tells the two apart: this row expects
    // success with an empty password, while QString() in the rows below expects a refusal.
    QTest::newRow("neither") << QByteArray() << own << QByteArray() << QString("");
#ifdef Q_OS_UNIX
    // Root reads any file: only the mode bits say that others may. Windows has none.
    QTest::newRow("a file the group may read") << QByteArray("secreta\n")
                                               << (own | QFile::ReadGroup) << QByteArray() << QString();
    QTest::newRow("a file anyone may read") << QByteArray("secreta\n") << (own | QFile::ReadOther)
                                            << QByteArray() << QString();
    // Write permission counts as well as read permission: someone who can write the file could
    // replace the password.
    QTest::newRow("a file others may write") << QByteArray("secreta\n")
                                             << (own | QFile::WriteOther) << QByteArray() << QString();
#endif
}

void TestLiveOptions::password()
{
    QFETCH(QByteArray, fileContents);
    QFETCH(QFile::Permissions, mode);
    QFETCH(QByteArray, environment);
    QFETCH(QString, password);

    QStringList arguments {QStringLiteral("--broker=localhost"), QStringLiteral("--mqtt-user=ventilation")};
    // Rows without contents leave the option out altogether, so they do not test an empty file.
    if (!fileContents.isEmpty()) {
        const QString path = dir.filePath(QStringLiteral("password"));
        QFile file(path);
        // Rows share one path, so what an earlier row wrote has to be cleared first. Each mode in
        // the table keeps the owner's write bit, which lets the next row open the file again.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(fileContents);
        // Closing flushes the contents to disk before parse() reads the file by its path.
        file.close();
        QVERIFY(file.setPermissions(mode));
        arguments << QStringLiteral("--mqtt-password-file") << path;
    }
    // Removing the variable also keeps out a value set in the shell that started the tests.
    if (environment.isEmpty())
        qunsetenv("CLIMATE_MQTT_PASSWORD");
    else
        qputenv("CLIMATE_MQTT_PASSWORD", environment);

    LiveOptions options;
    QString error;
    const bool read = parse(arguments, &options, &error);
    // Cleared right after the call and before the checks, because a failing check returns from the
    // function and would leave the password in place for later rows and for the programs started
    // by other tests.
    qunsetenv("CLIMATE_MQTT_PASSWORD");
    // isNull(), not isEmpty(): an empty password is a valid result, a null one marks a row that
    // must be refused.
    if (password.isNull()) {
        QVERIFY(!read);
        // The refusal has to say how to put it right, and the next check makes sure that it does
        // not quote the contents of the file.
        QVERIFY2(error.contains(QLatin1String("chmod 600")), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("secreta")), qPrintable(error));
        return;
    }
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(options.user, QStringLiteral("ventilation"));
    QCOMPARE(options.password, password);
}

void TestLiveOptions::plaintext_data()
{
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("allowed");
    // accepted tells whether the options are read at all, warned whether an accepted set comes
    // with a warning. A refused row therefore has false in both.
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("warned");

    const QByteArray secret("s3creta");
    QTest::newRow("another machine, no TLS: refused")
        << "bus.example.org" << secret << false << false << false << false;
    // An address in the local network counts as another machine, just like a host name.
    QTest::newRow("another machine's address, no TLS: refused")
        << "192.168.1.5:1883" << secret << false << false << false << false;
    // The explicit permission turns the refusal into a warning; it does not silence the matter.
    QTest::newRow("another machine, no TLS, allowed: warned")
        << "bus.example.org" << secret << false << true << true << true;
    QTest::newRow("another machine over TLS") << "bus.example.org" << secret << true << false << true
                                              << false;
    // Without a password there is no secret to expose, so neither TLS nor the permission is asked
    // for.
    QTest::newRow("another machine, no password")
        << "bus.example.org" << QByteArray() << false << false << true << false;
    // The three loopback rows cover a name, IPv4 with a port and IPv6 in brackets. A password may
    // go to them unencrypted, without a warning.
    QTest::newRow("this machine, by name") << "localhost" << secret << false << false << true << false;
    QTest::newRow("this machine, IPv4") << "127.0.0.1:1884" << secret << false << false << true
                                        << false;
    QTest::newRow("this machine, IPv6") << "[::1]" << secret << false << false << true << false;
}

void TestLiveOptions::plaintext()
{
    QFETCH(QString, broker);
    QFETCH(QByteArray, password);
    QFETCH(bool, tls);
    QFETCH(bool, allowed);
    QFETCH(bool, accepted);
    QFETCH(bool, warned);

    QStringList arguments {QStringLiteral("--broker=") + broker, QStringLiteral("--mqtt-user=u")};
    // Naming a CA file is what turns TLS on for these rows.
    if (tls)
        arguments << QStringLiteral("--mqtt-cafile") << caFile;
    if (allowed)
        arguments << QStringLiteral("--mqtt-allow-plaintext");
    // In the row without a password the value is empty, and that has to count as having none.
    qputenv("CLIMATE_MQTT_PASSWORD", password);
    LiveOptions options;
    QString error;
    const bool read = parse(arguments, &options, &error);
    qunsetenv("CLIMATE_MQTT_PASSWORD");
    QCOMPARE(read, accepted);
    if (!accepted) {
        // Both ways out must be offered: encrypt the connection, or allow plain text knowingly.
        QVERIFY2(error.contains(QLatin1String("--mqtt-allow-plaintext"))
                && error.contains(QLatin1String("--mqtt-cafile")),
            qPrintable(error));
        QVERIFY(!error.contains(QString::fromLatin1(password)));
        return;
    }
    const QString warning = options.plaintextWarning();
    QCOMPARE(!warning.isEmpty(), warned);
    // contains() is true for an empty string, so without the first condition the row with no
    // password would fail.
    QVERIFY(password.isEmpty() || !warning.contains(QString::fromLatin1(password)));
}

void TestLiveOptions::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("succeeds");
    // An empty cell here or in stderrHas checks nothing, because any text contains the empty
    // string.
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");

    QTest::newRow("help") << QStringList {QStringLiteral("--help")} << true << QStringLiteral("--broker") << QString();
    // Holds the version in full, so it has to change together with the program's.
    QTest::newRow("version") << QStringList {QStringLiteral("--version")} << true
                             << QStringLiteral("climate-dashboard 0.1.0") << QString();
    // --broker comes last with no value after it, which Qt's parser itself refuses. The next row
    // gets past that parser and fails on the port.
    QTest::newRow("missing value") << QStringList {QStringLiteral("--broker")} << false << QString()
                                   << QStringLiteral("broker");
    QTest::newRow("malformed value") << QStringList {QStringLiteral("--broker=h:70000")} << false
                                     << QString() << QStringLiteral("--broker");
    QTest::newRow("unknown option") << QStringList {QStringLiteral("--bogus")} << false << QString()
                                    << QStringLiteral("bogus");
    // There is deliberately no such option: a command line can be seen in process lists. The
    // message may name the option but not repeat its value, which program() checks.
    QTest::newRow("no password on the command line")
        << QStringList {QStringLiteral("--broker=localhost"), QStringLiteral("--mqtt-password=hunter2")}
        << false << QString() << QStringLiteral("mqtt-password");
}

void TestLiveOptions::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, succeeds);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);

    // Run where a room file would be read and written: nothing may appear there.
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    QProcess program;
    startProgram(program, workDir.path(), arguments);
    // Without a window nothing keeps it running: it ends by itself.
    QVERIFY(program.waitForFinished(20000));
    // An exit code says something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitCode() == 0, succeeds);
    QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    QVERIFY2(err.contains(stderrHas), qPrintable(err));
    QVERIFY(!err.contains(QStringLiteral("hunter2")));
    // A failure without any explanation on stderr would not be acceptable.
    if (!succeeds)
        QVERIFY(!err.trimmed().isEmpty());
    // Folders are listed as well as files, so the check also catches a directory created by the
    // run.
    QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestLiveOptions::historyFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The one file expected in the working folder; an empty string means that none may appear.
    QTest::addColumn<QString>("expected");

    // Port 1 of the loopback: nothing answers there, and nothing else is reached.
    const QString broker = QStringLiteral("--broker=127.0.0.1:1");
    QTest::newRow("live mode records beside the room file")
        << QStringList {broker} << QStringLiteral("history.sqlite");
    // The relative name ends up in the working folder. The default history.sqlite must then not
    // appear beside it, since the whole list is compared.
    QTest::newRow("live mode with a file of its own")
        << QStringList {broker, QStringLiteral("--history=elsewhere.sqlite")}
        << QStringLiteral("elsewhere.sqlite");
    QTest::newRow("live mode without recording")
        << QStringList {broker, QStringLiteral("--no-history")} << QString();
    QTest::newRow("the simulation records in memory") << QStringList {} << QString();
}

void TestLiveOptions::historyFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    // Declared before the process, so it is destroyed after it: the folder is removed once nothing
    // has files open in it.
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    QProcess program;
    startProgram(program, workDir.path(), arguments);
    // Says merely that the process exists, not that it has got as far as opening its history. The
    // waiting below allows for that.
    QVERIFY(program.waitForStarted());
    // The window is up once the program has read its (missing) room file and
    // opened its history; a second later the history has had its chance to appear.
    const QDir work(workDir.path());
    // A function rather than a list, so that QTRY_COMPARE can look at the folder again on each
    // attempt.
    const auto files = [&work] {
        QStringList names = work.entryList(QDir::Files | QDir::NoDotAndDotDot);
        // SQLite's own companions of the database, and the lock of its one writer.
        names.removeIf([](const QString &name) {
            // These come and go while the database is in use, so counting them would make the
            // result depend on timing.
            return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"))
                || name.endsWith(QLatin1String("-journal")) || name.endsWith(QLatin1String(".lock"));
        });
        return names;
    };
    if (expected.isEmpty()) {
        // The wait has to time out: the program must still be running after a second, or the
        // absence of a file would prove nothing.
        QVERIFY(!program.waitForFinished(1000));
        QCOMPARE(files(), QStringList());
    } else {
        // Retries until the list matches or Qt Test's time limit passes, so a quick start does not
        // cost a full second.
        QTRY_COMPARE(files(), QStringList {expected});
    }
    // The window would stay open for ever. Killing the process and waiting for its end releases
    // its files before the folder is removed.
    program.kill();
    QVERIFY(program.waitForFinished());
}

// Gives the test a QCoreApplication, with the event loop support that the retries use, but no GUI:
// the window belongs to the child process.
QTEST_GUILESS_MAIN(TestLiveOptions)

#include "tst_liveoptions.moc"
