/*
 * Shows the rooms of a RoomsModel as a table, one row per room in the same order, for views and
 * sorting proxies. Readings and topic ids are copied into shown and topics, while names, states,
 * alarms and fan notes are read from the source whenever a cell is asked for. A change in the
 * source only widens a pending row range; a single-shot timer later runs flush(), which compares
 * the readings with the copies and announces what differs. Inserted, removed and reset rows are
 * passed on at once, and the copies must keep the source's row count through each of those steps.
 */
#include "overviewmodel.h"

#include "co2band.h"
#include "co2bandcolor.h"
#include "contrast.h"
#include "roomsmodel.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// What an unknown reading sorts as: below every known one.
constexpr double unknownSortValue = -std::numeric_limits<double>::infinity();

// Rounded as the cells show it; a value that is not a number shows as "—".
qint32 shownNumber(float value, float scale)
{
    // The scale picks the decimals that count: with 10, 21.44 gives 214 and 21.46 gives 215, a
    // visible change, while 21.41 and 21.44 both give 214.
    const double scaled = double(value) * double(scale);
    // The limit keeps the rounded number within a qint32. It also keeps the minimum returned here
    // apart from every real result, as those stay within ±2,000,000,000.
    if (!std::isfinite(scaled) || std::abs(scaled) > 2e9)
        return std::numeric_limits<qint32>::min();
    return qint32(std::lround(scaled));
}

// The no-break space keeps the number and its unit together on one line. The non-finite case
// matters even for a known reading, since the callers check its state and not its value.
QString numberText(float value, int decimals, const QString &unit)
{
    if (!std::isfinite(value))
        return QStringLiteral("—");
    return QString::number(double(value), 'f', decimals) + QChar(0x00a0) + unit;
}

// The roles every changed cell is told with: what it shows and what it sorts by.
const QList<int> &cellRoles()
{
    static const QList<int> roles {Qt::DisplayRole, Qt::ForegroundRole, Qt::ToolTipRole,
        OverviewModel::SortRole};
    return roles;
}

// Gives false for an empty list, although in Qt's dataChanged an empty list means that every role
// changed. sourceChanged() therefore handles that case before it asks here.
bool hasAny(const QList<int> &roles, std::initializer_list<int> wanted)
{
    for (const int role : wanted) {
        if (roles.contains(role))
            return true;
    }
    return false;
}

// The colours the cells are written in, readable on the table's background and
// on its alternate rows alike; worked out once.
struct CellColours
{
    // Indexed by the Co2Band's own number, so each of those numbers must stay below 5. The
    // constructor fills the four real bands, and data() looks up a colour only after ruling out
    // None.
    QColor bands[5];
    QColor greyed;

    CellColours()
    {
        const QPalette palette = QGuiApplication::palette();
        // The second pass starts from the colour the first one returned, not from the original.
        const auto readable = [&palette](const QColor &color) {
            return readableOn(readableOn(color, palette.color(QPalette::Base)),
                palette.color(QPalette::AlternateBase));
        };
        for (const Co2Band band : {Co2Band::Good, Co2Band::Moderate, Co2Band::Poor, Co2Band::Bad})
            bands[int(band)] = readable(co2BandColor(band));
        greyed = readable(palette.color(QPalette::Disabled, QPalette::Text));
    }
};

// Built on the first call, when a cell is being drawn, and not at program start, because the
// constructor reads the application's palette. The colours then stay the same for the rest of the
// run.
const CellColours &cellColours()
{
    static const CellColours colours;
    return colours;
}

// A standing alarm first, one nobody has acknowledged above the others.
int alarmRank(const Co2Alarm &alarm)
{
    return alarm.isOn() ? (alarm.acknowledged() ? 1 : 2) : 0;
}

QString alarmText(const Co2Alarm &alarm)
{
    if (!alarm.isOn())
        return {};
    QString text
        = QStringLiteral("desde las %1").arg(co2AlarmTime(alarm.since, AlarmTimes::DayUnlessToday));
    if (alarm.acknowledged())
        text += QStringLiteral(" · reconocida");
    if (alarm.noData)
        text += QStringLiteral(" · sin datos");
    return text;
}

} // namespace

