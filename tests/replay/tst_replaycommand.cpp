/*
 * Checks the controller program from outside: each test starts it as a separate process and judges
 * it by exit status, by the JSON objects it prints one per line, and by the files it leaves
 * behind. A simulated five-hour history is written once, before the tests, as SQLite and as CSV
 * into a temporary directory that is also the program's working directory, so arguments can name
 * files relatively. The air change rates used in the simulation are the figures the program is
 * later expected to find again. Tests that need another file add it under a name of its own, which
 * leaves the shared ones unchanged for the rest.
 */
#include "historycsv.h"
#include "sqlitehistorystore.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

// climate-controller --replay, the program itself, on a real SQLite history
// and on a CSV export of it.

namespace {

constexpr qint64 dayStart = 1772409600; // 2026-03-02T00:00:00Z

// Five hours of one room every 10 s: its air falling at 0.5 changes an hour
// with the fan off, then 25 people with the fan at 100 %, then empty again.
QVector<HistorySample> recordedHours()
{
    // The 1800 samples fall into three phases: indices 0 to 719 with fan off and nobody in, 720 to
    // 1439 with fan on and people in, 1440 to 1799 with fan on and the room empty.
    QVector<HistorySample> samples;
    double co2 = 1500;
    for (int i = 0; i < 5 * 360; ++i) {
        const bool fanOn = i >= 2 * 360;
        const bool occupied = i >= 2 * 360 && i < 4 * 360;
        HistorySample s;
        s.start = dayStart + i * 10;
        s.ticks = 100;
        // The sample carries the CO2 at the start of its ten seconds; the loop below only prepares
        // the value for the next one.
        s.co2 = HistoryValue {co2, co2, co2, 100};
        s.temp = HistoryValue {21, 21, 21, 100};
        s.noise = HistoryValue {40, 40, 40, 100};
        s.fan = fanOn ? 100 : 0;
        samples.append(s);
        // Changes per hour become a rate per second. With people in and the fan on, the CO2 tends
        // to 420 + 0.694 / (3 / 3600), about 1253 ppm, so the recorded air goes above 1000 ppm in
        // that phase too, which the comparison in fromSqlite builds on.
        const double rate = (fanOn ? 3 : 0.5) / 3600;
        const double generation = occupied ? 0.694 : 0;
        // A hundred steps of 0.1 s cover one sample. The first step from 1500 ppm takes off 0.5 /
        // 3600 * 1080 * 0.1 = 0.015 ppm.
        for (int t = 0; t < 100; ++t)
            co2 += (generation - rate * (co2 - 420)) * 0.1;
    }
    return samples;
}

// A status of -1 stands for a run that gave no exit code of its own, so it matches neither the 0
// nor the 2 that the tests expect.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends, for at most 60 s. A program that cannot be started or runs out of
// time comes back as a default Run, with status -1 and no output.
Run runController(const QStringList &arguments, const QString &directory)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral(CLIMATE_CONTROLLER), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to end before the QProcess goes out of scope.
        process.waitForFinished();
        return run;
    }
    // After a crash Qt gives no valid exit code, so the exit status has to be looked at first.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Skips empty pieces, such as the one after the final newline. A line that does not parse as a
// JSON object still counts, as an empty object, so the checks on the number of lines see it.
QVector<QJsonObject> lines(const QByteArray &out)
{
    QVector<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

} // namespace

class tst_ReplayCommand : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, which rely on the files it writes.
    void initTestCase();
    void refused_data();
    void refused();
    void fromSqlite();
    void fromCsv();
    void airGivenByTheRoomFile();
    void readsBesideAWriter();

private:
    QString filePath(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    // The finished SQLite file, kept to prove that a replay leaves it unchanged and to make the
    // copy that readsBesideAWriter opens.
    QByteArray historyBytes;
};

