#include "replaychart.h"
#include "replaydialog.h"
#include "testrules.h"
#include "testtimes.h"

#include <QChart>
#include <QDateTimeAxis>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <optional>

// The dialog over a history handed to it: what it asks for, what it shows,
// and that the dashboard's tick goes on while it replays.

namespace {

struct Query
{
    QString roomName;
    QDateTime from;
    QDateTime to;
};

// An hour of samples every 10 s up to a few seconds ago, CO2 high throughout
// and the fan recorded at 20 %.
QVector<ReplaySample> recentSamples(int hours = 1)
{
    QVector<ReplaySample> samples;
    const QDateTime last = QDateTime::currentDateTimeUtc().addSecs(-5);
    for (int i = hours * 360 - 1; i >= 0; --i)
        samples.append(ReplaySample {last.addSecs(-10 * i), 1500, 22, 40, 20});
    return samples;
}

// Five hours up to a few seconds ago: the room empty with the fan off, its
// air changing 0.5 times an hour; then 25 people with the fan at 100 %,
// where it changes 3 times; then empty again.
QVector<ReplaySample> airSamples()
{
    QVector<ReplaySample> samples;
    const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-5 * 3600);
    double co2 = 1500;
    for (int i = 0; i < 5 * 360; ++i) {
        const bool fanOn = i >= 2 * 360;
        samples.append(ReplaySample {first.addSecs(10 * i), float(co2), 22, 40, fanOn ? 100.0 : 0.0, 10000});
        const double rate = (fanOn ? 3 : 0.5) / 3600;
        const double generation = i >= 2 * 360 && i < 4 * 360 ? 0.694 : 0;
        for (int t = 0; t < 100; ++t)
            co2 += (generation - rate * (co2 - 420)) * 0.1;
    }
    return samples;
}

// Active all day: a window that ends at 23:59 leaves out the day's last
// minute, and the recent hours replayed would then differ by the hour the test
// runs at.
room editedRoom()
{
    room r(QStringLiteral("Aula 2A nueva"));
    r.addRule(TestSupport::alwaysActive(rule(1000, 40, 0, 100, QTime(), QTime())));
    return r;
}

QString labelText(QWidget *dialog, const char *name)
{
    return dialog->findChild<QLabel *>(QLatin1String(name))->text();
}

QStringList summaryTexts(QWidget *dialog)
{
    QStringList texts;
    const auto *grid = qobject_cast<QGridLayout *>(
        dialog->findChild<QWidget *>(QStringLiteral("summary"))->layout());
    for (int row = 0; row < grid->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 3; ++column) {
            QLayoutItem *item = grid->itemAtPosition(row, column);
            cells.append(item ? qobject_cast<QLabel *>(item->widget())->text() : QString());
        }
        texts.append(cells.join(QLatin1Char('|')));
    }
    return texts;
}

// Every series of both charts, the air's first.
QList<QLineSeries *> seriesOf(const ReplayChart *chart)
{
    QList<QLineSeries *> lines;
    for (const QChart *each : {chart->chart(), chart->readingsChart()}) {
        for (QAbstractSeries *series : each->series())
            lines.append(qobject_cast<QLineSeries *>(series));
    }
    return lines;
}

QList<QLineSeries *> seriesOf(QWidget *dialog)
{
    return seriesOf(dialog->findChild<ReplayChart *>());
}

// Per line, by the name its first series carries and told by its colour,
// the series that have points, in the order of the chart.
QMap<QString, QList<QLineSeries *>> drawnLines(const ReplayChart *chart)
{
    QMap<QRgb, QString> names;
    const QList<QLineSeries *> all = seriesOf(chart);
    for (const QLineSeries *series : all) {
        if (!series->name().isEmpty())
            names.insert(series->pen().color().rgb(), series->name());
    }
    QMap<QString, QList<QLineSeries *>> drawn;
    for (QLineSeries *series : all) {
        if (series->count() > 0)
            drawn[names.value(series->pen().color().rgb())].append(series);
    }
    return drawn;
}

