#ifndef OVERVIEWMODEL_H
#define OVERVIEWMODEL_H

#include "roomkey.h"

#include <QAbstractTableModel>
#include <QVector>

class QTimer;
class RoomsModel;

// The rooms of a RoomsModel as a table, one row per room in the same order,
// one column per thing a person compares across two hundred rooms: the
// overview's model. It tells only the cells whose shown text changed: a tick
// that moves every reading by a fraction redraws only the readings whose
// rounded value moved, and never resets the table, so that a view's sort and
// selection hold through the ticks.
class OverviewModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // A column added later (an alarm, say) goes before ColumnCount, with its
    // header, its text and what changes it in the table of columns of the source.
    enum Column {
        RoomColumn,
        TopicColumn,
        Co2Column,
        TemperatureColumn,
        NoiseColumn,
        FanColumn,
        StateColumn,
        // The CO2 alarm: empty while alarms are off or it stands not.
        AlarmColumn,
        CommandColumn,
        ColumnCount
    };

    enum Role {
        // What a column sorts by: numbers for the readings and the fan, the
        // worst state the highest; an unknown reading below every known one.
        SortRole = Qt::UserRole + 1,
        // The room's key, in every column.
        KeyRole,
    };

    explicit OverviewModel(RoomsModel *rooms, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    RoomsModel *rooms() const { return source; }
    // Whether the room's name or topic id holds text, ignoring case.
    bool matches(int row, const QString &text) const;
    // SortRole of a reading's or the fan's cell as a number, without a QVariant:
    // sorting two hundred rows asks for it thousands of times.
    double sortNumber(int row, int column) const;
    static bool isNumberColumn(int column)
    {
        return column >= Co2Column && column <= AlarmColumn;
    }

    // The readings change ten times a second, far faster than a person reads
    // a table: changes are gathered and told at most once per interval (0,
    // the default: at once). While paused nothing is told; resuming tells at
    // once what changed in the meantime. Edits, additions and removals are
    // told at once all the same.
    void setRefreshInterval(int milliseconds);
    void setPaused(bool paused);
    // Tells now what has changed since the last time.
    void flush();

private:
    // The readings and the fan as last told: the cells show them, and the
    // rows are sorted by them, so that what a repaint between two refreshes
    // shows keeps the order the rows stand in. A change too small to see in
    // the rounded text tells nothing.
    struct Shown
    {
        float co2 = 0;
        float temperature = 0;
        float noise = 0;
        int fan = 0;
    };
    Shown shownOf(int row) const;
    void sourceChanged(int first, int last, const QList<int> &roles);
    void tellColumns(int first, int last, int firstColumn, int lastColumn);
    void remember(int first, int last);

    void pend(int &first, int &last, int from, int to);
    // Tells the columns over the rows pending from first to last, if any
    // still are, and leaves none pending.
    void tellPending(int &first, int &last, int firstColumn, int lastColumn);
    void schedule();

    RoomsModel *source;
    QTimer *refresh;
    int refreshMs = 0;
    bool paused = false;
    // Rows whose values, readings' status or fan notes changed since the last
    // time they were told; -1 when none.
    int valuesFirst = -1;
    int valuesLast = -1;
    int statusFirst = -1;
    int statusLast = -1;
    int notesFirst = -1;
    int notesLast = -1;
    int alarmsFirst = -1;
    int alarmsLast = -1;
    // Index-aligned with the source's rows.
    QVector<Shown> shown;
    QVector<QString> topics;
};

#endif // OVERVIEWMODEL_H
