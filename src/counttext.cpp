#include "counttext.h"

#include <QCoreApplication>

QString countText(const char *context, const char *singular, const char *plural, qint64 n)
{
    // Qt's own %n takes an int; a count beyond one is written out here.
    return QCoreApplication::translate(context, n == 1 ? singular : plural)
        .replace(QLatin1String("%n"), QString::number(n));
}
