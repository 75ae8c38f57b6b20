#include "commandline.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What Qt says of itself in English, and what it says when it finds no
// display: none of it may reach a user of this program.
const QStringList englishQtTexts {
    QStringLiteral("Usage:"),
    QStringLiteral("Options:"),
    QStringLiteral("Arguments:"),
    QStringLiteral("[options]"),
    QStringLiteral("Displays"),
    QStringLiteral("Unknown option"),
    QStringLiteral("Missing value"),
    QStringLiteral("Unexpected value"),
    QStringLiteral("could not connect to display"),
    QStringLiteral("Could not load the Qt platform plugin"),
    QStringLiteral("This application failed to start"),
};

QString englishIn(const QString &text)
{
    for (const QString &english : englishQtTexts) {
        if (text.contains(english))
            return english;
    }
    return {};
}

} // namespace

// The command line read before any window system: the parser's own lines in
// Spanish, Qt's window-system options let through for the QApplication, and
// the program itself answering without a display.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void goesOn_data();
    void goesOn();
    void qtOptionsAreTheDesktopsOnly();
    void parserTextsInSpanish_data();
    void parserTextsInSpanish();
    void programWithoutDisplay_data();
    void programWithoutDisplay();
};

void TestCommandLine::goesOn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("room");

    QTest::newRow("nothing") << QStringList() << QString();
    QTest::newRow("an option of the program's") << QStringList {QStringLiteral("--room=Aula 1A")}
                                                 << QStringLiteral("Aula 1A");
    QTest::newRow("Qt's platform before it, single dash")
        << QStringList {QStringLiteral("-platform"), QStringLiteral("offscreen"),
               QStringLiteral("--room"), QStringLiteral("Aula 2B")}
        << QStringLiteral("Aula 2B");
    QTest::newRow("Qt's switches and values with =")
        << QStringList {QStringLiteral("-reverse"), QStringLiteral("-style=fusion"),
               QStringLiteral("--qwindowtitle"), QStringLiteral("Panel")}
        << QString();
}

void TestCommandLine::goesOn()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, room);

    CommandLine commandLine(QStringLiteral("Prueba."), CommandLine::Kind::Desktop);
    const QCommandLineOption roomOption(QStringLiteral("room"), QStringLiteral("Una sala."),
        QStringLiteral("SALA"));
    commandLine.parser().addOption(roomOption);
    const std::optional<int> status
        = commandLine.process(QStringList {QStringLiteral("climate-dashboard")} + arguments);
    QVERIFY2(!status, qPrintable(commandLine.parser().errorText()));
    QCOMPARE(commandLine.parser().value(roomOption), room);
    QCOMPARE(commandLine.parser().positionalArguments(), QStringList());
}

void TestCommandLine::qtOptionsAreTheDesktopsOnly()
{
    const QStringList arguments {QStringLiteral("climate-controller"), QStringLiteral("-platform"),
        QStringLiteral("offscreen")};
    CommandLine service(QStringLiteral("Prueba."), CommandLine::Kind::Service);
    QVERIFY(!service.parser().parse(arguments));

    CommandLine desktop(QStringLiteral("Prueba."), CommandLine::Kind::Desktop);
    QVERIFY(desktop.parser().parse(arguments));
    // Let through, not offered: they are Qt's, documented by Qt.
    QVERIFY2(!desktop.helpText().contains(QLatin1String("platform")), qPrintable(desktop.helpText()));
}

void TestCommandLine::parserTextsInSpanish_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown option") << QStringList {QStringLiteral("--bogus")}
                                    << QStringLiteral("Opción desconocida: «bogus».");
    QTest::newRow("unknown options") << QStringList {QStringLiteral("--uno"), QStringLiteral("--dos")}
                                     << QStringLiteral("Opciones desconocidas: uno, dos.");
    QTest::newRow("missing value") << QStringList {QStringLiteral("--room")}
                                   << QStringLiteral("Falta el valor de «--room».");
    QTest::newRow("value for a switch") << QStringList {QStringLiteral("--help=yes")}
                                        << QStringLiteral("«--help» no admite un valor.");
}

