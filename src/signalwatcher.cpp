#include "signalwatcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <iterator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

std::atomic<bool> taken {false};

#ifdef Q_OS_UNIX
// The self-pipe: the handler writes the signal's number, the event loop reads it.
int wakeFds[2] = {-1, -1};
// SIGHUP is watched only when the program asks for reloads.
const int watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[std::size(watchedSignals)];
bool installed[std::size(watchedSignals)] = {};

extern "C" void onStopSignal(int number)
{
    // write() is one of the few calls a handler may safely make; errno is the
    // interrupted code's.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    while (::write(wakeFds[1], &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

bool makeNonBlockingPipe()
{
    if (::pipe(wakeFds) != 0)
        return false;
    for (const int fd : wakeFds) {
        // Non-blocking: the handler never waits on a full pipe, nor the loop on an empty one.
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}
#endif

#ifdef Q_OS_WIN
std::atomic<SignalWatcher *> current {nullptr};
std::atomic<bool> requested {false};

BOOL WINAPI onConsoleControl(DWORD type)
{
    // Closing the console, logging off and shutting down are left to the
    // system, which ends the process once this returns in any case.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (requested.exchange(true))
        return FALSE;
    // On a thread of the system's: the watcher hears of it on its own.
    if (SignalWatcher *watcher = current.load())
        QMetaObject::invokeMethod(watcher, &SignalWatcher::stopRequested, Qt::QueuedConnection);
    return TRUE;
}
#endif

} // namespace

SignalWatcher::SignalWatcher(Reloads reloads, QObject *parent)
    : QObject(parent)
{
    if (taken.exchange(true))
        return;
#ifdef Q_OS_UNIX
    if (!makeNonBlockingPipe()) {
        taken = false;
        return;
    }
    notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::takeRequests);
    for (size_t i = 0; i < std::size(watchedSignals); ++i) {
        const bool reload = watchedSignals[i] == SIGHUP;
        if (reload && reloads != Reloads::Watched)
            continue;
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND: the second stop finds the system's own action again;
        // a reload may be asked for any number of times.
        action.sa_flags = SA_RESTART | (reload ? 0 : SA_RESETHAND);
        if (::sigaction(watchedSignals[i], nullptr, &previous[i]) != 0)
            continue;
        if (watchedSignals[i] == SIGINT && previous[i].sa_handler == SIG_IGN)
            continue;
        installed[i] = ::sigaction(watchedSignals[i], &action, nullptr) == 0;
    }
    watching = true;
#elif defined(Q_OS_WIN)
    Q_UNUSED(reloads);
    current = this;
    requested = false;
    watching = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    if (!watching) {
        current = nullptr;
        taken = false;
    }
#else
    Q_UNUSED(reloads);
    taken = false;
#endif
}

SignalWatcher::~SignalWatcher()
{
    if (!watching)
        return;
#ifdef Q_OS_UNIX
    // The system's actions back first, so that no handler writes to a closed pipe.
    for (size_t i = 0; i < std::size(watchedSignals); ++i) {
        if (installed[i])
            ::sigaction(watchedSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
    delete notifier;
    for (int &fd : wakeFds) {
        ::close(fd);
        fd = -1;
    }
#elif defined(Q_OS_WIN)
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    current = nullptr;
#endif
    taken = false;
}

void SignalWatcher::takeRequests()
{
#ifdef Q_OS_UNIX
    unsigned char bytes[16];
    bool stop = false;
    bool reload = false;
    ssize_t got = 0;
    while ((got = ::read(wakeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            (bytes[i] == SIGHUP ? reload : stop) = true;
    }
    if (reload)
        emit reloadRequested();
    if (stop)
        emit stopRequested();
#endif
}
