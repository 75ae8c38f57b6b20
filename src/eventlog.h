#ifndef EVENTLOG_H
#define EVENTLOG_H

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

// The last events of the run, for a person who wants to know what went on:
// a connection lost and why, a payload refused, a fan commanded, an alarm.
// Every message logged under one of the program's categories ("climate.*"),
// from any thread, comes here once install() has chained a message handler in
// front of the one before it, which still prints it (Qt's own, on the
// standard error with the category's name in front). Messages of other
// categories only pass through. Qt Core alone; a view shows it as a list, newest last.
class EventLog : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int capacity = 1000;

    enum Role {
        TimeRole = Qt::UserRole + 1,
        TypeRole,
        CategoryRole,
        TextRole,
    };

    struct Event
    {
        QDateTime time;
        QtMsgType type = QtInfoMsg;
        QString category;
        QString text;
    };

    explicit EventLog(QObject *parent = nullptr);
    // Takes its handler out again, if installed.
    ~EventLog() override;

    // One log at a time receives the messages; installing another replaces it.
    void install();

    // Keeps the event, dropping the oldest beyond capacity. Any thread: from
    // another, it is handed to the log's own.
    void append(const Event &event);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Event> &events() const { return kept; }
    // "HH:mm:ss categoría: texto", as a view shows a row.
    static QString lineOf(const Event &event);

private:
    QList<Event> kept;
    bool installed = false;
};

#endif // EVENTLOG_H
