#ifndef REPLAYCOMMAND_H
#define REPLAYCOMMAND_H

#include "airmodel.h"
#include "replay.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

class QTextStream;

// What `climate-controller --replay` is asked to try.
struct ReplayCommandSettings
{
    // An SQLite history of this program, or a CSV in the export's plain form.
    QString historyPath;
    QString roomFile;
    // Empty: every room of the room file.
    QString roomName;
    // Invalid: from the first sample recorded, up to now.
    QDateTime fromUtc;
    QDateTime toUtc;
    int rawIntervalSeconds = 10;
};

// The figures of one control as the command prints them.
QJsonObject airFiguresJson(const AirFigures &figures);

// The air of one room: what its room file sets (the keys outdoor_co2,
// ach_fan0 and ach_fan100 of its object), the rest estimated from its samples.
AirParameters airFor(const QJsonObject &roomObject, const QVector<ReplaySample> &samples);

// Tries the rules of the room file on the recorded past of each of its rooms
// and writes one JSON object per line and room to out. Returns 0, or 2 with
// the reason in error for a file or a room it cannot use. Nothing is written
// anywhere but out: the history is only read.
int runReplayCommand(const ReplayCommandSettings &settings, QTextStream &out, QString *error);

#endif // REPLAYCOMMAND_H
