#include "historylog.h"

// Info is on by default: an outage and its end are what a person looks for.
Q_LOGGING_CATEGORY(lcHistory, "climate.history", QtInfoMsg)
