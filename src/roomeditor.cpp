#include "roomeditor.h"

#include "room.h"

#include <QComboBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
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

// Of the start cell of each row, so that they go with the row: the rule's
// kind, and the texts and first values of a proportional rule's parameters
// (kept for a threshold rule too, so that switching back and forth loses nothing).
constexpr int KindRole = Qt::UserRole + 2;
constexpr int ParameterTextsRole = Qt::UserRole + 3;
constexpr int ParameterValuesRole = Qt::UserRole + 4;

// The thresholds of a proportional rule are only for a version without
// kinds; they are shown, and still read, in grey.
const QColor unusedForeground(128, 128, 128);

constexpr float rule::*parameterMembers[RoomEditor::ParameterCount]
    = {&rule::co2_low, &rule::co2_high, &rule::min_fan, &rule::max_fan, &rule::dead_band,
        &rule::ramp_per_second, &rule::min_hold_seconds};

QString parameterTitle(int parameter)
{
    switch (parameter) {
    case RoomEditor::Co2LowParameter:
        return RoomEditor::tr("CO2 bajo [ppm]");
    case RoomEditor::Co2HighParameter:
        return RoomEditor::tr("CO2 alto [ppm]");
    case RoomEditor::MinFanParameter:
        return RoomEditor::tr("Ventilador mín. [%]");
    case RoomEditor::MaxFanParameter:
        return RoomEditor::tr("Ventilador máx. [%]");
    case RoomEditor::DeadBandParameter:
        return RoomEditor::tr("Banda muerta [ppm]");
    case RoomEditor::RampParameter:
        return RoomEditor::tr("Rampa máx. [%/s]");
    case RoomEditor::MinHoldParameter:
        return RoomEditor::tr("Tiempo mínimo [s]");
    default:
        return {};
    }
}

const char *parameterObjectName(int parameter)
{
    static const char *const names[RoomEditor::ParameterCount] = {"co2LowEdit", "co2HighEdit",
        "minFanEdit", "maxFanEdit", "deadBandEdit", "rampEdit", "minHoldEdit"};
    return names[parameter];
}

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

CellValue readNumber(const QString &text, const QVariant &original)
{
    CellValue cell;
    NumberProblem problem = NumberProblem::None;
    if (original.isValid() && text == RoomEditor::numberText(original.value<float>())) {
        // A known value is not ambiguous, but the room file could not keep a
        // NaN or infinite number, so that must be retyped.
        cell.number = original.value<float>();
        if (!std::isfinite(cell.number))
            problem = std::isnan(cell.number) ? NumberProblem::Malformed : NumberProblem::TooLarge;
    } else {
        cell.number = parseNumber(text, &problem);
    }
    cell.problem = numberProblemText(problem, text);
    return cell;
}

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
    return readNumber(text, original);
}

rule::Kind rowKind(const QTableWidget *table, int row)
{
    const QTableWidgetItem *item = table->item(row, RoomEditor::StartColumn);
    return item && item->data(KindRole).toInt() == int(rule::Kind::Co2Proportional)
        ? rule::Kind::Co2Proportional
        : rule::Kind::Threshold;
}