QVector<int> pointCounts(const QList<QLineSeries *> &series)
{
    QVector<int> counts;
    for (const QLineSeries *each : series)
        counts.append(int(each->count()));
    return counts;
}

using Recorded = std::function<RecordedHistory(const QString &, const QDateTime &, const QDateTime &)>;

// A history that answers as the history's thread does: later, on the event
// loop, and only if the asker is still there.
HistorySource answering(Recorded recorded)
{
    return [recorded](const QString &name, const QDateTime &from, const QDateTime &to,
               QObject *context, std::function<void(const RecordedHistory &)> answer) {
        const RecordedHistory history = recorded(name, from, to);
        QTimer::singleShot(0, context, [answer, history] { answer(history); });
    };
}

// A history that holds these samples, answered as above.
HistorySource holding(const QVector<ReplaySample> &samples)
{
    return answering([samples](const QString &, const QDateTime &, const QDateTime &) {
        return RecordedHistory {samples, QString()};
    });
}

// Qt's offscreen platform, on which the tests run, warns each time a shown
// window's minimum size changes, which the dialog's does as the result comes
// in; that one text is dropped, every other message goes on to Qt Test.
QtMessageHandler testHandler = nullptr;

void dropSizeHintWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg
        && text == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    testHandler(type, context, text);
}

} // namespace

class tst_ReplayDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsReplayBesideRecord();
    void messages_data();
    void messages();
    void rangeOfAWeek();
    void saysHowMuchOfTheRangeItCovered();
    void cancelAndRetry();
    void historyIsReadWithoutWaiting();
    void tickGoesOnWhileReplaying();
    void tooShortAHistoryIsNoResult();
    void airModelledAndSaidSo_data();
    void airModelledAndSaidSo();
    void timeAxisTicksOnRoundTimes_data();
    void timeAxisTicksOnRoundTimes();
    void chartDrawsLongRangesInBuckets();
    void chartBreaksAReadingWhereItWasNotMeasured();
};

void tst_ReplayDialog::initTestCase()
{
    testHandler = qInstallMessageHandler(dropSizeHintWarnings);
}

void tst_ReplayDialog::cleanupTestCase()
{
    qInstallMessageHandler(testHandler);
}

