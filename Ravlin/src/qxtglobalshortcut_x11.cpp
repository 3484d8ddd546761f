// The X11 side of the global shortcuts: passive key grabs on the root window,
// held on a connection of their own and served by a thread of their own.
//
// A grabbed press makes the keyboard ours until the key goes up, so what a
// run types while the user still holds the hotkey would come to us, not to
// the focused window. The thread therefore ends each grab as soon as its
// press arrives, before the GUI thread is told, so a busy editor never holds
// the keyboard. The grabs stay asynchronous: a process stopped as a whole (as
// by a debugger) keeps the keyboard only until the hotkey goes up, never
// freezes it. Auto-repeat re-activates the grab with a release and a press of
// one time stamp; such a press is no new press.

#include "qxtglobalshortcut.h"

#include <QCoreApplication>
#include <QMultiHash>
#include <QObject>
#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The lock modifiers (Caps Lock, Num Lock) must not change whether a
// combination fires, so every combination is grabbed once per lock state.
const unsigned kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
const unsigned kModMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

struct SKeyRow {
    int nQtKey;
    unsigned long nKeysym;
};

// clang-format off
const SKeyRow kSpecialKeys[] = {
    {Qt::Key_Escape, XK_Escape},       {Qt::Key_Tab, XK_Tab},           {Qt::Key_Backtab, XK_ISO_Left_Tab},
    {Qt::Key_Backspace, XK_BackSpace}, {Qt::Key_Return, XK_Return},     {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},       {Qt::Key_Delete, XK_Delete},     {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},         {Qt::Key_SysReq, XK_Sys_Req},    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},             {Qt::Key_Left, XK_Left},         {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},         {Qt::Key_Down, XK_Down},         {Qt::Key_PageUp, XK_Prior},
    {Qt::Key_PageDown, XK_Next},       {Qt::Key_CapsLock, XK_Caps_Lock}, {Qt::Key_NumLock, XK_Num_Lock},
    {Qt::Key_ScrollLock, XK_Scroll_Lock}, {Qt::Key_Menu, XK_Menu},      {Qt::Key_Clear, XK_Clear},
};
// clang-format on

