#pragma once
// A system-wide keyboard shortcut: made from a key sequence, it emits
// activated() on the GUI thread whenever its key combination is pressed
// anywhere on the desktop, and releases the key when destroyed. Only the first
// combination of the sequence counts. A combination that the system refuses
// (another program holds it) or that has no key on the keyboard never fires;
// without a window system it does nothing at all.

#include <QKeySequence>
#include <QObject>

class QxtGlobalShortcut : public QObject {
    Q_OBJECT
public:
    explicit QxtGlobalShortcut(const QKeySequence& shortcut, QObject* parent = nullptr);
    ~QxtGlobalShortcut() override;

    QKeySequence shortcut() const { return m_shortcut; }
    // Whether the combination is held for this shortcut.
    bool isValid() const { return m_bValid; }

signals:
    void activated();

private:
    friend class QxtShortcutRegistry;
    QKeySequence m_shortcut;
    bool m_bValid = false;
    unsigned m_nKeycode = 0;
    unsigned m_nMods = 0;
};