void tst_ReplayDialog::showsReplayBesideRecord()
{
    QVector<Query> queries;
    const room current(QStringLiteral("Aula 2A"));
    ReplayDialog dialog(current, editedRoom(),
        answering([&](const QString &name, const QDateTime &from, const QDateTime &to) {
            queries.append({name, from, to});
            return RecordedHistory {recentSamples(), QString()};
        }));
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    dialog.open();
    QVERIFY(shown.wait());

    // Under the name the room has now, not the one being typed.
    QCOMPARE(queries.size(), 1);
    QCOMPARE(queries.at(0).roomName, QStringLiteral("Aula 2A"));
    QCOMPARE(queries.at(0).from.secsTo(queries.at(0).to), qint64(24 * 60 * 60));
    QVERIFY(qAbs(queries.at(0).to.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    QCOMPARE(queries.at(0).to.timeSpec(), Qt::UTC);

    // An hour at 20 % as recorded; with the rule the fan reaches 100 % in
    // two seconds and stays there: a mean just below 100.
    // Decimal commas, as Spanish is written. The CO2 never falls, so the air
    // cannot be estimated and the CO2 stays the recorded one.
    const QStringList summary = summaryTexts(&dialog);
    QCOMPARE(summary.size(), 9);
    QCOMPARE(summary.at(0), QStringLiteral("|Registrado|Con estas reglas"));
    QCOMPARE(summary.at(1), QStringLiteral("Ventilador medio|20,0 %|100,0 %"));
    QCOMPARE(summary.at(2), QStringLiteral("Horas por encima del 50 %|0,0 h|1,0 h"));
    QCOMPARE(summary.at(3), QStringLiteral("Cambios de sentido del ventilador|0|0"));
    QVERIFY(summary.at(5).startsWith(
        QStringLiteral("Energía del ventilador, en horas a plena marcha|0,0 h|1,0 h (")));
    QCOMPARE(summary.at(6), QStringLiteral("CO2 por encima de 1000 ppm|499 ppm·h|499 ppm·h"));
    QCOMPARE(summary.at(7),
        QStringLiteral("Tiempo en las bandas de CO2: buena, moderada, deficiente, mala|"
                       "0 · 0 · 0 · 100 %|0 · 0 · 0 · 100 %"));
    QCOMPARE(summary.at(8),
        QStringLiteral("Categorías de EN 16798-1, CO2 sobre el exterior: I, II, III, IV|"
                       "0 · 0 · 100 · 0 %|0 · 0 · 100 · 0 %"));
    // The last sample, 5 s ago, holds until now: 59 min 55 s in all.
    QCOMPARE(labelText(&dialog, "ruleLabel"),
        QStringLiteral("Regla 1 (00:00 a 24:00): en su horario 59 min; pidió más "
                       "ventilación 59 min y menos 0 s."));
    QCOMPARE(labelText(&dialog, "airLabel"),
        QStringLiteral("No se sabe cuánto aire renueva la sala con el ventilador parado ni al "
                       "100 %: el historial no tiene caídas del CO2 con la sala vacía y el "
                       "ventilador así. Indíquelo arriba para ver el CO2 con estas reglas; hasta "
                       "entonces el CO2 es el registrado y solo se prueba el ventilador."));
    QVERIFY(labelText(&dialog, "statusLabel").startsWith(QStringLiteral("Resultado")));
    QVERIFY(!dialog.findChild<QProgressBar *>()->isVisible());

    // One line each: the CO2 and both fans above, the readings below; no
    // estimated CO2 without the air.
    const QList<QLineSeries *> lines = seriesOf(&dialog);
    QCOMPARE(lines.size(), 6);
    QStringList names;
    for (const QLineSeries *line : lines) {
        names.append(line->name());
        QCOMPARE(line->count(), line == lines.at(1) ? 0 : 360);
    }
    QCOMPARE(names,
        QStringList({QStringLiteral("CO2 registrado [ppm]"),
            QStringLiteral("CO2 con estas reglas [ppm], estimado"),
            QStringLiteral("Ventilador registrado [%]"),
            QStringLiteral("Ventilador con estas reglas [%]"), QStringLiteral("Temperatura [°C]"),
            QStringLiteral("Ruido [dB]")}));
    QCOMPARE(lines.at(2)->at(0).y(), 20.0);
    QCOMPARE(lines.at(3)->at(359).y(), 100.0);
    QCOMPARE(lines.at(0)->at(0).y(), 1500.0);
}

void tst_ReplayDialog::messages_data()
{
    QTest::addColumn<QVector<ReplaySample>>("samples");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");

    QTest::newRow("no history") << QVector<ReplaySample>() << QString()
                                << QStringLiteral("No hay historial registrado de «Aula 2A» en las "
                                                  "últimas 24 horas.");
    QVector<ReplaySample> later = recentSamples();
    for (ReplaySample &s : later)
        s.time = s.time.addSecs(3600);
    QTest::newRow("only samples after now")
        << later << QString()
        << QStringLiteral("No hay historial registrado de «Aula 2A» en las últimas 24 horas.");
    QTest::newRow("history unreadable")
        << QVector<ReplaySample>() << QStringLiteral("disco lleno")
        << QStringLiteral("No se pudo leer el historial de «Aula 2A»: disco lleno");
}

void tst_ReplayDialog::messages()
{
    QFETCH(QVector<ReplaySample>, samples);
    QFETCH(QString, error);
    QFETCH(QString, message);

    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(),
        answering([&](const QString &, const QDateTime &, const QDateTime &) {
            return RecordedHistory {samples, error};
        }));
    dialog.open();
    QTRY_COMPARE(labelText(&dialog, "statusLabel"), message);
    QVERIFY(!dialog.isRunning());
    QVERIFY(!dialog.findChild<QProgressBar *>()->isVisible());
    QVERIFY(!dialog.findChild<QWidget *>(QStringLiteral("summary"))->isVisible());
    for (const QLineSeries *line : seriesOf(&dialog))
        QCOMPARE(line->count(), 0);
}

void tst_ReplayDialog::rangeOfAWeek()
{
    QVector<Query> queries;
    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(),
        answering([&](const QString &name, const QDateTime &from, const QDateTime &to) {
            queries.append({name, from, to});
            return RecordedHistory {recentSamples(), QString()};
        }));
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    dialog.open();
    dialog.setRange(ReplayDialog::LastWeek);
    QCOMPARE(dialog.range(), ReplayDialog::LastWeek);
    QVERIFY(shown.wait());
    QCOMPARE(queries.size(), 2);
    QCOMPARE(queries.at(1).from.secsTo(queries.at(1).to), qint64(7 * 24 * 60 * 60));
    // The replay of the first range was dropped for the second.
    QCOMPARE(shown.size(), 1);
}

