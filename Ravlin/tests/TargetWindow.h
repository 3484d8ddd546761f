#pragma once
// A plain X window of the test that takes the keyboard focus and keeps what
// reaches it, and the event pump the Xvfb end-to-end tests wait with. Xlib
// is not included here: its macros break the Qt headers included after it.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <set>
#include <string>
#include <vector>

class CTargetWindow {
public:
    CTargetWindow();
    ~CTargetWindow();
    CTargetWindow(const CTargetWindow&) = delete;
    CTargetWindow& operator=(const CTargetWindow&) = delete;

    void Focus();
    // Collects the text of the key presses received so far, and every key
    // event as "+sym" or "-sym".
    void Drain();
    void PressKey(unsigned long sym);  // a KeySym
    void Key(unsigned long sym, bool bDown);
    void AutoRepeat(bool bOn);
    // The events of the given keys, in order.
    std::vector<std::string> EventsOf(const std::set<std::string>& keys) const;
    void Clear();

    std::string m_strTyped;
    std::vector<std::string> m_keyEvents;

private:
    struct _XDisplay* m_display;
    unsigned long m_window;
};

// Handles events until done() holds or ms have passed; the target's events
// are collected meanwhile. Whether done() holds.
template <typename TCondition>
bool Pump(TCondition done, int ms, CTargetWindow* target = nullptr) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (target)
            target->Drain();
    }
    return done();
}