void TestCommandLine::parserTextsInSpanish()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    CommandLine commandLine(QStringLiteral("Prueba."), CommandLine::Kind::Service);
    commandLine.parser().addOption(
        QCommandLineOption(QStringLiteral("room"), QStringLiteral("Una sala."), QStringLiteral("SALA")));
    // The first pass puts Qt's lines in Spanish, and goes on.
    QVERIFY(!commandLine.process({QStringLiteral("climate-controller")}));
    QVERIFY(!commandLine.parser().parse(QStringList {QStringLiteral("climate-controller")} + arguments));
    QCOMPARE(commandLine.parser().errorText(), error);
    const QString help = commandLine.helpText();
    // Qt names the program as it was started, the test here.
    QVERIFY2(help.startsWith(QLatin1String("Uso: ")), qPrintable(help));
    QVERIFY2(help.section(QLatin1Char('\n'), 0, 0).endsWith(QLatin1String(" [opciones]")), qPrintable(help));
    QVERIFY2(help.contains(QLatin1String("\nOpciones:\n")), qPrintable(help));
    QVERIFY2(englishIn(help).isEmpty(), qPrintable(help));
}

void TestCommandLine::programWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("stdoutHas");
    QTest::addColumn<QStringList>("stderrHas");

    QTest::newRow("help")
        << QStringList {QStringLiteral("--help")} << 0
        << QStringList {QStringLiteral("Uso: "), QStringLiteral("Opciones:"),
               QStringLiteral("Muestra esta ayuda"), QStringLiteral("--broker"),
               QStringLiteral("archivo «test» de la carpeta de trabajo ({dir}test)"),
               QStringLiteral("Sin opciones simula")}
        << QStringList();
    QTest::newRow("help, short") << QStringList {QStringLiteral("-h")} << 0
                                 << QStringList {QStringLiteral("Opciones:")} << QStringList();
    QTest::newRow("version") << QStringList {QStringLiteral("--version")} << 0
                             << QStringList {QStringLiteral("climate-dashboard " CLIMATE_VERSION)}
                             << QStringList();
    QTest::newRow("unknown option")
        << QStringList {QStringLiteral("--bogus")} << 1 << QStringList()
        << QStringList {QStringLiteral("climate-dashboard: Opción desconocida: «bogus»."),
               QStringLiteral("«climate-dashboard --help»")};
    QTest::newRow("missing value") << QStringList {QStringLiteral("--broker")} << 1 << QStringList()
                                   << QStringList {QStringLiteral("Falta el valor de «--broker».")};
    QTest::newRow("a refused value") << QStringList {QStringLiteral("--broker=h:70000")} << 2
                                     << QStringList() << QStringList {QStringLiteral("--broker")};
    QTest::newRow("a stray argument")
        << QStringList {QStringLiteral("rooms.json")} << 2 << QStringList()
        << QStringList {QStringLiteral("climate-dashboard: argumento no esperado «rooms.json»"),
               QStringLiteral("«climate-dashboard --help»")};
    // The second number would have been dropped, and the first read as meant.
    QTest::newRow("a stray argument after an option's value")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:1"),
               QStringLiteral("--stale-after"), QStringLiteral("30"), QStringLiteral("60")}
        << 2 << QStringList() << QStringList {QStringLiteral("argumento no esperado «60»")};
    QTest::newRow("a Qt option is no help to a bad one")
        << QStringList {QStringLiteral("-platform"), QStringLiteral("offscreen"),
               QStringLiteral("--bogus")}
        << 1 << QStringList() << QStringList {QStringLiteral("«bogus»")};
    // Port 1 of the loopback: nothing answers there, and nothing else is reached.
    QTest::newRow("import to a server that is not there")
        << QStringList {QStringLiteral("--history"),
               QStringLiteral("postgresql://climate@127.0.0.1:1/edificio"),
               QStringLiteral("--import-history"), QStringLiteral("history.sqlite")}
        << 1 << QStringList()
        << QStringList {QStringLiteral("climate-dashboard: No se puede usar el historial en "
                                       "«postgresql://climate@127.0.0.1:1/edificio»")};
    QTest::newRow("import to an address with a password")
        << QStringList {QStringLiteral("--history"),
               QStringLiteral("postgresql://climate:hunter2@127.0.0.1/edificio"),
               QStringLiteral("--import-history"), QStringLiteral("history.sqlite")}
        << 2 << QStringList()
        << QStringList {QStringLiteral("climate-dashboard: La dirección"),
               QStringLiteral("lleva una contraseña")};
    // The history's refusals take the form and status of the live options'.
    QTest::newRow("a refused history interval")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:1"),
               QStringLiteral("--history-interval"), QStringLiteral("7")}
        << 2 << QStringList()
        << QStringList {QStringLiteral("climate-dashboard: --history-interval: «7» no es un divisor")};
    QTest::newRow("a refused retention")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:1"),
               QStringLiteral("--history-keep-raw"), QStringLiteral("0")}
        << 2 << QStringList()
        << QStringList {QStringLiteral("climate-dashboard: Las muestras sin agrupar")};
    QTest::newRow("history and no history")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:1"),
               QStringLiteral("--history"), QStringLiteral("h.sqlite"),
               QStringLiteral("--no-history")}
        << 2 << QStringList()
        << QStringList {QStringLiteral("climate-dashboard: --history y --no-history")};
    // Refused before anything is reached; the check below looks for the password in all of them.
    const struct
    {
        const char *name;
        const char *url;
    } passwordShapes[] = {
        {"an at sign in the password", "postgresql://climate:hunter2@P@host/db"},
        {"a password and parameters", "postgresql://climate:hunter2@P@host/db?sslmode=require"},
        {"a password without the database", "postgresql://climate:hunter2@P@host"},
        {"a slash in the password", "postgresql://climate:hunter2/P@host/db"},
        {"a password as a parameter", "postgresql://climate@host/db?password=hunter2"},
    };
    for (const auto &shape : passwordShapes) {
        QTest::newRow(shape.name) << QStringList {QStringLiteral("--history"),
            QString::fromLatin1(shape.url)} << 2 << QStringList()
                                  << QStringList {QStringLiteral("postgresql://climate")};
    }
}

