#include "livelog.h"

// Info is on by default: these are the events a person looks for, a handover
// of the fans among them.
Q_LOGGING_CATEGORY(lcLive, "climate.live", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLivePayloads, "climate.live.payloads", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLiveFans, "climate.live.fans", QtInfoMsg)
