#ifndef TESTTIMES_H
#define TESTTIMES_H

#include <QDateTime>

namespace TestSupport {

// The UTC time that an ISO 8601 text without an offset names, milliseconds
// allowed ("2026-03-02T10:00:00", "2026-03-02T10:00:00.100").
QDateTime utc(const char *text);

} // namespace TestSupport

#endif // TESTTIMES_H
