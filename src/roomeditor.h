#ifndef ROOMEDITOR_H
#define ROOMEDITOR_H

#include "rule.h"

#include <QDialog>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QTableWidget;
class room;

// The dialog that edits a room's name and its rules, one rule a row of a table.
// It works on its own copy: the room changes only when the caller applies the
// accepted edits with applyTo, so a room may go on ticking while it is edited.
class RoomEditor : public QDialog
{
    Q_OBJECT

public:
    enum Column {
        StartColumn,
        StopColumn,
        MaxCo2Column,
        MaxTempColumn,
        MinTempColumn,
        MaxNoiseColumn,
        ColumnCount
    };

    // What a proportional rule has beyond the table's columns, in the order
    // of the fields under the table.
    enum Parameter {
        Co2LowParameter,
        Co2HighParameter,
        MinFanParameter,
        MaxFanParameter,
        DeadBandParameter,
        RampParameter,
        MinHoldParameter,
        ParameterCount
    };

    explicit RoomEditor(QWidget *parent = nullptr);

    void setRoomName(const QString &name);
    QString roomName() const;

    void setRules(const QVector<rule> &rules);

    // Shows the room's topic id on a broker for the person to change
    // deliberately, and warns when it is empty or one of otherIds. While
    // followsName, until the person edits it, it is what the name gives (a
    // new room); otherwise a rename keeps it. Hidden unless called.
    void showTopicId(const QString &id, bool followsName, const QStringList &otherIds);
    QString topicId() const;
    // Shows the CO2 at which the room's alarm is raised, its own if it has
    // one, else empty with the dashboard's shown as a hint; an empty field
    // saves none of its own. Hidden unless called.
    void showAlarmThreshold(std::optional<float> own, float dashboards);
    // The room's own threshold as typed; none when empty. Meaningful only
    // while hasValidInput().
    std::optional<float> alarmThreshold() const;
    // The rules of the table, top to bottom; meaningful only while hasValidInput().
    QVector<rule> rules() const;

    // Whether the name is not blank and every cell of the table reads as a
    // time or a number; "Guardar" is enabled exactly then.
    bool hasValidInput() const;

    // Gives r the edited name and rules through the room's own rule operations.
    // Readings and fan are left alone, so they stay whatever r holds now.
    void applyTo(room &r) const;

    // The texts of a cell: a time as "HH:mm" (an invalid time as the empty
    // text), a threshold in the fewest digits that read back to the same float.
    static QString timeText(QTime time);
    static QString numberText(float value);

    // A command of the caller's, after the rule buttons. It is enabled only
    // while every cell reads, so rules() means something when triggered is
    // called; unlike "Guardar", a missing name does not hold it back.
    void addCommand(const QString &text, const std::function<void()> &triggered);

    // Refuses while a cell is malformed, however it is called.
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;
    // Escape and the window's close button throw nothing typed away without
    // asking; "Cancelar" is the deliberate way out and asks nothing.
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The name, the topic id and every cell, as one text to compare.
    QString shownContent() const;
    bool isEdited() const;
    void askBeforeDiscarding();

    void appendRow(const rule &r);
    void addRule();
    void removeSelectedRules();
    void validate();
    // The kind and the parameters' fields under the table show the current row's.
    void showRuleDetails();
    void setRowKind(int row, rule::Kind kind);
    // Greys the thresholds of a proportional row, which only a version without kinds reads.
    void showRowKind(int row);
    void setRowParameterText(int row, int parameter, const QString &text);
    bool hasValidName() const;
    bool hasValidRules() const;
    // Marks each row whose rule would never act as it seems to, and says why.
    QStringList ruleWarnings();
    void fitTableWidth();

    QLineEdit *nameEdit;
    QLineEdit *topicEdit;
    QFormLayout *nameLayout;
    QStringList otherTopicIds;
    bool topicShown = false;
    bool topicFollowsName = false;
    QLineEdit *alarmEdit = nullptr;
    QTableWidget *ruleTable;
    QPushButton *addRuleButton;
    QPushButton *removeRuleButton;
    QLabel *ruleDetailsTitle;
    QComboBox *kindCombo;
    QWidget *parameterFields;
    QLineEdit *parameterEdits[ParameterCount] = {};
    QHBoxLayout *ruleButtonLayout;
    QVector<QPushButton *> commandButtons;
    QLabel *problemLabel;
    QLabel *warningLabel;
    QPushButton *saveButton;
    // What the editor showed when it was opened; null until then.
    QString openedContent;
    bool discardAgreed = false;
};

#endif // ROOMEDITOR_H