void tst_ReplayDialog::saysHowMuchOfTheRangeItCovered()
{
    // An hour recorded five hours ago, another two hours ago, each sample
    // spanning 10 s, and nothing since: two stretches of the 24 hours.
    QVector<ReplaySample> samples;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const int hoursAgo : {5, 2}) {
        for (int i = 0; i < 360; ++i) {
            samples.append(ReplaySample {
                now.addSecs(-3600 * hoursAgo + 10 * i), 1500, 22, 40, 20, 10000});
        }
    }
    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(), holding(samples));
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    dialog.open();
    QVERIFY(shown.wait());
    QCOMPARE(labelText(&dialog, "statusLabel"),
        QStringLiteral("Resultado con las reglas del editor, sin guardar, sobre 2 h 0 min de "
                       "historial: el 8 % de las últimas 24 horas. Un tramo sin medidas entre "
                       "medias no se ha probado."));
    // Each stretch its own lines: none is drawn across the gap.
    const QMap<QString, QList<QLineSeries *>> drawn = drawnLines(dialog.findChild<ReplayChart *>());
    QCOMPARE(drawn.size(), 5);
    for (const QList<QLineSeries *> &line : drawn)
        QCOMPARE(pointCounts(line), (QVector<int>{360, 360}));
    const QList<QLineSeries *> fan = drawn.value(QStringLiteral("Ventilador con estas reglas [%]"));
    QCOMPARE(qint64(fan.at(1)->at(0).x()), samples.at(360).time.toMSecsSinceEpoch());
    QVERIFY(fan.at(0)->at(359).x() < fan.at(1)->at(0).x());
}

void tst_ReplayDialog::cancelAndRetry()
{
    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(),
        answering([](const QString &, const QDateTime &, const QDateTime &) {
            return RecordedHistory {recentSamples(7 * 24), QString()};
        }));
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    auto *progress = dialog.findChild<QProgressBar *>();
    dialog.open();
    QVERIFY(dialog.isRunning());
    QTRY_VERIFY(progress->value() > 0);
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QVERIFY(cancel->isVisible());
    cancel->click();

    QVERIFY(!dialog.isRunning());
    QCOMPARE(labelText(&dialog, "statusLabel"), QStringLiteral("Prueba cancelada."));
    QVERIFY(!cancel->isVisible());
    QVERIFY(!progress->isVisible());
    auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("retryButton"));
    QVERIFY(retry->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(shown.size(), 0);

    retry->click();
    QVERIFY(dialog.isRunning());
    QVERIFY(!retry->isVisible());
    QVERIFY(shown.wait(10000));
}

