// The X11 side of the global shortcuts: passive key grabs on the root window
// and a native event filter that turns the grabbed key presses into signals.

#include "qxtglobalshortcut.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMultiHash>
#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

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

}  // namespace

// Holds the grabs of this process and dispatches the grabbed key presses.
class QxtShortcutRegistry : public QAbstractNativeEventFilter {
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
        if (!m_shortcuts.contains(combi) && !Grab(keycode, mods)) {
            shortcut->m_bHeldElsewhere = true;
            return;
        }
        InstallFilter();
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
        if (!Grab(keycode, mods))
            return true;
        Ungrab(keycode, mods);
        return false;
    }

    void Remove(QxtGlobalShortcut* shortcut) {
        if (!shortcut->m_bValid)
            return;
        const quint64 combi = ComboKey(shortcut->m_nKeycode, shortcut->m_nMods);
        m_shortcuts.remove(combi, shortcut);
        shortcut->m_bValid = false;
        if (!m_shortcuts.contains(combi) && QCoreApplication::instance() && QX11Info::isPlatformX11())
            Ungrab(shortcut->m_nKeycode, shortcut->m_nMods);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
            return false;
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        const quint64 combi = ComboKey(press->detail, press->state & kModMask);
        const QList<QxtGlobalShortcut*> targets = m_shortcuts.values(combi);
        if (targets.isEmpty())
            return false;
        for (QxtGlobalShortcut* target : targets)
            emit target->activated();
        return true;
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

    void InstallFilter() {
        QCoreApplication* app = QCoreApplication::instance();
        if (m_pFilterApp == app)
            return;
        app->installNativeEventFilter(this);
        m_pFilterApp = app;
    }

    // All four lock variants or none: a key held by another program makes the
    // whole combination fail, and what was already grabbed is given back.
    static bool Grab(unsigned keycode, unsigned mods) {
        xcb_connection_t* conn = QX11Info::connection();
        const xcb_window_t root = QX11Info::appRootWindow();
        bool ok = true;
        for (unsigned lock : kLockVariants) {
            xcb_void_cookie_t cookie =
                xcb_grab_key_checked(conn, 1, root, static_cast<uint16_t>(mods | lock), static_cast<xcb_keycode_t>(keycode),
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
                free(error);
                ok = false;
            }
        }
        if (!ok)
            Ungrab(keycode, mods);
        return ok;
    }

    static void Ungrab(unsigned keycode, unsigned mods) {
        xcb_connection_t* conn = QX11Info::connection();
        const xcb_window_t root = QX11Info::appRootWindow();
        for (unsigned lock : kLockVariants)
            xcb_ungrab_key(conn, static_cast<xcb_keycode_t>(keycode), root, static_cast<uint16_t>(mods | lock));
        xcb_flush(conn);
    }

    QMultiHash<quint64, QxtGlobalShortcut*> m_shortcuts;
    QCoreApplication* m_pFilterApp = nullptr;
};

QxtGlobalShortcut::QxtGlobalShortcut(const QKeySequence& shortcut, QObject* parent)
    : QObject(parent), m_shortcut(shortcut) {
    QxtShortcutRegistry::Instance().Add(this);
}

QxtGlobalShortcut::~QxtGlobalShortcut() { QxtShortcutRegistry::Instance().Remove(this); }

bool QxtGlobalShortcut::heldElsewhere(const QKeySequence& shortcut) {
    return QxtShortcutRegistry::Instance().HeldElsewhere(shortcut);
}
