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
};

// While one exists, the run hotkey is dropped, so that pressing it does
// nothing here: every box of the editor holds one, and no run starts behind a
// question. The stop hotkey stays: a stop saves nothing and answers nothing,
// so it cannot undo what a box asks. Nested, only the outermost acts; a run
// hotkey that was not there (the properties dialog drops both) is not made.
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
