#include "roomeditor.h"

#include "room.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The value a cell held when the table was filled. A cell whose text is still
// the text of that value gives the value itself, so an untouched rule keeps
// every bit (and seconds a room file could never hold) instead of a re-read.
constexpr int OriginalValueRole = Qt::UserRole;

// A cell marked as malformed; kept as a role so the mark is not confused with a style.
constexpr int MalformedRole = Qt::UserRole + 1;

const QColor malformedBackground(255, 205, 205);

bool isTimeColumn(int column)
{
    return column == RoomEditor::StartColumn || column == RoomEditor::StopColumn;
}

// An empty cell is the invalid time that the room file allows; otherwise
// "HH:mm", with a one-digit hour accepted as a convenience.
QTime parseTime(const QString &text, bool *ok)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        *ok = true;
        return {};
    }
    QTime time = QTime::fromString(trimmed, rule::timeFormat());
    if (!time.isValid())
        time = QTime::fromString(trimmed, QStringLiteral("H:mm"));
    *ok = time.isValid();
    return time;
}

// The shown numbers never follow the locale, so a full stop is read; a comma is
// read the same way, since that is what a Spanish keyboard user types.
float parseNumber(const QString &text, bool *ok)
{
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const float value = QLocale::c().toFloat(normalized, ok);
    // The room file writes a non-finite number as null, which reads back as 0.
    if (*ok && !std::isfinite(value))
        *ok = false;
    return value;
}

QString columnTitle(int column)
{
    switch (column) {
    case RoomEditor::StartColumn:
        return RoomEditor::tr("Desde");
    case RoomEditor::StopColumn:
        return RoomEditor::tr("Hasta");
    case RoomEditor::MaxCo2Column:
        return RoomEditor::tr("CO2 máx. [ppm]");
    case RoomEditor::MaxTempColumn:
        return RoomEditor::tr("Temp. máx. [°C]");
    case RoomEditor::MinTempColumn:
        return RoomEditor::tr("Temp. mín. [°C]");
    case RoomEditor::MaxNoiseColumn:
        return RoomEditor::tr("Ruido máx. [dB]");
    default:
        return {};
    }
}

} // namespace

RoomEditor::RoomEditor(QWidget *parent)
    : QDialog(parent)
{
    nameEdit = new QLineEdit;
    nameEdit->setObjectName(QStringLiteral("nameEdit"));

    ruleTable = new QTableWidget(0, ColumnCount);
    ruleTable->setObjectName(QStringLiteral("ruleTable"));
    QStringList titles;
    for (int column = 0; column < ColumnCount; ++column)
        titles.append(columnTitle(column));
    ruleTable->setHorizontalHeaderLabels(titles);
    ruleTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ruleTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table for the buttons; the arrows move between the cells.
    ruleTable->setTabKeyNavigation(false);

    addRuleButton = new QPushButton(tr("Añadir regla"));
    addRuleButton->setObjectName(QStringLiteral("addRuleButton"));
    removeRuleButton = new QPushButton(tr("Quitar regla"));
    removeRuleButton->setObjectName(QStringLiteral("removeRuleButton"));
    // Enter means "Guardar" wherever the focus is, not a press of the focused button.
    addRuleButton->setAutoDefault(false);
    removeRuleButton->setAutoDefault(false);

    problemLabel = new QLabel;
    problemLabel->setObjectName(QStringLiteral("problemLabel"));
    problemLabel->setTextFormat(Qt::PlainText);
    problemLabel->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    saveButton = buttons->button(QDialogButtonBox::Save);
    saveButton->setText(tr("Guardar"));
    saveButton->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancelar"));

    auto *nameLayout = new QFormLayout;
    nameLayout->addRow(tr("Nombre"), nameEdit);

    ruleButtonLayout = new QHBoxLayout;
    ruleButtonLayout->addWidget(addRuleButton);
    ruleButtonLayout->addWidget(removeRuleButton);
    ruleButtonLayout->addStretch();

    auto *mainLayout = new QVBoxLayout;
    mainLayout->addLayout(nameLayout);
    mainLayout->addWidget(new QLabel(tr("Reglas")));
    mainLayout->addWidget(ruleTable);
    mainLayout->addLayout(ruleButtonLayout);
    mainLayout->addWidget(problemLabel);
    mainLayout->addWidget(buttons);
    setLayout(mainLayout);

    setTabOrder(nameEdit, ruleTable);
    setTabOrder(ruleTable, addRuleButton);
    setTabOrder(addRuleButton, removeRuleButton);
    setTabOrder(removeRuleButton, saveButton);
    setTabOrder(saveButton, buttons->button(QDialogButtonBox::Cancel));

    connect(buttons, &QDialogButtonBox::accepted, this, &RoomEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RoomEditor::reject);
    connect(addRuleButton, &QPushButton::clicked, this, [this] { addRule(); });
    connect(removeRuleButton, &QPushButton::clicked, this, [this] { removeSelectedRules(); });
    connect(ruleTable, &QTableWidget::itemChanged, this, [this] { validate(); });
    connect(ruleTable, &QTableWidget::itemSelectionChanged, this, [this] {
        removeRuleButton->setEnabled(!ruleTable->selectionModel()->selectedRows().isEmpty());
    });

    nameEdit->setFocus();
    validate();
    fitTableWidth();
}

