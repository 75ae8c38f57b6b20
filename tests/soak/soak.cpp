// Runs the dashboard window for a long time and watches its resident memory.
//
//   climate-soak [TICKS] [ROOMS]
//
// The window is built on the offscreen platform over a room file of ROOMS rooms
// (1000 unless given), and TICKS ticks (20000 unless given) are driven straight
// through the window's tick slot, with the event loop run after each one so
// that repaints, layout requests and deferred deletions happen as they would
// on screen. The resident set is taken after a warm-up, once fonts, glyph
// caches and the panels' texts have settled, and again at the end; growing by
// more than 5 % in between fails the run.

#include "mainwindow.h"
#include "roomfile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTime>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int defaultTicks = 20000;
constexpr int defaultRooms = 1000;
constexpr int warmUpTicks = 500;
constexpr double allowedGrowth = 0.05;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

// Resident set size in KiB, from the second field of /proc/self/statm.
long residentKiB()
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0;
    long resident = 0;
    const int fields = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    if (fields != 2)
        return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Rooms whose rules keep the fan moving all day: a window through midnight that
// always holds, one rule that raises the fan and one that lowers it, so every
// tick goes through both threshold tests and the bar keeps changing.
QVector<room> soakRooms(int count)
{
    QVector<room> rooms;
    rooms.reserve(count);
    for (int i = 0; i < count; ++i) {
        room r(QStringLiteral("Sala %1").arg(i + 1));
        r.addRule(rule(900, 26, 18, 60, QTime(12, 0), QTime(11, 59)));
        r.addRule(rule(2000, 40, 15, 50, QTime(0, 0), QTime(23, 59)));
        r.addRule(rule(1000, 25, 19, 70, QTime(8, 0), QTime(18, 0)));
        rooms.append(r);
    }
    return rooms;
}

int positiveArgument(const QStringList &arguments, int index, int fallback)
{
    if (arguments.size() <= index)
        return fallback;
    bool ok = false;
    const int value = arguments.at(index).toInt(&ok);
    return ok && value > 0 ? value : -1;
}

void runTicks(MainWindow &window, int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        QMetaObject::invokeMethod(&window, "onTimerTick", Qt::DirectConnection);
        QCoreApplication::processEvents();
        // Outside exec() processEvents() leaves deleteLater() requests pending;
        // the running program's loop would carry them out after each tick.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments();
    const int ticks = positiveArgument(arguments, 1, defaultTicks);
    const int roomCount = positiveArgument(arguments, 2, defaultRooms);
    if (ticks < 0 || roomCount < 0) {
        out << "usage: climate-soak [TICKS] [ROOMS]" << Qt::endl;
        return 2;
    }
    const int warmUp = qMin(warmUpTicks, ticks / 4);

    // The window reads "test" from the working directory.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "cannot make a working directory" << Qt::endl;
        return 1;
    }
    if (!saveRoomsToFile(soakRooms(roomCount), QStringLiteral("test"))) {
        out << "cannot write the room file" << Qt::endl;
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    MainWindow window;
    // The ticks are driven from here, one by one; the window's own 100 ms timer
    // would only add ticks that are not counted.
    for (QTimer *timer : window.findChildren<QTimer *>())
        timer->stop();
    window.show();
    QCoreApplication::processEvents();
    out << "window with " << roomCount << " rooms built in " << clock.elapsed() << " ms, "
        << residentKiB() << " KiB resident" << Qt::endl;

    clock.restart();
    runTicks(window, warmUp);
    const long startKiB = residentKiB();
    out << "after " << warmUp << " warm-up ticks (" << clock.elapsed() << " ms): " << startKiB
        << " KiB resident" << Qt::endl;

    clock.restart();
    runTicks(window, ticks - warmUp);
    const qint64 elapsed = clock.elapsed();
    const long endKiB = residentKiB();
    out << "after " << ticks << " ticks (" << elapsed << " ms more, "
        << (ticks > warmUp ? double(elapsed) / (ticks - warmUp) : 0.0) << " ms a tick): " << endKiB
        << " KiB resident" << Qt::endl;

    if (startKiB <= 0 || endKiB <= 0) {
        out << "cannot read /proc/self/statm" << Qt::endl;
        return 1;
    }
    const double growth = double(endKiB - startKiB) / double(startKiB);
    out << "growth: " << QString::number(growth * 100, 'f', 2) << " %" << Qt::endl;
    // ASan keeps freed blocks in quarantine and never gives them back, so the
    // resident set says nothing about leaks there; LeakSanitizer checks those
    // at exit instead.
    if (underAddressSanitizer) {
        out << "under AddressSanitizer: growth not judged" << Qt::endl;
        return 0;
    }
    if (growth > allowedGrowth) {
        out << "FAIL: resident memory grew by more than "
            << QString::number(allowedGrowth * 100, 'f', 0) << " %" << Qt::endl;
        return 1;
    }
    return 0;
}
