/*
 * Turns an instant into a Spanish phrase, adding the date when its local day is not the given
 * today.
 */
#include "readingtime.h"

QString whenText(const QDateTime &when, QDate today)
{
    const QDateTime local = when.toLocalTime();
    const QString time = local.toString(QStringLiteral("HH:mm:ss"));
    if (local.date() == today)
        return QStringLiteral("a las %1").arg(time);
    return QStringLiteral("el %1 a las %2").arg(local.toString(QStringLiteral("dd/MM/yyyy")), time);
}
