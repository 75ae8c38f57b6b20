/*
 * Turns the bytes of an exported history into samples per room, ready to replay. The text is split
 * into rows first, then the header is compared, and only then are fields read by their fixed
 * positions. One unusable row refuses the whole history, so a result with an error holds no
 * samples. Once every row is in, each room's samples are sorted by time and given a span inferred
 * from their spacing.
 */
#include "replaycsv.h"

#include "historycsv.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ReplayCsv", text);
}

// The positions below hold for this header alone, so readHistoryCsv checks the header and each
// row's width before indexing by them.
const QLatin1String plainHeader(historyCsvHeader);
constexpr int columns = 12;
enum Column { Time = 0, Room = 1, Co2Mean = 2, TempMean = 5, NoiseMean = 8, Fan = 11 };

// Splits RFC 4180 text into rows of fields; a quoted field may hold commas,
// quotes and line breaks. False when a quote is left open.
bool splitRows(const QString &text, QVector<QStringList> &rows)
{
    QStringList row;
    QString fieldText;
    bool quoted = false;
    // Tells a blank line, which gives no row, from a line holding just "", which gives a row of
    // one empty field.
    bool fieldStarted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    fieldText += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                fieldText += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && fieldText.isEmpty()) {
            quoted = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(fieldText);
            fieldText.clear();
            fieldStarted = true;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            if (fieldStarted || !fieldText.isEmpty() || !row.isEmpty()) {
                row.append(fieldText);
                rows.append(row);
            }
            row.clear();
            fieldText.clear();
            fieldStarted = false;
        } else {
            fieldText += c;
            fieldStarted = true;
        }
    }
    if (quoted)
        return false;
    // The last row may end without a line break.
    if (fieldStarted || !fieldText.isEmpty() || !row.isEmpty()) {
        row.append(fieldText);
        rows.append(row);
    }
    return true;
}

// The export neutralises a leading character a spreadsheet would take for a
// formula with an apostrophe; the name is the one without it.
QString roomName(const QString &text)
{
    // An apostrophe that belongs to the name stays, unless what follows it would itself count as a
    // formula.
    if (text.startsWith(QLatin1Char('\'')) && startsAsFormula(text.mid(1)))
        return text.mid(1);
    return text;
}

// An empty field is a quantity not measured.
bool number(const QString &text, double &value)
{
    if (text.isEmpty()) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

bool looksLikeHistoryCsv(const QByteArray &bytes)
{
    // Three bytes more than the header leave room for a byte order mark. This compares a prefix
    // only: a longer first row passes here and is refused by readHistoryCsv.
    QByteArray start = bytes.left(plainHeader.size() + 3);
    if (start.startsWith("\xEF\xBB\xBF"))
        start.remove(0, 3);
    return start.startsWith(plainHeader.data());
}

CsvHistory readHistoryCsv(const QByteArray &bytes)
{
    CsvHistory history;
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    QVector<QStringList> rows;
    if (!splitRows(text, rows)) {
        history.errorString = tr("unas comillas no se cierran");
        return history;
    }
    if (rows.isEmpty() || rows.constFirst().join(QLatin1Char(',')) != plainHeader) {
        history.errorString = tr("su primera fila no es la cabecera «%1» de la exportación del "
                                 "historial")
                                  .arg(plainHeader);
        return history;
    }
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList &row = rows.at(r);
        // Rows count from 1 with the header, so r = 1 is reported as row 2; blank lines are not
        // counted. Rows already read are dropped too.
        const auto refuse = [&](const QString &why) {
            history.errorString = tr("fila %1: %2").arg(r + 1).arg(why);
            history.rooms.clear();
            history.samples.clear();
            return history;
        };
        if (row.size() != columns)
            return refuse(tr("tiene %1 campos en vez de %2").arg(row.size()).arg(columns));
        const QDateTime time = QDateTime::fromString(row.at(Time), Qt::ISODate);
        // A time without an offset parses as local time, which would depend on the machine reading
        // it.
        if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
            return refuse(tr("«%1» no es una hora ISO 8601 con su desfase").arg(row.at(Time)));
        double co2;
        double temp;
        double noise;
        double fan;
        if (!number(row.at(Co2Mean), co2) || !number(row.at(TempMean), temp)
            || !number(row.at(NoiseMean), noise))
            return refuse(tr("una media no es un número con punto decimal"));
        // An empty field passes number() as NaN; that is allowed for the means but not for the
        // fan.
        if (!number(row.at(Fan), fan) || !std::isfinite(fan))
            return refuse(tr("el ventilador «%1» no es un número").arg(row.at(Fan)));
        const QString name = roomName(row.at(Room));
        // Must come before operator[] below, which creates the entry; rooms thus keeps the order
        // of first appearance.
        if (!history.samples.contains(name))
            history.rooms.append(name);
        history.samples[name].append(ReplaySample {
            time.toUTC(), float(co2), float(temp), float(noise), fan, 0});
    }
    for (auto it = history.samples.begin(); it != history.samples.end(); ++it) {
        QVector<ReplaySample> &samples = it.value();
        // Samples with equal times keep their order in the file.
        std::stable_sort(samples.begin(), samples.end(),
            [](const ReplaySample &a, const ReplaySample &b) { return a.time < b.time; });
        // The shortest positive step is the span, as gaps only lengthen steps: samples at 0, 10,
        // 20 and 60 s give 10 s, and the 40 s then exceed two spans and count as a gap. Repeated
        // times are skipped; a lone sample keeps 0.
        qint64 span = 0;
        for (qsizetype i = 1; i < samples.size(); ++i) {
            const qint64 step = samples.at(i - 1).time.msecsTo(samples.at(i).time);
            if (step > 0 && (span == 0 || step < span))
                span = step;
        }
        for (ReplaySample &s : samples)
            s.spanMs = span;
    }
    return history;
}
