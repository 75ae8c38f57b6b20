#include "postgresaddress.h"

#include <QRegularExpression>
#include <QTest>

class tst_PostgresAddress : public QObject
{
    Q_OBJECT

private slots:
    void goodUrls_data();
    void goodUrls();
    void badUrls_data();
    void badUrls();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void passFile_data();
    void passFile();
};

void tst_PostgresAddress::goodUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");

    QTest::newRow("default port") << "postgresql://climate@db.example.org/historial"
                                  << "climate" << "db.example.org" << 5432 << "historial";
    QTest::newRow("port") << "postgresql://climate@127.0.0.1:5433/historial"
                          << "climate" << "127.0.0.1" << 5433 << "historial";
    QTest::newRow("short scheme, upper case") << "POSTGRES://u@h/d" << "u" << "h" << 5432 << "d";
    QTest::newRow("IPv6 with port") << "postgresql://u@[::1]:6000/d" << "u" << "::1" << 6000 << "d";
    QTest::newRow("percent-encoded user and database")
        << "postgresql://jos%C3%A9%40edificio@h/sal%20a" << QString::fromUtf8("josé@edificio")
        << "h" << 5432 << "sal a";
    QTest::newRow("highest port") << "postgresql://u@h:65535/d" << "u" << "h" << 65535 << "d";
    // Found by the fuzzer: a character that the address keeps as typed.
    QTest::newRow("comma in the user") << "postgresql://c,imate@db.example.org/edificio"
                                       << "c,imate" << "db.example.org" << 5432 << "edificio";
}

void tst_PostgresAddress::goodUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);

    QVERIFY(PostgresAddress::looksLikeUrl(url));
    QString error;
    const std::optional<PostgresAddress> address = PostgresAddress::parse(url, &error);
    QVERIFY2(address, qPrintable(error));
    QCOMPARE(address->user, user);
    QCOMPARE(address->host, host);
    QCOMPARE(address->port, port);
    QCOMPARE(address->database, database);
    // Shown again, it reads back as the same address.
    QString again;
    QVERIFY2(PostgresAddress::parse(address->toString(), &again), qPrintable(again));
    QCOMPARE(PostgresAddress::parse(address->toString(), nullptr), address);
}

void tst_PostgresAddress::badUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");

    QTest::newRow("password in the URL") << "postgresql://u:secreto@h/d" << "contraseña";
    QTest::newRow("empty password in the URL") << "postgresql://u:@h/d" << "contraseña";
    QTest::newRow("other scheme") << "mysql://u@h/d" << "postgresql://";
    QTest::newRow("no user") << "postgresql://h/d" << "USUARIO@";
    QTest::newRow("empty user") << "postgresql://@h/d" << "usuario";
    QTest::newRow("two at signs") << "postgresql://u@v@h/d" << "USUARIO@";
    QTest::newRow("no database") << "postgresql://u@h" << "BASE_DE_DATOS";
    QTest::newRow("empty database") << "postgresql://u@h/" << "base de datos";
    QTest::newRow("path in the database") << "postgresql://u@h/d/e" << "«/»";
    QTest::newRow("parameters") << "postgresql://u@h/d?sslmode=disable" << "parámetros";
    QTest::newRow("fragment") << "postgresql://u@h/d#x" << "parámetros";
    QTest::newRow("no host") << "postgresql://u@:5432/d" << "servidor";
    QTest::newRow("port zero") << "postgresql://u@h:0/d" << "puerto";
    QTest::newRow("port too big") << "postgresql://u@h:65536/d" << "puerto";
    QTest::newRow("port with a sign") << "postgresql://u@h:+5432/d" << "puerto";
    QTest::newRow("empty port") << "postgresql://u@h:/d" << "puerto";
    QTest::newRow("space in the host") << "postgresql://u@db host/d" << "servidor";
    QTest::newRow("conninfo in the host") << "postgresql://u@h sslmode=disable/d" << "servidor";
    QTest::newRow("unclosed IPv6") << "postgresql://u@[::1/d" << "IPv6";
    QTest::newRow("not IPv6 in brackets") << "postgresql://u@[host]/d" << "IPv6";
    QTest::newRow("broken escape") << "postgresql://u%2@h/d" << "usuario";
    QTest::newRow("escaped control character") << "postgresql://u@h/d%0A" << "base de datos";
    QTest::newRow("escaped invalid UTF-8") << "postgresql://u%FF@h/d" << "usuario";
}

