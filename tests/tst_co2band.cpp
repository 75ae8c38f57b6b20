#include "testrooms.h"
#include "co2bandcolor.h"
#include "room.h"
#include "roomwidget.h"
#include "testwidgets.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include <cmath>

using namespace TestSupport;

namespace {

room roomWithCo2(double co2)
{
    return TestSupport::roomAsRead(QStringLiteral("Aula"), co2, 21, 40);
}

// Counts the palette changes a widget is told of.
class PaletteChanges : public QObject
{
public:
    explicit PaletteChanges(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            ++count;
        return false;
    }
};

} // namespace

class tst_Co2Band : public QObject
{
    Q_OBJECT

private slots:
    void bandEdges_data();
    void bandEdges();
    void panelWritesTheReadingInItsBandColour_data() { bandEdges_data(); }
    void panelWritesTheReadingInItsBandColour();
    void paletteChangesOnlyWithTheBand();
};

void tst_Co2Band::bandEdges_data()
{
    QTest::addColumn<float>("ppm");
    QTest::addColumn<Co2Band>("band");

    const auto above = [](float limit) { return std::nextafter(limit, 3000.0f); };
    QTest::newRow("the lowest reading is good") << 100.0f << Co2Band::Good;
    QTest::newRow("800 is still good") << 800.0f << Co2Band::Good;
    QTest::newRow("just above 800 is moderate") << above(800) << Co2Band::Moderate;
    QTest::newRow("1000 is still moderate") << 1000.0f << Co2Band::Moderate;
    QTest::newRow("just above 1000 is poor") << above(1000) << Co2Band::Poor;
    QTest::newRow("1400 is still poor") << 1400.0f << Co2Band::Poor;
    QTest::newRow("just above 1400 is bad") << above(1400) << Co2Band::Bad;
    QTest::newRow("the highest reading is bad") << 2000.0f << Co2Band::Bad;
    QTest::newRow("not a number is in no band") << std::nanf("") << Co2Band::None;
}

void tst_Co2Band::bandEdges()
{
    QFETCH(float, ppm);
    QFETCH(Co2Band, band);
    QCOMPARE(co2Band(ppm), band);
}

void tst_Co2Band::panelWritesTheReadingInItsBandColour()
{
    QFETCH(float, ppm);
    QFETCH(Co2Band, band);

    const room r = roomWithCo2(double(ppm));
    RoomWidget panel(r, nullptr);
    QLabel *co2 = labelStartingWith(panel, co2Prefix);
    QLabel *temp = labelStartingWith(panel, tempPrefix);
    QVERIFY(co2 && temp);
    const QColor expected = band == Co2Band::None
        ? QApplication::palette(co2).color(QPalette::WindowText)
        : co2BandColor(band);
    QCOMPARE(co2->palette().color(QPalette::WindowText), expected);
    // The colour is the only difference: the text, its format and the font are
    // those of any reading label, and no style sheet is set.
    QCOMPARE(co2->text(), co2Prefix + QStringLiteral("%1").arg(double(ppm)));
    QCOMPARE(co2->textFormat(), Qt::AutoText);
    QCOMPARE(co2->font(), temp->font());
    QVERIFY(co2->styleSheet().isEmpty());
    QCOMPARE(temp->palette().color(QPalette::WindowText),
        QApplication::palette(temp).color(QPalette::WindowText));
}

void tst_Co2Band::paletteChangesOnlyWithTheBand()
{
    RoomWidget panel(roomWithCo2(700), nullptr);
    QVERIFY(showAndWait(panel));
    QLabel *co2 = labelStartingWith(panel, co2Prefix);
    QVERIFY(co2);
    const QObjectList children = panel.children();
    PaletteChanges changes(co2);

    const struct
    {
        double ppm;
        int changesSoFar;
    } steps[] = {{750, 0}, {800, 0}, {800.5, 1}, {950, 1}, {1000, 1}, {1200, 2}, {1500, 3},
        {1999, 3}, {600, 4}, {std::nan(""), 5}, {std::nan(""), 5}, {650, 6}};
    for (const auto &step : steps) {
        panel.updateDisplay(roomWithCo2(step.ppm));
        QCOMPARE(changes.count, step.changesSoFar);
    }
    QCOMPARE(co2->palette().color(QPalette::WindowText), co2BandColor(Co2Band::Good));
    QCOMPARE(panel.children(), children);
}

QTEST_MAIN(tst_Co2Band)
#include "tst_co2band.moc"
