/*
 * Starts the broker, then the watcher on its port, then writes the room file, stopping at the
 * first failure; the watcher is thus subscribed before a program started afterwards publishes
 * anything.
 */
#include "livesetup.h"

#include "testfiles.h"
#include "testrooms.h"

namespace TestSupport {

QString LiveSetUp::start(const QStringList &names)
{
    if (!broker.start())
        return broker.errorString();
    if (!watcher.connectTo(broker.port()) || !watcher.subscribe("climate/#"))
        return watcher.errorString();
    if (!work.isValid() || !writeFile(roomFile(), raisingRoomsFile(names)))
        return QStringLiteral("no room file");
    return QString();
}

QStringList LiveSetUp::brokerOptions() const
{
    return {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port())};
}

} // namespace TestSupport