void tst_ReplayCommand::initTestCase()
{
    QVERIFY(dir.isValid());
    QString error;
    {
        // The store lives only in this block. SQLite can hold recent writes in a -wal file while a
        // database is open, and the bytes read below must contain the whole history by themselves.
        auto store = SqliteHistoryStore::openFile(filePath(QStringLiteral("history.sqlite")),
            dayStart, &error);
        QVERIFY2(store, qPrintable(error));
        store->setRetention(HistoryRetention {0, 0, 0});
        const QVector<qint64> ids = store->attachRooms({QStringLiteral("Aula 2A")}, dayStart);
        QCOMPARE(ids.size(), 1);
        QVector<RoomSample> samples;
        for (const HistorySample &s : recordedHours())
            samples.append(RoomSample {ids.constFirst(), s});
        QVERIFY2(store->importSamples(HistoryResolution::Raw, samples),
            qPrintable(store->errorString()));
    }
    QVERIFY(!QFileInfo::exists(filePath(QStringLiteral("history.sqlite-wal"))));
    historyBytes = TestSupport::readFile(filePath(QStringLiteral("history.sqlite")));
    QVERIFY(!historyBytes.isEmpty());

    QVERIFY(TestSupport::writeFile(filePath(QStringLiteral("history.csv")),
        historyCsv(QStringLiteral("Aula 2A"), recordedHours())));
    // Same export with every comma replaced, for the row in refused_data that expects this
    // separator to be turned down.
    QByteArray semicolons = historyCsv(QStringLiteral("Aula 2A"), recordedHours());
    semicolons.replace(',', ';');
    QVERIFY(TestSupport::writeFile(filePath(QStringLiteral("semicolons.csv")), semicolons));

    // Known by its own topic id under another name, and one with no history.
    const QByteArray rooms = R"([
        {"name": "Aula Norte", "topic_id": "aula_2a", "rules": [
            {"start": "00:00", "stop": "23:59", "max_co2": 900, "max_temp": 40, "min_temp": 25, "max_noise": 100}]},
        {"name": "Biblioteca", "rules": []}
    ])";
    QVERIFY(TestSupport::writeFile(filePath(QStringLiteral("rooms.json")), rooms));
}

void tst_ReplayCommand::refused_data()
{
    // File names are relative to the temporary directory. Those called missing are never written,
    // while the others exist, so a refusal comes from the fault the row names.
    QTest::addColumn<QStringList>("arguments");
    const QString rooms = QStringLiteral("--rooms=rooms.json");
    const QString replay = QStringLiteral("--replay");
    QTest::newRow("no history") << QStringList {replay, rooms};
    QTest::newRow("a history file that is not there")
        << QStringList {replay, rooms, QStringLiteral("--history=missing.sqlite")};
    QTest::newRow("a room file that is not there")
        << QStringList {replay, QStringLiteral("--rooms=missing.json"),
               QStringLiteral("--history=history.sqlite")};
    QTest::newRow("a CSV with semicolons")
        << QStringList {replay, rooms, QStringLiteral("--history=semicolons.csv")};
    QTest::newRow("a room file that is no history")
        << QStringList {replay, rooms, QStringLiteral("--history=rooms.json")};
    QTest::newRow("a PostgreSQL server")
        << QStringList {replay, rooms, QStringLiteral("--history=postgresql://a@127.0.0.1/b")};
    QTest::newRow("days and from together")
        << QStringList {replay, rooms, QStringLiteral("--history=history.sqlite"),
               QStringLiteral("--days=2"), QStringLiteral("--from=2026-03-01T00:00:00")};
    QTest::newRow("days that are no number")
        << QStringList {replay, rooms, QStringLiteral("--history=history.sqlite"),
               QStringLiteral("--days=dos")};
    QTest::newRow("a from after the to")
        << QStringList {replay, rooms, QStringLiteral("--history=history.sqlite"),
               QStringLiteral("--from=2026-03-03T00:00:00"), QStringLiteral("--to=2026-03-02T00:00:00")};
    QTest::newRow("a room not in the room file")
        << QStringList {replay, rooms, QStringLiteral("--history=history.sqlite"),
               QStringLiteral("--room=Aula 9Z")};
    QTest::newRow("a broker beside it")
        << QStringList {replay, rooms, QStringLiteral("--history=history.sqlite"),
               QStringLiteral("--broker=127.0.0.1")};
    // The only row without the replay option: choosing a room has to be refused on its own.
    QTest::newRow("a room without replay")
        << QStringList {rooms, QStringLiteral("--room=Aula Norte")};
}

void tst_ReplayCommand::refused()
{
    QFETCH(QStringList, arguments);
    const Run run = runController(arguments, dir.path());
    // Demanding exactly 2 keeps a crash or a timeout, both -1, from passing as a refusal.
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(!run.err.trimmed().isEmpty(), "no reason given");
}

