#ifndef HISTORYLOG_H
#define HISTORYLOG_H

#include <QLoggingCategory>

// The history's category: opened, a server away and back, samples held or lost.
Q_DECLARE_LOGGING_CATEGORY(lcHistory)

#endif // HISTORYLOG_H
