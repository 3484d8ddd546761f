#include "AlertWindow.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Logger.h"
#include "Utf8.h"
#include "X11Display.h"

namespace {

const int MARGIN = 16;
const int BUTTON_W = 72;
const int BUTTON_H = 24;
const int MIN_W = 260;
const int MAX_TEXT_W = 480;
const size_t MAX_LINES = 40;

const char* const FONT_NAMES[] = {
    "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1",
    "-*-*-medium-r-normal--*-120-*-*-*-*-iso10646-1",
    "fixed",
};

class CAlert
{
public:
    CAlert(Display* pDisplay, std::atomic<bool>* pBroken) : m_pDisplay(pDisplay), m_pBroken(pBroken) {}
    ~CAlert();

    bool Run(const std::string& strHeader, const std::string& strMessage);

private:
    typedef std::vector<XChar2b> Line;

    Line ToLine(const std::u32string& chars) const;
    int Width(const Line& line) const;
    void Layout(const std::string& strMessage);
    void Draw();
    bool InButton(int x, int y) const;

    Display* m_pDisplay;
    std::atomic<bool>* m_pBroken;
    XFontStruct* m_pFont = nullptr;
    bool m_bWide = false;
    Window m_window = 0;
    GC m_gc = nullptr;
    Line m_header;
    std::vector<Line> m_lines;
    int m_nWidth = MIN_W;
    int m_nHeight = 0;
    int m_nLineH = 14;
};

CAlert::~CAlert()
{
    if (m_pBroken->load())
        return;
    if (m_gc)
        XFreeGC(m_pDisplay, m_gc);
    if (m_window)
        XDestroyWindow(m_pDisplay, m_window);
    if (m_pFont)
        XFreeFont(m_pDisplay, m_pFont);
}

CAlert::Line CAlert::ToLine(const std::u32string& chars) const
{
    Line line;
    for (char32_t c : chars)
    {
        // A font without the character shows a question mark.
        if (c > (m_bWide ? 0xFFFFu : 0xFFu))
            c = U'?';
        XChar2b ch;
        ch.byte1 = static_cast<unsigned char>(c >> 8);
        ch.byte2 = static_cast<unsigned char>(c & 0xFF);
        line.push_back(ch);
    }
    return line;
}

int CAlert::Width(const Line& line) const
{
    return line.empty() ? 0 : XTextWidth16(m_pFont, line.data(), static_cast<int>(line.size()));
}

void CAlert::Layout(const std::string& strMessage)
{
    // Lines break at newlines and where they grow too wide.
    std::u32string chars = Utf8ToCodePoints(strMessage);
    std::u32string cur;
    int nCurW = 0;
    auto flush = [&]() {
        m_lines.push_back(ToLine(cur));
        cur.clear();
        nCurW = 0;
    };
    for (char32_t c : chars)
    {
        if (c == U'\n')
        {
            flush();
            continue;
        }
        if (c == U'\r' || c == U'\t')
            c = U' ';
        int nCharW = Width(ToLine(std::u32string(1, c)));
        if (!cur.empty() && nCurW + nCharW > MAX_TEXT_W)
            flush();
        cur.push_back(c);
        nCurW += nCharW;
    }
    flush();
    if (m_lines.size() > MAX_LINES)
    {
        m_lines.resize(MAX_LINES);
        m_lines.back() = ToLine(U"...");
    }
    int nText = Width(m_header);
    for (const Line& line : m_lines)
        nText = std::max(nText, Width(line));
    m_nWidth = std::max(MIN_W, nText + 2 * MARGIN);
    m_nHeight = MARGIN + m_nLineH * (static_cast<int>(m_lines.size()) + 2) + MARGIN + BUTTON_H + MARGIN;
}

bool CAlert::InButton(int x, int y) const
{
    int bx = m_nWidth - MARGIN - BUTTON_W;
    int by = m_nHeight - MARGIN - BUTTON_H;
    return x >= bx && x < bx + BUTTON_W && y >= by && y < by + BUTTON_H;
}

void CAlert::Draw()
{
    XClearWindow(m_pDisplay, m_window);
    int y = MARGIN + m_pFont->ascent;
    if (!m_header.empty())
        XDrawString16(m_pDisplay, m_window, m_gc, MARGIN, y, m_header.data(), static_cast<int>(m_header.size()));
    y += 2 * m_nLineH;
    for (const Line& line : m_lines)
    {
        if (!line.empty())
            XDrawString16(m_pDisplay, m_window, m_gc, MARGIN, y, line.data(), static_cast<int>(line.size()));
        y += m_nLineH;
    }
    int bx = m_nWidth - MARGIN - BUTTON_W;
    int by = m_nHeight - MARGIN - BUTTON_H;
    XDrawRectangle(m_pDisplay, m_window, m_gc, bx, by, BUTTON_W - 1, BUTTON_H - 1);
    Line ok = ToLine(U"OK");
    XDrawString16(m_pDisplay, m_window, m_gc, bx + (BUTTON_W - Width(ok)) / 2,
                  by + (BUTTON_H + m_pFont->ascent - m_pFont->descent) / 2, ok.data(),
                  static_cast<int>(ok.size()));
    XFlush(m_pDisplay);
}

bool CAlert::Run(const std::string& strHeader, const std::string& strMessage)
{
    for (const char* pszName : FONT_NAMES)
    {
        m_pFont = XLoadQueryFont(m_pDisplay, pszName);
        if (m_pFont)
            break;
    }
    if (!m_pFont)
        return false;
    m_bWide = m_pFont->max_byte1 > 0;
    m_nLineH = m_pFont->ascent + m_pFont->descent + 2;
    m_header = ToLine(Utf8ToCodePoints(strHeader));
    Layout(strMessage);

    int nScreen = DefaultScreen(m_pDisplay);
    Window root = RootWindow(m_pDisplay, nScreen);
    int x = std::max(0, (DisplayWidth(m_pDisplay, nScreen) - m_nWidth) / 2);
    int y = std::max(0, (DisplayHeight(m_pDisplay, nScreen) - m_nHeight) / 3);
    m_window = XCreateSimpleWindow(m_pDisplay, root, x, y, m_nWidth, m_nHeight, 1,
                                   BlackPixel(m_pDisplay, nScreen), WhitePixel(m_pDisplay, nScreen));
    XSelectInput(m_pDisplay, m_window,
                 ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);

    XStoreName(m_pDisplay, m_window, strHeader.c_str());
    Atom utf8 = XInternAtom(m_pDisplay, "UTF8_STRING", False);
    XChangeProperty(m_pDisplay, m_window, XInternAtom(m_pDisplay, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strHeader.data()),
                    static_cast<int>(strHeader.size()));
    Atom dialog = XInternAtom(m_pDisplay, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(m_pDisplay, m_window, XInternAtom(m_pDisplay, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
    Atom above = XInternAtom(m_pDisplay, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(m_pDisplay, m_window, XInternAtom(m_pDisplay, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
    Atom deleteWindow = XInternAtom(m_pDisplay, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(m_pDisplay, m_window, &deleteWindow, 1);
    XSizeHints* pHints = XAllocSizeHints();
    if (pHints)
    {
        pHints->flags = PPosition | PMinSize | PMaxSize;
        pHints->x = x;
        pHints->y = y;
        pHints->min_width = pHints->max_width = m_nWidth;
        pHints->min_height = pHints->max_height = m_nHeight;
        XSetWMNormalHints(m_pDisplay, m_window, pHints);
        XFree(pHints);
    }

    XGCValues values;
    values.font = m_pFont->fid;
    values.foreground = BlackPixel(m_pDisplay, nScreen);
    values.background = WhitePixel(m_pDisplay, nScreen);
    m_gc = XCreateGC(m_pDisplay, m_window, GCFont | GCForeground | GCBackground, &values);

    Window prevFocus = None;
    int nPrevRevert = RevertToParent;
    XGetInputFocus(m_pDisplay, &prevFocus, &nPrevRevert);
    XMapRaised(m_pDisplay, m_window);
    XFlush(m_pDisplay);

    bool bPressedInButton = false;
    bool bDone = false;
    while (!bDone && !m_pBroken->load())
    {
        if (XPending(m_pDisplay) == 0)
        {
            pollfd fd = {ConnectionNumber(m_pDisplay), POLLIN, 0};
            poll(&fd, 1, 200);
            continue;
        }
        XEvent ev;
        XNextEvent(m_pDisplay, &ev);
        switch (ev.type)
        {
        case MapNotify:
            // Without a window manager nobody else gives us the focus.
            XSetInputFocus(m_pDisplay, m_window, RevertToParent, CurrentTime);
            break;
        case Expose:
            if (ev.xexpose.count == 0)
                Draw();
            break;
        case KeyPress:
        {
            KeySym sym = XLookupKeysym(&ev.xkey, 0);
            if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_space)
                bDone = true;
            break;
        }
        case ButtonPress:
            bPressedInButton = ev.xbutton.button == Button1 && InButton(ev.xbutton.x, ev.xbutton.y);
            break;
        case ButtonRelease:
            if (bPressedInButton && ev.xbutton.button == Button1 && InButton(ev.xbutton.x, ev.xbutton.y))
                bDone = true;
            bPressedInButton = false;
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == deleteWindow)
                bDone = true;
            break;
        case DestroyNotify:
            m_window = 0;
            bDone = true;
            break;
        default:
            break;
        }
    }
    if (!m_pBroken->load() && prevFocus != None && prevFocus != PointerRoot && prevFocus != m_window)
        XSetInputFocus(m_pDisplay, prevFocus, nPrevRevert, CurrentTime);
    return true;
}

}  // namespace

bool ShowAlertWindow(const std::string& strDisplay, const std::string& strHeader,
                     const std::string& strMessage)
{
    std::atomic<bool> bBroken{false};
    Display* pDisplay = X11OpenDisplay(strDisplay, &bBroken);
    if (!pDisplay)
        return false;
    bool bShown = false;
    {
        CAlert alert(pDisplay, &bBroken);
        bShown = alert.Run(strHeader, strMessage);
    }
    if (!bBroken.load())
        XCloseDisplay(pDisplay);
    return bShown;
}
