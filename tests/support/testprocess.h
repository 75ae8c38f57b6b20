#ifndef TESTPROCESS_H
#define TESTPROCESS_H

#include <QString>
#include <QStringList>

class QProcess;

namespace TestSupport {

// Starts program (the dashboard a test is built against) in workDir on the
// offscreen platform, with the test's own environment besides.
void startOffscreen(
    QProcess &process, const QString &program, const QString &workDir, const QStringList &arguments);

} // namespace TestSupport

#endif // TESTPROCESS_H
