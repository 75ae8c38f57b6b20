#ifndef REPLAYCSV_H
#define REPLAYCSV_H

#include "replaysample.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// Readings recorded elsewhere, in the plain form of the history's CSV export
// (its header row exactly, commas, decimal points, times in ISO 8601 with
// their offset): the samples of each room, in the order the rooms first come.
struct CsvHistory
{
    QStringList rooms;
    QHash<QString, QVector<ReplaySample>> samples;
    // Empty unless the text could not be read, then why, in Spanish.
    QString errorString;
};

// Each room's samples span the shortest step between two of its rows, as an
// export of one level of the history has them.
CsvHistory readHistoryCsv(const QByteArray &bytes);

// Whether the bytes begin as that export does.
bool looksLikeHistoryCsv(const QByteArray &bytes);

#endif // REPLAYCSV_H