CellValue readParameter(const QTableWidget *table, int row, int parameter)
{
    const QTableWidgetItem *item = table->item(row, RoomEditor::StartColumn);
    if (!item)
        return {};
    return readNumber(item->data(ParameterTextsRole).toStringList().value(parameter),
        item->data(ParameterValuesRole).toList().value(parameter));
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

    // The current rule's kind and, for a proportional one, what the table's
    // columns cannot hold.
    ruleDetailsTitle = new QLabel;
    ruleDetailsTitle->setObjectName(QStringLiteral("ruleDetailsTitle"));
    kindCombo = new QComboBox;
    kindCombo->setObjectName(QStringLiteral("kindCombo"));
    kindCombo->addItem(tr("Umbral"), int(rule::Kind::Threshold));
    kindCombo->addItem(tr("Proporcional CO2"), int(rule::Kind::Co2Proportional));
    ruleDetailsTitle->setBuddy(kindCombo);
    parameterFields = new QWidget;
    parameterFields->setObjectName(QStringLiteral("parameterFields"));
    auto *parameterLayout = new QFormLayout;
    parameterLayout->setContentsMargins(0, 0, 0, 0);
    for (int parameter = 0; parameter < ParameterCount; ++parameter) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QLatin1String(parameterObjectName(parameter)));
        parameterLayout->addRow(parameterTitle(parameter), edit);
        parameterEdits[parameter] = edit;
    }
    parameterFields->setLayout(parameterLayout);
    parameterFields->hide();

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
    auto *kindLayout = new QHBoxLayout;
    kindLayout->addWidget(ruleDetailsTitle);
    kindLayout->addWidget(kindCombo);
    kindLayout->addStretch();
    mainLayout->addLayout(kindLayout);
    mainLayout->addWidget(parameterFields);
    mainLayout->addLayout(ruleButtonLayout);
    mainLayout->addWidget(warningLabel);
    mainLayout->addWidget(problemLabel);
    mainLayout->addWidget(buttons);
    setLayout(mainLayout);

    setTabOrder(nameEdit, topicEdit);
    setTabOrder(topicEdit, ruleTable);
    setTabOrder(ruleTable, kindCombo);
    QWidget *previous = kindCombo;
    for (QLineEdit *edit : parameterEdits) {
        setTabOrder(previous, edit);
        previous = edit;
    }
    setTabOrder(previous, addRuleButton);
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
    connect(ruleTable, &QTableWidget::currentCellChanged, this, [this] { showRuleDetails(); });
    connect(kindCombo, &QComboBox::currentIndexChanged, this, [this] {
        setRowKind(ruleTable->currentRow(), rule::Kind(kindCombo->currentData().toInt()));
    });
    for (int parameter = 0; parameter < ParameterCount; ++parameter) {
        connect(parameterEdits[parameter], &QLineEdit::textChanged, this,
            [this, parameter](const QString &text) {
                setRowParameterText(ruleTable->currentRow(), parameter, text);
            });
    }
    connect(ruleTable, &QTableWidget::itemSelectionChanged, this, [this] {
        removeRuleButton->setEnabled(!ruleTable->selectionModel()->selectedRows().isEmpty());
    });

    nameEdit->setFocus();
    validate();
    showRuleDetails();
}

void RoomEditor::accept()
{
    // Also when called directly, not only through the disabled "Guardar".
    if (hasValidInput())
        QDialog::accept();
}

void RoomEditor::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Filled by the caller before it is opened: what it shows then is unedited.
    if (openedContent.isNull())
        openedContent = shownContent();
}

QString RoomEditor::shownContent() const
{
    // A separator no name or cell can be typed with keeps "ab"+"c" apart from "a"+"bc".
    const QChar separator(0x1f);
    QString content = nameEdit->text() + separator + topicEdit->text();
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        content += QChar(0x1e);
        for (int column = 0; column < ColumnCount; ++column) {
            const QTableWidgetItem *cell = ruleTable->item(row, column);
            content += separator + (cell ? cell->text() : QString());
        }
    }
    return content;
}

bool RoomEditor::isEdited() const
{
    return !openedContent.isNull() && shownContent() != openedContent;
}

void RoomEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel) && isEdited() && !discardAgreed) {
        event->accept();
        askBeforeDiscarding();
        return;
    }
    QDialog::keyPressEvent(event);
}

void RoomEditor::closeEvent(QCloseEvent *event)
{
    if (isVisible() && isEdited() && !discardAgreed) {
        event->ignore();
        askBeforeDiscarding();
        return;
    }
    QDialog::closeEvent(event);
}

