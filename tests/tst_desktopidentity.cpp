#include "desktopidentity.h"
#include "mainwindow.h"
#include "testfiles.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QTest>

using namespace TestSupport;

namespace {

// The value of KEY in the [Desktop Entry] group of a .desktop file.
QString desktopKey(const QByteArray &file, const QByteArray &key)
{
    for (const QByteArray &line : file.split('\n')) {
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    }
    return {};
}

} // namespace

class tst_DesktopIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namesTheInstalledMenuEntry();
    void windowIconIsTheScalableSvg();
    void windowTitleStaysMainWindow();
};

void tst_DesktopIdentity::initTestCase()
{
    applyDesktopIdentity();
}

// A shell finds the window's entry, and through it the name and icon, by the
// desktop file name: the program, the entry and the icon must agree.
void tst_DesktopIdentity::namesTheInstalledMenuEntry()
{
    const QString name = QGuiApplication::desktopFileName();
    QCOMPARE(name, QStringLiteral("climate-dashboard"));
    const QByteArray entry
        = readFile(QStringLiteral(CLIMATE_PACKAGING_DIR "/") + name + QStringLiteral(".desktop"));
    QVERIFY2(!entry.isEmpty(), "no packaging/climate-dashboard.desktop");
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QCOMPARE(desktopKey(entry, "Exec"), QStringLiteral("climate-dashboard"));
    const QString icon = desktopKey(entry, "Icon");
    QCOMPARE(icon, name);
    QVERIFY2(QFile::exists(QStringLiteral(CLIMATE_PACKAGING_DIR "/") + icon + QStringLiteral(".svg")),
        "the entry's icon is not the SVG the package installs");
    QVERIFY(!desktopKey(entry, "Name").isEmpty());
}

// Compiled in and drawn by Qt's SVG engine: sharp at any size, where a
// missing resource or a missing SVG plugin gives no icon at all.
void tst_DesktopIdentity::windowIconIsTheScalableSvg()
{
    const QIcon icon = QGuiApplication::windowIcon();
    QVERIFY(!icon.isNull());
    for (const int size : {16, 48, 256}) {
        const QPixmap pixmap = icon.pixmap(size, size);
        QCOMPARE(pixmap.size(), QSize(size, size));
        // The panel of the icon is opaque at its centre.
        QVERIFY(pixmap.toImage().pixelColor(size / 2, size / 2).alpha() > 0);
    }
}

// The title the window has, and the one the window system is given: Qt adds
// an application display name to the latter, so none is set.
void tst_DesktopIdentity::windowTitleStaysMainWindow()
{
    WorkingDirectory dir;
    QVERIFY(dir.isValid());
    MainWindow window(nullptr);
    QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    QCOMPARE(window.windowIcon().cacheKey(), QGuiApplication::windowIcon().cacheKey());
}

QTEST_MAIN(tst_DesktopIdentity)
#include "tst_desktopidentity.moc"
