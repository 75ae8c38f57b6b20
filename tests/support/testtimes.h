#ifndef TESTTIMES_H
#define TESTTIMES_H

#include <QDateTime>

namespace TestSupport {

// The UTC time that an ISO 8601 text without an offset names, milliseconds
// allowed ("2026-03-02T10:00:00", "2026-03-02T10:00:00.100").
QDateTime utc(const char *text);

// The process's local time in the zone of that name ("Europe/Madrid") for as
// long as it lives, then the machine's again. Only where the C library takes
// its zone from TZ; elsewhere isSet() is false and nothing changes.
class LocalZone
{
public:
    explicit LocalZone(const QByteArray &name);
    ~LocalZone();
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

    bool isSet() const { return set; }

private:
    QByteArray before;
    bool hadBefore = false;
    bool set = false;
};

} // namespace TestSupport

#endif // TESTTIMES_H
