// Text typed while the user holds modifiers on a keyboard of their own: the
// server's "Xvfb keyboard", another device than the one the engine's XTest
// events come from, pressed with XTestFakeDeviceKeyEvent as a physical
// keyboard would be.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BorrowedList.h"
#include "EmuBackend.h"
#include "Logger.h"
#include "Utf8.h"
#include "Emulate.h"
#include "XTestBackend.h"
#include "XTestSuite.h"

extern char** environ;

namespace {

bool IsModifierKeysym(unsigned long sym)
{
    return IsModifierKey(static_cast<KeySym>(sym)) || sym == XK_ISO_Level3_Shift;
}

std::vector<unsigned long> Typed(const std::vector<STestXEvent>& events)
{
    std::vector<unsigned long> out;
    for (const STestXEvent& e : events)
        if (e.nType == KeyPress && !IsModifierKeysym(e.nKeysym))
            out.push_back(e.nKeysym);
    return out;
}

std::vector<unsigned long> Keysyms(const std::u32string& text)
{
    std::vector<unsigned long> out;
    for (char32_t c : text)
        out.push_back(c < 0x100 ? c : (0x01000000UL | c));
    return out;
}

std::string Utf8Of(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text)
        AppendUtf8(out, c);
    return out;
}

// The user's keyboard: the server's own keyboard device, pressed from a
// connection of the test's own.
class CUserKeyboard
{
public:
    explicit CUserKeyboard(const std::string& strDisplay)
    {
        m_pDisplay = XOpenDisplay(strDisplay.c_str());
        if (!m_pDisplay)
            return;
        int nDevices = 0;
        XDeviceInfo* pInfo = XListInputDevices(m_pDisplay, &nDevices);
        for (int i = 0; pInfo && i < nDevices; ++i)
        {
            if (std::string(pInfo[i].name) == "Xvfb keyboard")
                m_pDevice = XOpenDevice(m_pDisplay, pInfo[i].id);
        }
        if (pInfo)
            XFreeDeviceList(pInfo);
    }

    ~CUserKeyboard()
    {
        if (m_pDevice)
            XCloseDevice(m_pDisplay, m_pDevice);
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }

    bool Ok() const { return m_pDevice != nullptr; }
    Display* Get() const { return m_pDisplay; }

    void Key(KeySym sym, bool bDown)
    {
        KeyCode kc = XKeysymToKeycode(m_pDisplay, sym);
        ASSERT_NE(kc, 0) << std::hex << sym;
        XTestFakeDeviceKeyEvent(m_pDisplay, m_pDevice, kc, bDown ? True : False, nullptr, 0, CurrentTime);
        XSync(m_pDisplay, False);
    }

    // The keys down on the core keyboard and on every keyboard device, by
    // name; empty when none is.
    std::string KeysDown()
    {
        std::string strDown;
        char keys[32];
        XQueryKeymap(m_pDisplay, keys);
        for (int kc = 0; kc < 256; ++kc)
            if (keys[kc / 8] & (1 << (kc % 8)))
                strDown += "core:" + std::to_string(kc) + " ";
        int nDevices = 0;
        XDeviceInfo* pInfo = XListInputDevices(m_pDisplay, &nDevices);
        for (int i = 0; pInfo && i < nDevices; ++i)
        {
            if (pInfo[i].use != IsXExtensionKeyboard)
                continue;
            XDevice* pDev = XOpenDevice(m_pDisplay, pInfo[i].id);
            if (!pDev)
                continue;
            XDeviceState* pState = XQueryDeviceState(m_pDisplay, pDev);
            XInputClass* pClass = pState ? pState->data : nullptr;
            for (int c = 0; pState && c < pState->num_classes; ++c)
            {
                if (pClass->c_class == KeyClass)
                {
                    const XKeyState* pKeys = reinterpret_cast<const XKeyState*>(pClass);
                    for (int kc = 0; kc < pKeys->num_keys && kc < 256; ++kc)
                        if (pKeys->keys[kc / 8] & (1 << (kc % 8)))
                            strDown += std::string(pInfo[i].name) + ":" + std::to_string(kc) + " ";
                }
                pClass = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(pClass) + pClass->length);
            }
            if (pState)
                XFreeDeviceState(pState);
            XCloseDevice(m_pDisplay, pDev);
        }
        if (pInfo)
            XFreeDeviceList(pInfo);
        XkbStateRec state;
        if (XkbGetState(m_pDisplay, XkbUseCoreKbd, &state) == Success && state.base_mods)
            strDown += "modifiers:" + std::to_string(state.base_mods);
        return strDown;
    }

private:
    Display* m_pDisplay = nullptr;
    XDevice* m_pDevice = nullptr;
};

// Whether keycodes borrowed for characters are listed on the root window.
bool AnyBorrowed(Display* pDisplay)
{
    Atom atom = XInternAtom(pDisplay, CBorrowedList::PROPERTY, False);
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    bool bAny = XGetWindowProperty(pDisplay, DefaultRootWindow(pDisplay), atom, 0, 4096, False, XA_CARDINAL, &type,
                                   &nFormat, &nItems, &nAfter, &pData) == Success &&
                nItems > 0;
    if (pData)
        XFree(pData);
    return bAny;
}

