#include "eventlog.h"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>

namespace {

// The handler runs on whichever thread logs; the log it feeds may go away on
// its own, so both are looked at under one lock.
QMutex handlerLock;
QPointer<EventLog> current;
QtMessageHandler previous = nullptr;

bool isOurs(const char *category)
{
    return category && qstrncmp(category, "climate.", 8) == 0;
}

// A message logged by a view of the log while it takes in an event goes to
// the standard error alone, not into the log it is changing.
thread_local bool appending = false;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler next = nullptr;
    EventLog *here = nullptr;
    EventLog::Event event;
    {
        const QMutexLocker locker(&handlerLock);
        next = previous;
        if (current && isOurs(context.category) && !appending) {
            event.time = QDateTime::currentDateTime();
            event.type = type;
            event.category = QString::fromLatin1(context.category);
            event.text = message;
            // Another thread's event is queued for the log's thread while the
            // log surely exists; on its own thread the log goes nowhere meanwhile.
            if (current->thread() == QThread::currentThread())
                here = current;
            else
                current->append(event);
        }
    }
    if (here) {
        appending = true;
        here->append(event);
        appending = false;
    }
    // Qt's own handler writes the category's name in front of the line.
    if (next)
        next(type, context, message);
}

} // namespace

EventLog::EventLog(QObject *parent)
    : QAbstractListModel(parent)
{
}

EventLog::~EventLog()
{
    if (!installed)
        return;
    const QMutexLocker locker(&handlerLock);
    if (current == this || !current) {
        qInstallMessageHandler(previous);
        current = nullptr;
        previous = nullptr;
    }
}

void EventLog::install()
{
    const QMutexLocker locker(&handlerLock);
    if (!current && !previous)
        previous = qInstallMessageHandler(&handleMessage);
    current = this;
    installed = true;
}

void EventLog::append(const Event &event)
{
    if (thread() != QThread::currentThread()) {
        // Dropped with the log, should it go before the event arrives.
        QMetaObject::invokeMethod(this, [this, event] { append(event); }, Qt::QueuedConnection);
        return;
    }
    if (kept.size() >= capacity) {
        beginRemoveRows(QModelIndex(), 0, int(kept.size() - capacity));
        kept.remove(0, kept.size() - capacity + 1);
        endRemoveRows();
    }
    const int row = int(kept.size());
    beginInsertRows(QModelIndex(), row, row);
    kept.append(event);
    endInsertRows();
}

int EventLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(kept.size());
}

QVariant EventLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= kept.size())
        return {};
    const Event &event = kept.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return lineOf(event);
    case TimeRole:
        return event.time;
    case TypeRole:
        return int(event.type);
    case CategoryRole:
        return event.category;
    case TextRole:
        return event.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> EventLog::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(TimeRole, "time");
    names.insert(TypeRole, "type");
    names.insert(CategoryRole, "category");
    names.insert(TextRole, "text");
    return names;
}

QString EventLog::lineOf(const Event &event)
{
    return QStringLiteral("%1 %2: %3")
        .arg(event.time.toString(QStringLiteral("HH:mm:ss")), event.category, event.text);
}
