#include "counttext.h"

#include <QCoreApplication>

QString countText(const char *context, const char *singular, const char *plural, qint64 n)
{
    // Qt's own %n takes an int, and a count of samples may pass one.
    return QCoreApplication::translate(context, n == 1 ? singular : plural)
        .replace(QLatin1String("%n"), QString::number(n));
}
