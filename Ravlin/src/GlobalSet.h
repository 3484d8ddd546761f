#pragma once
// The editor's settings record, read when the program loads and written at its
// normal end, and the scoped switches that drop and re-create the hotkeys.

#include <QKeySequence>

#include <boost/serialization/singleton.hpp>

#include <cstdint>
#include <memory>

extern const char* const DEFUALT_HOTKEY_RUN;
extern const char* const DEFUALT_HOTKEY_STOP;

class CGlobalSet {
public:
    CGlobalSet();
    ~CGlobalSet();

    // true: read every key into the members; false: write every member.
    void Update(bool bLoad);

    bool m_bNormal = true;
    bool m_bMiniList = true;
    bool m_bEditList = true;
    uint32_t m_uCycleType = 0;
    uint32_t m_uCycleValue = 1;
    QKeySequence m_keyRunHotkey;
    QKeySequence m_keyStopHotkey;
};

#define GLOBAL_SET (boost::serialization::singleton<CGlobalSet>::get_mutable_instance())

// Constructing one drops both global hotkeys; destroying it creates them again
// from the settings and connects them to the mini window.
// A hotkey that another program holds is reported once, in a box shown from
// the event loop.
class CAutoHotkey {
public:
    CAutoHotkey();
    ~CAutoHotkey();
    CAutoHotkey(const CAutoHotkey&) = delete;
    CAutoHotkey& operator=(const CAutoHotkey&) = delete;

private:
    static void ReportHeldHotkeys();
};

// While one exists, the hotkeys are dropped as while the properties dialog is
// open, so that pressing one does nothing here: every box of the editor holds
// one, and no run or stop starts behind a question. Nested, only the
// outermost acts; hotkeys that were not there are not made.
class CHotkeyPause {
public:
    CHotkeyPause();
    ~CHotkeyPause();
    CHotkeyPause(const CHotkeyPause&) = delete;
    CHotkeyPause& operator=(const CHotkeyPause&) = delete;
};

// The sentence that says the run (or stop) hotkey key is held by another
// program.
QString HotkeyHeldText(bool bRun, const QKeySequence& key);
