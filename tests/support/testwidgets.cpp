/*
 * Finds a window's panels, labels and tick timer through the widget tree, and shows windows under
 * test. The lookups return null instead of guessing, so a caller has to check the result before
 * using it.
 */
#include "testwidgets.h"

#include <QTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTest>

namespace TestSupport {

const QString co2Prefix = QStringLiteral("CO2  [ppm]: ");
const QString tempPrefix = QStringLiteral("t     [\u00B0C]: ");
const QString noisePrefix = QStringLiteral("Ruido [dB]: ");

namespace {

template<class Matches> QLabel *onlyLabel(const QWidget &panel, Matches matches)
{
    QLabel *found = nullptr;
    for (QLabel *label : panel.findChildren<QLabel *>()) {
        if (matches(label->text())) {
            // A second match makes the answer ambiguous, so the search ends with null instead of
            // the first label found.
            if (found)
                return nullptr;
            found = label;
        }
    }
    return found;
}

} // namespace

QWidget *panelAt(const QWidget &window, int row)
{
    const auto *area = window.findChild<QScrollArea *>();
    const QLayout *column = area && area->widget() ? area->widget()->layout() : nullptr;
    if (!column || row < 0 || row >= column->count())
        return nullptr;
    // Null as well when the item at this row is a spacer or a nested layout.
    return column->itemAt(row)->widget();
}

QLabel *labelStartingWith(const QWidget &panel, const QString &prefix)
{
    return onlyLabel(panel, [&prefix](const QString &text) { return text.startsWith(prefix); });
}

QLabel *percentLabel(const QWidget &panel)
{
    return onlyLabel(panel, [](const QString &text) { return text.endsWith(QLatin1Char('%')); });
}

void expectShowWarnings(int windows)
{
    // An ignored message that never arrives fails the test, so none may be announced where the
    // platform does not warn.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        return;
    for (int i = 0; i < windows; ++i)
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
}

bool showAndWait(QWidget &window)
{
    // Has to come before show(), which sets off the warning.
    expectShowWarnings();
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

QTimer *tickTimer(const QWidget &window)
{
    const QList<QTimer *> timers
        = window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    return timers.size() == 1 ? timers.first() : nullptr;
}

} // namespace TestSupport