// Sets the layout once the keycodes borrowed for earlier text are given
// back: a layout set over them would empty them while they are in use.
bool SetLayout(Display* pDisplay, const std::string& strDisplay, const char* pszLayout)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (AnyBorrowed(pDisplay) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string strArg = strDisplay;
    char* argv[] = {const_cast<char*>("setxkbmap"), const_cast<char*>("-display"), &strArg[0],
                    const_cast<char*>(pszLayout), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "setxkbmap", nullptr, nullptr, argv, environ) != 0)
        return false;
    int nStatus = 0;
    return waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

class UserDeviceX11Test : public CXTestSuite
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CXTestSuite::SetUp());
        ASSERT_TRUE(m_window.Open(s_pServer->Display(), 50, 60, 300, 200));
        m_pEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
        m_pUser.reset(new CUserKeyboard(s_pServer->Display()));
        ASSERT_TRUE(m_pUser->Ok()) << "no \"Xvfb keyboard\" device";
    }

    // Types the text and reads it back, with the key events' states.
    std::vector<STestXEvent> Type(const std::u32string& text, const std::function<void()>& whileTyping = {})
    {
        m_window.Clear();
        auto typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString(Utf8Of(text)); });
        if (whileTyping)
            whileTyping();
        auto events = m_window.CollectUntil(
            [&](const std::vector<STestXEvent>& e) {
                size_t nReleased = 0;
                for (const STestXEvent& ev : e)
                    nReleased += ev.nType == KeyRelease && !IsModifierKeysym(ev.nKeysym);
                return Typed(e).size() >= text.size() && nReleased >= text.size();
            },
            15000);
        typing.wait();
        return events;
    }

    CTestWindow m_window;
    CEmulate* m_pEmulate = nullptr;
    std::unique_ptr<CUserKeyboard> m_pUser;
};

// The run's hotkey, or any modifier the user holds when a text begins: the
// text waits until they are let go of and arrives as written, without them.
TEST_F(UserDeviceX11Test, TextWaitsUntilTheUserLetsGoOfModifiers)
{
    struct SCase
    {
        const char* pszWhat;
        std::vector<KeySym> held;
    } const cases[] = {
        {"Shift", {XK_Shift_L}},
        {"Ctrl", {XK_Control_L}},
        {"Alt", {XK_Alt_L}},
        {"Super", {XK_Super_L}},
        {"Ctrl+Alt, as a hotkey", {XK_Control_L, XK_Alt_L}},
    };
    const std::u32string text = U"abC xyZ";
    for (const SCase& c : cases)
    {
        for (KeySym sym : c.held)
            m_pUser->Key(sym, true);
        auto events = Type(text, [&] {
            // Nothing is typed while the user holds them.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(Typed(m_window.CollectUntil([](const std::vector<STestXEvent>&) { return false; }, 0)).size(),
                      0u)
                << c.pszWhat;
            for (KeySym sym : c.held)
                m_pUser->Key(sym, false);
        });
        EXPECT_EQ(Typed(events), Keysyms(text)) << c.pszWhat;
        for (const STestXEvent& e : events)
        {
            if (e.nType == KeyPress && !IsModifierKeysym(e.nKeysym))
            {
                EXPECT_EQ(e.nState & (ControlMask | Mod1Mask | Mod4Mask), 0u) << c.pszWhat << " " << e.nKeysym;
            }
        }
        EXPECT_EQ(m_pUser->KeysDown(), "") << c.pszWhat;
    }
}

// Shift held on the user's keyboard for longer than the text waits: the
// text is typed as written while it is held, and once it is let go of
// nothing is left down and the next text, capitals included, is right.
TEST_F(UserDeviceX11Test, TextTypedWhileTheUserHoldsShiftArrivesAsWritten)
{
    m_pUser->Key(XK_Shift_L, true);
    auto events = Type(U"abC");
    EXPECT_EQ(Typed(events), Keysyms(U"abC"));
    m_pUser->Key(XK_Shift_L, false);
    EXPECT_EQ(m_pUser->KeysDown(), "");
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(Typed(Type(U"xyZ")), Keysyms(U"xyZ")) << "round " << i;
        EXPECT_EQ(m_pUser->KeysDown(), "") << "round " << i;
    }
}

// AltGr held on a German layout for longer than the text waits: letters,
// capitals and umlauts arrive as written.
TEST_F(UserDeviceX11Test, TextTypedWhileTheUserHoldsAltGrOnAGermanLayoutArrivesAsWritten)
{
    if (!SetLayout(m_pUser->Get(), s_pServer->Display(), "de"))
        GTEST_SKIP() << "setxkbmap cannot set a German layout";
    ASSERT_NE(XKeysymToKeycode(m_pUser->Get(), XK_ISO_Level3_Shift), 0);
    const std::u32string text = U"aA zZ \u00E4\u00C4";
    m_pUser->Key(XK_ISO_Level3_Shift, true);
    auto events = Type(text);
    m_pUser->Key(XK_ISO_Level3_Shift, false);
    EXPECT_EQ(Typed(events), Keysyms(text));
    EXPECT_EQ(m_pUser->KeysDown(), "");
    EXPECT_EQ(Typed(Type(text)), Keysyms(text));
    EXPECT_TRUE(SetLayout(m_pUser->Get(), s_pServer->Display(), "us"));
    EXPECT_EQ(m_pUser->KeysDown(), "");
}