void tst_PostgresAddress::badUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);

    QString error;
    QVERIFY(!PostgresAddress::parse(url, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The password must not be repeated back where it could be logged.
    QVERIFY2(!error.contains(QLatin1String("secreto")), qPrintable(error));
}

void tst_PostgresAddress::passwordNeverShown_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password");

    // Each is refused, for the password or for another reason, and its message
    // quotes the address back.
    QTest::newRow("at sign in the password") << "postgresql://climate:Pq@Zs@host/db" << "Pq@Zs";
    QTest::newRow("parameters after it") << "postgresql://climate:Pq@Zs@host/db?sslmode=require"
                                         << "Pq@Zs";
    QTest::newRow("no database") << "postgresql://climate:Pq@Zs@host" << "Pq@Zs";
    QTest::newRow("slash in the password") << "postgresql://climate:Pq/Zs@host/db" << "Pq/Zs";
    QTest::newRow("question mark in the password") << "postgresql://climate:Pq?Zs@host/db"
                                                   << "Pq?Zs";
    QTest::newRow("hash in the password") << "postgresql://climate:Pq#Zs@host/db" << "Pq#Zs";
    QTest::newRow("colon in the password") << "postgresql://climate:Pq:Zs@host/db" << "Pq:Zs";
    QTest::newRow("other scheme") << "mysql://climate:Secreto1@host/db" << "Secreto1";
    QTest::newRow("password as a parameter") << "postgresql://climate@host/db?password=Secreto1"
                                             << "Secreto1";
    QTest::newRow("space in the password") << "postgresql://climate:Pq Zs@host/db" << "Pq Zs";
    QTest::newRow("password and IPv6 host") << "postgresql://climate:Secreto1@[::1]:5432/db"
                                            << "Secreto1";
}

void tst_PostgresAddress::passwordNeverShown()
{
    QFETCH(QString, url);
    QFETCH(QString, password);

    QString error;
    QVERIFY(!PostgresAddress::parse(url, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(!error.contains(password), qPrintable(error));
    // Nor any piece of it that a message might cut out.
    for (const QString &piece : password.split(QRegularExpression(QStringLiteral("[@/?#: ]")))) {
        if (piece.size() > 1)
            QVERIFY2(!error.contains(piece), qPrintable(error));
    }
}

void tst_PostgresAddress::passFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("found");

    QTest::newRow("exact line") << QByteArray("db:5432:historial:climate:clave\n") << "clave" << true;
    QTest::newRow("wildcards") << QByteArray("*:*:*:*:comodín\n") << QString::fromUtf8("comodín")
                               << true;
    QTest::newRow("first match wins")
        << QByteArray("db:5432:*:climate:primera\n*:*:*:*:segunda\n") << "primera" << true;
    QTest::newRow("other lines skipped")
        << QByteArray("# comment\n\notro:5432:*:*:no\ndb:5433:*:*:no\ndb:*:otra:*:no\n"
                      "db:*:*:nadie:no\ndb:*:*:*:sí\r\n")
        << QString::fromUtf8("sí") << true;
    QTest::newRow("escaped colon and backslash")
        << QByteArray("db:5432:historial:climate:a\\:b\\\\c\n") << "a:b\\c" << true;
    QTest::newRow("colon in the password unescaped")
        << QByteArray("db:5432:historial:climate:a:b\n") << "a:b" << true;
    QTest::newRow("no line for it") << QByteArray("db:5433:*:*:x\n") << QString() << false;
    QTest::newRow("too few fields") << QByteArray("db:5432:historial:climate\n") << QString()
                                    << false;
    QTest::newRow("empty file") << QByteArray() << QString() << false;
}

void tst_PostgresAddress::passFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, password);
    QFETCH(bool, found);

    PostgresAddress address;
    address.user = QStringLiteral("climate");
    address.host = QStringLiteral("db");
    address.database = QStringLiteral("historial");
    const std::optional<QString> result = passwordFromPassFile(contents, address);
    QCOMPARE(bool(result), found);
    if (found)
        QCOMPARE(*result, password);
}

QTEST_GUILESS_MAIN(tst_PostgresAddress)
#include "tst_postgresaddress.moc"
