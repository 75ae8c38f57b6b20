#ifndef LIVE_LIVEOPTIONS_H
#define LIVE_LIVEOPTIONS_H

#include "co2alarm.h"

#include <QString>

class QCommandLineParser;

// How the dashboard meets its broker, as the command line gives it. Without
// --broker live mode is off and nothing else may be given.
struct LiveOptions
{
    bool enabled = false;
    QString host;
    int port = 0;
    QString topicPrefix = QStringLiteral("climate");
    bool viewOnly = false;
    // Long enough for a sensor that reports once a minute to miss one report.
    double staleAfterSeconds = 120;
    QString user;
    // Kept in memory only: from CLIMATE_MQTT_PASSWORD or --mqtt-password-file.
    QString password;
    QString caFile;
    QString certFile;
    QString keyFile;
    // The CO2 alarms, which judge measured readings and so only live ones.
    Co2AlarmSettings alarms;
    // A password may go in clear to a broker on another machine: asked for
    // in so many words, and warned of.
    bool allowPlaintext = false;
    // Home Assistant's MQTT discovery: configs published, retained, under
    // haPrefix by the dashboard that drives (never by a view-only one).
    bool haDiscovery = false;
    QString haPrefix = QStringLiteral("homeassistant");

    bool usesTls() const { return !caFile.isEmpty(); }
    // Whether a password would cross a network unencrypted.
    bool sendsPasswordInClear() const;
    // What to tell the person who allowed that; empty when nothing goes in clear.
    QString plaintextWarning() const;
};

// Adds the live options to the program's parser.
void addLiveOptions(QCommandLineParser &parser);

// Reads the live options from a parser that has processed the command line.
// A missing or malformed value gives false and a message for the user.
bool readLiveOptions(const QCommandLineParser &parser, LiveOptions *options, QString *error);

#endif // LIVE_LIVEOPTIONS_H
