#ifndef LIVE_LIVELOG_H
#define LIVE_LIVELOG_H

#include <QLoggingCategory>

// Live mode's categories, so that a journal or the dashboard's log window can
// tell what spoke, and a person can silence one
// (QT_LOGGING_RULES="climate.live.fans.info=false"). The CO2 alarms have
// climate.alarm, the core's (co2alarm.h).
// The connection to the broker: made, lost and why, sensors that went
// offline, and who drives the fans and why that changed.
Q_DECLARE_LOGGING_CATEGORY(lcLive)
// Payloads refused, with their topic and the reason.
Q_DECLARE_LOGGING_CATEGORY(lcLivePayloads)
// Every command sent to a fan.
Q_DECLARE_LOGGING_CATEGORY(lcLiveFans)

#endif // LIVE_LIVELOG_H
