#ifndef HISTORYRECORDER_H
#define HISTORYRECORDER_H

#include "co2alarm.h"
#include "historythread.h"
#include "historytypes.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>

class RoomsModel;
class room;

// Samples every room of the dashboard at a fixed interval from the window's
// ticks: per room the mean, minimum and maximum of each quantity over the
// ticks that measured it, and the mean fan over the ticks that measured
// anything. Only measurements are kept: an unknown quantity is left out, and a
// room with nothing measured in an interval gets no sample. Intervals are
// aligned to UTC, and each one that ends is handed to the history's thread as
// one batch: the tick that ends an interval waits for no database. The rooms
// are told by their row in the rooms model, as the window numbers its panels.
class HistoryRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultIntervalSeconds = 10;

    // The interval must divide five minutes, so that intervals nest in the roll-ups.
    static bool isValidInterval(int seconds) { return seconds > 0 && 300 % seconds == 0; }

    // Opens the history with open, in the history's thread.
    HistoryRecorder(HistoryThread::Opener open, int intervalSeconds, QObject *parent = nullptr);
    // Hands on the interval begun so far, and waits, within the thread's
    // bound, for the history to write what it was given.
    ~HistoryRecorder() override;

    // Where the history is read, for the charts and the replay.
    HistoryThread *history() const { return thread.get(); }
    int intervalSeconds() const { return interval; }
    // False once the history could not be opened or a write failed: from
    // then on nothing is recorded.
    bool isRecording() const { return recording; }

    // A read-only recorder writes nothing: another dashboard records into
    // the store, and this one only follows which of its rooms is which there.
    void setReadOnly(bool on);
    bool isReadOnly() const { return readOnly; }

    // Gives the rooms of the dashboard their ids in the history, which are
    // known once the history has answered (roomIdsChanged). False when
    // recording has stopped.
    bool attachRooms(const QStringList &names, qint64 nowMs);
    // The history's id of the room at index; -1 until it is known, and for a
    // room the history has none for.
    qint64 roomId(int index) const;
    QString roomName(qint64 id) const;

    // Follows the rooms of model from now on, on the wall clock: attaches
    // them, records after every tick, and follows each room added, removed or
    // renamed.
    void follow(const RoomsModel *model);

    void roomAdded(int index, const QString &name, qint64 nowMs);
    void roomRemoved(int index, qint64 nowMs);
    void roomRenamed(int index, const QString &name);
    // The alarm of the room at index, as it stands or as it ended.
    void recordAlarm(int index, const Co2Alarm &alarm);

    // One tick: the readings of every room at nowMs, UTC milliseconds since
    // the epoch. measured says, index-aligned with rooms, which quantities of
    // each room this tick measured (a room past its end, nothing); empty,
    // every quantity of every room (the simulation, whose readings are all
    // its own).
    void record(const QVector<room> &rooms, const QVector<HistoryQuantities> &measured,
        qint64 nowMs);
    // Writes what the current interval holds so far, and any removed room's last part.
    void flush(qint64 nowMs);

signals:
    // A batch the store has committed.
    void samplesWritten(const QVector<RoomSample> &samples);
    // An alarm the store has taken.
    void alarmWritten(const HistoryAlarm &alarm);
    // The history's ids of rooms became known or changed.
    void roomIdsChanged();
    void roomNameChanged(qint64 id, const QString &name);
    // The history could not be opened; the message says why, in Spanish.
    void openFailed(const QString &message);
    // Recording stopped; the message says why, in Spanish.
    void recordingFailed(const QString &message);

private:
    struct Accumulator;

    void write(qint64 nowSeconds);
    void stop(const QString &reason);
    void takeIds(const QVector<qint64> &roomKeys, const QVector<qint64> &roomIds);

    int interval;
    bool recording = true;
    bool readOnly = false;
    qint64 slice = 0;
    // The recorder's own key of each room, index-aligned with the list.
    QVector<qint64> keys;
    qint64 nextKey = 1;
    QHash<qint64, qint64> ids;
    QStringList names;
    QVector<Accumulator> accumulators;
    QVector<KeyedSample> pending;
    // What the followed model's rooms measured on its last tick.
    QVector<HistoryQuantities> measuredOnTick;
    std::unique_ptr<HistoryThread> thread;
};

#endif // HISTORYRECORDER_H