void tst_ReplayDialog::historyIsReadWithoutWaiting()
{
    // The history answers when the test says.
    std::function<void(const RecordedHistory &)> answer;
    int asked = 0;
    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(),
        [&](const QString &, const QDateTime &, const QDateTime &, QObject *,
            std::function<void(const RecordedHistory &)> answerWith) {
            answer = std::move(answerWith);
            ++asked;
        });
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    auto *progress = dialog.findChild<QProgressBar *>();
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("retryButton"));
    dialog.open();

    // Until it answers the dialog says it is reading, and may be cancelled.
    QCOMPARE(asked, 1);
    QVERIFY(dialog.isRunning());
    QCOMPARE(labelText(&dialog, "statusLabel"),
        QStringLiteral("Leyendo el historial de «Aula 2A» en las últimas 24 horas…"));
    QVERIFY(progress->isVisible());
    QVERIFY(cancel->isVisible());
    cancel->click();
    QVERIFY(!dialog.isRunning());
    QCOMPARE(labelText(&dialog, "statusLabel"), QStringLiteral("Prueba cancelada."));

    // An answer that comes after the cancel is not replayed.
    answer(RecordedHistory {recentSamples(), QString()});
    QCoreApplication::processEvents();
    QCOMPARE(shown.size(), 0);
    QCOMPARE(labelText(&dialog, "statusLabel"), QStringLiteral("Prueba cancelada."));

    // Nor is that of a range left for another before it came.
    retry->click();
    QCOMPARE(asked, 2);
    const auto first = answer;
    dialog.setRange(ReplayDialog::LastWeek);
    QCOMPARE(asked, 3);
    first(RecordedHistory {recentSamples(), QString()});
    QCoreApplication::processEvents();
    QCOMPARE(shown.size(), 0);
    QVERIFY(dialog.isRunning());
    answer(RecordedHistory {recentSamples(), QString()});
    QVERIFY(shown.wait());
    QVERIFY(labelText(&dialog, "statusLabel").contains(QStringLiteral("los últimos 7 días")));
}

void tst_ReplayDialog::tickGoesOnWhileReplaying()
{
    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(),
        answering([](const QString &, const QDateTime &, const QDateTime &) {
            return RecordedHistory {recentSamples(7 * 24), QString()};
        }));
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, &dialog, [&ticks] { ++ticks; });
    tick.start(0);
    dialog.open();
    QVERIFY(shown.wait(10000));
    // A timer due at once fires between the chunks, not only after the last.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
}

void tst_ReplayDialog::tooShortAHistoryIsNoResult()
{
    // 40 s: said in seconds, and neither figures nor lines made of it.
    QVector<ReplaySample> samples = recentSamples();
    samples.remove(0, samples.size() - 4);
    for (ReplaySample &s : samples)
        s.spanMs = 10000;
    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(), holding(samples));
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    dialog.open();
    QVERIFY(shown.wait());
    QCOMPARE(labelText(&dialog, "statusLabel"),
        QStringLiteral("Solo hay 35 s de historial de «Aula 2A» en las últimas 24 horas: muy "
                       "poco para probar las reglas."));
    QVERIFY(!dialog.findChild<QWidget *>(QStringLiteral("summary"))->isVisible());
    QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("airLabel"))->isVisible());
    for (const QLineSeries *line : seriesOf(&dialog))
        QCOMPARE(line->count(), 0);
}

void tst_ReplayDialog::airModelledAndSaidSo_data()
{
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("source");
    QTest::newRow("estimated from the decays")
        << false << QStringLiteral("estimada de 2 caídas del CO2 con la sala vacía");
    QTest::newRow("given in the boxes") << true << QStringLiteral("indicada");
}