OverviewModel::OverviewModel(RoomsModel *rooms, QObject *parent)
    : QAbstractTableModel(parent)
    , source(rooms)
    , refresh(new QTimer(this))
{
    refresh->setSingleShot(true);
    connect(refresh, &QTimer::timeout, this, &OverviewModel::flush);
    // Fills the copies before any signal is connected, so the handlers below can count on one
    // entry per source row. With no rooms the range is 0 to -1 and nothing is read.
    remember(0, source->size() - 1);
    connect(source, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
            sourceChanged(topLeft.row(), bottomRight.row(), roles);
        });
    // Rows about to move: what is pending is told first, in the rows it concerns.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
        [this](const QModelIndex &, int first, int last) {
            flush();
            // Begun while shown still has its old size, which is what rowCount() reports; the size
            // changes only in the rowsInserted handler, between the begin and end calls that Qt
            // requires.
            beginInsertRows(QModelIndex(), first, last);
        });
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // Blank entries are opened at the right place first. Inserting one room at row 1 of three
        // moves the old entries 1 and 2 to 2 and 3, and remember() then fills entry 1. Left to
        // remember() alone, the lists would grow at their end and the later rows would keep the
        // wrong copies.
        shown.insert(first, last - first + 1, Shown());
        topics.insert(first, last - first + 1, QString());
        remember(first, last);
        endInsertRows();
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) {
            // Has to run before the rows go: flush() reads the pending rows from the source by
            // number, and those numbers are still valid here.
            flush();
            beginRemoveRows(QModelIndex(), first, last);
        });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        shown.remove(first, last - first + 1);
        topics.remove(first, last - first + 1);
        endRemoveRows();
    });
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        valuesFirst = valuesLast = statusFirst = statusLast = notesFirst = notesLast = -1;
        beginResetModel();
    });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        // Emptied first because remember() only ever grows the lists; after a reset to fewer
        // rooms, old entries would otherwise remain at the end.
        shown.clear();
        topics.clear();
        remember(0, source->size() - 1);
        endResetModel();
    });
}

int OverviewModel::rowCount(const QModelIndex &parent) const
{
    // Counts the copies, not the source's rows, so the count changes exactly between this model's
    // own begin and end calls. A valid parent has no children, as the table is flat.
    return parent.isValid() ? 0 : int(shown.size());
}

int OverviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and the other roles keep Qt's default, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case RoomColumn:
        return QStringLiteral("Sala");
    case TopicColumn:
        return QStringLiteral("Tema");
    case Co2Column:
        return QStringLiteral("CO2");
    case TemperatureColumn:
        return QStringLiteral("Temperatura");
    case NoiseColumn:
        return QStringLiteral("Ruido");
    case FanColumn:
        return QStringLiteral("Ventilador");
    case StateColumn:
        return QStringLiteral("Lecturas");
    case AlarmColumn:
        return QStringLiteral("Alarma");
    case CommandColumn:
        return QStringLiteral("Última orden");
    default:
        return {};
    }
}

