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
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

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

enum class NumberProblem { None, Malformed, Grouped, TooLarge };

// The shown numbers never follow the locale, so a full stop is read; a comma is
// read the same way, since that is what a Spanish keyboard user types. That
// makes "1.000" and "1,000" a thousand to some and one to others: a number
// whose marks could group thousands is refused, not guessed.
float parseNumber(const QString &text, NumberProblem *problem)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d+([.,]\\d*)?|[.,]\\d+)([eE][+-]?\\d+)?$"));
    // One to three digits, not all zeros, then groups of three after a mark,
    // perhaps then decimals: "1.000", "12,500", "1.000,5"; not "0.500" or "1.5".
    static const QRegularExpression grouped(
        QStringLiteral("^[+-]?(?!0+[.,])\\d{1,3}([.,]\\d{3})+([.,]\\d+)?$"));

    const QString trimmed = text.trimmed();
    if (grouped.match(trimmed).hasMatch()) {
        *problem = NumberProblem::Grouped;
        return 0;
    }
    if (!number.match(trimmed).hasMatch()) {
        *problem = NumberProblem::Malformed;
        return 0;
    }
    QString normalized = trimmed;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(normalized, &ok);
    // What the syntax allows but a double cannot hold is beyond a float too;
    // the room file would write the infinite float as null, which reads as 0.
    if (!ok || !std::isfinite(value)
        || std::abs(value) > double(std::numeric_limits<float>::max())) {
        *problem = NumberProblem::TooLarge;
        return 0;
    }
    *problem = NumberProblem::None;
    return float(value);
}

QString numberProblemText(NumberProblem problem, const QString &text)
{
    switch (problem) {
    case NumberProblem::None:
        break;
    case NumberProblem::Malformed:
        return RoomEditor::tr("número no válido; escriba cifras, con punto o coma para los "
                              "decimales (25,5)");
    case NumberProblem::Grouped:
        return RoomEditor::tr("«%1» puede leerse de dos maneras; escriba los miles sin separador "
                              "(1000) y use el punto o la coma solo para los decimales (25,5)")
            .arg(text.trimmed());
    case NumberProblem::TooLarge:
        return RoomEditor::tr("número demasiado grande: el archivo de salas guarda como mucho "
                              "3,4e38 en valor absoluto");
    }
    return {};
}

// What a cell stands for: a time or a number, or why it stands for neither.
struct CellValue
{
    QTime time;
    float number = 0;
    QString problem;
};

