/*
 * Checks that textWithoutPasswords masks credentials inside free text and leaves the rest
 * readable, and that isLoopbackHost accepts only hosts that denote the local machine. Both are
 * free functions fed from tables, one row per case.
 */
#include "secrets.h"

#include <QTest>

class tst_Secrets : public QObject
{
    Q_OBJECT

private slots:
    void textWithoutPasswords_data();
    void textWithoutPasswords();
    void loopback_data();
    void loopback();
};

void tst_Secrets::textWithoutPasswords_data()
{
    // Qt Test converts the char literals below to QString as UTF-8, so the accented letters and «»
    // need this source saved in that encoding.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("nothing to hide") << "--broker: dirección no válida «a b»"
                                     << "--broker: dirección no válida «a b»";
    QTest::newRow("user alone stays") << "«postgresql://climate@h/d» no vale"
                                      << "«postgresql://climate@h/d» no vale";
    QTest::newRow("password in quotes") << "«postgresql://climate:Kq9@h/d» no vale"
                                        << "«postgresql://climate:***@h/d» no vale";
    // The password runs to the last @, not the first; stopping early would leave "9@h" in view.
    QTest::newRow("at sign in the password") << "x postgresql://climate:Kq@9@h/d y"
                                             << "x postgresql://climate:***@h/d y";
    QTest::newRow("slash in the password") << "mqtt://u:Kq/9@h:1883"
                                           << "mqtt://u:***@h:1883";
    // Everything after the question mark is masked, harmless parameters included.
    QTest::newRow("parameters") << "postgresql://u@h/d?password=Kq9&sslmode=disable"
                                << "postgresql://u@h/d?***";
    // The search for the last @ must end at the space, or the first mask would swallow the second
    // URL.
    QTest::newRow("two URLs") << "a://u:Kq9@h b://v:Zx8@k"
                              << "a://u:***@h b://v:***@k";
    QTest::newRow("no user name") << "postgresql://:Kq9@h/d" << "postgresql://:***@h/d";
}

void tst_Secrets::textWithoutPasswords()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The leading :: is required: inside the class the plain name finds the slot, which takes no
    // arguments.
    QCOMPARE(::textWithoutPasswords(text), shown);
}

void tst_Secrets::loopback_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");

    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("LOCALHOST") << "LOCALHOST" << true;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("all of 127/8") << "127.12.0.254" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("::1 in full") << "0:0:0:0:0:0:0:1" << true;
    QTest::newRow("IPv4-mapped loopback") << "::ffff:127.0.0.1" << true;
    QTest::newRow("a name") << "db.example.org" << false;
    // A test for the prefix "127." alone would wrongly accept this name.
    QTest::newRow("a name that starts like loopback") << "127.0.0.1.example.org" << false;
    QTest::newRow("localhost under a domain") << "localhost.example.org" << false;
    QTest::newRow("a private address") << "192.168.1.10" << false;
    QTest::newRow("out of range") << "127.0.0.256" << false;
    QTest::newRow("any address") << "::" << false;
    // Here the one sits in the second-to-last group, so the address is 0:0:0:0:0:0:1:0.
    QTest::newRow("IPv6 with a one elsewhere") << "::1:0" << false;
    QTest::newRow("IPv6 not loopback") << "fe80::1" << false;
    QTest::newRow("too many groups") << "0:0:0:0:0:0:0:0:1" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_Secrets::loopback()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackHost(host), loopback);
}

QTEST_GUILESS_MAIN(tst_Secrets)
#include "tst_secrets.moc"
