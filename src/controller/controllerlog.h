#ifndef CONTROLLER_CONTROLLERLOG_H
#define CONTROLLER_CONTROLLERLOG_H

#include "historylog.h"
#include "livelog.h"

#include <QLoggingCategory>

// One category per subsystem, so that a journal can be filtered by what spoke
// (QT_LOGGING_RULES="climate.live.info=false", journalctl's grep); live
// mode's own, lcLive among them, and lcHistory come from their libraries.
Q_DECLARE_LOGGING_CATEGORY(lcController)
Q_DECLARE_LOGGING_CATEGORY(lcService)

#endif // CONTROLLER_CONTROLLERLOG_H
