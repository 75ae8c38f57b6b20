#ifndef LIVESETUP_H
#define LIVESETUP_H

#include "mosquittobroker.h"
#include "mqtttestclient.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// What a test starts a live program on (the dashboard or the controller): a
// broker of its own, a client that watches every topic under climate/, and a
// folder of its own holding the room file "test" of rooms that raise their
// fans above 1000 ppm (raisingRoomsFile).
struct LiveSetUp
{
    MosquittoBroker broker;
    MqttTestClient watcher;
    QTemporaryDir work;

    // Empty once the broker runs, the watcher watches and the room file of
    // these rooms is written; else what failed.
    QString start(const QStringList &names);

    QString roomFile() const { return work.filePath(QStringLiteral("test")); }
    // "--broker 127.0.0.1:PORT", the options that put a program on the broker.
    QStringList brokerOptions() const;
};

} // namespace TestSupport

#endif // LIVESETUP_H
