#ifndef LIVE_LIVELOG_H
#define LIVE_LIVELOG_H

#include <QLoggingCategory>

// Live mode's categories, so that a journal or the dashboard's log window can
// tell what spoke, and a person can silence one
// (QT_LOGGING_RULES="climate.live.fans.info=false").
// The connection to the broker: made, lost and why, sensors that went offline.
Q_DECLARE_LOGGING_CATEGORY(lcLive)
// Payloads refused, with their topic and the reason.
Q_DECLARE_LOGGING_CATEGORY(lcLivePayloads)
// Every command sent to a fan.
Q_DECLARE_LOGGING_CATEGORY(lcLiveFans)
// A measured CO2 reading in the bad band, and back out of it.
Q_DECLARE_LOGGING_CATEGORY(lcAlarm)

#endif // LIVE_LIVELOG_H
