/*
 * A signal handler may do very little, so onHangup only writes a byte to a pipe; the event loop
 * then sees the other end readable and calls drain(), where emitting is allowed. The pipe and the
 * previous action are file-wide because a handler receives no object, and hangupFds[0] at -1 means
 * that no watcher holds them.
 */
#include "hangupwatcher.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
int hangupFds[2] = {-1, -1};
struct sigaction previousAction;

extern "C" void onHangup(int)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request: one reload answers them all.
    while (::write(hangupFds[1], &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}
#endif

} // namespace

HangupWatcher::HangupWatcher(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (hangupFds[0] >= 0 || ::pipe(hangupFds) != 0)
        return;
    for (const int fd : hangupFds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier = new QSocketNotifier(hangupFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &HangupWatcher::drain);
    struct sigaction action = {};
    action.sa_handler = onHangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    watching = ::sigaction(SIGHUP, &action, &previousAction) == 0;
#endif
}

HangupWatcher::~HangupWatcher()
{
    if (!notifier)
        return;
#ifdef Q_OS_UNIX
    // Put back before the pipe closes, so that onHangup never writes to a closed descriptor.
    if (watching)
        ::sigaction(SIGHUP, &previousAction, nullptr);
    delete notifier;
    for (int &fd : hangupFds) {
        ::close(fd);
        fd = -1;
    }
#endif
}

void HangupWatcher::drain()
{
#ifdef Q_OS_UNIX
    char bytes[64];
    bool any = false;
    while (::read(hangupFds[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit hangup();
#endif
}
