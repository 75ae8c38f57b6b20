/*
 * Launches a program for a test without needing a display.
 */
#include "testprocess.h"

#include <QProcess>

namespace TestSupport {

void startOffscreen(
    QProcess &process, const QString &program, const QString &workDir, const QStringList &arguments)
{
    process.setWorkingDirectory(workDir);
    // setProcessEnvironment() replaces the child's whole environment, so it starts from a copy of
    // this process's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
}

} // namespace TestSupport
