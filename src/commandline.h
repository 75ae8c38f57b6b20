#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

// The program's command line, read on a QCoreApplication before any window
// system is needed, so that --help, --version and a refused option work
// without a display. Everything it says is in Spanish, Qt's own lines (the
// usage, the headings, an unknown option) included, whether or not the system
// has Qt's translations. The subsystems add their options to parser() and read
// their values back once process() has let the program go on.
class CommandLine
{
public:
    enum class Kind {
        // A program without windows: its own options only.
        Service,
        // A program with windows: Qt's own options of the window system
        // (-platform, -style, -reverse...) are let through, unlisted, for the
        // QApplication made after, which takes them out of the arguments.
        Desktop,
    };

    CommandLine(const QString &description, Kind kind);

    QCommandLineParser &parser() { return commandLine; }
    const QCommandLineParser &parser() const { return commandLine; }

    // Reads the arguments, as QCoreApplication::arguments() gives them; a
    // QCoreApplication must exist, as it carries Qt's lines in Spanish.
    // Nothing, when the program goes on; otherwise the help, the version or
    // what is wrong has been shown, and this is the program's exit status: 0,
    // 1 for an unknown option or a missing value, 2 for an argument that no
    // option takes.
    std::optional<int> process(const QStringList &arguments);

    // What --help shows; Spanish once process() has run.
    QString helpText() const { return commandLine.helpText(); }

    // Shows text to whoever started the program: on the standard output, or
    // on the standard error when it is an error; on Windows in a message box
    // when the program has no console to write to, as Qt does with its help.
    static void show(const QString &text, bool error);
    // Shows "program: message" as an error and returns status.
    static int refuse(const QString &message, int status);
    // Shows "program: message" on the standard error; the program goes on.
    static void warn(const QString &message);

private:
    QCommandLineParser commandLine;
    QCommandLineOption help;
    QCommandLineOption version;
};

#endif // COMMANDLINE_H