CellValue readCell(const QTableWidgetItem *item)
{
    CellValue cell;
    const QString text = item ? item->text() : QString();
    const QVariant original = item ? item->data(OriginalValueRole) : QVariant();
    if (item && isTimeColumn(item->column())) {
        if (original.isValid() && text == RoomEditor::timeText(original.value<QTime>())) {
            cell.time = original.value<QTime>();
            return cell;
        }
        bool ok = false;
        cell.time = parseTime(text, &ok);
        if (!ok)
            cell.problem = RoomEditor::tr("hora no válida; escriba HH:mm o deje la celda vacía");
        return cell;
    }
    NumberProblem problem = NumberProblem::None;
    if (original.isValid() && text == RoomEditor::numberText(original.value<float>())) {
        // A known value is not ambiguous, but the room file could not keep a
        // NaN or infinite threshold, so that must be retyped.
        cell.number = original.value<float>();
        if (!std::isfinite(cell.number))
            problem = std::isnan(cell.number) ? NumberProblem::Malformed : NumberProblem::TooLarge;
    } else {
        cell.number = parseNumber(text, &problem);
    }
    cell.problem = numberProblemText(problem, text);
    return cell;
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
    topicEdit = new QLineEdit;
    topicEdit->setObjectName(QStringLiteral("topicEdit"));
    // Only what the name rule keeps: a topic id is one level of a topic, and
    // no wildcard nor separator may come into it.
    topicEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[a-z0-9_-]*")), topicEdit));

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

    // Rules that can be saved but would not do what they seem to.
    warningLabel = new QLabel;
    warningLabel->setObjectName(QStringLiteral("warningLabel"));
    warningLabel->setTextFormat(Qt::PlainText);
    warningLabel->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    saveButton = buttons->button(QDialogButtonBox::Save);
    saveButton->setText(tr("Guardar"));
    saveButton->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancelar"));

    nameLayout = new QFormLayout;
    nameLayout->addRow(tr("Nombre"), nameEdit);
    nameLayout->addRow(tr("Tema MQTT:"), topicEdit);
    nameLayout->setRowVisible(topicEdit, false);

    ruleButtonLayout = new QHBoxLayout;
    ruleButtonLayout->addWidget(addRuleButton);
    ruleButtonLayout->addWidget(removeRuleButton);
    ruleButtonLayout->addStretch();

    auto *mainLayout = new QVBoxLayout;
    mainLayout->addLayout(nameLayout);
    mainLayout->addWidget(new QLabel(tr("Reglas")));
    mainLayout->addWidget(ruleTable);
    mainLayout->addLayout(ruleButtonLayout);
    mainLayout->addWidget(warningLabel);
    mainLayout->addWidget(problemLabel);
    mainLayout->addWidget(buttons);
    setLayout(mainLayout);

    setTabOrder(nameEdit, topicEdit);
    setTabOrder(topicEdit, ruleTable);
    setTabOrder(ruleTable, addRuleButton);
    setTabOrder(addRuleButton, removeRuleButton);
    setTabOrder(removeRuleButton, saveButton);
    setTabOrder(saveButton, buttons->button(QDialogButtonBox::Cancel));

    connect(buttons, &QDialogButtonBox::accepted, this, &RoomEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RoomEditor::reject);
    connect(addRuleButton, &QPushButton::clicked, this, [this] { addRule(); });
    connect(removeRuleButton, &QPushButton::clicked, this, [this] { removeSelectedRules(); });
    connect(ruleTable, &QTableWidget::itemChanged, this, [this] { validate(); });
    connect(nameEdit, &QLineEdit::textChanged, this, [this] {
        if (topicFollowsName)
            topicEdit->setText(topicIdForName(nameEdit->text()));
        validate();
    });
    connect(topicEdit, &QLineEdit::textEdited, this, [this] { topicFollowsName = false; });
    connect(topicEdit, &QLineEdit::textChanged, this, [this] { validate(); });
    connect(ruleTable, &QTableWidget::itemSelectionChanged, this, [this] {
        removeRuleButton->setEnabled(!ruleTable->selectionModel()->selectedRows().isEmpty());
    });

    nameEdit->setFocus();
    validate();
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
    button->setEnabled(hasValidRules());
    ruleButtonLayout->addWidget(button);
    // In reading order: after the rule buttons and any earlier command, before "Guardar".
    setTabOrder(commandButtons.isEmpty() ? removeRuleButton : commandButtons.constLast(), button);
    setTabOrder(button, saveButton);
    commandButtons.append(button);
    connect(button, &QPushButton::clicked, this, [this, triggered] {
        if (hasValidRules())
            triggered();
    });
}

void RoomEditor::setRoomName(const QString &name)
{
    nameEdit->setText(name);
}

bool RoomEditor::hasValidName() const
{
    // A blank name gives a panel without a title and a blank line in the chooser.
    return !roomName().trimmed().isEmpty();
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
}

QVector<rule> RoomEditor::rules() const
{
    QVector<rule> result;
    result.reserve(ruleTable->rowCount());
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        QTime times[2];
        float numbers[4] = {};
        for (int column = 0; column < ColumnCount; ++column) {
            const CellValue cell = readCell(ruleTable->item(row, column));
            if (isTimeColumn(column))
                times[column] = cell.time;
            else
                numbers[column - MaxCo2Column] = cell.number;
        }
        result.append(rule(
            numbers[0], numbers[1], numbers[2], numbers[3], times[StartColumn], times[StopColumn]));
    }
    return result;
}

bool RoomEditor::hasValidInput() const
{
    return hasValidName() && hasValidRules();
}

bool RoomEditor::hasValidRules() const
{
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        for (int column = 0; column < ColumnCount; ++column) {
            if (!readCell(ruleTable->item(row, column)).problem.isEmpty())
                return false;
        }
    }
    return true;
}

void RoomEditor::showTopicId(const QString &id, bool followsName, const QStringList &otherIds)
{
    topicShown = true;
    topicFollowsName = followsName;
    otherTopicIds = otherIds;
    topicEdit->setText(followsName ? topicIdForName(nameEdit->text()) : id);
    nameLayout->setRowVisible(topicEdit, true);
    validate();
}

QString RoomEditor::topicId() const
{
    return topicEdit->text();
}