void RoomEditor::accept()
{
    // Also when called directly, not only through the disabled "Guardar".
    if (hasValidInput())
        QDialog::accept();
}

void RoomEditor::addCommand(const QString &text, const std::function<void()> &triggered)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setEnabled(hasValidInput());
    ruleButtonLayout->addWidget(button);
    // In reading order: after the rule buttons and any earlier command, before "Guardar".
    setTabOrder(commandButtons.isEmpty() ? removeRuleButton : commandButtons.constLast(), button);
    setTabOrder(button, saveButton);
    commandButtons.append(button);
    connect(button, &QPushButton::clicked, this, [this, triggered] {
        if (hasValidInput())
            triggered();
    });
}

void RoomEditor::setRoomName(const QString &name)
{
    nameEdit->setText(name);
}

QString RoomEditor::roomName() const
{
    return nameEdit->text();
}

void RoomEditor::setRules(const QVector<rule> &rules)
{
    ruleTable->setRowCount(0);
    for (const rule &r : rules)
        appendRow(r);
    validate();
    fitTableWidth();
}

QVector<rule> RoomEditor::rules() const
{
    QVector<rule> result;
    result.reserve(ruleTable->rowCount());
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        QTime times[2];
        float numbers[4] = {};
        for (int column = 0; column < ColumnCount; ++column) {
            const QTableWidgetItem *item = ruleTable->item(row, column);
            const QString text = item ? item->text() : QString();
            const QVariant original = item ? item->data(OriginalValueRole) : QVariant();
            bool ok = false;
            if (isTimeColumn(column)) {
                const bool untouched
                    = original.isValid() && text == timeText(original.value<QTime>());
                times[column] = untouched ? original.value<QTime>() : parseTime(text, &ok);
            } else {
                const bool untouched
                    = original.isValid() && text == numberText(original.value<float>());
                numbers[column - MaxCo2Column]
                    = untouched ? original.value<float>() : parseNumber(text, &ok);
            }
        }
        result.append(rule(
            numbers[0], numbers[1], numbers[2], numbers[3], times[StartColumn], times[StopColumn]));
    }
    return result;
}

bool RoomEditor::hasValidInput() const
{
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        for (int column = 0; column < ColumnCount; ++column) {
            if (!checkItem(ruleTable->item(row, column)))
                return false;
        }
    }
    return true;
}

void RoomEditor::applyTo(room &r) const
{
    if (r.getName() != roomName())
        r.setName(roomName());

    // Rules are plain values with no identity, so only the resulting list counts:
    // surplus rules go from the end, differing ones are replaced, missing ones added.
    const QVector<rule> wanted = rules();
    qsizetype count = r.getRules().size();
    while (count > wanted.size())
        r.removeRule(--count);
    for (qsizetype i = 0; i < count; ++i) {
        if (r.getRule(i) != wanted.at(i))
            r.modifyRule(i, wanted.at(i));
    }
    for (qsizetype i = count; i < wanted.size(); ++i)
        r.addRule(wanted.at(i));
}

QString RoomEditor::timeText(QTime time)
{
    return time.toString(rule::timeFormat());
}

