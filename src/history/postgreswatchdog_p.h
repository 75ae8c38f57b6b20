#ifndef POSTGRESWATCHDOG_P_H
#define POSTGRESWATCHDOG_P_H

// Internal: not part of the history's interface. Bounds the wait of a
// statement on a server that stopped answering, for PostgresHistoryStore.

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

class QSqlDatabase;
struct PostgresSettings;

// A statement waits in libpq for as long as its server keeps the connection,
// and a server whose processes are stopped, or a machine that hangs, keeps it
// for ever: the kernel still acknowledges what is sent, so neither TCP's
// timeouts nor the keep-alives end the wait, and the server's own
// statement_timeout cannot run. While a statement is watched, a thread of the
// watchdog's own asks the server, on a new connection that is given a few
// seconds, whether it is there (PQping, which needs no password); if it does
// not answer, the statement's socket is shut down, which ends libpq's wait
// with an error. A slow statement on a server that answers is left to run.
//
// Where libpq's headers are missing at build time (Windows without them) it
// watches nothing, and the keep-alives and TCP's timeouts alone remain.
class PostgresWatchdog
{
public:
    // How long a statement runs before the server is asked, and between two asks.
    static constexpr int askAfterMs = 3000;
    // How long the server has to answer one.
    static constexpr int answerWithinSeconds = 3;

    explicit PostgresWatchdog(const PostgresSettings &settings);
    ~PostgresWatchdog();
    PostgresWatchdog(const PostgresWatchdog &) = delete;
    PostgresWatchdog &operator=(const PostgresWatchdog &) = delete;

    // Watches the session of db from now on, from the start again if it was
    // watched already.
    void watch(const QSqlDatabase &db);
    // Watches nothing. Once it returns, no socket is shut down: the session
    // may be closed.
    void release();
    // Whether a session was cut since the last call, which clears it.
    bool takeCut();

private:
    void run();

    QString conninfo;
    std::mutex mutex;
    std::condition_variable changed;
    int socket = -1;
    // Counts watch() calls, so that an ask begun for one statement does not cut the next.
    quint64 generation = 0;
    bool cut = false;
    bool quitting = false;
    std::thread thread;
};

#endif // POSTGRESWATCHDOG_P_H
