#pragma once
// A key edit that takes one key combination per press: every press replaces
// the whole sequence. In single-key mode the modifiers are dropped.
//
// A modifier key pressed alone is kept as that key's code. The right-hand
// modifiers that the engine names apart (Shift, Alt) carry the keypad bit as
// a mark, which no real modifier key has. Such keys are shown and written
// under the engine's key names (KeyText below), not Qt's.

#include <QKeySequence>
#include <QKeySequenceEdit>

class QKeySequenceEditEx : public QKeySequenceEdit {
    Q_OBJECT
public:
    explicit QKeySequenceEditEx(bool bSingleKey, QWidget* parent = nullptr);
    // For forms, which make their widgets from a parent alone.
    explicit QKeySequenceEditEx(QWidget* parent) : QKeySequenceEditEx(false, parent) {}

    bool m_bSingleKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void ShowEngineNames();
};

// Key texts of script lines.
namespace KeyText {

// The engine's name of a lone modifier key ("Shift", "Ctrl", "Option", "Meta",
// "RightShift", "RightOption", "RightControl"); empty for any other key.
QString ModifierName(int nCombo);
// The key code (with the right-hand mark) of a modifier name, compared
// without regard to case; "Alt" is read as "Option". 0 for other texts.
int ModifierKey(const QString& strName);

// One key of a key line: a modifier by its engine name, else Qt's portable
// text of the sequence.
QString SingleText(const QKeySequence& seq);
QKeySequence FromSingleText(const QString& strText);

// A key group: the modifiers as the engine names them joined by "+", then the
// key; a lone modifier by its engine name. Without Alt and without a lone
// modifier this is Qt's portable text.
QString GroupText(const QKeySequence& seq);
QKeySequence FromGroupText(const QString& strText);

// The key as a key edit shows it.
QString Shown(const QKeySequence& seq);

}  // namespace KeyText
