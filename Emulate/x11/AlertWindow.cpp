#include "AlertWindow.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "EmuBackend.h"
#include "Logger.h"
#include "Utf8.h"
#include "X11Display.h"

namespace {

const int MARGIN = 16;
const int BUTTON_W = 72;
const int BUTTON_H = 26;
const int MIN_W = 260;
const int MAX_TEXT_W = 480;
const size_t MAX_LINES = 40;
const double PIXEL_SIZE = 15.0;
// Fonts opened for one window at most: the best match and the fallbacks
// that single characters need.
const size_t MAX_FONTS = 12;
const char32_t MISSING = U'?';
// How often a waiting alert asks whether its run was asked to stop.
const int STOP_POLL_MS = 50;

// libXft and FreeType keep process-wide state without locks of their own:
// every use of them, the closing of a display that Xft drew on included,
// holds this lock. It is not held while an alert waits for its events.
std::mutex g_mtxXft;
// The alert windows open now, under the same lock: an alert that had
// another one's focus does not give it back to that one once it is gone.
std::set<unsigned long>& OpenAlerts()
{
    static auto* s_pOpen = new std::set<unsigned long>;
    return *s_pOpen;
}

// Characters of the scripts written without spaces: a line may break before
// and after each.
bool IsWide(char32_t c)
{
    return c >= 0x2E80;
}

// The fonts that draw one text: fontconfig's best match for all of its
// characters first, then, for a character that no open font has, the first
// font of fontconfig's sorted list that has it.
class CFontSet
{
public:
    CFontSet(Display* pDisplay, int nScreen)
        : m_pDisplay(pDisplay)
        , m_nScreen(nScreen)
    {
    }
    ~CFontSet();
    CFontSet(const CFontSet&) = delete;
    CFontSet& operator=(const CFontSet&) = delete;

    // False when not even one font opens.
    bool Open(const std::u32string& chars);
    // The font that draws c, or null when none has it.
    XftFont* FontFor(char32_t c);
    XftFont* Primary() const { return m_fonts.empty() ? nullptr : m_fonts.front(); }
    // The advance of c as drawn (a missing character as the question mark).
    int Advance(char32_t c);
    int Ascent() const;
    int Descent() const;
    Display* GetDisplay() const { return m_pDisplay; }

private:
    bool OpenSorted(int nIndex);

