/*
 * Exercises DriverClaim as a plain value. A claim is written with toPayload() and read back with
 * fromPayload(), a table of raw payloads shows which ones parse and which give an empty optional,
 * and pairs of claims are weighed with beats(). The time decides first, and the SHA-256 of the
 * holder settles a tie.
 */
#include "driverclaim.h"

#include <QCryptographicHash>
#include <QTest>

// The claim on PREFIX/_dashboard/driver, without any broker: what counts as
// one, and which of two keeps the fans.
class TestDriverClaim : public QObject
{
    Q_OBJECT

private slots:
    void readBackAsWritten();
    void fromPayload_data();
    void fromPayload();
    void beats();
};

namespace {

constexpr qint64 someMs = 1766318400000; // 2025-12-21T12:00:00Z

} // namespace

void TestDriverClaim::readBackAsWritten()
{
    // The extra millisecond makes the time 1766318400001, so a round trip that cut it to whole
    // seconds would be noticed.
    const DriverClaim claim {"climate-dashboard-00ff00ff00ff00ff", someMs + 1};
    const std::optional<DriverClaim> read = DriverClaim::fromPayload(claim.toPayload());
    // QVERIFY leaves the test on failure, so an empty optional is not dereferenced below.
    QVERIFY(read);
    QCOMPARE(read->holder, claim.holder);
    QCOMPARE(read->sinceMs, claim.sinceMs);
}

void TestDriverClaim::fromPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("taken");

    QTest::newRow("holder and time") << QByteArray(R"({"holder": "a.b_c-1", "since": 1766318400000})") << true;
    QTest::newRow("other members beside")
        << QByteArray(R"({"since": 1766318400000, "holder": "x", "v": 2})") << true;

    QTest::newRow("emptied") << QByteArray() << false;
    QTest::newRow("a bare client id, as claims were") << QByteArray("0") << false;
    QTest::newRow("no time") << QByteArray(R"({"holder": "x"})") << false;
    QTest::newRow("no holder") << QByteArray(R"({"since": 1766318400000})") << false;
    QTest::newRow("empty holder") << QByteArray(R"({"holder": "", "since": 1766318400000})") << false;
    QTest::newRow("a topic level in the holder")
        << QByteArray(R"({"holder": "a/b", "since": 1766318400000})") << false;
    QTest::newRow("a wildcard in the holder")
        << QByteArray(R"({"holder": "+", "since": 1766318400000})") << false;
    QTest::newRow("a letter beyond ASCII in the holder")
        << QByteArray(R"({"holder": "añ", "since": 1766318400000})") << false;
    // The time is valid and the letters are plain, so the length alone has to get this refused.
    QTest::newRow("a holder of 65 characters")
        << QByteArray(R"({"holder": ")") + QByteArray(65, 'x') + R"(", "since": 1766318400000})" << false;
    // The smaller time wins in beats(), so a 0 that parsed would outrank a claim made at someMs.
    QTest::newRow("a time before 2000, to win every draw")
        << QByteArray(R"({"holder": "x", "since": 0})") << false;
    // A double still holds the .5 exactly at this size, so the fraction really reaches the check
    // and is not rounded away.
    QTest::newRow("a fraction of a millisecond")
        << QByteArray(R"({"holder": "x", "since": 1766318400000.5})") << false;
    QTest::newRow("the time in quotes") << QByteArray(R"({"holder": "x", "since": "1766318400000"})") << false;
    QTest::newRow("an array") << QByteArray(R"(["x", 1766318400000])") << false;
    // An additional member is accepted in an earlier row, so here the 600 spaces are the reason
    // for refusal.
    QTest::newRow("longer than a claim can be")
        << QByteArray(R"({"holder": "x", "since": 1766318400000, "pad": ")") + QByteArray(600, ' ') + "\"}"
        << false;
}

void TestDriverClaim::fromPayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, taken);
    QCOMPARE(DriverClaim::fromPayload(payload).has_value(), taken);
}

void TestDriverClaim::beats()
{
    // The ids run against the times: "0" sorts before "zzz" but belongs to the later claim.
    const DriverClaim early {"zzz", someMs};
    const DriverClaim late {"0", someMs + 1};
    // The one that drove first keeps the fans, whatever the ids' order.
    QVERIFY(early.beats(late));
    QVERIFY(!late.beats(early));

    // In the same millisecond the lower hash wins, the same for both sides.
    const DriverClaim a {"climate-dashboard-a", someMs};
    const DriverClaim b {"climate-dashboard-b", someMs};
    // Exactly one side must win. With two winners or none, the dashboards could not agree on who
    // yields.
    QVERIFY(a.beats(b) != b.beats(a));
    // The raw digests are compared byte by byte, which works out the expected winner apart from
    // beats().
    const auto hash = [](const QByteArray &id) { return QCryptographicHash::hash(id, QCryptographicHash::Sha256); };
    QCOMPARE(a.beats(b), hash(a.holder) < hash(b.holder));
    // A claim does not beat itself: a dashboard never yields to its own.
    QVERIFY(!a.beats(a));
}

// No application object is created, so the code tested here must do without an event loop.
QTEST_APPLESS_MAIN(TestDriverClaim)

#include "tst_driverclaim.moc"
