#include "sqlitehistorystore.h"

#include "fileproblems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUrl>
#include <QVariant>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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

// What is wrong with a file whose first bytes these are, as a database of
// SQLite; empty when nothing is.
QString headerProblem(const QByteArray &header)
{
    static const QByteArray magic("SQLite format 3\0", 16);
    if (!header.startsWith(magic))
        return tr("no es una base de datos SQLite");
    if (header.size() < 100)
        return tr("la base de datos está dañada");
    return QString();
}

} // namespace

SqliteHistoryStore::SqliteHistoryStore()
    : SqlHistoryStore(QStringLiteral("QSQLITE"))
{
}

SqliteHistoryStore::~SqliteHistoryStore()
{
    // The file is closed, and its WAL folded in, before the next writer may come.
    closeDatabase();
    if (writerLock && !holdsWriterLock()) {
        if (!QFileInfo::exists(writerLock->fileName())) {
            // Deleted under us: QLockFile would complain that it cannot remove it.
            QFile placeholder(writerLock->fileName());
            if (placeholder.open(QIODevice::WriteOnly))
                placeholder.close();
        } else {
            // Another writer's by now, which ours must not remove on its way out.
            (void)writerLock.release();
        }
    }
    writerLock.reset();
}

bool SqliteHistoryStore::holdsWriterLock() const
{
    qint64 pid = 0;
    QString host;
    QString program;
    QLockFile probe(writerLock->fileName());
    return probe.getLockInfo(&pid, &host, &program) && pid == QCoreApplication::applicationPid()
        && host == QSysInfo::machineHostName();
}

std::unique_ptr<SqliteHistoryStore> SqliteHistoryStore::openFile(
    const QString &path, qint64 now, QString *errorString, int busyTimeoutMs, bool *locked)
{
    std::unique_ptr<SqliteHistoryStore> store(new SqliteHistoryStore);
    const bool ours = store->checkFile(path, true) && store->takeWriterLock(path);
    if (ours && store->open(path, now, busyTimeoutMs))
        return store;
    if (locked)
        *locked = ours && store->lastFailurePasses();
    if (errorString) {
        *errorString = tr("No se puede usar «%1» como historial: %2.")
                           .arg(QDir::toNativeSeparators(path), store->errorString());
    }
    return nullptr;
}