    Display* m_pDisplay;
    int m_nScreen;
    FcPattern* m_pPattern = nullptr;
    FcFontSet* m_pSorted = nullptr;
    std::vector<XftFont*> m_fonts;
    std::set<int> m_openedIndex;
    std::set<char32_t> m_missing;
};

CFontSet::~CFontSet()
{
    for (XftFont* pFont : m_fonts)
        XftFontClose(m_pDisplay, pFont);
    if (m_pSorted)
        FcFontSetDestroy(m_pSorted);
    if (m_pPattern)
        FcPatternDestroy(m_pPattern);
}

bool CFontSet::Open(const std::u32string& chars)
{
    // Xft keeps closed fonts for reuse and frees them only when the display
    // closes, where freeing their glyph sets re-registers the display with
    // XRender after XRender has let go of it; the next connection at the same
    // address then inherits that stale entry. Fonts are therefore freed as
    // soon as they are closed, while the connection is whole.
    if (FcPattern* pDefaults = FcPatternCreate())
    {
        FcPatternAddInteger(pDefaults, XFT_MAX_UNREF_FONTS, 0);
        if (!XftDefaultSet(m_pDisplay, pDefaults))
            FcPatternDestroy(pDefaults);
    }
    m_pPattern = FcPatternCreate();
    if (!m_pPattern)
        return false;
    FcPatternAddString(m_pPattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddDouble(m_pPattern, FC_PIXEL_SIZE, PIXEL_SIZE);
    FcCharSet* pCharset = FcCharSetCreate();
    for (char32_t c : chars)
        FcCharSetAddChar(pCharset, c);
    FcPatternAddCharSet(m_pPattern, FC_CHARSET, pCharset);
    FcCharSetDestroy(pCharset);
    FcConfigSubstitute(nullptr, m_pPattern, FcMatchPattern);
    XftDefaultSubstitute(m_pDisplay, m_nScreen, m_pPattern);
    FcResult result = FcResultNoMatch;
    m_pSorted = FcFontSort(nullptr, m_pPattern, FcTrue, nullptr, &result);
    if (!m_pSorted)
        return false;
    for (int i = 0; i < m_pSorted->nfont && m_fonts.empty(); ++i)
        OpenSorted(i);
    return !m_fonts.empty();
}

bool CFontSet::OpenSorted(int nIndex)
{
    m_openedIndex.insert(nIndex);
    FcPattern* pMatch = FcFontRenderPrepare(nullptr, m_pPattern, m_pSorted->fonts[nIndex]);
    if (!pMatch)
        return false;
    XftFont* pFont = XftFontOpenPattern(m_pDisplay, pMatch);
    if (!pFont)
    {
        FcPatternDestroy(pMatch);
        return false;
    }
    m_fonts.push_back(pFont);
    return true;
}

XftFont* CFontSet::FontFor(char32_t c)
{
    for (XftFont* pFont : m_fonts)
        if (XftCharExists(m_pDisplay, pFont, c))
            return pFont;
    if (m_missing.count(c) || !m_pSorted)
        return nullptr;
    for (int i = 0; i < m_pSorted->nfont && m_fonts.size() < MAX_FONTS; ++i)
    {
        if (m_openedIndex.count(i))
            continue;
        FcCharSet* pCharset = nullptr;
        if (FcPatternGetCharSet(m_pSorted->fonts[i], FC_CHARSET, 0, &pCharset) != FcResultMatch ||
            !FcCharSetHasChar(pCharset, c))
            continue;
        if (OpenSorted(i) && XftCharExists(m_pDisplay, m_fonts.back(), c))
            return m_fonts.back();
    }
    m_missing.insert(c);
    return nullptr;
}

int CFontSet::Advance(char32_t c)
{
    XftFont* pFont = FontFor(c);
    if (!pFont)
    {
        pFont = Primary();
        c = MISSING;
    }
    FcChar32 ch = c;
    XGlyphInfo glyph;
    XftTextExtents32(m_pDisplay, pFont, &ch, 1, &glyph);
    return glyph.xOff;
}

int CFontSet::Ascent() const
{
    int n = 0;
    for (XftFont* pFont : m_fonts)
        n = std::max(n, pFont->ascent);
    return n;
}

int CFontSet::Descent() const
{
    int n = 0;
    for (XftFont* pFont : m_fonts)
        n = std::max(n, pFont->descent);
    return n;
}

// Width of a line as drawn.
int LineWidth(CFontSet& fonts, const std::u32string& line)
{
    int n = 0;
    for (char32_t c : line)
        n += fonts.Advance(c);
    return n;
}

void TrimSpaces(std::u32string& line)
{
    while (!line.empty() && line.back() == U' ')
        line.pop_back();
    size_t n = 0;
    while (n < line.size() && line[n] == U' ')
        ++n;
    line.erase(0, n);
}

// Lines of one paragraph no wider than nMaxWidth: breaks after spaces and
// around wide characters, inside a word only when the word alone is too wide.
void WrapParagraph(CFontSet& fonts, const std::u32string& para, int nMaxWidth, std::vector<std::u32string>& lines)
{
    std::u32string line;
    int nWidth = 0;
    size_t nBreak = 0;  // the line may end before this index; 0: nowhere yet
    for (char32_t c : para)
    {
        const int nAdvance = fonts.Advance(c);
        while (!line.empty() && nWidth + nAdvance > nMaxWidth && c != U' ')
        {
            std::u32string rest;
            if (nBreak > 0 && nBreak < line.size())
            {
                rest = line.substr(nBreak);
                line.resize(nBreak);
            }
            TrimSpaces(line);
            lines.push_back(line);
            TrimSpaces(rest);
            line = rest;
            nWidth = LineWidth(fonts, line);
            nBreak = 0;
        }
        if (IsWide(c) && !line.empty())
            nBreak = line.size();
        line.push_back(c);
        nWidth += nAdvance;
        if (c == U' ' || IsWide(c))
            nBreak = line.size();
    }
    TrimSpaces(line);
    lines.push_back(line);
}

class CAlert
{
public:
    CAlert(Display* pDisplay, std::atomic<bool>* pBroken)
        : m_pDisplay(pDisplay)
        , m_pBroken(pBroken)
        , m_nScreen(DefaultScreen(pDisplay))
        , m_fonts(pDisplay, m_nScreen)
    {
    }
    ~CAlert();

    bool Run(const std::string& strHeader, const std::string& strMessage);

private:
    void Layout(const std::string& strMessage);
    bool CreateWindow(const std::string& strHeader);
    void SetWindowProperties(const std::string& strHeader);
    void WaitForDismissal();
    // True when the event dismisses the alert.
    bool HandleEvent(const XEvent& ev);
    void Draw();
    void DrawLine(const std::u32string& line, int x, int y);
    bool InButton(int x, int y) const;
    int ButtonX() const { return m_nWidth - MARGIN - BUTTON_W; }
    int ButtonY() const { return m_nHeight - MARGIN - BUTTON_H; }

    Display* m_pDisplay;
    std::atomic<bool>* m_pBroken;
    int m_nScreen;
    CFontSet m_fonts;
    Window m_window = 0;
    GC m_gc = nullptr;
    XftDraw* m_pDraw = nullptr;
    XftColor m_ink = {};
    bool m_bInk = false;
    Atom m_deleteWindow = None;
    bool m_bPressedInButton = false;
    std::u32string m_header;
    std::vector<std::u32string> m_lines;
    int m_nWidth = MIN_W;
    int m_nHeight = 0;
    int m_nLineH = 18;
};

CAlert::~CAlert()
{
    if (m_pBroken->load())
        return;
    Visual* pVisual = DefaultVisual(m_pDisplay, m_nScreen);
    Colormap colormap = DefaultColormap(m_pDisplay, m_nScreen);
    if (m_bInk)
        XftColorFree(m_pDisplay, pVisual, colormap, &m_ink);
    if (m_pDraw)
        XftDrawDestroy(m_pDraw);
    if (m_gc)
        XFreeGC(m_pDisplay, m_gc);
    if (m_window)
        XDestroyWindow(m_pDisplay, m_window);
}

bool CAlert::Run(const std::string& strHeader, const std::string& strMessage)
{
    {
        std::lock_guard<std::mutex> lock(g_mtxXft);
        m_header = Utf8ToCodePoints(strHeader);
        if (!m_fonts.Open(m_header + Utf8ToCodePoints(strMessage) + U"OK"))
        {
            RVLOG_ERROR("alert: no font to draw with");
            return false;
        }
        Layout(strMessage);
        if (!CreateWindow(strHeader))
            return false;
    }

    const Window self = m_window;
    Window prevFocus = None;
    int nPrevRevert = RevertToParent;
    bool bPrevAlert = false;
    {
        std::lock_guard<std::mutex> lock(g_mtxXft);
        XGetInputFocus(m_pDisplay, &prevFocus, &nPrevRevert);
        bPrevAlert = OpenAlerts().count(prevFocus) != 0;
        OpenAlerts().insert(self);
    }
    XMapRaised(m_pDisplay, m_window);
    XFlush(m_pDisplay);
    WaitForDismissal();
    std::lock_guard<std::mutex> lock(g_mtxXft);
    OpenAlerts().erase(self);
    bool bPrevGone = bPrevAlert && OpenAlerts().count(prevFocus) == 0;
    if (!m_pBroken->load() && prevFocus != None && prevFocus != PointerRoot && prevFocus != self && !bPrevGone)
        XSetInputFocus(m_pDisplay, prevFocus, nPrevRevert, CurrentTime);
    return true;
}

void CAlert::Layout(const std::string& strMessage)
{
    std::u32string para;
    for (char32_t c : Utf8ToCodePoints(strMessage))
    {
        if (c == U'\n')
        {
            WrapParagraph(m_fonts, para, MAX_TEXT_W, m_lines);
            para.clear();
            continue;
        }
        para.push_back(c < 0x20 || c == 0x7F ? U' ' : c);
    }
    WrapParagraph(m_fonts, para, MAX_TEXT_W, m_lines);
    if (m_lines.size() > MAX_LINES)
    {
        m_lines.resize(MAX_LINES);
        m_lines.back() = U"...";
    }
    for (char32_t& c : m_header)
        if (c < 0x20 || c == 0x7F)
            c = U' ';

    int nText = LineWidth(m_fonts, m_header);
    for (const std::u32string& line : m_lines)
        nText = std::max(nText, LineWidth(m_fonts, line));
    m_nLineH = m_fonts.Ascent() + m_fonts.Descent() + 3;
    m_nWidth = std::max(MIN_W, nText + 2 * MARGIN);
    m_nHeight = MARGIN + m_nLineH * (static_cast<int>(m_lines.size()) + 2) + MARGIN + BUTTON_H + MARGIN;
}

bool CAlert::CreateWindow(const std::string& strHeader)
{
    Window root = RootWindow(m_pDisplay, m_nScreen);
    int x = std::max(0, (DisplayWidth(m_pDisplay, m_nScreen) - m_nWidth) / 2);
    int y = std::max(0, (DisplayHeight(m_pDisplay, m_nScreen) - m_nHeight) / 3);
    m_window = XCreateSimpleWindow(m_pDisplay, root, x, y, m_nWidth, m_nHeight, 1,
                                   BlackPixel(m_pDisplay, m_nScreen), WhitePixel(m_pDisplay, m_nScreen));
    XSelectInput(m_pDisplay, m_window,
                 ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    SetWindowProperties(strHeader);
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
    values.foreground = BlackPixel(m_pDisplay, m_nScreen);
    values.background = WhitePixel(m_pDisplay, m_nScreen);
    m_gc = XCreateGC(m_pDisplay, m_window, GCForeground | GCBackground, &values);
    Visual* pVisual = DefaultVisual(m_pDisplay, m_nScreen);
    Colormap colormap = DefaultColormap(m_pDisplay, m_nScreen);
    m_pDraw = XftDrawCreate(m_pDisplay, m_window, pVisual, colormap);
    XRenderColor black = {0, 0, 0, 0xFFFF};
    m_bInk = XftColorAllocValue(m_pDisplay, pVisual, colormap, &black, &m_ink);
    if (!m_pDraw || !m_bInk)
    {
        RVLOG_ERROR("alert: cannot draw text on the window");
        return false;
    }
    return true;
}

void CAlert::SetWindowProperties(const std::string& strHeader)
{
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
    m_deleteWindow = XInternAtom(m_pDisplay, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(m_pDisplay, m_window, &m_deleteWindow, 1);
}

void CAlert::WaitForDismissal()
{
    // A stop of the run that shows the alert closes it.
    bool bDone = false;
    while (!bDone && !m_pBroken->load() && !CEmuBackend::ThreadStopRequested())
    {
        if (XPending(m_pDisplay) == 0)
        {
            pollfd fd = {ConnectionNumber(m_pDisplay), POLLIN, 0};
            poll(&fd, 1, STOP_POLL_MS);
            continue;
        }
        XEvent ev;
        XNextEvent(m_pDisplay, &ev);
        std::lock_guard<std::mutex> lock(g_mtxXft);
        bDone = HandleEvent(ev);
    }
}

bool CAlert::HandleEvent(const XEvent& ev)
{
    switch (ev.type)
    {
    case MapNotify:
        // Without a window manager nobody else gives us the focus.
        XSetInputFocus(m_pDisplay, m_window, RevertToParent, CurrentTime);
        return false;
    case Expose:
        if (ev.xexpose.count == 0)
            Draw();
        return false;
    case KeyPress:
    {
        XKeyEvent key = ev.xkey;
        KeySym sym = XLookupKeysym(&key, 0);
        return sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_space;
    }
    case ButtonPress:
        m_bPressedInButton = ev.xbutton.button == Button1 && InButton(ev.xbutton.x, ev.xbutton.y);
        return false;
    case ButtonRelease:
    {
        bool bClicked = m_bPressedInButton && ev.xbutton.button == Button1 && InButton(ev.xbutton.x, ev.xbutton.y);
        m_bPressedInButton = false;
        return bClicked;
    }
    case ClientMessage:
        return static_cast<Atom>(ev.xclient.data.l[0]) == m_deleteWindow;
    case DestroyNotify:
        m_window = 0;
        return true;
    default:
        return false;
    }
}

bool CAlert::InButton(int x, int y) const
{
    return x >= ButtonX() && x < ButtonX() + BUTTON_W && y >= ButtonY() && y < ButtonY() + BUTTON_H;
}

// Draws the line in runs of one font each; a character that no font has is
// drawn as a question mark.
void CAlert::DrawLine(const std::u32string& line, int x, int y)
{
    size_t i = 0;
    while (i < line.size())
    {
        XftFont* pFont = m_fonts.FontFor(line[i]);
        std::vector<FcChar32> run;
        size_t j = i;
        for (; j < line.size() && m_fonts.FontFor(line[j]) == pFont; ++j)
            run.push_back(pFont ? line[j] : MISSING);
        if (!pFont)
            pFont = m_fonts.Primary();
        XftDrawString32(m_pDraw, &m_ink, pFont, x, y, run.data(), static_cast<int>(run.size()));
        XGlyphInfo extents;
        XftTextExtents32(m_pDisplay, pFont, run.data(), static_cast<int>(run.size()), &extents);
        x += extents.xOff;
        i = j;
    }
}

void CAlert::Draw()
{
    XClearWindow(m_pDisplay, m_window);
    const int nAscent = m_fonts.Ascent();
    int y = MARGIN + nAscent;
    DrawLine(m_header, MARGIN, y);
    y += 2 * m_nLineH;
    for (const std::u32string& line : m_lines)
    {
        DrawLine(line, MARGIN, y);
        y += m_nLineH;
    }
    XDrawRectangle(m_pDisplay, m_window, m_gc, ButtonX(), ButtonY(), BUTTON_W - 1, BUTTON_H - 1);
    const std::u32string ok = U"OK";
    DrawLine(ok, ButtonX() + (BUTTON_W - LineWidth(m_fonts, ok)) / 2,
             ButtonY() + (BUTTON_H + nAscent - m_fonts.Descent()) / 2);
    XFlush(m_pDisplay);
}

}  // namespace

bool ShowAlertWindow(const std::string& strDisplay, const std::string& strHeader,
                     const std::string& strMessage)
{
    std::atomic<bool> bBroken{false};
    Display* pDisplay = X11OpenDisplay(strDisplay, &bBroken);
    if (!pDisplay)
        return false;
    std::unique_ptr<CAlert> pAlert(new CAlert(pDisplay, &bBroken));
    bool bShown = pAlert->Run(strHeader, strMessage);
    std::lock_guard<std::mutex> lock(g_mtxXft);
    pAlert.reset();
    if (!bBroken.load())
        XCloseDisplay(pDisplay);
    return bShown;
}

std::u32string AlertMissingChars(const std::string& strDisplay, const std::string& strText)
{
    std::atomic<bool> bBroken{false};
    Display* pDisplay = X11OpenDisplay(strDisplay, &bBroken);
    if (!pDisplay)
        return std::u32string();
    std::u32string missing;
    std::lock_guard<std::mutex> lock(g_mtxXft);
    {
        const std::u32string chars = Utf8ToCodePoints(strText);
        CFontSet fonts(pDisplay, DefaultScreen(pDisplay));
        if (fonts.Open(chars))
        {
            for (char32_t c : chars)
                if (!fonts.FontFor(c) && missing.find(c) == std::u32string::npos)
                    missing.push_back(c);
        }
        else
        {
            missing = chars;
        }
    }
    if (!bBroken.load())
        XCloseDisplay(pDisplay);
    return missing;
}
