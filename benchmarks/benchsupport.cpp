/*
 * Builds rooms with predictable values, saves them to a temporary working directory, and drives a
 * widget's events by hand so that a benchmark can time them to the end of painting. Room values
 * depend only on the index and rule count, so runs are comparable. The event helpers and the paint
 * counter work through the application object, so they need the QApplication that runBenchmarks
 * creates before it runs any benchmark.
 */
#include "benchsupport.h"

#include "roomfile.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

namespace Bench {

room sampleRoom(int index, int ruleCount)
{
    QJsonArray rules;
    for (int i = 0; i < ruleCount; ++i) {
        // The first rule is active all day, the others share the working hours
        // out between them, so that some are judged active and some are not.
        const bool allDay = i == 0;
        // Rule 1 runs 08:00 to 11:30, rule 5 16:00 to 19:30, and rule 6 wraps round to 06:00; no
        // start is later than 16, so a stop never passes midnight.
        const int startHour = allDay ? 0 : 6 + (i * 2) % 12;
        rules.append(QJsonObject {
            {QStringLiteral("max_co2"), 900 + 50 * i},
            {QStringLiteral("max_temp"), 26},
            {QStringLiteral("min_temp"), 17},
            {QStringLiteral("max_noise"), 70},
            {QStringLiteral("start"),
                allDay ? QStringLiteral("00:00")
                       : QStringLiteral("%1:00").arg(startHour, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("stop"),
                allDay ? QStringLiteral("23:59")
                       : QStringLiteral("%1:30").arg(startHour + 3, 2, 10, QLatin1Char('0'))},
        });
    }
    // The remainders spread rooms across the limits: index 8 gets 26.25 degrees, just over
    // max_temp, and index 500 is the first whose CO2, 900.5, exceeds the first rule's 900.
    return room::fromJSON(QJsonObject {
        {QStringLiteral("name"), QStringLiteral("Aula %1").arg(index + 1)},
        {QStringLiteral("co2"), 400.5 + index % 700},
        {QStringLiteral("temp"), 18.25 + index % 9},
        {QStringLiteral("noise"), 35.5 + index % 40},
        {QStringLiteral("fan_percent"), index % 101},
        {QStringLiteral("rules"), rules},
    });
}

QVector<room> sampleRooms(int count, int ruleCount)
{
    QVector<room> rooms;
    rooms.reserve(count);
    for (int i = 0; i < count; ++i)
        rooms.append(sampleRoom(i, ruleCount));
    return rooms;
}

RoomFileDir::RoomFileDir(int count)
    : previous(QDir::currentPath())
{
    if (!dir.isValid() || !saveRoomsToFile(sampleRooms(count, 2), filePath()))
        qFatal("cannot write the room file for the benchmark");
    QDir::setCurrent(dir.path());
}

RoomFileDir::~RoomFileDir()
{
    // Runs before the members are destroyed, so the process has left the temporary directory when
    // QTemporaryDir removes it.
    QDir::setCurrent(previous);
}

QString RoomFileDir::filePath() const
{
    return dir.filePath(QStringLiteral("test"));
}

void showAndSettle(QWidget &window)
{
    window.show();
    // A busy loop rather than QTest::qWaitForWindowExposed, which sleeps 10 ms
    // between its looks and would add that to every start-up.
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents();
    settle();
}

void settle()
{
    // The number of passes is fixed, so callers that time this also pay for the idle ones.
    for (int pass = 0; pass < 8; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class PaintCounter::Filter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

PaintCounter::PaintCounter()
    : filter(new Filter)
{
    qApp->installEventFilter(filter);
}

PaintCounter::~PaintCounter()
{
    qApp->removeEventFilter(filter);
    delete filter;
}

int PaintCounter::paints() const
{
    return filter->paints;
}

double residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    // The second field counts resident pages: 5000 pages of 4096 bytes give 20000 KiB.
    return fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

benchmark::Counter perRoom(int rooms)
{
    // With 1000 rooms, 10 iterations and 2 s, the rate is 5000 per second, inverted to 0.0002 s
    // per room.
    return benchmark::Counter(
        double(rooms), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says on every show that it cannot pass size hints on
// to a window manager it does not have; the figures read better without it.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    defaultHandler(type, context, message);
}

} // namespace

int runBenchmarks(int argc, char **argv)
{
    defaultHandler = qInstallMessageHandler(quietHandler);
    // QApplication removes the options Qt knows from argv first, so the check for unrecognized
    // arguments does not reject them.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace Bench