void RoomEditor::askBeforeDiscarding()
{
    // One question at a time, however often Escape is pressed.
    if (findChild<QMessageBox *>(QStringLiteral("discardQuestion")))
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Cambios sin guardar"),
        tr("¿Descartar los cambios hechos en la sala?"), QMessageBox::Discard | QMessageBox::Cancel,
        this);
    box->setObjectName(QStringLiteral("discardQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Discard)->setText(tr("Descartar"));
    box->button(QMessageBox::Cancel)->setText(tr("Seguir editando"));
    // A second Escape or a hurried Enter keeps what was typed.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() != box->button(QMessageBox::Discard))
            return;
        discardAgreed = true;
        // Not from inside the box's own signal, which is still being delivered.
        QTimer::singleShot(0, this, &QDialog::reject);
    });
    box->open();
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
        rule r(
            numbers[0], numbers[1], numbers[2], numbers[3], times[StartColumn], times[StopColumn]);
        if (rowKind(ruleTable, row) == rule::Kind::Co2Proportional) {
            r.kind = rule::Kind::Co2Proportional;
            for (int parameter = 0; parameter < ParameterCount; ++parameter)
                r.*parameterMembers[parameter] = readParameter(ruleTable, row, parameter).number;
        }
        result.append(r);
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
        if (rowKind(ruleTable, row) != rule::Kind::Co2Proportional)
            continue;
        for (int parameter = 0; parameter < ParameterCount; ++parameter) {
            if (!readParameter(ruleTable, row, parameter).problem.isEmpty())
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

void RoomEditor::showAlarmThreshold(std::optional<float> own, float dashboards)
{
    // Made only here, so that an editor without alarms has exactly the
    // widgets it always had.
    if (!alarmEdit) {
        alarmEdit = new QLineEdit;
        alarmEdit->setObjectName(QStringLiteral("alarmEdit"));
        nameLayout->addRow(tr("Alarma de CO2 (ppm):"), alarmEdit);
        setTabOrder(topicEdit, alarmEdit);
        setTabOrder(alarmEdit, ruleTable);
        connect(alarmEdit, &QLineEdit::textChanged, this, [this] { validate(); });
    }
    alarmEdit->setText(own ? numberText(*own) : QString());
    alarmEdit->setPlaceholderText(tr("%1, la del panel").arg(numberText(dashboards)));
    validate();
}

std::optional<float> RoomEditor::alarmThreshold() const
{
    if (!alarmEdit || alarmEdit->text().trimmed().isEmpty())
        return std::nullopt;
    NumberProblem problem = NumberProblem::None;
    const float value = parseNumber(alarmEdit->text(), &problem);
    if (problem != NumberProblem::None)
        return std::nullopt;
    return value;
}

void RoomEditor::applyTo(room &r) const
{
    if (r.getName() != roomName())
        r.setName(roomName());
    if (topicShown)
        r.setTopicId(topicEdit->text());
    if (alarmEdit)
        r.setAlarmCo2(alarmThreshold());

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
    QStringList texts;
    QVariantList values;
    for (const float rule::*field : parameterMembers) {
        texts.append(numberText(r.*field));
        values.append(QVariant::fromValue(r.*field));
    }
    QTableWidgetItem *start = ruleTable->item(row, StartColumn);
    start->setData(ParameterTextsRole, texts);
    start->setData(ParameterValuesRole, values);
    start->setData(KindRole, int(r.kind));
    showRowKind(row);
}

void RoomEditor::showRowKind(int row)
{
    const QVariant foreground = rowKind(ruleTable, row) == rule::Kind::Co2Proportional
        ? QVariant(unusedForeground)
        : QVariant();
    const QSignalBlocker blocker(ruleTable);
    for (int column = MaxCo2Column; column <= MaxNoiseColumn; ++column) {
        if (QTableWidgetItem *item = ruleTable->item(row, column))
            item->setData(Qt::ForegroundRole, foreground);
    }
}

void RoomEditor::setRowKind(int row, rule::Kind kind)
{
    QTableWidgetItem *start = ruleTable->item(row, StartColumn);
    if (!start || rowKind(ruleTable, row) == kind)
        return;
    {
        const QSignalBlocker blocker(ruleTable);
        start->setData(KindRole, int(kind));
    }
    showRowKind(row);
    validate();
    showRuleDetails();
}

void RoomEditor::setRowParameterText(int row, int parameter, const QString &text)
{
    QTableWidgetItem *start = ruleTable->item(row, StartColumn);
    if (!start)
        return;
    QStringList texts = start->data(ParameterTextsRole).toStringList();
    if (texts.value(parameter) == text)
        return;
    while (texts.size() < ParameterCount)
        texts.append(QString());
    texts[parameter] = text;
    {
        const QSignalBlocker blocker(ruleTable);
        start->setData(ParameterTextsRole, texts);
    }
    validate();
}

void RoomEditor::showRuleDetails()
{
    const int row = ruleTable->currentRow();
    const bool shown = row >= 0 && row < ruleTable->rowCount();
    ruleDetailsTitle->setText(
        shown ? tr("Tipo de la regla %1:").arg(row + 1) : tr("Tipo de la regla:"));
    kindCombo->setEnabled(shown);
    const rule::Kind kind = shown ? rowKind(ruleTable, row) : rule::Kind::Threshold;
    {
        const QSignalBlocker blocker(kindCombo);
        kindCombo->setCurrentIndex(kindCombo->findData(int(kind)));
    }
    const bool proportional = kind == rule::Kind::Co2Proportional;
    parameterFields->setVisible(proportional);
    if (!proportional)
        return;
    const QStringList texts
        = ruleTable->item(row, StartColumn)->data(ParameterTextsRole).toStringList();
    for (int parameter = 0; parameter < ParameterCount; ++parameter) {
        QLineEdit *edit = parameterEdits[parameter];
        if (edit->text() != texts.value(parameter)) {
            const QSignalBlocker blocker(edit);
            edit->setText(texts.value(parameter));
        }
        const QString problem = readParameter(ruleTable, row, parameter).problem;
        edit->setToolTip(problem);
        edit->setStyleSheet(problem.isEmpty()
                ? QString()
                : QStringLiteral("QLineEdit { background: %1; }").arg(malformedBackground.name()));
    }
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
    for (int row = 0; row < ruleTable->rowCount(); ++row) {
        if (rowKind(ruleTable, row) != rule::Kind::Co2Proportional)
            continue;
        for (int parameter = 0; parameter < ParameterCount; ++parameter) {
            const CellValue value = readParameter(ruleTable, row, parameter);
            if (!value.problem.isEmpty()) {
                problems.append(tr("Regla %1, «%2»: %3.")
                                    .arg(row + 1)
                                    .arg(parameterTitle(parameter), value.problem));
            }
        }
    }
    // The marks on the current rule's fields follow what was typed.
    if (!parameterFields->isHidden())
        showRuleDetails();
    // The rules can be tried out before the room has its name.
    const bool rulesRead = problems.isEmpty();
    if (alarmEdit && !alarmEdit->text().trimmed().isEmpty()) {
        NumberProblem numberProblem = NumberProblem::None;
        const float ppm = parseNumber(alarmEdit->text(), &numberProblem);
        if (numberProblem != NumberProblem::None)
            problems.prepend(tr("Alarma de CO2: %1.").arg(numberProblemText(numberProblem, alarmEdit->text())));
        else if (!(ppm > 0))
            problems.prepend(tr("Alarma de CO2: el umbral debe ser mayor que 0 ppm, o quedar vacío "
                                "para usar el del panel."));
    }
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
        const bool proportional = r.isProportional();
        for (int parameter = 0; proportional && parameter < ParameterCount; ++parameter)
            complete = complete && readParameter(ruleTable, row, parameter).problem.isEmpty();
        if (complete && !r.start.isValid() && !r.stop.isValid())
            reasons.append(tr("sin «Desde» ni «Hasta» no actúa nunca; para todo el día, "
                              "escriba 00:00 y 23:59"));
        if (complete && !proportional && r.min_temp > r.max_temp)
            reasons.append(tr("la temperatura mínima es mayor que la máxima, así que mueve el "
                              "ventilador a cualquier temperatura"));
        if (complete && proportional && !(r.co2_low < r.co2_high))
            reasons.append(tr("el CO2 bajo no es menor que el alto, así que el ventilador salta "
                              "del mínimo al máximo en cuanto el CO2 pasa del bajo"));
        if (complete && proportional && r.min_fan > r.max_fan)
            reasons.append(tr("el ventilador mínimo es mayor que el máximo, así que el ventilador "
                              "baja cuando sube el CO2"));
        if (complete && proportional && !(r.ramp_per_second > 0))
            reasons.append(
                tr("con una rampa que no pasa de 0 %/s el ventilador no se mueve nunca"));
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
