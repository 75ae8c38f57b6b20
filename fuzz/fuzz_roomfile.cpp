// libFuzzer target for the room file reader.
//
// Each input is written to a file and read with loadRoomsFromFile, with and
// without the reason it gives for a file it cannot read; the rooms it
// yields take a few ticks, are saved with saveRoomsToFile and read back. Beyond
// what the sanitizers catch (a crash, an out-of-bounds access, undefined
// behaviour, a leak), the target traps when a tick leaves a reading out of its
// range, when saving fails, or when the reread list differs from the saved one.

#include "roomfile.h"
#include "room.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int ticks = 3;

bool within(float value, float lowest, float highest)
{
    return value >= lowest && value <= highest;
}

// What survives a save: a value that is not finite is written as null and
// reads back as its fallback, every other field comes back bit for bit.
bool sameValue(float saved, float reread, float fallback)
{
    return std::isfinite(saved) ? saved == reread : reread == fallback;
}

bool sameRule(const rule &saved, const rule &reread)
{
    if (saved.start != reread.start || saved.stop != reread.stop || saved.kind != reread.kind)
        return false;
    // A threshold rule's missing number is 0; a proportional rule's, that of a new one.
    const rule fresh;
    const bool proportional = saved.isProportional();
    const auto fallback = [proportional](float value) { return proportional ? value : 0.0f; };
    if (!sameValue(saved.max_co2, reread.max_co2, fallback(fresh.max_co2))
        || !sameValue(saved.max_temp, reread.max_temp, fallback(fresh.max_temp))
        || !sameValue(saved.min_temp, reread.min_temp, fallback(fresh.min_temp))
        || !sameValue(saved.max_noise, reread.max_noise, fallback(fresh.max_noise)))
        return false;
    return !proportional
        || (sameValue(saved.co2_low, reread.co2_low, fresh.co2_low)
            && sameValue(saved.co2_high, reread.co2_high, fresh.co2_high)
            && sameValue(saved.min_fan, reread.min_fan, fresh.min_fan)
            && sameValue(saved.max_fan, reread.max_fan, fresh.max_fan)
            && sameValue(saved.dead_band, reread.dead_band, fresh.dead_band)
            && sameValue(saved.ramp_per_second, reread.ramp_per_second, fresh.ramp_per_second)
            && sameValue(saved.min_hold_seconds, reread.min_hold_seconds, fresh.min_hold_seconds));
}

bool sameRoom(const room &saved, const room &reread)
{
    if (saved.getName() != reread.getName() || saved.getCO2() != reread.getCO2()
        || saved.getTemp() != reread.getTemp() || saved.getNoise() != reread.getNoise()
        || saved.getFanPercent() != reread.getFanPercent() || saved.alarmCo2() != reread.alarmCo2())
        return false;
    const QVector<rule> savedRules = saved.getRules();
    const QVector<rule> rereadRules = reread.getRules();
    if (savedRules.size() != rereadRules.size())
        return false;
    for (int i = 0; i < savedRules.size(); ++i) {
        if (!sameRule(savedRules.at(i), rereadRules.at(i)))
            return false;
    }
    return true;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One directory for the whole run; each input overwrites the same two files.
    static const QTemporaryDir dir;
    static const QString input = dir.filePath(QStringLiteral("test"));
    static const QString output = dir.filePath(QStringLiteral("saved"));
    check(dir.isValid());

    {
        QFile file(input);
        check(file.open(QIODevice::WriteOnly));
        check(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    // A problem is told only when nothing was read from a file that holds more
    // than white space, and the rooms are the same either way.
    QString problem;
    QVector<room> rooms = loadRoomsFromFile(input, &problem);
    check(loadRoomsFromFile(input).size() == rooms.size());
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    check(problem.isEmpty() || (rooms.isEmpty() && !text.trimmed().isEmpty()));
    for (int tick = 0; tick < ticks; ++tick) {
        for (room &r : rooms) {
            r.updateInfo();
            r.adjust();
            // JSON cannot spell NaN, so every reading is a number and the
            // clamps must have caught it, infinite ones included.
            check(within(r.getCO2(), 100, 2000));
            check(within(r.getTemp(), 0, 40));
            check(within(r.getNoise(), 20, 100));
        }
    }

    check(saveRoomsToFile(rooms, output));
    const QVector<room> reread = loadRoomsFromFile(output);
    check(reread.size() == rooms.size());
    for (int i = 0; i < rooms.size(); ++i)
        check(sameRoom(rooms.at(i), reread.at(i)));
    return 0;
}