void TestCommandLine::programWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, stdoutHas);
    QFETCH(QStringList, stderrHas);

    // Run where a room file would be read: nothing may appear there.
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    QProcess program;
    program.setWorkingDirectory(workDir.path());
    // No display of any kind, and no platform asked for: Qt's own default.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CLIMATE_DASHBOARD), arguments);
    QVERIFY2(program.waitForFinished(20000), qPrintable(program.errorString()));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    const QString both = out + err;
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == status,
        qPrintable(QStringLiteral("exit %1\n%2").arg(program.exitCode()).arg(both)));
    // The help names the room file where the program looks for it.
    const QString dir = QDir::toNativeSeparators(QDir(workDir.path()).canonicalPath() + QLatin1Char('/'));
    for (QString text : stdoutHas) {
        text.replace(QLatin1String("{dir}"), dir);
        QVERIFY2(out.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + out));
    }
    for (const QString &text : stderrHas)
        QVERIFY2(err.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + err));
    QVERIFY2(englishIn(both).isEmpty(), qPrintable(englishIn(both) + QStringLiteral(" in:\n") + both));
    QVERIFY2(!both.contains(QLatin1String("hunter2")), qPrintable(both));
    if (status != 0)
        QVERIFY2(out.isEmpty(), qPrintable(out));
    if (status == 0)
        QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestCommandLine)

#include "tst_commandline.moc"
