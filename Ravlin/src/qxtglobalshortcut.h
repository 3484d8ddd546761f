#pragma once
// A system-wide keyboard shortcut: made from a key sequence, it emits
// activated() on the GUI thread whenever its key combination is pressed
// anywhere on the desktop (a key held down is one press; the keyboard is
// given back before the signal, so what the slot starts types into the
// focused window), and releases the key when destroyed. Only the first
// combination of the sequence counts. A combination that the system refuses
// (another program holds it) or that has no key on the keyboard never fires,
// and says nothing itself; without a window system it does nothing at all.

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
    // Whether it could not be taken because another program holds it.
    bool isHeldElsewhere() const { return m_bHeldElsewhere; }
    // Whether another program holds the combination now: tries to take it and
    // gives it back. False without a window system or for a combination this
    // process holds itself.
    static bool heldElsewhere(const QKeySequence& shortcut);

signals:
    void activated();

private:
    friend class QxtShortcutRegistry;
    QKeySequence m_shortcut;
    bool m_bValid = false;
    bool m_bHeldElsewhere = false;
    unsigned m_nKeycode = 0;
    unsigned m_nMods = 0;
};