// Mixes two ages of data: told holds the readings as last announced, while the status comes from
// the source as it is now. A reading that has just become unknown is therefore shown as such as
// soon as the cell is redrawn, even before flush() announces it.
QVariant OverviewModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid indexes, those of another model and rows or columns out of range, so the
    // lookups by row below need no checks of their own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    const int column = index.column();
    // Answered for every column, so a room can be identified from whichever cell is at hand.
    if (role == KeyRole)
        return source->keyAt(row).value();
    const room &r = source->at(row);
    const Shown &told = shown.at(row);
    const ReadingsStatus status = source->readingsStatus(row);
    // Common answers for the three measured columns. An empty QVariant for the colour or the tip
    // leaves the view's default, so only unknown readings are greyed and explained.
    const auto reading = [&](ReadingState state, float value, int decimals, const QString &unit,
                             const QString &reason) -> QVariant {
        const bool known = isKnown(state);
        switch (role) {
        case Qt::DisplayRole:
            return known ? numberText(value, decimals, unit) : QStringLiteral("— ") + readingStateWord(state);
        case SortRole:
            return known && std::isfinite(value) ? double(value) : unknownSortValue;
        case Qt::ForegroundRole:
            return known ? QVariant() : QVariant(cellColours().greyed);
        case Qt::ToolTipRole:
            return known ? QVariant() : QVariant(reason);
        case Qt::TextAlignmentRole:
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
        }
    };

    switch (column) {
    case RoomColumn:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == SortRole)
            return r.getName();
        return {};
    case TopicColumn: {
        // Sorting uses the topic itself and not the dash, so rooms without one come together,
        // before the others in ascending order.
        const QString &topic = topics.at(row);
        if (role == Qt::DisplayRole)
            return topic.isEmpty() ? QStringLiteral("—") : topic;
        if (role == SortRole)
            return topic;
        if (role == Qt::ToolTipRole && topic.isEmpty())
            return QStringLiteral("Sin sensor: el nombre de la sala no da un identificador de tema");
        return {};
    }
    case Co2Column: {
        // None stands for an unknown reading here, whatever number is still stored. With a band, a
        // stored 812.4 shows as "812 ppm · " and the band's name; the sort value and the alignment
        // still come from reading() below, as does everything when there is no band.
        const Co2Band band = isKnown(status.co2) ? co2Band(told.co2) : Co2Band::None;
        if (band != Co2Band::None) {
            // The band named beside the number, and in the colour the panels give it.
            if (role == Qt::DisplayRole)
                return numberText(told.co2, 0, QStringLiteral("ppm")) + QStringLiteral(" · ")
                    + co2BandName(band);
            if (role == Qt::ForegroundRole)
                return cellColours().bands[int(band)];
            if (role == Qt::ToolTipRole)
                return co2BandDescription(band);
        }
        return reading(status.co2, told.co2, 0, QStringLiteral("ppm"), status.co2Reason);
    }
    case TemperatureColumn:
        return reading(status.temperature, told.temperature, 1, QStringLiteral("°C"), status.temperatureReason);
    case NoiseColumn:
        return reading(status.noise, told.noise, 0, QStringLiteral("dB"), status.noiseReason);
    case FanColumn:
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("%1\u00a0%").arg(told.fan);
        case SortRole:
            return told.fan;
        case Qt::TextAlignmentRole:
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        case Qt::ToolTipRole: {
            // Worked out as the tip is shown: what decides the fan changes with the time of day.
            const QString note = source->fanNote(row);
            const QString reason = source->fanReasonAt(row, QTime::currentTime());
            return note.isEmpty() ? reason : note + QLatin1Char('\n') + reason;
        }
        default:
            return {};
        }
    case StateColumn: {
        // The sort value of an unknown state is its number in ReadingState, so reordering that
        // enum changes the order of the rows. sortNumber() repeats the rule and has to be changed
        // along with this one.
        const ReadingState state = status.roomState();
        switch (role) {
        case Qt::DisplayRole:
            return readingStateWord(state);
        case SortRole:
            // The known states below every unknown one, the gravest highest.
            return isKnown(state) ? 0 : int(state);
        case Qt::ForegroundRole:
            return isKnown(state) ? QVariant() : QVariant(cellColours().greyed);
        case Qt::ToolTipRole:
            return state == ReadingState::Simulated ? QStringLiteral("Simulación: lecturas inventadas")
                                                    : status.reason();
        default:
            return {};
        }
    }
    case AlarmColumn: {
        // With alarms switched off the column stays blank for every role, without asking for an
        // alarm or a threshold.
        if (!source->alarmsEnabled())
            return {};
        const Co2Alarm &alarm = source->alarm(row);
        switch (role) {
        case Qt::DisplayRole:
            return alarmText(alarm);
        case SortRole:
            return alarmRank(alarm);
        case Qt::FontRole:
            // One nobody has acknowledged yet stands out from the others.
            if (alarm.isOn() && !alarm.acknowledged()) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::ToolTipRole:
            return co2AlarmToolTip(alarm, source->alarmThreshold(row), AlarmTimes::DayUnlessToday,
                QStringLiteral("Ctrl+K o el menú del botón derecho"));
        default:
            return {};
        }
    }
    case CommandColumn:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == SortRole)
            return source->fanNote(row);
        return {};
    default:
        return {};
    }
}

