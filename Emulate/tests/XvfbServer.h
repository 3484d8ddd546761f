// Test helpers: an Xvfb of the test's own on a free display, and a window
// that records what reaches it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "XvfbProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// What a test window received.
struct STestXEvent
{
    int nType = 0;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
    unsigned long nKeysym = 0;
    unsigned int nKeycode = 0;
    unsigned int nButton = 0;
    unsigned int nState = 0;
    int x = 0;
    int y = 0;
    // A key read after its keycode was mapped anew: nKeysym may be the new
    // mapping's, not the one the key was pressed under.
    bool bLate = false;
};

// A top-level window with the keyboard focus, on a connection of its own.
class CTestWindow
{
public:
    bool Open(const std::string& strDisplay, int x, int y, int w, int h)
    {
        m_pDisplay = XOpenDisplay(strDisplay.c_str());
        if (!m_pDisplay)
            return false;
        int screen = DefaultScreen(m_pDisplay);
        XSetWindowAttributes attrs;
        attrs.override_redirect = True;
        attrs.background_pixel = WhitePixel(m_pDisplay, screen);
        attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                           PointerMotionMask | StructureNotifyMask;
        m_window = XCreateWindow(m_pDisplay, RootWindow(m_pDisplay, screen), x, y, w, h, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                 &attrs);
        XMapRaised(m_pDisplay, m_window);
        XEvent ev;
        do
            XNextEvent(m_pDisplay, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(m_pDisplay, m_window, RevertToParent, CurrentTime);
        // Xlib reads the keymap at its first key lookup and follows the
        // server's changes from then on: read it now, not at the first
        // key event, which may come after a borrowed keycode was given back.
        (void)XKeysymToKeycode(m_pDisplay, XK_a);
        XSync(m_pDisplay, False);
        return true;
    }

    ~CTestWindow()
    {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }

    void Focus()
    {
        XSetInputFocus(m_pDisplay, m_window, RevertToParent, CurrentTime);
        XSync(m_pDisplay, False);
    }

    // Reads events until pred holds for what was read or the time is up.
    std::vector<STestXEvent> CollectUntil(const std::function<bool(const std::vector<STestXEvent>&)>& pred,
                                          int nTimeoutMs = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (!pred(m_events) && std::chrono::steady_clock::now() < deadline)
        {
            if (XPending(m_pDisplay) == 0)
            {
                pollfd p = {ConnectionNumber(m_pDisplay), POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            XEvent ev;
            XNextEvent(m_pDisplay, &ev);
            STestXEvent rec;
            rec.nType = ev.type;
            switch (ev.type)
            {
            case MappingNotify:
                XRefreshKeyboardMapping(&ev.xmapping);
                ++m_nMappingNotify;
                continue;
            case KeyPress:
            case KeyRelease:
            {
                char buf[16];
                KeySym sym = NoSymbol;
                XLookupString(&ev.xkey, buf, sizeof(buf), &sym, nullptr);
                rec.nKeysym = sym;
                rec.nKeycode = ev.xkey.keycode;
                rec.nState = ev.xkey.state;
                rec.bLate = m_bMarkLate && MappedAnewLater(ev.xkey.keycode);
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                rec.nButton = ev.xbutton.button;
                rec.x = ev.xbutton.x;
                rec.y = ev.xbutton.y;
                break;
            case MotionNotify:
                rec.x = ev.xmotion.x;
                rec.y = ev.xmotion.y;
                break;
            default:
                continue;
            }
            m_events.push_back(rec);
        }
        return m_events;
    }

    void Clear()
    {
        m_events.clear();
        m_nMappingNotify = 0;
    }

    // Whether key events are marked bLate; it costs a look through the
    // queue for each.
    void MarkLateKeys(bool bMark) { m_bMarkLate = bMark; }

    // Keyboard-map changes seen since the last Clear.
    size_t MappingNotifyCount() const { return m_nMappingNotify; }

    static size_t Count(const std::vector<STestXEvent>& events, int nType)
    {
        size_t n = 0;
        for (const STestXEvent& e : events)
            n += e.nType == nType;
        return n;
    }

    // The keysyms of the key presses, in order.
    static std::vector<unsigned long> Pressed(const std::vector<STestXEvent>& events)
    {
        std::vector<unsigned long> out;
        for (const STestXEvent& e : events)
            if (e.nType == KeyPress)
                out.push_back(e.nKeysym);
        return out;
    }

    // The keysyms pressed, without the Shift keys a typist adds.
    static std::vector<unsigned long> PressedWithoutShift(const std::vector<STestXEvent>& events)
    {
        std::vector<unsigned long> out;
        for (unsigned long sym : Pressed(events))
            if (sym != XK_Shift_L && sym != XK_Shift_R)
                out.push_back(sym);
        return out;
    }

private:
    // Whether a change of the keycode's mapping made after a key event
    // already waits behind it. The keymap a lookup reads was fetched from
    // the server after every change notified before it, so a change that
    // is not queued yet came after the lookup's keymap as well.
    bool MappedAnewLater(unsigned int nKeycode)
    {
        struct SFind
        {
            unsigned int nKeycode;
            bool bFound;
        } find = {nKeycode, false};
        XEvent ev;
        // The predicate never matches: the queue is only looked through.
        (void)XCheckIfEvent(
            m_pDisplay, &ev,
            [](::Display*, XEvent* e, XPointer p) -> Bool {
                SFind* f = reinterpret_cast<SFind*>(p);
                if (e->type == MappingNotify && e->xmapping.request == MappingKeyboard &&
                    f->nKeycode >= static_cast<unsigned int>(e->xmapping.first_keycode) &&
                    f->nKeycode < static_cast<unsigned int>(e->xmapping.first_keycode + e->xmapping.count))
                    f->bFound = true;
                return False;
            },
            reinterpret_cast<XPointer>(&find));
        return find.bFound;
    }

    ::Display* m_pDisplay = nullptr;
    Window m_window = 0;
    std::vector<STestXEvent> m_events;
    size_t m_nMappingNotify = 0;
    bool m_bMarkLate = false;
};