QString RoomEditor::numberText(float value)
{
    // Nine significant digits always read back to the same float; fewer do for
    // most thresholds a person types, and read far better (21.3, not 21.2999992).
    for (int precision = 6; precision < 9; ++precision) {
        const QString text = QString::number(double(value), 'g', precision);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

void RoomEditor::appendRow(const rule &r)
{
    const int row = ruleTable->rowCount();
    ruleTable->insertRow(row);

    const auto setCell = [this, row](int column, const QString &text, const QVariant &value) {
        auto *item = new QTableWidgetItem(text);
        item->setData(OriginalValueRole, value);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ruleTable->setItem(row, column, item);
    };
    const QSignalBlocker blocker(ruleTable);
    setCell(StartColumn, timeText(r.start), QVariant::fromValue(r.start));
    setCell(StopColumn, timeText(r.stop), QVariant::fromValue(r.stop));
    setCell(MaxCo2Column, numberText(r.max_co2), QVariant::fromValue(r.max_co2));
    setCell(MaxTempColumn, numberText(r.max_temp), QVariant::fromValue(r.max_temp));
    setCell(MinTempColumn, numberText(r.min_temp), QVariant::fromValue(r.min_temp));
    setCell(MaxNoiseColumn, numberText(r.max_noise), QVariant::fromValue(r.max_noise));
}

void RoomEditor::addRule()
{
    appendRow(rule());
    validate();
    const int row = ruleTable->rowCount() - 1;
    ruleTable->setCurrentCell(row, StartColumn);
    ruleTable->scrollToItem(ruleTable->item(row, StartColumn));
    ruleTable->setFocus();
}

void RoomEditor::removeSelectedRules()
{
    QVector<int> rows;
    const QModelIndexList selected = ruleTable->selectionModel()->selectedRows();
    for (const QModelIndex &index : selected)
        rows.append(index.row());
    // From the bottom up, so the rows still to remove keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : std::as_const(rows))
        ruleTable->removeRow(row);
    validate();
}

bool RoomEditor::checkItem(QTableWidgetItem *item) const
{
    if (!item)
        return false;
    // An untouched value is checked too: a NaN threshold must be retyped, as
    // the room file could not keep it.
    bool ok = false;
    if (isTimeColumn(item->column()))
        parseTime(item->text(), &ok);
    else
        parseNumber(item->text(), &ok);
    return ok;
}

void RoomEditor::validate()
{
    QString problem;
    {
        // Marking a cell changes its data, which would call this again.
        const QSignalBlocker blocker(ruleTable);
        for (int row = 0; row < ruleTable->rowCount(); ++row) {
            for (int column = 0; column < ColumnCount; ++column) {
                QTableWidgetItem *item = ruleTable->item(row, column);
                const bool ok = checkItem(item);
                if (!ok && problem.isEmpty()) {
                    problem = isTimeColumn(column)
                        ? tr("Regla %1, «%2»: hora no válida; escriba HH:mm o deje la celda "
                             "vacía.")
                        : tr("Regla %1, «%2»: número no válido.");
                    problem = problem.arg(row + 1).arg(columnTitle(column));
                }
                if (!item || ok == !item->data(MalformedRole).toBool())
                    continue;
                item->setData(MalformedRole, !ok);
                item->setData(Qt::BackgroundRole, ok ? QVariant() : QVariant(malformedBackground));
                item->setToolTip(ok ? QString()
                        : isTimeColumn(column)
                        ? tr("Hora no válida: escriba HH:mm o deje la celda vacía")
                        : tr("Número no válido"));
            }
        }
    }
    problemLabel->setText(problem);
    problemLabel->setVisible(!problem.isEmpty());
    saveButton->setEnabled(problem.isEmpty());
    for (QPushButton *button : std::as_const(commandButtons))
        button->setEnabled(problem.isEmpty());
    removeRuleButton->setEnabled(!ruleTable->selectionModel()->selectedRows().isEmpty());
}

void RoomEditor::fitTableWidth()
{
    // Wide enough for every column with its header, so nothing needs a horizontal scroll.
    const int width = ruleTable->verticalHeader()->sizeHint().width()
        + ruleTable->horizontalHeader()->length() + 2 * ruleTable->frameWidth()
        + ruleTable->verticalScrollBar()->sizeHint().width();
    ruleTable->setMinimumWidth(width);
}
