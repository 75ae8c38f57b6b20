#ifndef LIVE_LIVELOG_H
#define LIVE_LIVELOG_H

#include <QLoggingCategory>

// Live mode's own category: who drives the fans, and why that changed
// (QT_LOGGING_RULES="climate.live.info=false" silences it).
Q_DECLARE_LOGGING_CATEGORY(lcLive)

#endif // LIVE_LIVELOG_H