void RoomEditor::applyTo(room &r) const
{
    if (r.getName() != roomName())
        r.setName(roomName());
    if (topicShown)
        r.setTopicId(topicEdit->text());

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

void RoomEditor::validate()
{
    QStringList problems;
    {
        // Marking a cell changes its data, which would call this again.
        const QSignalBlocker blocker(ruleTable);
        for (int row = 0; row < ruleTable->rowCount(); ++row) {
            for (int column = 0; column < ColumnCount; ++column) {
                QTableWidgetItem *item = ruleTable->item(row, column);
                if (!item)
                    continue;
                const CellValue cell = readCell(item);
                const bool ok = cell.problem.isEmpty();
                if (ok) {
                    // Shown back in one form, so the user sees what was taken;
                    // the text then stands for that very value.
                    const bool time = isTimeColumn(column);
                    const QString shown = time ? timeText(cell.time) : numberText(cell.number);
                    if (item->text() != shown) {
                        item->setText(shown);
                        item->setData(OriginalValueRole,
                            time ? QVariant::fromValue(cell.time)
                                 : QVariant::fromValue(cell.number));
                    }
                } else {
                    problems.append(tr("Regla %1, «%2»: %3.")
                                        .arg(row + 1)
                                        .arg(columnTitle(column), cell.problem));
                }
                if (ok == !item->data(MalformedRole).toBool() && item->toolTip() == cell.problem)
                    continue;
                item->setData(MalformedRole, !ok);
                item->setData(Qt::BackgroundRole, ok ? QVariant() : QVariant(malformedBackground));
                item->setToolTip(cell.problem);
            }
        }
    }
    // The rules can be tried out before the room has its name.
    const bool rulesRead = problems.isEmpty();
    if (!hasValidName())
        problems.prepend(tr("Escriba un nombre para la sala."));
    // The id as it would be saved: the field holds no more than a line
    // edit's maximum, the name's own id may be longer.
    if (const qsizetype length
        = topicFollowsName ? topicIdForName(nameEdit->text()).size() : topicEdit->text().size();
        topicShown && length > longestTopicId) {
        problems.prepend(tr("El tema MQTT de la sala tendría %1 caracteres, y MQTT no admite "
                            "temas tan largos (%2 como mucho): acorte el nombre o el tema.")
                             .arg(length)
                             .arg(longestTopicId));
    }
    const QString problem = problems.join(QLatin1Char('\n'));
    QStringList warnings = ruleWarnings();
    if (topicShown) {
        const QString id = topicEdit->text();
        if (id.isEmpty()) {
            warnings.prepend(tr("Sin tema MQTT: la sala no tendrá sensor ni ventilador."));
        } else if (otherTopicIds.contains(id)) {
            warnings.prepend(tr("Otra sala ya usa el tema MQTT «%1»: compartirán sensor y ventilador, "
                                "y la primera de la lista manda en él.")
                                 .arg(id));
        }
    }
    const QString warning = warnings.join(QLatin1Char('\n'));
    warningLabel->setText(warning);
    warningLabel->setVisible(!warning.isEmpty());
    problemLabel->setText(problem);
    problemLabel->setVisible(!problem.isEmpty());
    saveButton->setEnabled(problem.isEmpty());
    for (QPushButton *button : std::as_const(commandButtons))
        button->setEnabled(rulesRead);
    removeRuleButton->setEnabled(!ruleTable->selectionModel()->selectedRows().isEmpty());
    // A mark beside a row or a longer value widens the table.
    fitTableWidth();
}

QStringList RoomEditor::ruleWarnings()
{
    QStringList warnings;
    const QVector<rule> current = rules();
    const QSignalBlocker blocker(ruleTable);
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        QStringList reasons;
        bool complete = true;
        for (int column = 0; column < ColumnCount; ++column)
            complete = complete && readCell(ruleTable->item(row, column)).problem.isEmpty();
        const rule &r = current.at(row);
        if (complete && !r.start.isValid() && !r.stop.isValid())
            reasons.append(tr("sin «Desde» ni «Hasta» no actúa nunca; para todo el día, "
                              "escriba 00:00 y 23:59"));
        if (complete && r.min_temp > r.max_temp)
            reasons.append(tr("la temperatura mínima es mayor que la máxima, así que mueve el "
                              "ventilador a cualquier temperatura"));
        // Beside the row itself, and under the table.
        auto *header = new QTableWidgetItem(
            reasons.isEmpty() ? QString::number(row + 1) : tr("%1 ⚠").arg(row + 1));
        header->setToolTip(reasons.join(QLatin1Char('\n')));
        ruleTable->setVerticalHeaderItem(row, header);
        for (const QString &reason : std::as_const(reasons))
            warnings.append(tr("Regla %1: %2.").arg(row + 1).arg(reason));
    }
    if (!warnings.isEmpty())
        warnings.append(tr("Se puede guardar igualmente."));
    return warnings;
}

void RoomEditor::fitTableWidth()
{
    // Wide enough for every column with its header, so nothing needs a horizontal scroll.
    const int width = ruleTable->verticalHeader()->sizeHint().width()
        + ruleTable->horizontalHeader()->length() + 2 * ruleTable->frameWidth()
        + ruleTable->verticalScrollBar()->sizeHint().width();
    ruleTable->setMinimumWidth(width);
}