// Finds text anywhere in the room's name or topic id, ignoring case. An empty text matches every
// room, since QString::contains() finds it in any string. The row must exist.
bool OverviewModel::matches(int row, const QString &text) const
{
    return source->at(row).getName().contains(text, Qt::CaseInsensitive)
        || topics.at(row).contains(text, Qt::CaseInsensitive);
}

OverviewModel::Shown OverviewModel::shownOf(int row) const
{
    const room &r = source->at(row);
    return {r.getCO2(), r.getTemp(), r.getNoise(), r.getFanPercent()};
}

// Copies the readings and topic ids of the rows first to last, both included. Topic ids are
// refreshed nowhere else, so a changed one reaches the table only through an insertion, a reset or
// a change sent without roles.
void OverviewModel::remember(int first, int last)
{
    if (shown.size() < source->size()) {
        shown.resize(source->size());
        topics.resize(source->size());
    }
    for (int row = first; row <= last; ++row) {
        shown[row] = shownOf(row);
        topics[row] = source->at(row).topicId();
    }
}

// Sorts a change by its roles into up to four pending ranges, as one signal may carry several
// kinds. Rows that are not all covered by the copies are ignored.
void OverviewModel::sourceChanged(int first, int last, const QList<int> &roles)
{
    if (first < 0 || last >= shown.size() || first > last)
        return;
    // An edit or a rename: every cell of the rows, at once.
    if (roles.isEmpty()) {
        // Told even while paused. As the copies are renewed here, a value range still pending for
        // these rows finds nothing left to announce for them.
        remember(first, last);
        tellColumns(first, last, 0, ColumnCount - 1);
        return;
    }
    if (hasAny(roles, {RoomsModel::Co2Role, RoomsModel::TemperatureRole, RoomsModel::NoiseRole,
            RoomsModel::FanPercentRole}))
        pend(valuesFirst, valuesLast, first, last);
    if (hasAny(roles, {RoomsModel::ReadingsStaleRole, RoomsModel::ReadingsStaleReasonRole,
            RoomsModel::Co2StateRole, RoomsModel::TemperatureStateRole, RoomsModel::NoiseStateRole}))
        pend(statusFirst, statusLast, first, last);
    if (roles.contains(RoomsModel::FanNoteRole))
        pend(notesFirst, notesLast, first, last);
    if (hasAny(roles, {RoomsModel::AlarmStateRole, RoomsModel::AlarmAcknowledgedRole,
            RoomsModel::AlarmNoDataRole, RoomsModel::AlarmThresholdRole}))
        pend(alarmsFirst, alarmsLast, first, last);
    schedule();
}

// Widens a range to take in from and to; -1 in both ends means nothing is pending. Rows 2 to 4
// joined by row 7 become 2 to 7, so rows 5 and 6 are covered though they did not change.
void OverviewModel::pend(int &first, int &last, int from, int to)
{
    first = first < 0 ? from : std::min(first, from);
    last = std::max(last, to);
}

void OverviewModel::schedule()
{
    // The ranges keep growing while paused, and setPaused(false) tells them all together.
    if (paused)
        return;
    // A timer already running is not restarted, so steady changes cannot put the refresh off: with
    // an interval of 1000 ms, changes at 0 and 300 ms are both told at about 1000. An interval of
    // 0 or less tells each change within the source's own signal.
    if (refreshMs <= 0)
        flush();
    else if (!refresh->isActive())
        refresh->start(refreshMs);
}

// Takes effect the next time the timer is started; a wait already under way keeps its old length.
void OverviewModel::setRefreshInterval(int milliseconds)
{
    refreshMs = milliseconds;
}

void OverviewModel::setPaused(bool pause)
{
    if (paused == pause)
        return;
    paused = pause;
    if (paused)
        refresh->stop();
    else
        flush();
}

