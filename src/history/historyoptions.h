#ifndef HISTORYOPTIONS_H
#define HISTORYOPTIONS_H

#include "historystore.h"
#include "postgressettings.h"

#include <QCommandLineOption>
#include <QString>

#include <memory>

class QCommandLineParser;
class HistoryRecorder;

// Where and how the history is recorded, as the command line asks.
struct HistorySettings
{
    enum class Mode {
        // Nothing recorded.
        Off,
        // Recorded for this run only, so that the charts work without a file.
        Memory,
        File,
        // Recorded into, or read from, a PostgreSQL server that several dashboards share.
        Server,
    };
    Mode mode = Mode::Memory;
    // False for a dashboard that only watches (--view-only): it reads the
    // file or the server another one records into, and writes nothing.
    bool writes = true;
    QString path;
    PostgresSettings server;
    int intervalSeconds = 10;
    HistoryRetention retention;
};

// The history's command-line options: --history FILE, --no-history, the
// recording interval and the retention of each level.
class HistoryOptions
{
public:
    HistoryOptions();

    void addTo(QCommandLineParser &parser) const;

    // The settings the parsed command line asks for; a start that records to
    // a file unless told otherwise (live mode) gives its file as defaultFile.
    // False, with the reason in Spanish, for a value that cannot be used.
    bool read(const QCommandLineParser &parser, const QString &defaultFile,
        HistorySettings &settings, QString &error) const;

private:
    QCommandLineOption file;
    QCommandLineOption off;
    QCommandLineOption interval;
    QCommandLineOption keepRaw;
    QCommandLineOption keepFiveMinutes;
    QCommandLineOption keepHourly;
};

// Why a start whose readings are simulated (without --broker) refuses the
// settings: a history holds only measurements, so such a start records in
// memory or not at all, never into a file or onto a server. Empty when it may.
QString simulatedHistoryRefusal(const HistorySettings &settings);

// The recorder the settings ask for, null for Off. The history is opened in
// the recorder's thread; one that cannot be is told by its openFailed().
std::unique_ptr<HistoryRecorder> openHistory(const HistorySettings &settings);

#endif // HISTORYOPTIONS_H