unsigned long KeysymOf(int key, bool bKeypad) {
    if (bKeypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return XK_KP_0 + static_cast<unsigned long>(key - Qt::Key_0);
        switch (key) {
        case Qt::Key_Asterisk: return XK_KP_Multiply;
        case Qt::Key_Plus: return XK_KP_Add;
        case Qt::Key_Minus: return XK_KP_Subtract;
        case Qt::Key_Period: return XK_KP_Decimal;
        case Qt::Key_Slash: return XK_KP_Divide;
        default: break;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + static_cast<unsigned long>(key - Qt::Key_F1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + static_cast<unsigned long>(key - Qt::Key_A);
    if (key >= 0x20 && key <= 0xff)
        return static_cast<unsigned long>(key);
    for (const SKeyRow& row : kSpecialKeys)
        if (row.nQtKey == key)
            return row.nKeysym;
    return NoSymbol;
}

unsigned ModsOf(int modifiers) {
    unsigned mods = 0;
    if (modifiers & Qt::ShiftModifier)
        mods |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mods |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mods |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mods |= XCB_MOD_MASK_4;
    return mods;
}

quint64 ComboKey(unsigned keycode, unsigned mods) { return (quint64(keycode) << 32) | mods; }

// All four lock variants or none: a key held by another program makes the
// whole combination fail, and what was already grabbed is given back. Given
// back once the server has done it: a press after the return is not ours.
void Ungrab(xcb_connection_t* conn, xcb_window_t root, unsigned keycode, unsigned mods) {
    for (unsigned lock : kLockVariants)
        xcb_ungrab_key(conn, static_cast<xcb_keycode_t>(keycode), root, static_cast<uint16_t>(mods | lock));
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

bool Grab(xcb_connection_t* conn, xcb_window_t root, unsigned keycode, unsigned mods) {
    bool ok = true;
    for (unsigned lock : kLockVariants) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(conn, 1, root, static_cast<uint16_t>(mods | lock),
                                                        static_cast<xcb_keycode_t>(keycode), XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
            free(error);
            ok = false;
        }
    }
    if (!ok)
        Ungrab(conn, root, keycode, mods);
    return ok;
}

// The connection that holds the grabs and the thread that ends each grab as
// it starts. Presses that are not repeats reach onPress on the GUI thread.
class CGrabLine {
public:
    using FOnPress = std::function<void(quint64)>;

    CGrabLine(xcb_connection_t* conn, xcb_window_t root, FOnPress onPress)
        : m_pConn(conn), m_root(root), m_nWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_onPress(std::move(onPress)) {
        if (m_nWake >= 0)
            m_thread = std::thread([this] { Serve(); });
    }
    ~CGrabLine() {
        m_bStop = true;
        Wake();
        if (m_thread.joinable())
            m_thread.join();
        if (m_nWake >= 0)
            close(m_nWake);
        xcb_disconnect(m_pConn);
    }
    CGrabLine(const CGrabLine&) = delete;
    CGrabLine& operator=(const CGrabLine&) = delete;

    // Opens a connection of its own to Qt's display; null when there is none.
    static std::unique_ptr<CGrabLine> Open(FOnPress onPress) {
        int screen = 0;
        xcb_connection_t* conn = xcb_connect(DisplayString(QX11Info::display()), &screen);
        if (xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            return nullptr;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (; it.rem && screen > 0; --screen)
            xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(conn);
            return nullptr;
        }
        auto line = std::make_unique<CGrabLine>(conn, it.data->root, std::move(onPress));
        if (!line->m_thread.joinable())
            return nullptr;
        return line;
    }

    bool Grab(unsigned keycode, unsigned mods) {
        const bool ok = ::Grab(m_pConn, m_root, keycode, mods);
        // A reply wait may have read the thread's events into the queue.
        Wake();
        return ok;
    }
    void Ungrab(unsigned keycode, unsigned mods) {
        ::Ungrab(m_pConn, m_root, keycode, mods);
        Wake();
    }

private:
    void Wake() {
        const uint64_t one = 1;
        if (m_nWake >= 0 && write(m_nWake, &one, sizeof(one)) < 0) {
            // Full counter: the thread has a wake pending anyway.
        }
    }

    void Serve() {
        pollfd fds[2] = {{xcb_get_file_descriptor(m_pConn), POLLIN, 0}, {m_nWake, POLLIN, 0}};
        while (!m_bStop && !xcb_connection_has_error(m_pConn)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_pConn)) {
                Handle(event);
                free(event);
            }
            if (m_bStop)
                break;
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            uint64_t count = 0;
            if ((fds[1].revents & POLLIN) && read(m_nWake, &count, sizeof(count)) < 0)
                continue;
        }
    }

    void Handle(const xcb_generic_event_t* event) {
        const uint8_t type = event->response_type & ~0x80;
        if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
            m_lastRelease[release->detail] = release->time;
            return;
        }
        if (type != XCB_KEY_PRESS)
            return;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        xcb_ungrab_keyboard(m_pConn, XCB_CURRENT_TIME);
        xcb_flush(m_pConn);
        if (press->time == m_lastRelease[press->detail])
            return;
        const quint64 combi = ComboKey(press->detail, press->state & kModMask);
        QMetaObject::invokeMethod(
            &m_relay, [this, combi] { m_onPress(combi); }, Qt::QueuedConnection);
    }

    xcb_connection_t* m_pConn;
    xcb_window_t m_root;
    int m_nWake;
    FOnPress m_onPress;
    // Lives on the GUI thread; the calls queued on it go with it.
    QObject m_relay;
    std::atomic<bool> m_bStop{false};
    xcb_timestamp_t m_lastRelease[256] = {};
    std::thread m_thread;
};

}  // namespace

// Holds the grabs of this process and dispatches the grabbed key presses.
class QxtShortcutRegistry {
public:
    static QxtShortcutRegistry& Instance() {
        static QxtShortcutRegistry registry;
        return registry;
    }

