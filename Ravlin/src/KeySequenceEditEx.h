#pragma once
// A key edit that takes one key combination per press: every press replaces
// the whole sequence. In single-key mode the modifiers are dropped.
//
// A modifier key pressed alone is kept as that key's code; the right-hand
// ones carry the keypad bit as a mark, which no real modifier key has. Such
// keys are written under the engine's key names and shown under the names a
// Linux user knows (KeyText below), not Qt's.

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
    void ShowKeyNames();
};

// Key texts of script lines.
namespace KeyText {

// The engine's name of a lone modifier key ("Shift", "Ctrl", "Option", "Meta",
// "RightShift", "RightOption", "RightControl"; right Ctrl, which the engine
// does not name, is "Ctrl"); empty for any other key.
QString ModifierName(int nCombo);
// Its usual Linux name ("Shift", "Ctrl", "Alt", "Super", "Right Shift",
// "Right Ctrl", "AltGr", "Right Super").
QString ShownModifierName(int nCombo);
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

// The key as a key edit shows it: modifiers under their Linux names (Alt,
// Super, AltGr, Right Ctrl, ...), anything else as Qt's native text.
QString Shown(const QKeySequence& seq);

}  // namespace KeyText