std::unique_ptr<SqliteHistoryStore> SqliteHistoryStore::openForReading(
    const QString &path, QString *errorString, bool *notYet, int busyTimeoutMs)
{
    std::unique_ptr<SqliteHistoryStore> store(new SqliteHistoryStore);
    bool missing = false;
    const bool ready = store->openReading(path, busyTimeoutMs, missing);
    if (notYet)
        *notYet = !ready && missing;
    if (ready)
        return store;
    if (errorString) {
        *errorString = tr("No se puede leer el historial «%1»: %2.")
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

std::unique_ptr<SqliteHistoryStore> SqliteHistoryStore::openReadOnly(
    const QString &path, QString *errorString)
{
    std::unique_ptr<SqliteHistoryStore> store(new SqliteHistoryStore);
    if (store->openImmutable(path))
        return store;
    if (errorString) {
        *errorString = tr("No se puede leer «%1» como historial: %2.")
                           .arg(QDir::toNativeSeparators(path), store->errorString());
    }
    return nullptr;
}

void SqliteHistoryStore::readUnchanged(QSqlDatabase &db, const QString &path)
{
    // A reader of a WAL file makes its -wal and -shm files where they are not
    // there, and leaves them behind. Without them no writer has the file open,
    // and it is read as a file nobody changes, which makes nothing; with them,
    // it reads beside the writer through them.
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    url.setQuery(QFileInfo::exists(path + QLatin1String("-wal")) ? QStringLiteral("mode=ro")
                                                                 : QStringLiteral("immutable=1"));
    db.setDatabaseName(url.toString(QUrl::FullyEncoded));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                             .arg(defaultBusyTimeoutMs));
}

bool SqliteHistoryStore::openImmutable(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return fail(tr("no existe"));
    if (info.isDir())
        return fail(tr("es una carpeta"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray header = file.read(100);
    if (header.isEmpty())
        return fail(tr("está vacío"));
    if (const QString problem = headerProblem(header); !problem.isEmpty())
        return fail(problem);
    file.close();

    QSqlDatabase db = database();
    readUnchanged(db, path);
    if (!db.open())
        return fail(db.lastError());
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN")))
        return fail(query.lastError());
    // Checked as it is: an earlier schema is read without an upgrade.
    const bool ok = prepareSchema(0, false);
    const QString reason = errorString();
    query.exec(QStringLiteral("COMMIT"));
    if (!ok)
        return fail(reason);
    filePath = path;
    readOnly = true;
    return true;
}

QString SqliteHistoryStore::lockFileName(const QString &path)
{
    // One lock for one file, however it is named: through a link, or
    // relative to another folder.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical + QStringLiteral(".lock");
    const QString folder = info.absoluteDir().canonicalPath();
    return (folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName())
        + QStringLiteral(".lock");
}

bool SqliteHistoryStore::takeWriterLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(lockFileName(path));
    // Held for the whole run, so it never goes stale by age: only a holder
    // that no longer runs on this host leaves a lock to take over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        writerLock = std::move(lock);
        return true;
    }
    const QString lockName = QDir::toNativeSeparators(lock->fileName());
    if (lock->error() != QLockFile::LockFailedError)
        return fail(tr("no se puede crear «%1», que dice quién lo registra").arg(lockName));
    qint64 pid = 0;
    QString host;
    QString program;
    if (!lock->getLockInfo(&pid, &host, &program))
        return fail(tr("otro programa lo está registrando (lo dice «%1»)").arg(lockName));
    const QDateTime since = QFileInfo(lock->fileName()).lastModified();
    return fail(tr("ya lo registra %1, proceso %2 del equipo «%3», desde el %4 (lo dice «%5»; "
                   "si ese equipo se apagó sin cerrarlo, borre ese archivo)")
                    .arg(program.isEmpty() ? tr("otro programa") : program, QString::number(pid), host,
                        since.toString(QStringLiteral("dd/MM/yyyy 'a las' HH:mm:ss")), lockName));
}

SqliteHistoryStore::Identity SqliteHistoryStore::identityOf(const QString &path)
{
    Identity identity;
#ifdef Q_OS_UNIX
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        identity.exists = true;
        identity.device = quint64(status.st_dev);
        identity.inode = quint64(status.st_ino);
    }
#else
    // Windows keeps an open SQLite file from being deleted or replaced.
    identity.exists = QFileInfo::exists(path);
#endif
    return identity;
}

bool SqliteHistoryStore::stillInPlace()
{
    if (readOnly || !writerLock)
        return true;
    const Identity now = identityOf(filePath);
    const QString name = QDir::toNativeSeparators(filePath);
    // What would be written from now on goes to a file nobody will read, or
    // past one this store never checked: recording stops instead.
    if (!now.exists)
        return fail(tr("«%1» se ha borrado mientras se registraba en él; se crea de nuevo al "
                       "volver a abrir el programa")
                        .arg(name));
    if (now.device != opened.device || now.inode != opened.inode)
        return fail(tr("«%1» ha sido sustituido por otro archivo mientras se registraba en él; "
                       "el nuevo se usa al volver a abrir el programa")
                        .arg(name));
    // Without its lock, a second writer could start and merge its samples into these.
    if (!holdsWriterLock())
        return fail(tr("«%1», que dice que este programa registra «%2», se ha borrado o cambiado; "
                       "otro podría empezar a registrar en él")
                        .arg(QDir::toNativeSeparators(writerLock->fileName()), name));
    return true;
}

bool SqliteHistoryStore::changedElsewhere()
{
    // SQLite counts the commits of other connections to the file for each
    // connection; a number of its own, cheap to ask.
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return false;
    const qint64 version = query.value(0).toLongLong();
    const bool changed = dataVersion >= 0 && version != dataVersion;
    dataVersion = version;
    return changed;
}

QVector<qint64> SqliteHistoryStore::attachRooms(const QStringList &names, qint64 now)
{
    return readOnly ? findRooms(names) : SqlHistoryStore::attachRooms(names, now);
}

bool SqliteHistoryStore::write(const QVector<RoomSample> &samples, qint64 now)
{
    if (readOnly)
        return fail(tr("el historial está abierto solo para leer"));
    return stillInPlace() && SqlHistoryStore::write(samples, now);
}