void tst_ReplayDialog::airModelledAndSaidSo()
{
    QFETCH(bool, given);
    QFETCH(QString, source);
    ReplayDialog dialog(room(QStringLiteral("Aula 2A")), editedRoom(), holding(airSamples()));
    if (given) {
        dialog.findChild<QDoubleSpinBox *>(QStringLiteral("achFan0Box"))->setValue(0.5);
        dialog.findChild<QDoubleSpinBox *>(QStringLiteral("achFan100Box"))->setValue(3);
    }
    QSignalSpy shown(&dialog, &ReplayDialog::replayShown);
    dialog.open();
    QVERIFY(shown.wait());
    const QString air = labelText(&dialog, "airLabel");
    QVERIFY2(air.startsWith(QStringLiteral("Aire de la sala: 0,50 renovaciones por hora con el "
                                           "ventilador parado (%1) y 3,00 al 100 % (%1); CO2 "
                                           "exterior 420 ppm.")
                                .arg(source)),
        qPrintable(air));
    QVERIFY2(air.contains(QStringLiteral(" ppm de media cuadrática")), qPrintable(air));
    // The CO2 these rules would have given, drawn beside the recorded.
    const QMap<QString, QList<QLineSeries *>> drawn = drawnLines(dialog.findChild<ReplayChart *>());
    QVERIFY(!drawn.value(QStringLiteral("CO2 con estas reglas [ppm], estimado")).isEmpty());
    const QStringList summary = summaryTexts(&dialog);
    QVERIFY(summary.at(6).startsWith(QStringLiteral("CO2 por encima de 1000 ppm (estimado)|")));
}

void tst_ReplayDialog::timeAxisTicksOnRoundTimes_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("start");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<QString>("format");
    // From an odd time, as a history begins, in the machine's own zone.
    const QString odd = QStringLiteral("2026-03-02T10:07:43");
    QTest::newRow("40 seconds: every 10 s")
        << QByteArray() << odd << qint64(40) << qint64(10) << QStringLiteral("HH:mm:ss");
    QTest::newRow("an hour: every 10 minutes")
        << QByteArray() << odd << qint64(3600) << qint64(600) << QStringLiteral("HH:mm");
    QTest::newRow("a day: every 6 hours, with dates")
        << QByteArray() << odd << qint64(86400) << qint64(6 * 3600) << QStringLiteral("dd/MM HH:mm");
    QTest::newRow("a week: every other day")
        << QByteArray() << odd << qint64(7 * 86400) << qint64(2 * 86400) << QStringLiteral("dd/MM");
    // A tick labelled with its day alone must be on that day, across the
    // clock's changes of a school in Spain too.
    QTest::newRow("a week as the clock goes forward, in Madrid")
        << QByteArray("Europe/Madrid") << QStringLiteral("2026-03-26T10:07:43") << qint64(7 * 86400)
        << qint64(2 * 86400) << QStringLiteral("dd/MM");
    QTest::newRow("a week as the clock goes back, in Madrid")
        << QByteArray("Europe/Madrid") << QStringLiteral("2026-10-22T10:07:43") << qint64(7 * 86400)
        << qint64(2 * 86400) << QStringLiteral("dd/MM");
    QTest::newRow("a week from just after midnight as the clock goes back, in Madrid")
        << QByteArray("Europe/Madrid") << QStringLiteral("2026-10-24T00:20:00") << qint64(7 * 86400)
        << qint64(2 * 86400) << QStringLiteral("dd/MM");
}