// Ctrl held past the wait cannot be helped: the text is typed, each
// warning says so, and nothing is left down once the user lets go.
TEST_F(UserDeviceX11Test, CtrlHeldPastTheWaitIsAWarning)
{
    VoveDer::CLogger::GetInstance().SetLogLevel(VoveDer::CLogger::LOG_LEVEL_WARN);
    m_pUser->Key(XK_Control_L, true);
    testing::internal::CaptureStdout();
    auto events = Type(U"ab");
    std::string strLog = testing::internal::GetCapturedStdout();
    m_pUser->Key(XK_Control_L, false);
    EXPECT_EQ(Typed(events).size(), 2u);
    EXPECT_NE(strLog.find("the user still holds Ctrl after"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("the user holds Ctrl: text typed now may act as shortcuts"), std::string::npos) << strLog;
    EXPECT_EQ(m_pUser->KeysDown(), "");
    EXPECT_EQ(Typed(Type(U"aB")), Keysyms(U"aB"));
}

// Shift pressed and let go of on the user's keyboard while a long text
// without capitals is typed: afterwards nothing is left down anywhere and
// text comes out as written. (Characters typed before the server's word of the press reaches
// the typist may arrive changed: no typist can see a press before it.)
TEST_F(UserDeviceX11Test, ShiftPressedAndLetGoOfDuringATextLeavesNothingDown)
{
    std::u32string text;
    for (int i = 0; i < 300; ++i)
        text += U"ab1 ";
    m_window.Clear();
    auto typing = std::async(std::launch::async, [&] { m_pEmulate->EmulateInputString(Utf8Of(text)); });
    auto typedAtLeast = [&](size_t n) {
        m_window.CollectUntil([&](const std::vector<STestXEvent>& e) { return Typed(e).size() >= n; }, 15000);
    };
    typedAtLeast(text.size() / 4);
    m_pUser->Key(XK_Shift_L, true);
    typedAtLeast(text.size() / 2);
    m_pUser->Key(XK_Shift_L, false);
    typedAtLeast(text.size());
    typing.wait();
    EXPECT_EQ(Typed(m_window.CollectUntil([](const std::vector<STestXEvent>&) { return false; }, 0)).size(),
              text.size());
    EXPECT_EQ(m_pUser->KeysDown(), "");
    EXPECT_EQ(Typed(Type(U"xyZ")), Keysyms(U"xyZ"));
    EXPECT_EQ(m_pUser->KeysDown(), "");
}

// A second layout locked, Caps Lock on, and Shift held on the user's
// keyboard past the wait: text arrives as written, and the locks stay as
// the user set them.
TEST_F(UserDeviceX11Test, TextArrivesAsWrittenUnderALockedSecondLayout)
{
    if (!SetLayout(m_pUser->Get(), s_pServer->Display(), "us,ru"))
        GTEST_SKIP() << "setxkbmap cannot set a second layout";
    Display* d = m_pUser->Get();
    auto locks = [&] {
        XkbStateRec state;
        return XkbGetState(d, XkbUseCoreKbd, &state) == Success ? std::make_pair(state.locked_group & 3, state.locked_mods & LockMask)
                                                                : std::make_pair(-1, -1);
    };
    struct SCase
    {
        const char* pszWhat;
        bool bCapsLock;
        bool bHoldShift;
    } const cases[] = {
        {"second layout", false, false},
        {"second layout, Caps Lock", true, false},
        {"second layout, Caps Lock, the user's Shift", true, true},
    };
    const std::u32string text = U"abC xyZ 1!";
    for (const SCase& c : cases)
    {
        ASSERT_TRUE(XkbLockGroup(d, XkbUseCoreKbd, 1));
        ASSERT_TRUE(XkbLockModifiers(d, XkbUseCoreKbd, LockMask, c.bCapsLock ? LockMask : 0));
        XSync(d, False);
        const auto before = locks();
        ASSERT_EQ(before.first, 1) << c.pszWhat;
        if (c.bHoldShift)
            m_pUser->Key(XK_Shift_L, true);
        EXPECT_EQ(Typed(Type(text)), Keysyms(text)) << c.pszWhat;
        if (c.bHoldShift)
            m_pUser->Key(XK_Shift_L, false);
        EXPECT_EQ(locks(), before) << c.pszWhat;
        EXPECT_EQ(m_pUser->KeysDown(), "") << c.pszWhat;
    }
    XkbLockGroup(d, XkbUseCoreKbd, 0);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);
    EXPECT_TRUE(SetLayout(m_pUser->Get(), s_pServer->Display(), "us"));
}

}  // namespace
