/*
 * Builds the topic id in one pass over the decomposed, lower-cased name, then trims '_' from both
 * ends; a name of symbols alone, such as "¡!", gives an empty id.
 */
#include "topicid.h"

QString topicIdForName(const QString &name)
{
    // Compatibility decomposition splits "í" into "i" and its accent, and
    // also unfolds ligatures and width variants ("ﬁ", "Ａ") to plain letters.
    const QString decomposed = name.normalized(QString::NormalizationForm_KD).toLower();
    QString id;
    id.reserve(decomposed.size());
    bool inRun = false;
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        // Skipped without touching inRun, so the accent of "í" leaves no '_' behind.
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'
            || u == u'-';
        if (kept) {
            id.append(c);
            // A '_' of the name itself also ends the run: "a _b" gives "a__b".
            inRun = false;
        } else if (!inRun) {
            id.append(QLatin1Char('_'));
            inRun = true;
        }
    }
    qsizetype first = 0;
    qsizetype last = id.size();
    while (first < last && id.at(first) == QLatin1Char('_'))
        ++first;
    while (last > first && id.at(last - 1) == QLatin1Char('_'))
        --last;
    return id.mid(first, last - first);
}
