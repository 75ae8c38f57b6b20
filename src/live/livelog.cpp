#include "livelog.h"

// Info is on by default: these are the events a person looks for.
Q_LOGGING_CATEGORY(lcLive, "climate.live", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLivePayloads, "climate.live.payloads", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLiveFans, "climate.live.fans", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAlarm, "climate.alarm", QtInfoMsg)
