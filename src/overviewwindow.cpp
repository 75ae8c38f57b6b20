#include "overviewwindow.h"

#include "counttext.h"
#include "overviewmodel.h"
#include "roomsmodel.h"

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The rows whose room's name or topic id holds the filter's text.
class RoomFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setText(const QString &filterText)
    {
        if (filterText == text)
            return;
        // Qt 6.4 has no begin/end pair for a filter of one's own.
        text = filterText;
        invalidateFilter();
    }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        const auto *table = static_cast<const OverviewModel *>(sourceModel());
        if (!OverviewModel::isNumberColumn(left.column()))
            return QSortFilterProxyModel::lessThan(left, right);
        return table->sortNumber(left.row(), left.column()) < table->sortNumber(right.row(), right.column());
    }

    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override
    {
        if (text.isEmpty() || sourceParent.isValid())
            return true;
        return static_cast<const OverviewModel *>(sourceModel())->matches(sourceRow, text);
    }

private:
    QString text;
};

// Down or Page Down in the filter goes on to the table, as in a search field.
class FilterKeys : public QObject
{
public:
    FilterKeys(QTableView *table, QObject *parent)
        : QObject(parent)
        , view(table)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Down && key != Qt::Key_PageDown && key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        view->setFocus(Qt::ShortcutFocusReason);
        if (!view->currentIndex().isValid() && view->model()->rowCount() > 0)
            view->setCurrentIndex(view->model()->index(0, 0));
        return true;
    }

private:
    QTableView *view;
};

} // namespace

