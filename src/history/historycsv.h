#ifndef HISTORYCSV_H
#define HISTORYCSV_H

#include "historytypes.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The two forms of the CSV: the plain one (commas, a decimal point), and the
// one that a spreadsheet set up for Spanish opens as columns of numbers
// (semicolons, a decimal comma, and a UTF-8 byte-order mark, without which
// such a spreadsheet takes the accents for another encoding).
enum class HistoryCsvForm {
    Plain,
    Spreadsheet,
};

// The header row of the plain form, column for column; the spreadsheet's
// has semicolons for its commas.
inline constexpr char historyCsvHeader[]
    = "hora,sala,co2_media_ppm,co2_min_ppm,co2_max_ppm,temp_media_c,temp_min_c,temp_max_c,"
      "ruido_media_db,ruido_min_db,ruido_max_db,ventilador_pct";

// Whether text begins as a spreadsheet's formula would (=, +, -, @, or a tab
// or carriage return before one), which the CSV writes with an apostrophe
// before it, as text.
bool startsAsFormula(const QString &text);

// The samples of one room as CSV: a header row, then one row per sample with
// its start in local time as ISO 8601 with the offset, the room's name, the
// mean, minimum and maximum of CO2, temperature and noise (empty where not
// measured), and the fan. Where nothing was measured there is no row. Each
// value is rounded to what a sensor resolves: CO2 to 1 ppm, temperature and
// noise to a tenth, the fan to a tenth of a percent. A room name that a
// spreadsheet would take for a formula is written as text.
QByteArray historyCsv(const QString &roomName, const QVector<HistorySample> &samples,
    HistoryCsvForm form = HistoryCsvForm::Plain);

// Writes the CSV to path all or nothing: a failure leaves no partial file
// (and any old file as it was), returns false and gives the reason.
bool saveHistoryCsv(const QString &path, const QString &roomName,
    const QVector<HistorySample> &samples, QString *errorString = nullptr,
    HistoryCsvForm form = HistoryCsvForm::Plain);

// The file name suggested for a room's CSV: the name as it is, accents and
// all, without what would make it a path (separators) or what Windows refuses
// in a name (its reserved characters, a trailing dot or blank).
QString historyCsvFileName(const QString &roomName);

#endif // HISTORYCSV_H
