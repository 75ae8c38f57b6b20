#include "historycsv.h"

#include <QDateTime>
#include <QSaveFile>

#include <cerrno>
#include <cmath>

namespace {

QString number(double value)
{
    return std::isnan(value) ? QString() : QString::number(value, 'g', 10);
}

// RFC 4180 quoting; a leading character that a spreadsheet would take for the
// start of a formula is neutralised, since room names come from outside.
QString field(const QString &text)
{
    QString value = text;
    if (!value.isEmpty() && QStringLiteral("=+-@\t\r").contains(value.front()))
        value.prepend(QLatin1Char('\''));
    if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"'))
        || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
        value.replace(QLatin1String("\""), QLatin1String("\"\""));
        value = QLatin1Char('"') + value + QLatin1Char('"');
    }
    return value;
}

QString localTime(qint64 utcSeconds)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QByteArray historyCsv(const QString &roomName, const QVector<HistorySample> &samples)
{
    QString text = QStringLiteral(
        "hora,sala,co2_media_ppm,co2_min_ppm,co2_max_ppm,temp_media_c,temp_min_c,temp_max_c,"
        "ruido_media_db,ruido_min_db,ruido_max_db,ventilador_pct\r\n");
    const QString name = field(roomName);
    for (const HistorySample &s : samples) {
        // Only measurements: a sample with nothing measured is no row, as a gap is none.
        if (!s.isMeasured())
            continue;
        QStringList row{localTime(s.start), name};
        for (const HistoryValue *value : {&s.co2, &s.temp, &s.noise})
            row << number(value->mean) << number(value->min) << number(value->max);
        row << number(s.fan);
        text += row.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    return text.toUtf8();
}

bool saveHistoryCsv(const QString &path, const QString &roomName,
    const QVector<HistorySample> &samples, QString *errorString)
{
    const QByteArray bytes = historyCsv(roomName, samples);
    QSaveFile file(path);
    const auto fail = [&file, errorString](int systemError = 0) {
        if (errorString)
            *errorString = systemError != 0 ? qt_error_string(systemError) : file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    if (file.write(bytes) != bytes.size())
        return fail();
    // commit() would not notice that writing out the buffer failed.
    errno = 0;
    if (!file.flush())
        return fail(errno);
    if (!file.commit())
        return fail();
    return true;
}
