#include "livelog.h"

// Info is on by default: a handover of the fans is worth a line in any log.
Q_LOGGING_CATEGORY(lcLive, "climate.live", QtInfoMsg)
