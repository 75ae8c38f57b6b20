#include "sqlitehistorystore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

// SQLite's primary result codes, from its extended ones.
enum : int {
    sqliteBusy = 5,
    sqliteLocked = 6,
    sqliteReadOnly = 8,
    sqliteIoError = 10,
    sqliteCorrupt = 11,
    sqliteFull = 13,
    sqliteCantOpen = 14,
    sqliteNotADatabase = 26,
};

} // namespace

SqliteHistoryStore::SqliteHistoryStore()
    : SqlHistoryStore(QStringLiteral("QSQLITE"))
{
}

std::unique_ptr<SqliteHistoryStore> SqliteHistoryStore::openFile(
    const QString &path, qint64 now, QString *errorString, int busyTimeoutMs)
{
    std::unique_ptr<SqliteHistoryStore> store(new SqliteHistoryStore);
    if (store->checkFile(path) && store->open(path, now, busyTimeoutMs))
        return store;
    if (errorString) {
        *errorString = tr("No se puede usar «%1» como historial: %2.")
                           .arg(QDir::toNativeSeparators(path), store->errorString());
    }
    return nullptr;
}

std::unique_ptr<SqliteHistoryStore> SqliteHistoryStore::openInMemory(
    qint64 now, QString *errorString)
{
    std::unique_ptr<SqliteHistoryStore> store(new SqliteHistoryStore);
    if (store->open(QStringLiteral(":memory:"), now, 0))
        return store;
    if (errorString)
        *errorString = tr("No se puede abrir el historial en memoria: %1.").arg(store->errorString());
    return nullptr;
}

bool SqliteHistoryStore::checkFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return fail(tr("es una carpeta"));
    if (!info.exists()) {
        if (!info.absoluteDir().exists())
            return fail(tr("la carpeta «%1» no existe")
                            .arg(QDir::toNativeSeparators(info.absolutePath())));
        return true;
    }
    if (!info.isFile())
        return fail(tr("no es un archivo"));
    // An SQLite file opens without complaint whatever it holds; only its first
    // write would tell. Its header says what it is before anything is touched.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // SQLite would fall back to reading a file it may not write, and find out
    // only at the first batch. Opening for writing changes no byte.
    {
        QFile writable(path);
        if (!writable.open(QIODevice::ReadWrite))
            return fail(tr("el archivo o su carpeta son de solo lectura (%1)").arg(writable.errorString()));
    }
    const QByteArray header = file.read(100);
    if (header.isEmpty() && file.atEnd())
        return true;
    static const QByteArray magic("SQLite format 3\0", 16);
    if (!header.startsWith(magic))
        return fail(tr("no es una base de datos SQLite"));
    if (header.size() < 100)
        return fail(tr("la base de datos está dañada"));
    return true;
}

bool SqliteHistoryStore::open(const QString &path, qint64 now, int busyTimeoutMs)
{
    QSqlDatabase db = database();
    db.setDatabaseName(path);
    if (busyTimeoutMs > 0)
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!db.open())
        return fail(db.lastError());

    QSqlQuery query(db);
    const auto run = [this, &query](const QString &statement) {
        return query.exec(statement) || fail(query.lastError());
    };
    // The write lock first: a file that is read-only or that another program
    // holds is refused here, before anything is read into a decision.
    if (!run(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    if (!prepareSchema(now)) {
        const QString reason = errorString();
        query.exec(QStringLiteral("ROLLBACK"));
        return fail(reason);
    }
    if (!run(QStringLiteral("COMMIT")))
        return false;

    // WAL lets a crash lose at most the last transaction and never damage the
    // file; with it, NORMAL syncs at checkpoints only, not at every batch.
    if (path != QLatin1String(":memory:")) {
        if (!run(QStringLiteral("PRAGMA journal_mode=WAL")))
            return false;
        if (!query.next() || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return fail(tr("no admite el registro WAL"));
    }
    if (!run(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return false;
    // Each batch touches the last page of every room's samples. A WAL of some
    // thousands of pages takes several batches before it is copied back, so
    // that a page is copied once for all of them, and a cache that holds those
    // pages keeps them from being read back in between.
    if (!run(QStringLiteral("PRAGMA wal_autocheckpoint=8000"))
        || !run(QStringLiteral("PRAGMA cache_size=-32768")))
        return false;
    filePath = path;
    return true;
}

QStringList SqliteHistoryStore::schemaStatements() const
{
    return {
        QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE rooms (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                       " created INTEGER NOT NULL, retired INTEGER)"),
        QStringLiteral("CREATE TABLE rollup_state (resolution INTEGER PRIMARY KEY,"
                       " done_until INTEGER NOT NULL)"),
        // Without a rowid the key is the table, and one room's samples of one
        // level lie side by side in time order. The counts may be NULL as in
        // a table upgraded from before they were kept, so that both are one.
        QStringLiteral("CREATE TABLE samples (room_id INTEGER NOT NULL REFERENCES rooms (id),"
                       " resolution INTEGER NOT NULL, start_utc INTEGER NOT NULL,"
                       " ticks INTEGER NOT NULL,"
                       " co2_ticks INTEGER, co2_mean REAL, co2_min REAL, co2_max REAL,"
                       " temp_ticks INTEGER, temp_mean REAL, temp_min REAL, temp_max REAL,"
                       " noise_ticks INTEGER, noise_mean REAL, noise_min REAL, noise_max REAL,"
                       " fan_mean REAL,"
                       " PRIMARY KEY (room_id, resolution, start_utc)) WITHOUT ROWID"),
        alarmsTable(),
    };
}

bool SqliteHistoryStore::listTables(QStringList &tables)
{
    // QSqlDatabase::tables() answers a damaged file with an empty list, which
    // would pass for a new database.
    return listTablesBy(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), tables);
}

QString SqliteHistoryStore::describe(const QSqlError &error) const
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (ok) {
        switch (code) {
        case sqliteBusy:
        case sqliteLocked:
            return tr("otro programa la tiene bloqueada");
        case sqliteReadOnly:
            return tr("el archivo o su carpeta son de solo lectura");
        case sqliteCorrupt:
            return tr("la base de datos está dañada");
        case sqliteNotADatabase:
            return tr("no es una base de datos SQLite o está dañada");
        case sqliteFull:
            return tr("el disco está lleno");
        case sqliteCantOpen:
            return tr("no se puede abrir ni crear el archivo (%1)").arg(error.databaseText());
        case sqliteIoError:
            return tr("error de lectura o escritura (%1)").arg(error.databaseText());
        default:
            break;
        }
    }
    return error.text();
}
