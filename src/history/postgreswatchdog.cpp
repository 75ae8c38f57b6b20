#include "postgreswatchdog_p.h"

#include "postgresdialect_p.h"

#include "postgressettings.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <chrono>

#ifdef CLIMATE_HAVE_LIBPQ
#include <libpq-fe.h>
#include <sys/socket.h>
#endif

namespace {

#ifdef CLIMATE_HAVE_LIBPQ
// A value of a libpq connection string, quoted as libpq reads it.
QString quoted(const QString &value)
{
    QString text = value;
    text.replace(u'\\', QLatin1String("\\\\"));
    text.replace(u'\'', QLatin1String("\\'"));
    return u'\'' + text + u'\'';
}

int socketOf(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return -1;
    const QVariant handle = db.driver()->handle();
    // QPSQL's handle is the PGconn, whose metatype carries the struct's own name.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return -1;
    PGconn *connection = *static_cast<PGconn *const *>(handle.data());
    return connection ? PQsocket(connection) : -1;
}
#endif

} // namespace

PostgresWatchdog::PostgresWatchdog(const PostgresSettings &settings)
{
#ifdef CLIMATE_HAVE_LIBPQ
    // A ping needs no password, and is given none, neither PGPASSWORD's nor
    // ~/.pgpass's: it may reach a server without TLS. In one pass, so that a
    // '%' in a name is not taken for a place marker.
    conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=%5 connect_timeout=%6 "
                              "password='' passfile=%7")
                   .arg(quoted(settings.address.host), QString::number(settings.address.port),
                       quoted(settings.address.database), quoted(settings.address.user),
                       quoted(settings.sslMode), QString::number(answerWithinSeconds),
                       quoted(QString::fromLatin1(PostgresDialect::noPasswordFile)));
    thread = std::thread([this] { run(); });
#else
    Q_UNUSED(settings);
#endif
}

PostgresWatchdog::~PostgresWatchdog()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void PostgresWatchdog::watch(const QSqlDatabase &db)
{
#ifdef CLIMATE_HAVE_LIBPQ
    const int watched = socketOf(db);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        socket = watched;
        ++generation;
    }
    changed.notify_all();
#else
    Q_UNUSED(db);
#endif
}

void PostgresWatchdog::release()
{
    const std::lock_guard<std::mutex> lock(mutex);
    socket = -1;
    ++generation;
}

bool PostgresWatchdog::takeCut()
{
    const std::lock_guard<std::mutex> lock(mutex);
    const bool was = cut;
    cut = false;
    return was;
}

void PostgresWatchdog::run()
{
#ifdef CLIMATE_HAVE_LIBPQ
    const QByteArray info = conninfo.toUtf8();
    std::unique_lock<std::mutex> lock(mutex);
    while (!quitting) {
        if (socket < 0) {
            changed.wait(lock);
            continue;
        }
        const quint64 watched = generation;
        // A statement that ends, or the next one, starts the wait anew.
        if (changed.wait_for(lock, std::chrono::milliseconds(askAfterMs),
                [&] { return quitting || generation != watched; }))
            continue;
        lock.unlock();
        const PGPing answer = PQping(info.constData());
        lock.lock();
        // Only a server that did not answer at all is given up: one that
        // refuses, or asks for a password, is there.
        if (answer == PQPING_NO_RESPONSE && generation == watched && socket >= 0) {
            ::shutdown(socket, SHUT_RDWR);
            socket = -1;
            cut = true;
        }
    }
#endif
}
