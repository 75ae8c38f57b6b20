// The longest gap between two ticks of the window while it records its
// history: into an SQLite file, into PostgreSQL, with the server's processes
// stopped (SIGSTOP) for a while, and with the SQLite file locked by another
// program; and the size of the history a start without options keeps in
// memory over a simulated day. The window ticks on its own timer, every
// 100 ms, and the recorder follows its ticks as the program wires it.
//
// bench_tickgap [--quick] [sqlite|postgres|stopped|locked|memory]...

#include "benchsupport.h"
#include "historyrecorder.h"
#include "historythread.h"
#include "mainwindow.h"
#include "memoryhistorystore.h"
#include "postgreshistorystore.h"
#include "postgresserver.h"
#include "roomsmodel.h"
#include "sqlitehistorystore.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

bool quick = false;

struct Fault
{
    enum Kind { None, Stopped, Locked } kind = None;
    // Seconds into the run it begins, and how long it lasts.
    int at = 0;
    int lasts = 0;
};

struct Gaps
{
    int ticks = 0;
    double longestMs = 0;
    double p99Ms = 0;
};

QStringList roomNames(const MainWindow &window)
{
    QStringList names;
    for (const room &r : window.roomsModel()->rooms())
        names.append(r.getName());
    return names;
}

// Runs the window for the given seconds with the recorder fed on every tick,
// and measures the time between one tick's signal and the next. The fault is
// begun and ended by a thread of its own, so that it ends on time even where
// the window's thread waits for the history.
Gaps run(MainWindow &window, HistoryRecorder &recorder, int seconds, const Fault &fault,
    const std::function<void(bool)> &faultSwitch)
{
    std::vector<double> gaps;
    QElapsedTimer since;
    const QMetaObject::Connection fed = QObject::connect(window.roomsModel(), &RoomsModel::ticked,
        &recorder, [&] {
            if (since.isValid())
                gaps.push_back(double(since.nsecsElapsed()) / 1e6);
            since.start();
            recorder.record(window.roomsModel()->rooms(), {}, QDateTime::currentMSecsSinceEpoch());
        });
    std::thread faults;
    if (fault.kind != Fault::None) {
        faults = std::thread([&fault, &faultSwitch] {
            std::this_thread::sleep_for(std::chrono::seconds(fault.at));
            faultSwitch(true);
            std::this_thread::sleep_for(std::chrono::seconds(fault.lasts));
            faultSwitch(false);
        });
    }
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    if (faults.joinable())
        faults.join();
    QObject::disconnect(fed);
    Gaps result;
    result.ticks = int(gaps.size()) + 1;
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        result.longestMs = gaps.back();
        result.p99Ms = gaps.at(std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99)));
    }
    return result;
}

void print(const char *what, int rooms, const Gaps &gaps, const QString &note = QString())
{
    std::printf("%-44s %5d rooms  %5d ticks  longest gap %8.1f ms  p99 %6.1f ms%s\n", what,
        rooms, gaps.ticks, gaps.longestMs, gaps.p99Ms,
        note.isEmpty() ? "" : qPrintable(QStringLiteral("  ") + note));
    std::fflush(stdout);
}

// A history opened in the recorder's thread, as the program opens it.
std::unique_ptr<HistoryRecorder> recorderFor(HistoryThread::Opener open)
{
    auto recorder = std::make_unique<HistoryRecorder>(std::move(open), 10);
    QObject::connect(recorder.get(), &HistoryRecorder::openFailed, recorder.get(),
        [](const QString &error) { qFatal("%s", qPrintable(error)); });
    return recorder;
}

void sqlite(int rooms, const Fault &fault)
{
    Bench::RoomFileDir dir(rooms);
    const QString path = QFileInfo(dir.filePath()).dir().filePath(QStringLiteral("history.sqlite"));
    MainWindow window(nullptr);
    window.show();
    auto recorder = recorderFor([path](QString *error, int *) -> std::unique_ptr<HistoryStore> {
        return SqliteHistoryStore::openFile(path, QDateTime::currentSecsSinceEpoch(), error);
    });
    recorder->attachRooms(roomNames(window), QDateTime::currentMSecsSinceEpoch());
    // Made and used in the fault's thread, with QProcess's blocking calls.
    std::unique_ptr<QProcess> locker;
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    const auto lock = [&](bool on) {
        if (on) {
            locker = std::make_unique<QProcess>();
            locker->start(sqlite3, {path});
            locker->waitForStarted();
            locker->write("BEGIN EXCLUSIVE;\n");
            locker->waitForBytesWritten();
        } else {
            locker->write("COMMIT;\n.quit\n");
            locker->waitForBytesWritten();
            locker->waitForFinished();
            locker.reset();
        }
    };
    const int seconds = fault.kind == Fault::None ? (quick ? 25 : 65) : fault.at + fault.lasts + 15;
    const Gaps gaps = run(window, *recorder, seconds, fault, lock);
    print(fault.kind == Fault::Locked ? "SQLite, the file locked for 10 s" : "SQLite", rooms, gaps,
        recorder->isRecording() ? QString() : QStringLiteral("(recording stopped)"));
}

TestSupport::PostgresServer *server = nullptr;
int databases = 0;

qint64 countSamples(const QString &database)
{
    qint64 count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("count"));
        db.setHostName(server->host());
        db.setPort(server->port());
        db.setUserName(server->user());
        db.setPassword(server->password());
        db.setDatabaseName(database);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT count(*) FROM samples WHERE resolution = 0"))
            && query.next())
            count = query.value(0).toLongLong();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