void tst_ReplayCommand::fromSqlite()
{
    const Run run = runController({QStringLiteral("--replay"), QStringLiteral("--rooms=rooms.json"),
                                      QStringLiteral("--history=history.sqlite")},
        dir.path());
    QVERIFY2(run.status == 0, run.err.constData());
    const QVector<QJsonObject> rooms = lines(run.out);
    // Two lines for the two rooms, in the order of the room file; the second has no history but
    // still gets its line.
    QCOMPARE(rooms.size(), 2);

    const QJsonObject north = rooms.at(0);
    QCOMPARE(north.value(QStringLiteral("room")).toString(), QStringLiteral("Aula Norte"));
    const QJsonObject recorded = north.value(QStringLiteral("recorded")).toObject();
    const QJsonObject replayed = north.value(QStringLiteral("replayed")).toObject();
    // 1800 samples of 10 s make 18,000 s, which is 5 hours.
    QCOMPARE(recorded.value(QStringLiteral("hours")).toDouble(), 5.0);
    QCOMPARE(replayed.value(QStringLiteral("hours")).toDouble(), 5.0);
    // Switching at 900 ppm keeps the air under 1000 once the fan is up.
    QVERIFY(replayed.value(QStringLiteral("ppm_hours_above_1000")).toDouble()
        < recorded.value(QStringLiteral("ppm_hours_above_1000")).toDouble());
    for (const char *key : {"fan_energy_hours", "fan_changes_per_hour"})
        QVERIFY(recorded.contains(QLatin1String(key)) && replayed.contains(QLatin1String(key)));
    QCOMPARE(replayed.value(QStringLiteral("fan_energy_vs_recorded")).toDouble(),
        replayed.value(QStringLiteral("fan_energy_hours")).toDouble()
            / recorded.value(QStringLiteral("fan_energy_hours")).toDouble());
    // The simulation used 0.5 and 3 changes an hour. The estimates may be off by a tenth: 0.45 to
    // 0.55 with the fan off, 2.7 to 3.3 with it at full speed.
    const QJsonObject air = north.value(QStringLiteral("air")).toObject();
    QVERIFY2(std::abs(air.value(QStringLiteral("ach_fan0")).toDouble() - 0.5) < 0.05,
        run.out.constData());
    QVERIFY2(std::abs(air.value(QStringLiteral("ach_fan100")).toDouble() - 3) < 0.3,
        run.out.constData());
    QVERIFY(air.value(QStringLiteral("rms_ppm")).toDouble() < 50);

    const QJsonObject library = rooms.at(1);
    QCOMPARE(library.value(QStringLiteral("room")).toString(), QStringLiteral("Biblioteca"));
    QCOMPARE(library.value(QStringLiteral("recorded")).toObject().value(QStringLiteral("hours")).toDouble(), 0.0);
    // isNull() is false for a missing key, so the program must print the key with an explicit null
    // when it has no samples to estimate from.
    QVERIFY(library.value(QStringLiteral("air")).toObject().value(QStringLiteral("ach_fan0")).isNull());

    // Only read: the file as it was, and nothing beside it.
    QCOMPARE(TestSupport::readFile(filePath(QStringLiteral("history.sqlite"))), historyBytes);
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        QVERIFY2(!QFileInfo::exists(filePath(QStringLiteral("history.sqlite") + QLatin1String(suffix))),
            suffix);
}

