#include "controllerlog.h"

// Info is on by default: a service's journal is its only window.
Q_LOGGING_CATEGORY(lcController, "climate.controller", QtInfoMsg)
Q_LOGGING_CATEGORY(lcService, "climate.service", QtInfoMsg)
