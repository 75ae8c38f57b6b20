#include "quietlabels_p.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QVariant>

namespace RoomWidgetPrivate {

#if QT_CONFIG(accessibility)
namespace {

// Marks the labels whose accessible name is ours, not the user's.
constexpr char quietProperty[] = "climateQuietAccessibleName";

class QuietLabelsObserver : public QAccessible::ActivationObserver
{
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (!active)
            return;
        // The texts are their names again, each told to the client as it changes.
        const QWidgetList widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            if (!widget->property(quietProperty).toBool())
                continue;
            widget->setProperty(quietProperty, QVariant());
            widget->setAccessibleName(QString());
        }
    }
};

} // namespace

void quietAccessibleText(QLabel *label, const QString &name)
{
    if (QAccessible::isActive())
        return;
    // Once, for the life of the program: accessibility may come at any time.
    static QuietLabelsObserver *const observer = [] {
        auto *made = new QuietLabelsObserver;
        QAccessible::installActivationObserver(made);
        return made;
    }();
    Q_UNUSED(observer)
    label->setProperty(quietProperty, true);
    label->setAccessibleName(name);
}
#else
void quietAccessibleText(QLabel *, const QString &)
{
}
#endif

} // namespace RoomWidgetPrivate