// Announces everything pending and leaves no range open. Besides the timer, the handlers for
// inserted and removed rows call it directly, even while paused, because row numbers collected
// earlier would point at other rooms afterwards.
void OverviewModel::flush()
{
    refresh->stop();
    if (valuesFirst >= 0) {
        const int first = valuesFirst;
        const int last = std::min(valuesLast, int(shown.size()) - 1);
        // Cleared before anything is emitted, so a change that a listener causes in response
        // starts a new range instead of being wiped.
        valuesFirst = valuesLast = -1;
        // One range around the changed cells: each dataChanged costs a sorting
        // proxy a pass over its rows, however few cells it names.
        constexpr int columns = 4;
        int top = -1;
        int bottom = -1;
        int left = columns;
        int right = -1;
        for (int row = first; row <= last; ++row) {
            const Shown now = shownOf(row);
            Shown &before = shown[row];
            // A CO2 reading may cross a band's limit without its rounded number moving.
            const bool changed[columns] = {shownNumber(now.co2, 1) != shownNumber(before.co2, 1)
                    || co2Band(now.co2) != co2Band(before.co2),
                shownNumber(now.temperature, 10) != shownNumber(before.temperature, 10),
                shownNumber(now.noise, 1) != shownNumber(before.noise, 1), now.fan != before.fan};
            // Stored even when no shown number moved, so data() and sortNumber() work with the
            // exact latest reading after each flush.
            before = now;
            for (int c = 0; c < columns; ++c) {
                if (!changed[c])
                    continue;
                if (top < 0)
                    top = row;
                bottom = row;
                left = std::min(left, c);
                right = std::max(right, c);
            }
        }
        // If row 2 changed its CO2 and row 6 its noise, a single signal covers rows 2 to 6 from
        // the CO2 to the noise column. Adding the offset relies on CO2, temperature, noise and fan
        // being adjacent columns in that order.
        if (top >= 0)
            tellColumns(top, bottom, Co2Column + left, Co2Column + right);
    }
    // A state change reaches from the readings to the state column, because whether a reading is
    // known decides the text, colour and tip of its own cell too. These ranges are told without
    // comparing, as no copy of the states is kept.
    tellPending(statusFirst, statusLast, Co2Column, StateColumn);
    tellPending(alarmsFirst, alarmsLast, AlarmColumn, AlarmColumn);
    tellPending(notesFirst, notesLast, CommandColumn, CommandColumn);
}

// Tells one pending range over the given columns and empties it through the references, again
// before emitting. The end is cut to the rows that exist, and a range left with none is dropped.
void OverviewModel::tellPending(int &first, int &last, int firstColumn, int lastColumn)
{
    if (first < 0)
        return;
    const int from = first;
    const int to = std::min(last, int(shown.size()) - 1);
    first = last = -1;
    if (from <= to)
        tellColumns(from, to, firstColumn, lastColumn);
}

// Gives the numeric columns the same order as SortRole in data(), but as a plain double with no
// QVariant. Whether a reading is known comes from the bits of knownQuantities(), not from a full
// ReadingsStatus. Columns of text give 0 for every row, so they cannot be ordered by this.
double OverviewModel::sortNumber(int row, int column) const
{
    const Shown &told = shown.at(row);
    const quint8 known = source->knownQuantities(row);
    const auto number = [](bool isKnownNow, float value) {
        return isKnownNow && std::isfinite(value) ? double(value) : unknownSortValue;
    };
    switch (column) {
    case Co2Column:
        return number(known & room::Co2Known, told.co2);
    case TemperatureColumn:
        return number(known & room::TemperatureKnown, told.temperature);
    case NoiseColumn:
        return number(known & room::NoiseKnown, told.noise);
    case FanColumn:
        return told.fan;
    case StateColumn: {
        const ReadingState state = source->readingsStatus(row).roomState();
        return isKnown(state) ? 0 : int(state);
    }
    case AlarmColumn:
        return source->alarmsEnabled() ? alarmRank(source->alarm(row)) : 0;
    default:
        return 0;
    }
}

// Both ends are included, for rows and columns alike, and must be existing cells, as index() gives
// an invalid index for others.
void OverviewModel::tellColumns(int first, int last, int firstColumn, int lastColumn)
{
    emit dataChanged(index(first, firstColumn), index(last, lastColumn), cellRoles());
}
