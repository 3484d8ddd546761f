/*
 * Opens its own X display connection, maps a small white window on it and gives that window the
 * input focus, so that keys sent by XTest or typed by another program land there. Drain reads the
 * pending events on that connection and records each key event as "+name" or "-name" in
 * m_keyEvents, and the printable text of each press in m_strTyped. EventsOf filters that record
 * and Clear empties both members. Key and PressKey send fake key events through the same
 * connection. The destructor destroys the window before closing the display.
 */
#include "TargetWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

CTargetWindow::CTargetWindow() : m_display(XOpenDisplay(nullptr)) {
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 1300, 800, 200, 100, 0, 0,
                                   WhitePixel(m_display, screen));
    XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(m_display, m_window);
    XEvent event;
    // Waits for the MapNotify selected by StructureNotifyMask, because X refuses the input focus
    // to a window that is not yet viewable.
    do
        XNextEvent(m_display, &event);
    while (event.type != MapNotify);
    Focus();
}

CTargetWindow::~CTargetWindow() {
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

void CTargetWindow::Focus() {
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    // XSync makes the focus change reach the server before any fake key that follows is sent.
    XSync(m_display, False);
}

void CTargetWindow::Drain() {
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        char text[8] = {0};
        KeySym sym = NoSymbol;
        // Only seven of the eight bytes may be written, so text always stays NUL-terminated for
        // the append below.
        const int length = XLookupString(&event.xkey, text, sizeof(text) - 1, &sym, nullptr);
        if (const char* name = XKeysymToString(sym))
            m_keyEvents.push_back((event.type == KeyPress ? "+" : "-") + std::string(name));
        if (event.type == KeyPress && length > 0)
            m_strTyped += text;
    }
}

void CTargetWindow::PressKey(unsigned long sym) {
    Key(sym, true);
    Key(sym, false);
}

void CTargetWindow::Key(unsigned long sym, bool bDown) {
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), bDown ? True : False, 0);
    // XFlush sends the event at once without waiting for the server, so a press and its release go
    // out in order.
    XFlush(m_display);
}

void CTargetWindow::AutoRepeat(bool bOn) {
    XKeyboardControl control;
    control.auto_repeat_mode = bOn ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(m_display, KBAutoRepeatMode, &control);
    XSync(m_display, False);
}

std::vector<std::string> CTargetWindow::EventsOf(const std::set<std::string>& keys) const {
    std::vector<std::string> out;
    for (const std::string& e : m_keyEvents)
        if (keys.count(e.substr(1)))
            out.push_back(e);
    return out;
}

void CTargetWindow::Clear() {
    m_strTyped.clear();
    m_keyEvents.clear();
}
