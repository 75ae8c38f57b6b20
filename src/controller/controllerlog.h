#ifndef CONTROLLER_CONTROLLERLOG_H
#define CONTROLLER_CONTROLLERLOG_H

#include "livelog.h"

#include <QLoggingCategory>

// One category per subsystem, so that a journal can be filtered by what spoke
// (lcLive is live mode's own, from livelog.h;
// QT_LOGGING_RULES="climate.live.info=false", journalctl's grep).
Q_DECLARE_LOGGING_CATEGORY(lcController)
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
Q_DECLARE_LOGGING_CATEGORY(lcService)

#endif // CONTROLLER_CONTROLLERLOG_H