bool SqliteHistoryStore::checkFile(const QString &path, bool forWriting)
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
    // The system's reasons come in the system's language; these are the program's own.
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return fail(fileProblemText(path, errno, file.errorString()));
    // SQLite would fall back to reading a file it may not write, and find out
    // only at the first batch. Opening for writing changes no byte.
    if (forWriting) {
        QFile writable(path);
        errno = 0;
        if (!writable.open(QIODevice::ReadWrite)) {
            return fail(tr("el archivo o su carpeta son de solo lectura (%1)")
                            .arg(fileProblemText(path, errno, writable.errorString())));
        }
    }
    const QByteArray header = file.read(100);
    if (header.isEmpty() && file.atEnd())
        return true;
    if (const QString problem = headerProblem(header); !problem.isEmpty())
        return fail(problem);
    return true;
}

bool SqliteHistoryStore::openReading(const QString &path, int busyTimeoutMs, bool &notYet)
{
    readOnly = true;
    const QFileInfo info(path);
    if (!info.exists() && info.absoluteDir().exists()) {
        notYet = true;
        return fail(tr("el archivo no existe todavía"));
    }
    if (!checkFile(path, false))
        return false;
    if (info.size() == 0) {
        notYet = true;
        return fail(tr("todavía no tiene historial"));
    }
    QSqlDatabase db = database();
    db.setDatabaseName(path);
    QString options = QStringLiteral("QSQLITE_OPEN_READONLY");
    if (busyTimeoutMs > 0)
        options += QStringLiteral(";QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    db.setConnectOptions(options);
    if (!db.open())
        return fail(db.lastError());
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN")))
        return fail(query.lastError());
    QStringList tables;
    bool ready = listTables(tables);
    if (ready && tables.isEmpty()) {
        notYet = true;
        ready = fail(tr("todavía no tiene historial"));
    }
    // Read as it is: an earlier schema is the writer's to upgrade.
    ready = ready && prepareSchema(0, false);
    const QString reason = errorString();
    query.exec(QStringLiteral("COMMIT"));
    if (!ready)
        return fail(reason);
    filePath = path;
    changedElsewhere();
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
    opened = identityOf(path);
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

// SQLite's primary result code of an error, and its extended one; 0 where
// neither the code nor SQLite's message tells.
static int sqliteCode(const QSqlError &error, int &extended)
{
    bool ok = false;
    extended = error.nativeErrorCode().toInt(&ok);
    int code = extended & 0xff;
    if (!ok) {
        // Qt's driver gives a failed COMMIT (where a full disk shows) without
        // SQLite's code, only its message, which SQLite never rewords.
        static const struct {
            const char *text;
            int code;
        } messages[] = {
            {"database or disk is full", sqliteFull},
            {"disk I/O error", sqliteIoError},
            {"database is locked", sqliteBusy},
            {"database table is locked", sqliteLocked},
            {"attempt to write a readonly database", sqliteReadOnly},
            {"database disk image is malformed", sqliteCorrupt},
            {"file is not a database", sqliteNotADatabase},
            {"unable to open database file", sqliteCantOpen},
        };
        for (const auto &message : messages) {
            if (error.databaseText().startsWith(QLatin1String(message.text)))
                return message.code;
        }
        return 0;
    }
    return code;
}

bool SqliteHistoryStore::passes(const QSqlError &error) const
{
    int extended = 0;
    const int code = sqliteCode(error, extended);
    return code == sqliteBusy || code == sqliteLocked;
}

QString SqliteHistoryStore::describe(const QSqlError &error) const
{
    int extended = 0;
    const int code = sqliteCode(error, extended);
    if (code != 0) {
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
            return tr("no se puede abrir ni crear el archivo");
        case sqliteIoError:
            // SQLite's own words say no more than this; its extended code
            // (which operation failed) is worth keeping for whoever looks into it.
            return extended > sqliteIoError
                ? tr("no se pudo leer o escribir en el disco (código %1 de SQLite)").arg(extended)
                : tr("no se pudo leer o escribir en el disco");
        default:
            break;
        }
    }
    // Something this program does not expect: SQLite's own words are all there is.
    return error.databaseText().isEmpty()
        ? error.text()
        : tr("error de SQLite: %1").arg(error.databaseText());
}
