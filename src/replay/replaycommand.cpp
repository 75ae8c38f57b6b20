/*
 * Replays rooms from the command line in two stages. First the room file is read, the rooms are
 * picked and their samples gathered from a CSV or an SQLite history; then each picked room is
 * replayed and written as one line of JSON. The stages are joined by position: entry c of the
 * samples belongs to entry c of the picked rooms, which holds an index into both the rooms and
 * their JSON objects. Refusals happen in the first stage, so a return of 2 leaves the output
 * untouched.
 */
#include "replaycommand.h"

#include "replaycsv.h"
#include "replayhistory.h"
#include "roomfile.h"
#include "sqlitehistorystore.h"
#include "topicid.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <cmath>
#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ReplayCommand", text);
}

QJsonValue numberOrNull(double value)
{
    // JSON has no NaN or infinity; a figure that could not be had is written as null instead.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// One recorded room that a room of the file may be: the first whose name
// gives the room's topic id, else the first of its name.
template<typename Name>
int matchRoom(const room &r, int count, Name nameAt)
{
    const QString id = r.topicId();
    // An empty id identifies nothing: comparing it would pair the room with the first recorded
    // name that gives an empty id too.
    if (!id.isEmpty()) {
        for (int i = 0; i < count; ++i) {
            if (topicIdForName(nameAt(i)) == id)
                return i;
        }
    }
    // Both passes take the first hit, so where names repeat, the order in which the caller lists
    // them decides.
    for (int i = 0; i < count; ++i) {
        if (nameAt(i) == r.getName())
            return i;
    }
    return -1;
}

// A key of the room's object, when it is a number.
std::optional<double> numberKey(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A key that is absent or holds the text "6" counts as not set, so the estimate or the default
    // stands in for it.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

} // namespace

QJsonObject airFiguresJson(const AirFigures &figures)
{
    const auto shares = [](const std::array<double, 4> &values, const QStringList &names) {
        QJsonObject object;
        for (int i = 0; i < 4; ++i)
            object.insert(names.at(i), values.at(std::size_t(i)));
        return object;
    };
    return QJsonObject {
        {QStringLiteral("hours"), figures.hours},
        {QStringLiteral("ppm_hours_above_1000"), figures.ppmHoursAbove1000},
        {QStringLiteral("fan_energy_hours"), figures.fanEnergyHours},
        {QStringLiteral("fan_changes_per_hour"), figures.fanChangesPerHour},
        {QStringLiteral("co2_bands"),
            shares(figures.bandShares,
                {QStringLiteral("good"), QStringLiteral("moderate"), QStringLiteral("poor"),
                    QStringLiteral("bad")})},
        {QStringLiteral("en16798_categories"),
            shares(figures.categoryShares,
                {QStringLiteral("I"), QStringLiteral("II"), QStringLiteral("III"),
                    QStringLiteral("IV")})},
    };
}

AirParameters airFor(const QJsonObject &roomObject, const QVector<ReplaySample> &samples)
{
    const double outdoor = numberKey(roomObject, QStringLiteral("outdoor_co2"))
                               .value_or(AirParameters::defaultOutdoorPpm);
    const std::optional<double> fan0 = numberKey(roomObject, QStringLiteral("ach_fan0"));
    const std::optional<double> fan100 = numberKey(roomObject, QStringLiteral("ach_fan100"));
    AirParameters air;
    // One missing figure is enough to need the estimate. It replaces the whole of air, so what the
    // file sets has to be written after it: with only ach_fan100 at 6, achFan0 comes from the
    // samples and achFan100 ends as 6.
    if (!fan0 || !fan100)
        air = estimateAirChange(samples, outdoor).air;
    air.outdoorPpm = outdoor;
    if (fan0)
        air.achFan0 = *fan0;
    if (fan100)
        air.achFan100 = *fan100;
    return air;
}

int runReplayCommand(const ReplayCommandSettings &settings, QTextStream &out, QString *error)
{
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return 2;
    };

    if (!QFile::exists(settings.roomFile))
        return refuse(tr("no existe el archivo de salas «%1»").arg(shown(settings.roomFile)));
    QString problem;
    const QVector<room> rooms = loadRoomsFromFile(settings.roomFile, &problem);
    if (!problem.isEmpty())
        return refuse(problem);
    // Each element of the array gave one room; the air keys are read beside it.
    QJsonArray objects;
    {
        QFile file(settings.roomFile);
        if (file.open(QIODevice::ReadOnly))
            objects = QJsonDocument::fromJson(file.readAll()).array();
    }
    // Indices rather than rooms, as the same index finds the room's JSON object later. Without a
    // name every room is picked; with one, each room that bears it.
    QVector<int> chosen;
    for (int i = 0; i < rooms.size(); ++i) {
        if (settings.roomName.isEmpty() || rooms.at(i).getName() == settings.roomName)
            chosen.append(i);
    }
    if (chosen.isEmpty() && !settings.roomName.isEmpty())
        return refuse(tr("no hay ninguna sala «%1» en «%2»")
                          .arg(settings.roomName, shown(settings.roomFile)));

    const QDateTime to = settings.toUtc.isValid() ? settings.toUtc : QDateTime::currentDateTimeUtc();
    const QDateTime from
        = settings.fromUtc.isValid() ? settings.fromUtc : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);

    QFile historyFile(settings.historyPath);
    if (!historyFile.open(QIODevice::ReadOnly))
        return refuse(tr("no se puede leer el historial «%1»: %2")
                          .arg(shown(settings.historyPath), historyFile.errorString()));
    // The first bytes are enough to tell the two kinds of history apart. For a CSV they are joined
    // again to the rest, since readAll goes on from where this read stopped.
    const QByteArray start = historyFile.read(4096);

    // The samples of each chosen room, by the source the file is.
    QVector<QVector<ReplaySample>> samplesOf(chosen.size());
    if (looksLikeHistoryCsv(start)) {
        const CsvHistory csv = readHistoryCsv(start + historyFile.readAll());
        if (!csv.errorString.isEmpty())
            return refuse(tr("no se puede leer el historial «%1»: %2")
                              .arg(shown(settings.historyPath), csv.errorString));
        for (int c = 0; c < chosen.size(); ++c) {
            const int match = matchRoom(rooms.at(chosen.at(c)), int(csv.rooms.size()),
                [&csv](int i) { return csv.rooms.at(i); });
            // A room with no recorded counterpart keeps an empty list and still gets its line of
            // output.
            if (match < 0)
                continue;
            for (const ReplaySample &s : csv.samples.value(csv.rooms.at(match))) {
                // The start belongs to the range and the end does not, so two adjoining ranges
                // share no sample.
                if (s.time >= from && s.time < to)
                    samplesOf[c].append(s);
            }
        }
    } else {
        historyFile.close();
        QString why;
        const std::unique_ptr<SqliteHistoryStore> store
            = SqliteHistoryStore::openReadOnly(settings.historyPath, &why);
        if (!store)
            return refuse(why);
        const QVector<HistoryRoom> known = store->rooms();
        // The rooms that live first, then the retired ones, each in order of id.
        QVector<HistoryRoom> ordered;
        // Two passes over one list keep its order within each group. As matchRoom takes the first
        // hit, a living room goes before a retired one of the same name.
        for (const bool retired : {false, true}) {
            for (const HistoryRoom &each : known) {
                if ((each.retired != 0) == retired)
                    ordered.append(each);
            }
        }
        for (int c = 0; c < chosen.size(); ++c) {
            const int match = matchRoom(rooms.at(chosen.at(c)), int(ordered.size()),
                [&ordered](int i) { return ordered.at(i).name; });
            if (match < 0)
                continue;
            RecordedHistory recorded = recordedHistory(
                *store, ordered.at(match).id, from, to, settings.rawIntervalSeconds);
            if (!recorded.errorString.isEmpty())
                return refuse(tr("no se puede leer el historial «%1»: %2")
                                  .arg(shown(settings.historyPath), recorded.errorString));
            samplesOf[c] = std::move(recorded.samples);
        }
    }

    for (int c = 0; c < chosen.size(); ++c) {
        const room &r = rooms.at(chosen.at(c));
        const QVector<ReplaySample> &samples = samplesOf.at(c);
        const AirParameters air = airFor(objects.at(chosen.at(c)).toObject(), samples);
        // Up to the end of what was recorded, not to the end of the range.
        QDateTime end = to;
        if (!samples.isEmpty()) {
            const ReplaySample &last = samples.constLast();
            // A sample without a span of its own is taken to last one raw interval: a last sample
            // at 12:00:00 with an interval of 10 gives an end of 12:00:10, or the end of the range
            // if that comes sooner.
            const qint64 span = last.spanMs > 0 ? last.spanMs : settings.rawIntervalSeconds * 1000;
            end = std::min(to, last.time.addMSecs(span));
        }
        Replay replay(r, samples, end, QTimeZone::systemTimeZone(), air);
        replay.run();
        const ReplayResult &result = replay.result();
        // One key is added to the replayed figures alone: 1.5 hours of fan energy against 2
        // recorded give 0.75, and a recording in which the fan used none gives null rather than a
        // division by zero.
        QJsonObject replayed = airFiguresJson(result.replayedAir);
        // The energy of the fan tried as a share of the one recorded.
        replayed.insert(QStringLiteral("fan_energy_vs_recorded"),
            result.recordedAir.fanEnergyHours > 0
                ? QJsonValue(result.replayedAir.fanEnergyHours / result.recordedAir.fanEnergyHours)
                : QJsonValue(QJsonValue::Null));
        const QJsonObject line {
            {QStringLiteral("room"), r.getName()},
            {QStringLiteral("recorded"), airFiguresJson(result.recordedAir)},
            {QStringLiteral("replayed"), replayed},
            {QStringLiteral("air"),
                QJsonObject {
                    {QStringLiteral("outdoor_ppm"), air.outdoorPpm},
                    {QStringLiteral("ach_fan0"), numberOrNull(air.achFan0)},
                    {QStringLiteral("ach_fan100"), numberOrNull(air.achFan100)},
                    {QStringLiteral("rms_ppm"), numberOrNull(result.airRmsPpm)},
                    {QStringLiteral("modelled"), result.airModelled},
                }},
        };
        // The compact form has no line breaks, which keeps each object on one line. toJson gives
        // UTF-8 bytes, decoded here because the stream does its own encoding.
        out << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) << '\n';
    }
    out.flush();
    return 0;
}
