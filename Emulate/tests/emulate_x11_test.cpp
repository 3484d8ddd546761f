// Input synthesis and alert windows through XTest, under an Xvfb of the
// test's own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "EmuBackend.h"
#include "Emulate.h"
#include "MacKeyMap.h"
#include "XvfbServer.h"

namespace {

CXvfbServer* g_pServer = nullptr;

bool IsModifier(unsigned long sym)
{
    return sym == XK_Shift_L || sym == XK_Shift_R;
}

std::vector<unsigned long> PressedWithoutShift(const std::vector<STestXEvent>& events)
{
    std::vector<unsigned long> out;
    for (unsigned long sym : CTestWindow::Pressed(events))
        if (!IsModifier(sym))
            out.push_back(sym);
    return out;
}

class EmulateX11Test : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        XInitThreads();
        g_pServer = new CXvfbServer;
        ASSERT_TRUE(g_pServer->Start()) << "Xvfb did not start";
        ASSERT_TRUE(CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, g_pServer->Display()));
        ASSERT_EQ(CEmuBackend::Current().GetType(), CEmuBackend::BACKEND_TYPE_XTEST);
    }

    static void TearDownTestSuite()
    {
        delete g_pServer;
        g_pServer = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(g_pServer, nullptr);
        ASSERT_FALSE(g_pServer->Display().empty());
        ASSERT_TRUE(m_window.Open(g_pServer->Display(), 50, 60, 300, 200));
        m_pEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
    }

    CTestWindow m_window;
    CEmulate* m_pEmulate = nullptr;
};

TEST_F(EmulateX11Test, VirtualKeysArriveAsTheirKeys)
{
    m_pEmulate->EmulateKey(0, 0);    // a
    m_pEmulate->EmulateKey(0, 36);   // Return
    m_pEmulate->EmulateKey(1, 56);   // Shift down
    m_pEmulate->EmulateKey(0, 18);   // the 1 key, under Shift
    m_pEmulate->EmulateKey(2, 56);   // Shift up
    m_pEmulate->EmulateKey(0, 126);  // Up arrow
    auto events = m_window.CollectUntil([](const std::vector<STestXEvent>& e) {
        return CTestWindow::Count(e, KeyRelease) >= 5;
    });
    EXPECT_EQ(CTestWindow::Pressed(events),
              (std::vector<unsigned long>{XK_a, XK_Return, XK_Shift_L, XK_exclam, XK_Up}));
    EXPECT_EQ(CTestWindow::Count(events, KeyRelease), 5u);
}

TEST_F(EmulateX11Test, TextArrivesIncludingCharactersOffTheMap)
{
    m_pEmulate->EmulateInputString("Hi \xC3\xA9\xE2\x82\xAC!\n");
    const std::vector<unsigned long> expected = {XK_H, XK_i, XK_space, XK_eacute, 0x010020AC, XK_exclam, XK_Return};
    auto events = m_window.CollectUntil([&](const std::vector<STestXEvent>& e) {
        return PressedWithoutShift(e).size() >= expected.size();
    });
    EXPECT_EQ(PressedWithoutShift(events), expected);

    // The borrowed keycodes are given back once the keys have arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Display* pDisplay = XOpenDisplay(g_pServer->Display().c_str());
    ASSERT_NE(pDisplay, nullptr);
    EXPECT_EQ(XKeysymToKeycode(pDisplay, XK_eacute), 0);
    EXPECT_EQ(XKeysymToKeycode(pDisplay, 0x010020AC), 0);
    XCloseDisplay(pDisplay);
}