void tst_ReplayCommand::fromCsv()
{
    const QStringList common {QStringLiteral("--replay"), QStringLiteral("--rooms=rooms.json"),
        QStringLiteral("--room=Aula Norte")};
    const Run sqlite = runController(common + QStringList {QStringLiteral("--history=history.sqlite")}, dir.path());
    const Run csv = runController(common + QStringList {QStringLiteral("--history=history.csv")}, dir.path());
    QVERIFY2(csv.status == 0, csv.err.constData());
    QCOMPARE(lines(csv.out).size(), 1);
    // The export keeps what a sensor resolves (whole ppm, tenths of a percent
    // of fan), so the figures agree to a hundredth: a rounded reading may let
    // a replayed rule act a tick sooner or later.
    const QJsonObject a = lines(sqlite.out).value(0);
    const QJsonObject b = lines(csv.out).value(0);
    for (const char *part : {"recorded", "replayed"}) {
        for (const char *key : {"hours", "ppm_hours_above_1000", "fan_energy_hours", "fan_changes_per_hour"}) {
            const double x = a.value(QLatin1String(part)).toObject().value(QLatin1String(key)).toDouble();
            const double y = b.value(QLatin1String(part)).toObject().value(QLatin1String(key)).toDouble();
            // The margin is relative above 1 and absolute below: 5 hours may differ by 0.05, a
            // figure of 0.4 by 0.01.
            QVERIFY2(std::abs(x - y) <= 1e-2 * std::max(1.0, std::abs(x)),
                qPrintable(QStringLiteral("%1 %2: %3 and %4").arg(part, key).arg(x).arg(y)));
        }
    }
}

void tst_ReplayCommand::airGivenByTheRoomFile()
{
    // The rates differ from the simulated 0.5 and 3 on purpose: getting 0.7 and 4.5 back shows
    // that given values win over estimated ones. With no topic id set, the room is matched to the
    // history by its name.
    QVERIFY(TestSupport::writeFile(filePath(QStringLiteral("given.json")),
        R"([{"name": "Aula 2A", "outdoor_co2": 400, "ach_fan0": 0.7, "ach_fan100": 4.5, "rules": []}])"));
    const Run run = runController({QStringLiteral("--replay"), QStringLiteral("--rooms=given.json"),
                                      QStringLiteral("--history=history.sqlite"),
                                      QStringLiteral("--from=2026-03-02T01:00:00Z"),
                                      QStringLiteral("--to=2026-03-02T03:00:00Z")},
        dir.path());
    QVERIFY2(run.status == 0, run.err.constData());
    const QJsonObject line = lines(run.out).value(0);
    const QJsonObject air = line.value(QStringLiteral("air")).toObject();
    QCOMPARE(air.value(QStringLiteral("outdoor_ppm")).toDouble(), 400.0);
    QCOMPARE(air.value(QStringLiteral("ach_fan0")).toDouble(), 0.7);
    QCOMPARE(air.value(QStringLiteral("ach_fan100")).toDouble(), 4.5);
    // The range from 01:00 to 03:00 cuts the five recorded hours down to two.
    QCOMPARE(line.value(QStringLiteral("recorded")).toObject().value(QStringLiteral("hours")).toDouble(), 2.0);
}

void tst_ReplayCommand::readsBesideAWriter()
{
    // A copy held open by a writer, as a running dashboard holds its file,
    // with an hour written since: read through the writer's own files.
    const QString copy = filePath(QStringLiteral("open.sqlite"));
    QVERIFY(TestSupport::writeFile(copy, historyBytes));
    QString error;
    auto writer = SqliteHistoryStore::openFile(copy, dayStart, &error);
    QVERIFY2(writer, qPrintable(error));
    writer->setRetention(HistoryRetention {0, 0, 0});
    // The copy already knows the room, so the new samples go under its existing id and extend the
    // same history.
    const qint64 id = writer->rooms().constFirst().id;
    QVector<RoomSample> more;
    for (HistorySample s : recordedHours().mid(0, 360)) {
        // The last recorded sample starts 10 s before hour five, so the first one added follows it
        // without a gap or an overlap.
        s.start += 5 * 3600;
        more.append(RoomSample {id, s});
    }
    QVERIFY(writer->importSamples(HistoryResolution::Raw, more));
    // Makes sure the writer's side file is there, and the writer stays open until the test
    // returns, so the program really runs beside it.
    QVERIFY(QFileInfo::exists(copy + QLatin1String("-wal")));

    const Run run = runController({QStringLiteral("--replay"), QStringLiteral("--rooms=rooms.json"),
                                      QStringLiteral("--history=open.sqlite"),
                                      QStringLiteral("--room=Aula Norte")},
        dir.path());
    QVERIFY2(run.status == 0, run.err.constData());
    const QJsonObject line = lines(run.out).value(0);
    // Five hours from the copy and one added: a reader that missed the new samples would report 5.
    QCOMPARE(line.value(QStringLiteral("recorded")).toObject().value(QStringLiteral("hours")).toDouble(), 6.0);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ReplayCommand)
#include "tst_replaycommand.moc"
