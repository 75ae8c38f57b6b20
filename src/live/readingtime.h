#ifndef READINGTIME_H
#define READINGTIME_H

#include <QDate>
#include <QDateTime>
#include <QString>

// When something came, as a tool tip says it in a sentence: "a las 10:32:05"
// today, "el 20/12/2026 a las 10:32:05" on any other day, so that a reading
// left from yesterday is not read as this morning's. In local time.
QString whenText(const QDateTime &when, QDate today);

#endif // READINGTIME_H