void tst_ReplayDialog::timeAxisTicksOnRoundTimes()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, start);
    QFETCH(qint64, seconds);
    QFETCH(qint64, step);
    QFETCH(QString, format);
    std::optional<TestSupport::LocalZone> inZone;
    if (!zone.isEmpty()) {
        inZone.emplace(zone);
        if (!inZone->isSet())
            QSKIP("the local zone cannot be set for the test on this system");
    }
    const QDateTime first = QDateTime::fromString(start, Qt::ISODate);
    QVector<ReplaySample> samples;
    ReplayResult result;
    const qint64 span = std::max<qint64>(seconds / 1000, 10);
    for (qint64 t = 0; t < seconds; t += span) {
        samples.append(ReplaySample {first.addSecs(t).toUTC(), 900, 21, 40, 30, span * 1000});
        result.replayedFan.append(30);
    }
    ReplayChart chart;
    chart.resize(858, 600);
    chart.setReplay(samples, result);
    for (const QChart *each : {chart.chart(), chart.readingsChart()}) {
        const auto *axis = qobject_cast<QDateTimeAxis *>(each->axes(Qt::Horizontal).constFirst());
        QCOMPARE(axis->format(), format);
        const QDateTime min = axis->min();
        QVERIFY(min <= first);
        QVERIFY(axis->max() >= first.addSecs(seconds));
        // Where the axis puts its ticks: evenly from one end to the other.
        const qint64 spacingMs = min.msecsTo(axis->max()) / (axis->tickCount() - 1);
        for (int k = 0; k < axis->tickCount(); ++k) {
            const QDateTime tick = min.addMSecs(k * spacingMs);
            if (step >= 86400) {
                QCOMPARE(tick.date(), min.date().addDays(k * step / 86400));
            } else {
                QCOMPARE(tick.date().startOfDay().secsTo(tick) % step, 0);
                QCOMPARE(spacingMs, step * 1000);
            }
        }
    }
}

void tst_ReplayDialog::chartDrawsLongRangesInBuckets()
{
    // Twice as many samples as points: each point the mean of two samples,
    // at the middle of their times.
    QVector<ReplaySample> samples;
    ReplayResult result;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2 * ReplayChart::maxPoints; ++i) {
        samples.append(ReplaySample {start.addSecs(10 * i), float(1000 + i), 20, 40, double(i)});
        result.replayedFan.append(100.0 - i % 2);
    }
    ReplayChart chart;
    chart.setReplay(samples, result);
    const QMap<QString, QList<QLineSeries *>> drawn = drawnLines(&chart);
    QCOMPARE(drawn.size(), 5);
    for (const QList<QLineSeries *> &line : drawn)
        QCOMPARE(pointCounts(line), QVector<int>{ReplayChart::maxPoints});
    const QLineSeries *co2 = drawn.value(QStringLiteral("CO2 registrado [ppm]")).at(0);
    const QLineSeries *recorded = drawn.value(QStringLiteral("Ventilador registrado [%]")).at(0);
    const QLineSeries *replayed = drawn.value(QStringLiteral("Ventilador con estas reglas [%]")).at(0);
    for (int b : {0, 1, ReplayChart::maxPoints - 1}) {
        QCOMPARE(recorded->at(b).y(), 2 * b + 0.5);
        QCOMPARE(co2->at(b).y(), 1000 + 2 * b + 0.5);
        QCOMPARE(replayed->at(b).y(), 99.5);
        QCOMPARE(qint64(recorded->at(b).x()), start.addSecs(20 * b + 5).toMSecsSinceEpoch());
    }
}

void tst_ReplayDialog::chartBreaksAReadingWhereItWasNotMeasured()
{
    // Twenty samples of 10 s: the temperature missing from two of them (held
    // across) and later from three (a gap of its line alone).
    QVector<ReplaySample> samples;
    ReplayResult result;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 20; ++i) {
        const bool missing = i == 4 || i == 5 || (i >= 10 && i < 13);
        samples.append(ReplaySample {
            start.addSecs(10 * i), 1000, missing ? float(qQNaN()) : 21.0f, 40, 30, 10000});
        result.replayedFan.append(50);
    }
    ReplayChart chart;
    chart.setReplay(samples, result);
    const QMap<QString, QList<QLineSeries *>> drawn = drawnLines(&chart);
    QCOMPARE(pointCounts(drawn.value(QStringLiteral("Temperatura [°C]"))), (QVector<int>{8, 7}));
    for (const QString &other : {QStringLiteral("CO2 registrado [ppm]"), QStringLiteral("Ruido [dB]"),
             QStringLiteral("Ventilador registrado [%]"), QStringLiteral("Ventilador con estas reglas [%]")})
        QCOMPARE(pointCounts(drawn.value(other)), QVector<int>{20});
}

QTEST_MAIN(tst_ReplayDialog)
#include "tst_replaydialog.moc"
