/*
 * Checks the CSV reader against the export in both directions. Two tests build samples, write them
 * with historyCsv and parse the bytes with readHistoryCsv, comparing values in one and the room's
 * name in the other. The third feeds the reader hand-written text and expects a reason in
 * errorString with no rooms or samples. Success is told by an empty errorString, so the tests
 * check that before they look at the data.
 */
#include "historycsv.h"
#include "replaycsv.h"

#include <QTest>

#include <cmath>

// Readings recorded elsewhere, read from the plain form of the chart's CSV
// export, and the export read back as it wrote it.

namespace {

// The refused rows are appended straight to this, so it has to end in its own line break. Its
// twelve names set the field count that a row is held to.
const QByteArray header = "hora,sala,co2_media_ppm,co2_min_ppm,co2_max_ppm,temp_media_c,temp_min_c,"
                          "temp_max_c,ruido_media_db,ruido_min_db,ruido_max_db,ventilador_pct\r\n";

// Leaves the noise unset, which is what makes the export write an empty field and the reader
// return NaN for it.
HistorySample sampleAt(qint64 start, double co2, double fan)
{
    HistorySample s;
    s.start = start;
    s.ticks = 100;
    s.co2 = HistoryValue {co2, co2 - 5, co2 + 5, 100};
    s.temp = HistoryValue {21.5, 21, 22, 100};
    s.fan = fan;
    return s;
}

} // namespace

class tst_ReplayCsv : public QObject
{
    Q_OBJECT

private slots:
    void exportReadBack();
    void names_data();
    void names();
    void refused_data();
    void refused();
};

void tst_ReplayCsv::exportReadBack()
{
    // Written out of order would not happen; read back sorted all the same,
    // each sample spanning the shortest step between two rows.
    const qint64 t0 = 1772409600;
    // The steps are 10 s and 20 s, so the shortest gives every sample a span of 10000 ms. The mean
    // of 820.5 lies halfway: std::round takes it to 821, and the export has to round it the same
    // way.
    const QVector<HistorySample> samples {
        sampleAt(t0, 812.25, 40), sampleAt(t0 + 10, 820.5, 45), sampleAt(t0 + 30, 830, 50)};
    const CsvHistory csv = readHistoryCsv(historyCsv(QStringLiteral("Aula 2A"), samples));
    QVERIFY2(csv.errorString.isEmpty(), qPrintable(csv.errorString));
    QCOMPARE(csv.rooms, QStringList {QStringLiteral("Aula 2A")});
    const QVector<ReplaySample> read = csv.samples.value(QStringLiteral("Aula 2A"));
    // A failed QCOMPARE returns from the test, so the loop below never indexes past the end.
    QCOMPARE(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(read.at(i).time.toSecsSinceEpoch(), samples.at(i).start);
        QCOMPARE(read.at(i).time.timeSpec(), Qt::UTC);
        // The export keeps what a sensor resolves: whole ppm.
        QCOMPARE(double(read.at(i).co2), std::round(samples.at(i).co2.mean));
        QCOMPARE(read.at(i).temp, 21.5f);
        // The noise was not measured: an empty field.
        QVERIFY(std::isnan(read.at(i).noise));
        QCOMPARE(read.at(i).fanPercent, samples.at(i).fan);
        QCOMPARE(read.at(i).spanMs, qint64(10000));
    }
}

void tst_ReplayCsv::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("Aula 2A");
    QTest::newRow("a comma and quotes") << QStringLiteral("Sala \"grande\", norte");
    QTest::newRow("a line break") << QStringLiteral("Sala\nnorte");
    QTest::newRow("a formula's start, neutralised") << QStringLiteral("=SUMA(A1)");
    QTest::newRow("accents") << QStringLiteral("Laboratorio de Química");
}

void tst_ReplayCsv::names()
{
    QFETCH(QString, name);
    // A single row has no step to take a span from; only the name is compared here.
    const CsvHistory csv = readHistoryCsv(historyCsv(name, {sampleAt(1772409600, 900, 0)}));
    QVERIFY2(csv.errorString.isEmpty(), qPrintable(csv.errorString));
    QCOMPARE(csv.rooms, QStringList {name});
}

void tst_ReplayCsv::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QByteArray row = "2026-03-02T00:00:00+01:00,Aula,900,,,21,,,40,,,30\r\n";
    // replace() changes the array it is called on, hence the copies of the two constants.
    QTest::newRow("the semicolon form")
        << QByteArray(header).replace(',', ';') + QByteArray(row).replace(',', ';')
        << QStringLiteral("su primera fila no es la cabecera");
    // One comma is missing before the fan, leaving 11 fields. The header counts as row 1, so the
    // first data row is «fila 2».
    QTest::newRow("a row short of a field") << header + "2026-03-02T00:00:00+01:00,Aula,900,,,21,,,40,,30\r\n"
                                            << QStringLiteral("fila 2: tiene 11 campos en vez de 12");
    QTest::newRow("a time without its offset")
        << header + "2026-03-02T00:00:00,Aula,900,,,21,,,40,,,30\r\n"
        << QStringLiteral("fila 2: «2026-03-02T00:00:00» no es una hora ISO 8601 con su desfase");
    QTest::newRow("a mean that is no number")
        << header + "2026-03-02T00:00:00Z,Aula,mucho,,,21,,,40,,,30\r\n"
        << QStringLiteral("fila 2: una media no es un número con punto decimal");
    // All 12 fields are there but the last is empty: a noise may be missing, a fan value may not.
    QTest::newRow("no fan") << header + "2026-03-02T00:00:00Z,Aula,900,,,21,,,40,,,\r\n"
                            << QStringLiteral("fila 2: el ventilador «» no es un número");
    // The open quote takes in the line's end too, so the reason names no row.
    QTest::newRow("a quote left open") << header + "2026-03-02T00:00:00Z,\"Aula,900\r\n"
                                       << QStringLiteral("unas comillas no se cierran");
}

void tst_ReplayCsv::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const CsvHistory csv = readHistoryCsv(text);
    // Only the start is compared, so a message may go on with further detail.
    QVERIFY2(csv.errorString.startsWith(reason), qPrintable(csv.errorString));
    QVERIFY(csv.rooms.isEmpty());
    QVERIFY(csv.samples.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ReplayCsv)
#include "tst_replaycsv.moc"