OverviewWindow::OverviewWindow(RoomsModel *rooms, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Resumen"));
    setObjectName(QStringLiteral("overviewWindow"));

    model = new OverviewModel(rooms, this);
    // Every two seconds: about as often as a person reads along two hundred
    // rows. Redrawing them costs about as much as a tick of a thousand panels
    // does (benchmarks/RESULTS.md): once a second would take over a tenth of
    // the ticks' time, every two seconds takes about a twentieth.
    model->setRefreshInterval(2000);
    // Nothing is drawn or sorted until it is shown.
    model->setPaused(true);
    auto *filterModel = new RoomFilter(this);
    proxy = filterModel;
    proxy->setSourceModel(model);
    proxy->setSortRole(OverviewModel::SortRole);
    proxy->setSortLocaleAware(true);

    filterEdit = new QLineEdit;
    filterEdit->setObjectName(QStringLiteral("overviewFilter"));
    filterEdit->setPlaceholderText(QStringLiteral("Filtrar por sala o tema"));
    filterEdit->setClearButtonEnabled(true);
    auto *filterLabel = new QLabel(QStringLiteral("&Filtrar:"));
    filterLabel->setBuddy(filterEdit);
    countLabel = new QLabel;
    countLabel->setObjectName(QStringLiteral("overviewCount"));
    // A start without options: what the table shows was never measured.
    modeLabel = new QLabel(QStringLiteral("Simulación: lecturas inventadas"));
    modeLabel->setObjectName(QStringLiteral("overviewMode"));
    modeLabel->setVisible(rooms->tickMode() == RoomsModel::TickMode::Simulated);

    view = new QTableView;
    view->setObjectName(QStringLiteral("overviewTable"));
    view->setModel(proxy);
    view->setSortingEnabled(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setWordWrap(false);
    // "Laboratorio de … 10" and "… 20" differ at their end.
    view->setTextElideMode(Qt::ElideMiddle);
    view->setTabKeyNavigation(false);
    view->verticalHeader()->hide();
    // One height for every row, known without asking two hundred rows for theirs.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    QHeaderView *header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Widths worked out once from the widest text each column shows, never
    // from the rows' contents, which would be asked of every row on every change.
    const QFontMetrics metrics = view->fontMetrics();
    const QFontMetrics headerMetrics = header->fontMetrics();
    const int character = metrics.averageCharWidth();
    // The cell's margins and the header's sort arrow.
    const int padding = 3 * character + 16;
    const QString widest[OverviewModel::ColumnCount] = {QString(24, QLatin1Char('n')),
        QString(16, QLatin1Char('n')), QStringLiteral("10000 ppm · Deficiente"),
        QStringLiteral("-10.0 °C"), QStringLiteral("100 dB"), QStringLiteral("100 %"),
        QStringLiteral("sensor apagado"), QStringLiteral("desde las 10:32 · reconocida"),
        QString(30, QLatin1Char('n'))};
    int tableWidth = 0;
    for (int column = 0; column < OverviewModel::ColumnCount; ++column) {
        if (column == OverviewModel::AlarmColumn && !rooms->alarmsEnabled())
            continue;
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        const int width = std::max(metrics.horizontalAdvance(widest[column]),
                              headerMetrics.horizontalAdvance(title))
            + padding;
        header->resizeSection(column, width);
        tableWidth += width;
    }
    // Worst air first.
    view->sortByColumn(OverviewModel::Co2Column, Qt::DescendingOrder);

    auto *top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(filterEdit, 1);
    top->addWidget(countLabel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view, 1);
    layout->addWidget(modeLabel);
    setTabOrder(filterEdit, view);

    connect(filterEdit, &QLineEdit::textChanged, this, [this, filterModel](const QString &text) {
        filterModel->setText(text.trimmed());
        updateCount();
    });
    filterEdit->installEventFilter(new FilterKeys(view, this));
    // QAbstractItemView emits activated for Enter and for a double click (or a
    // single click, where the platform's style says so).
    connect(view, &QAbstractItemView::activated, this, [this](const QModelIndex &index) {
        const QModelIndex row = proxy->mapToSource(index);
        if (!row.isValid())
            return;
        emit roomActivated(row.row(), model->rooms()->keyAt(row.row()));
    });
    connect(proxy, &QAbstractItemModel::rowsInserted, this, [this] { updateCount(); });
    connect(proxy, &QAbstractItemModel::rowsRemoved, this, [this] { updateCount(); });
    connect(proxy, &QAbstractItemModel::modelReset, this, [this] { updateCount(); });
    auto *findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(findShortcut, &QShortcut::activated, this, [this] {
        filterEdit->setFocus(Qt::ShortcutFocusReason);
        filterEdit->selectAll();
    });
    // An alarm is acknowledged where it is seen: the row's context menu, or
    // Ctrl+K on the current row. It silences the reminders, not the alarm.
    auto *acknowledge = new QAction(QStringLiteral("Reconocer la alarma de CO2"), view);
    acknowledge->setObjectName(QStringLiteral("overviewAcknowledge"));
    acknowledge->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    acknowledge->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(acknowledge);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(acknowledge, &QAction::triggered, this, [this] {
        const QModelIndex row = proxy->mapToSource(view->currentIndex());
        if (row.isValid())
            model->rooms()->acknowledgeAlarm(row.row());
    });
    // Only where there are alarms: the simulation measures nothing to raise one.
    view->setColumnHidden(OverviewModel::AlarmColumn, !rooms->alarmsEnabled());
    acknowledge->setEnabled(rooms->alarmsEnabled());
    auto *closeShortcut = new QShortcut(QKeySequence::Cancel, this);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    updateCount();
    // Every column in view where the screen has room for them.
    QSize initial(tableWidth + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4 * character,
        32 * view->verticalHeader()->defaultSectionSize());
    if (const QScreen *shown = screen())
        initial = initial.boundedTo(shown->availableGeometry().size() * 9 / 10);
    resize(initial);
    view->setFocus();
}

void OverviewWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    model->setPaused(false);
}

void OverviewWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closed, it costs the ticks nothing; opened again, it catches up at once.
    model->setPaused(true);
}

void OverviewWindow::updateCount()
{
    const int all = model->rowCount();
    const int shownCount = proxy->rowCount();
    countLabel->setText(shownCount == all
            ? countText("OverviewWindow", "%n sala", "%n salas", all)
            : countText("OverviewWindow", "%1 de %n sala", "%1 de %n salas", all).arg(shownCount));
}