TEST_F(EmulateX11Test, ClicksLandWhereThePointerIs)
{
    m_pEmulate->EmulateMouseMove(120, 160);
    SEmuPoint pos = CEmuBackend::Current().GetLocation();
    EXPECT_EQ(pos.x, 120);
    EXPECT_EQ(pos.y, 160);

    m_pEmulate->EmulateMouseClick(3);
    m_pEmulate->EmulateMouseMoveRelative(10, -5);
    m_pEmulate->EmulateMouseClick(4);
    m_pEmulate->EmulateMouseClick(5);
    auto events = m_window.CollectUntil([](const std::vector<STestXEvent>& e) {
        return CTestWindow::Count(e, ButtonRelease) >= 3;
    });
    std::vector<STestXEvent> presses;
    for (const STestXEvent& e : events)
        if (e.nType == ButtonPress)
            presses.push_back(e);
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].nButton, 1u);
    EXPECT_EQ(presses[0].x, 70);
    EXPECT_EQ(presses[0].y, 100);
    EXPECT_EQ(presses[1].nButton, 3u);
    EXPECT_EQ(presses[1].x, 80);
    EXPECT_EQ(presses[1].y, 95);
    EXPECT_EQ(presses[2].nButton, 2u);
}

TEST_F(EmulateX11Test, KeysOffTheMapUseASpareKeycodeWhileHeld)
{
    // Volume keys and F20 are on few server maps; whichever is missing
    // still arrives as its keysym.
    m_pEmulate->EmulateKey(1, 90);  // F20 down
    m_pEmulate->EmulateKey(2, 90);
    m_pEmulate->EmulateKey(0, 72);  // volume up
    m_pEmulate->EmulateKey(0, 63);  // fn
    auto events = m_window.CollectUntil([](const std::vector<STestXEvent>& e) {
        return CTestWindow::Count(e, KeyRelease) >= 3;
    });
    EXPECT_EQ(CTestWindow::Pressed(events),
              (std::vector<unsigned long>{XK_F20, MacKeyCodeToKeysym(72), MacKeyCodeToKeysym(63)}));
}

TEST(MacKeyMapTest, EveryCodeOfAKeyNameHasAKeysym)
{
    // The 112 codes that script key names give.
    const unsigned short codes[] = {
        0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  12,  13,  14,  15,  16,  17,  18,  19,
        20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,
        39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  53,  55,  56,  57,  58,  59,
        60,  61,  62,  63,  64,  65,  67,  69,  71,  72,  73,  74,  75,  76,  78,  79,  80,  81,  82,
        83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  96,  97,  98,  99,  100, 101, 103, 105, 106,
        107, 109, 111, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
    };
    ASSERT_EQ(sizeof(codes) / sizeof(codes[0]), 112u);
    for (unsigned short code : codes)
        EXPECT_NE(MacKeyCodeToKeysym(code), 0u) << code;
    EXPECT_EQ(MacKeyCodeToKeysym(127), 0u);
    EXPECT_EQ(MacKeyCodeToKeysym(65535), 0u);
}

TEST_F(EmulateX11Test, AlertWindowBlocksUntilDismissed)
{
    auto done = std::async(std::launch::async, [] { CEmuBackend::Current().ShowAlert("Ravlin", "line one\nline two"); });
    Display* pDisplay = XOpenDisplay(g_pServer->Display().c_str());
    ASSERT_NE(pDisplay, nullptr);
    bool bFound = false;
    for (int i = 0; i < 250 && !bFound; ++i)
    {
        Window root = DefaultRootWindow(pDisplay), parent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        XQueryTree(pDisplay, root, &root, &parent, &pChildren, &n);
        for (unsigned int k = 0; k < n && !bFound; ++k)
        {
            char* pName = nullptr;
            XWindowAttributes attrs;
            if (XFetchName(pDisplay, pChildren[k], &pName) && pName)
            {
                bFound = std::string(pName) == "Ravlin" && XGetWindowAttributes(pDisplay, pChildren[k], &attrs) &&
                         attrs.map_state == IsViewable;
                XFree(pName);
            }
        }
        if (pChildren)
            XFree(pChildren);
        if (!bFound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(pDisplay);
    ASSERT_TRUE(bFound);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The alert takes the focus when it maps; Return dismisses it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_pEmulate->EmulateKey(0, 36);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