    void Add(QxtGlobalShortcut* shortcut) {
        unsigned keycode = 0;
        unsigned mods = 0;
        if (!Resolve(shortcut->m_shortcut, keycode, mods))
            return;
        const quint64 combi = ComboKey(keycode, mods);
        if (!m_pLine)
            m_pLine = CGrabLine::Open([this](quint64 pressed) { Activate(pressed); });
        if (!m_pLine)
            return;
        if (!m_shortcuts.contains(combi) && !m_pLine->Grab(keycode, mods)) {
            shortcut->m_bHeldElsewhere = true;
            if (m_shortcuts.isEmpty() && m_nActivating == 0)
                m_pLine.reset();
            return;
        }
        shortcut->m_nKeycode = keycode;
        shortcut->m_nMods = mods;
        shortcut->m_bValid = true;
        m_shortcuts.insert(combi, shortcut);
    }

    bool HeldElsewhere(const QKeySequence& seq) {
        unsigned keycode = 0;
        unsigned mods = 0;
        if (!Resolve(seq, keycode, mods) || m_shortcuts.contains(ComboKey(keycode, mods)))
            return false;
        xcb_connection_t* conn = QX11Info::connection();
        const xcb_window_t root = QX11Info::appRootWindow();
        if (!Grab(conn, root, keycode, mods))
            return true;
        Ungrab(conn, root, keycode, mods);
        return false;
    }

    void Remove(QxtGlobalShortcut* shortcut) {
        if (!shortcut->m_bValid)
            return;
        const quint64 combi = ComboKey(shortcut->m_nKeycode, shortcut->m_nMods);
        m_shortcuts.remove(combi, shortcut);
        shortcut->m_bValid = false;
        if (m_shortcuts.contains(combi) || !m_pLine)
            return;
        // The line is not closed under a press it is delivering.
        if (m_shortcuts.isEmpty() && m_nActivating == 0)
            m_pLine.reset();
        else
            m_pLine->Ungrab(shortcut->m_nKeycode, shortcut->m_nMods);
    }

private:
    // The key code and X modifiers of the sequence's first combination; false
    // without X or for a combination that has no key.
    static bool Resolve(const QKeySequence& seq, unsigned& keycode, unsigned& mods) {
        if (!QCoreApplication::instance() || !QX11Info::isPlatformX11() || seq.isEmpty())
            return false;
        const int combo = seq[0];
        const int modifiers = combo & static_cast<int>(Qt::KeyboardModifierMask);
        const int key = combo & ~static_cast<int>(Qt::KeyboardModifierMask);
        const unsigned long keysym = KeysymOf(key, modifiers & Qt::KeypadModifier);
        Display* display = QX11Info::display();
        if (keysym == NoSymbol || !display)
            return false;
        keycode = XKeysymToKeycode(display, keysym);
        mods = ModsOf(modifiers);
        return keycode != 0;
    }

    // A slot may drop the shortcuts (a box it opens does) and make them
    // anew: only those still here are told.
    void Activate(quint64 combi) {
        ++m_nActivating;
        for (QxtGlobalShortcut* target : m_shortcuts.values(combi))
            if (m_shortcuts.contains(combi, target))
                emit target->activated();
        --m_nActivating;
    }

    QMultiHash<quint64, QxtGlobalShortcut*> m_shortcuts;
    std::unique_ptr<CGrabLine> m_pLine;
    int m_nActivating = 0;
};

QxtGlobalShortcut::QxtGlobalShortcut(const QKeySequence& shortcut, QObject* parent)
    : QObject(parent), m_shortcut(shortcut) {
    QxtShortcutRegistry::Instance().Add(this);
}

QxtGlobalShortcut::~QxtGlobalShortcut() { QxtShortcutRegistry::Instance().Remove(this); }

bool QxtGlobalShortcut::heldElsewhere(const QKeySequence& shortcut) {
    return QxtShortcutRegistry::Instance().HeldElsewhere(shortcut);
}
