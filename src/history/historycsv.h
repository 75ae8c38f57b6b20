#ifndef HISTORYCSV_H
#define HISTORYCSV_H

#include "historytypes.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The samples of one room as CSV: a header row, then one row per sample with
// its start in local time as ISO 8601 with the offset, the room's name, the
// mean, minimum and maximum of CO2, temperature and noise (empty where not
// measured), and the fan. Where nothing was measured there is no row.
QByteArray historyCsv(const QString &roomName, const QVector<HistorySample> &samples);

// Writes the CSV to path all or nothing: a failure leaves no partial file
// (and any old file as it was), returns false and gives the reason.
bool saveHistoryCsv(const QString &path, const QString &roomName,
    const QVector<HistorySample> &samples, QString *errorString = nullptr);

#endif // HISTORYCSV_H
