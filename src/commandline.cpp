#include "commandline.h"

#include "secrets.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

// Qt's own lines of the help and of its errors, in Spanish even where the
// system has no Qt translations (a Windows folder without them, a Debian
// without qt6-translations-l10n); on top of those, where it has them.
class ParserTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
        int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!context || !sourceText || std::strcmp(context, "QCommandLineParser") != 0)
            return {};
        static const struct
        {
            const char *english;
            const char *spanish;
        } texts[] = {
            {"Usage: %1", "Uso: %1"},
            {"[options]", "[opciones]"},
            {"Options:", "Opciones:"},
            {"Arguments:", "Argumentos:"},
            {"Unknown option '%1'.", "Opción desconocida: «%1»."},
            {"Unknown options: %1.", "Opciones desconocidas: %1."},
            {"Missing value after '%1'.", "Falta el valor de «%1»."},
            {"Unexpected value after '%1'.", "«%1» no admite un valor."},
        };
        for (const auto &text : texts) {
            if (std::strcmp(sourceText, text.english) == 0)
                return QString::fromUtf8(text.spanish);
        }
        return {};
    }
};

// QGuiApplication's, the X11 platform's and QApplication's own options, as
// the Qt documentation lists them: those with a value, then the switches.
const char *const qtGuiOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme",
    "plugin", "qwindowgeometry", "geometry", "qwindowtitle", "title", "qwindowicon", "icon",
    "display", "name", "visual", "session", "style", "stylesheet", "qmljsdebugger"};
const char *const qtGuiSwitches[] = {
    "reverse", "testability", "widgetcount", "qdevel", "sync", "nograb", "dograb"};

} // namespace

CommandLine::CommandLine(const QString &description, Kind kind)
    : help(QStringList {
#ifdef Q_OS_WIN
                QStringLiteral("?"),
#endif
                QStringLiteral("h"), QStringLiteral("help")},
        tr("Muestra esta ayuda y termina."))
    , version(QStringList {QStringLiteral("v"), QStringLiteral("version")},
          tr("Muestra la versión y termina."))
{
    commandLine.setApplicationDescription(description);
    commandLine.addOption(help);
    commandLine.addOption(version);
    if (kind == Kind::Desktop) {
        // Qt's options are words after a single dash (-platform offscreen).
        commandLine.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        const auto addHidden = [this](const char *name, const QString &valueName) {
            QCommandLineOption option(QString::fromLatin1(name), QString(), valueName);
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            commandLine.addOption(option);
        };
        for (const char *name : qtGuiOptionsWithValue)
            addHidden(name, QStringLiteral("VALOR"));
        for (const char *name : qtGuiSwitches)
            addHidden(name, QString());
    }
}

std::optional<int> CommandLine::process(const QStringList &arguments)
{
    // Owned by the application, once: its texts are asked for whenever the
    // parser builds a message.
    QCoreApplication *app = QCoreApplication::instance();
    const QString textsName = QStringLiteral("climate-commandline-texts");
    if (app && !app->findChild<QTranslator *>(textsName, Qt::FindDirectChildrenOnly)) {
        auto *texts = new ParserTexts(app);
        texts->setObjectName(textsName);
        QCoreApplication::installTranslator(texts);
    }
    if (!commandLine.parse(arguments)) {
        return refuse(commandLine.errorText() + QLatin1Char('\n')
                + tr("Las opciones se ven con «%1 --help».").arg(QCoreApplication::applicationName()),
            1);
    }
    // No program of the tree takes a file or a word without an option: one
    // given anyway (a room file's name, a value whose option was mistyped)
    // would otherwise be dropped without a word, and the program start on
    // something else than was meant.
    if (const QStringList stray = commandLine.positionalArguments(); !stray.isEmpty()) {
        return refuse(tr("argumento no esperado «%1»: todo lo que el programa lee va tras "
                         "una opción.")
                          .arg(stray.first())
                + QLatin1Char('\n')
                + tr("Las opciones se ven con «%1 --help».").arg(QCoreApplication::applicationName()),
            2);
    }
    if (commandLine.isSet(help)) {
        show(commandLine.helpText(), false);
        return 0;
    }
    if (commandLine.isSet(version)) {
        show(QStringLiteral("%1 %2\n").arg(
                 QCoreApplication::applicationName(), QCoreApplication::applicationVersion()),
            false);
        return 0;
    }
    return std::nullopt;
}

void CommandLine::show(const QString &text, bool error)
{
#ifdef Q_OS_WIN
    // A program started from the desktop has neither a console nor handles
    // of its own; one started by a console or another program writes there.
    STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    if (!GetConsoleWindow() && !(startup.dwFlags & STARTF_USESTDHANDLES)) {
        const QString title = QCoreApplication::applicationName();
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()),
            reinterpret_cast<const wchar_t *>(title.utf16()),
            MB_OK | MB_TOPMOST | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
        return;
    }
#endif
    std::FILE *stream = error ? stderr : stdout;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
    std::fflush(stream);
}

int CommandLine::refuse(const QString &message, int status)
{
    warn(message);
    return status;
}

void CommandLine::warn(const QString &message)
{
    // Whatever a subsystem quotes back of a refused value, a password typed
    // into a URL is not shown.
    show(QCoreApplication::applicationName() + QStringLiteral(": ") + textWithoutPasswords(message),
        true);
}