void postgres(int rooms, const Fault &fault)
{
    const QString database = QStringLiteral("tickgap_%1").arg(++databases);
    if (!server->createDatabase(database)) {
        std::fprintf(stderr, "%s\n", qPrintable(server->errorString()));
        return;
    }
    PostgresSettings settings;
    settings.address = *PostgresAddress::parse(server->url(database), nullptr);
    Bench::RoomFileDir dir(rooms);
    MainWindow window(nullptr);
    window.show();
    auto recorder = recorderFor([settings](QString *error, int *) -> std::unique_ptr<HistoryStore> {
        return PostgresHistoryStore::open(settings, QDateTime::currentSecsSinceEpoch(), error);
    });
    recorder->attachRooms(roomNames(window), QDateTime::currentMSecsSinceEpoch());
    const auto stop = [&](bool on) {
        if (on ? !server->pause() : !server->resume())
            std::fprintf(stderr, "%s\n", qPrintable(server->errorString()));
    };
    const int seconds = fault.kind == Fault::None ? (quick ? 25 : 65) : fault.at + fault.lasts + 20;
    const qint64 started = QDateTime::currentSecsSinceEpoch();
    const Gaps gaps = run(window, *recorder, seconds, fault, stop);
    // Every interval that ended while it ran, each with a sample of every room.
    const qint64 intervals = (QDateTime::currentSecsSinceEpoch() / 10) - (started / 10);
    const QString written = QStringLiteral("%1 of about %2 samples written")
                                .arg(countSamples(database))
                                .arg(intervals * rooms);
    print(fault.kind == Fault::Stopped
            ? qPrintable(QStringLiteral("PostgreSQL, the server stopped for %1 s").arg(fault.lasts))
            : "PostgreSQL",
        rooms, gaps, written);
}

// A simulated week of 1,000 rooms recorded by a start without options, a
// batch every 10 s, and the memory the process holds for it: after a day,
// and then each day, as the coarser levels fill their share of the bound.
void memory()
{
    const int rooms = 1000;
    const qint64 day = quick ? 86400 : 7 * 86400;
    const qint64 begin = QDateTime::currentSecsSinceEpoch() / 3600 * 3600 - day;
    QString error;
    auto store = MemoryHistoryStore::open(10, begin, &error);
    QStringList names;
    for (int i = 0; i < rooms; ++i)
        names << QStringLiteral("Sala %1").arg(i);
    const QVector<qint64> ids = store->attachRooms(names, begin);
    const double before = Bench::residentKiB();
    QElapsedTimer timer;
    timer.start();
    for (qint64 at = begin; at < begin + day; at += 10) {
        QVector<RoomSample> batch;
        batch.reserve(rooms);
        for (int i = 0; i < rooms; ++i) {
            HistorySample s;
            s.start = at;
            s.ticks = 100;
            const double co2 = 450 + (i * 37 + at / 10) % 900;
            s.co2 = {co2, co2 - 15, co2 + 15, 100};
            s.temp = {20.5 + i % 5, 20.0 + i % 5, 21.0 + i % 5, 100};
            s.noise = {38.0 + i % 20, 30.0 + i % 20, 50.0 + i % 20, 100};
            s.fan = (i * 5) % 101;
            batch.append({ids.at(i), s});
        }
        store->write(batch, at + 10);
        if ((at - begin) % (at - begin < 86400 ? 6 * 3600 : 86400) == 0) {
            std::printf("memory: after %5.1f h  resident +%7.1f MB  %8lld samples held\n",
                double(at - begin) / 3600, (Bench::residentKiB() - before) / 1024,
                store->sampleCount());
            std::fflush(stdout);
        }
    }
    std::printf("memory: %lld simulated hours of %d rooms: resident +%.1f MB, in %.1f s;"
                " %lld samples held (%.1f MB of them)\n",
        day / 3600, rooms, (Bench::residentKiB() - before) / 1024, double(timer.elapsed()) / 1000,
        store->sampleCount(), double(store->sampleCount()) * 64 / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList parts;
    for (const QString &argument : app.arguments().mid(1)) {
        if (argument == QLatin1String("--quick"))
            quick = true;
        // Google Benchmark's options, which scripts/bench.sh hands to every program, are not ours.
        else if (!argument.startsWith(QLatin1String("--")))
            parts << argument;
    }
    if (parts.isEmpty())
        parts = QStringList{QStringLiteral("sqlite"), QStringLiteral("locked"),
            QStringLiteral("postgres"), QStringLiteral("stopped"), QStringLiteral("memory")};

    TestSupport::PostgresServer postgresServer;
    if (parts.contains(QLatin1String("postgres")) || parts.contains(QLatin1String("stopped"))) {
        if (!postgresServer.start()) {
            std::fprintf(stderr, "the PostgreSQL server did not start: %s\n",
                qPrintable(postgresServer.errorString()));
            return 1;
        }
        qputenv("CLIMATE_HISTORY_PASSWORD", postgresServer.password().toUtf8());
        server = &postgresServer;
    }
    const Fault locked{Fault::Locked, 5, 10};
    const Fault stopped{Fault::Stopped, 5, quick ? 20 : 60};
    for (const int rooms : {200, 1000}) {
        if (parts.contains(QLatin1String("sqlite")))
            sqlite(rooms, {});
        if (parts.contains(QLatin1String("locked")))
            sqlite(rooms, locked);
        if (parts.contains(QLatin1String("postgres")))
            postgres(rooms, {});
        if (parts.contains(QLatin1String("stopped")))
            postgres(rooms, stopped);
    }
    if (parts.contains(QLatin1String("memory")))
        memory();
    return 0;
}
