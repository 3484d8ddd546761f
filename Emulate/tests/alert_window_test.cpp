// The alert window's text under an Xvfb of the test's own: characters are
// found in the installed fonts (Chinese included), the window's pixels show
// them as glyphs rather than question marks, long texts wrap. A screenshot
// of a Chinese alert is kept in the build tree.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "AlertWindow.h"
#include "XvfbServer.h"

namespace {

CXvfbServer* g_pServer = nullptr;
std::atomic<int> g_nXErrors{0};

int CountXError(Display*, XErrorEvent*)
{
    ++g_nXErrors;
    return 0;
}

struct SImage
{
    int w = 0;
    int h = 0;
    std::vector<unsigned char> rgb;  // w * h * 3

    size_t DarkPixels() const
    {
        size_t n = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            n += rgb[i] + rgb[i + 1] + rgb[i + 2] < 3 * 128;
        return n;
    }
};

// A PNG of the image: 8-bit RGB, one zlib stream, no filtering.
void WritePng(const SImage& image, const std::string& strPath)
{
    auto put32 = [](std::string& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        put32(out, static_cast<uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string header;
    put32(header, static_cast<uint32_t>(image.w));
    put32(header, static_cast<uint32_t>(image.h));
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string raw;
    for (int y = 0; y < image.h; ++y)
    {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(&image.rgb[static_cast<size_t>(y) * image.w * 3]),
                   static_cast<size_t>(image.w) * 3);
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 9);
    packed.resize(packedSize);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", std::string());
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    ASSERT_NE(pFile, nullptr) << strPath;
    size_t nWritten = std::fwrite(png.data(), 1, png.size(), pFile);
    int nClosed = std::fclose(pFile);
    ASSERT_EQ(nWritten, png.size()) << strPath;
    ASSERT_EQ(nClosed, 0) << strPath;
}

// An alert shown on a thread of its own, seen from a second connection.
class CShownAlert
{
public:
    CShownAlert(const std::string& strHeader, const std::string& strMessage)
    {
        m_pDisplay = XOpenDisplay(g_pServer->Display().c_str());
        m_done = std::async(std::launch::async, [strHeader, strMessage] {
            return ShowAlertWindow(g_pServer->Display(), strHeader, strMessage);
        });
        m_window = Find(strHeader);
        m_strHeader = strHeader;
    }

    // Shown once the gate opens; looked for only when closed.
    CShownAlert(const std::string& strHeader, const std::string& strMessage, std::shared_future<void> gate)
    {
        m_pDisplay = XOpenDisplay(g_pServer->Display().c_str());
        m_done = std::async(std::launch::async, [strHeader, strMessage, gate] {
            gate.wait();
            return ShowAlertWindow(g_pServer->Display(), strHeader, strMessage);
        });
        m_strHeader = strHeader;
    }

    ~CShownAlert()
    {
        // A window that came late is still closed, so the thread can end.
        if (!m_window)
            m_window = Find(m_strHeader);
        if (m_window)
        {
            // As a window manager asks a window to close.
            XEvent ev = {};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = m_window;
            ev.xclient.message_type = XInternAtom(m_pDisplay, "WM_PROTOCOLS", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(XInternAtom(m_pDisplay, "WM_DELETE_WINDOW", False));
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(m_pDisplay, m_window, False, NoEventMask, &ev);
            XFlush(m_pDisplay);
        }
        bool bClosed = m_done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(bClosed);
        if (bClosed)
        {
            EXPECT_TRUE(m_done.get());
        }
        XCloseDisplay(m_pDisplay);
    }

    Window GetWindow() const { return m_window; }

    XWindowAttributes Attributes() const
    {
        XWindowAttributes attrs = {};
        XGetWindowAttributes(m_pDisplay, m_window, &attrs);
        return attrs;
    }

    // The window's pixels once something is drawn in it.
    SImage Capture() const
    {
        SImage image;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do
        {
            image = Grab();
            if (image.DarkPixels() > 0)
            {
                // One more look, so a drawing under way is complete.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return Grab();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return image;
    }

private:
    SImage Grab() const
    {
        SImage image;
        XWindowAttributes attrs = Attributes();
        XImage* pImage = XGetImage(m_pDisplay, m_window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
        if (!pImage)
            return image;
        image.w = attrs.width;
        image.h = attrs.height;
        for (int y = 0; y < image.h; ++y)
            for (int x = 0; x < image.w; ++x)
            {
                unsigned long pixel = XGetPixel(pImage, x, y);
                image.rgb.push_back(static_cast<unsigned char>((pixel >> 16) & 0xFF));
                image.rgb.push_back(static_cast<unsigned char>((pixel >> 8) & 0xFF));
                image.rgb.push_back(static_cast<unsigned char>(pixel & 0xFF));
            }
        XDestroyImage(pImage);
        return image;
    }

    Window Find(const std::string& strName) const
    {
        for (int i = 0; i < 250; ++i)
        {
            Window root = DefaultRootWindow(m_pDisplay), parent = 0, *pChildren = nullptr;
            unsigned int n = 0;
            XQueryTree(m_pDisplay, root, &root, &parent, &pChildren, &n);
            Window found = 0;
            for (unsigned int k = 0; k < n && !found; ++k)
            {
                char* pName = nullptr;
                XWindowAttributes attrs;
                if (XFetchName(m_pDisplay, pChildren[k], &pName) && pName)
                {
                    if (strName == pName && XGetWindowAttributes(m_pDisplay, pChildren[k], &attrs) &&
                        attrs.map_state == IsViewable)
                        found = pChildren[k];
                    XFree(pName);
                }
            }
            if (pChildren)
                XFree(pChildren);
            if (found)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    Display* m_pDisplay = nullptr;
    Window m_window = 0;
    std::string m_strHeader;
    std::future<bool> m_done;
};

class AlertWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        XInitThreads();
        g_pServer = new CXvfbServer;
        // A failure here would only have the tests counted as skipped: each
        // of them fails with the reason instead.
        s_strNoServer.clear();
        if (!g_pServer->Start())
        {
            s_strNoServer = "Xvfb did not start: " + g_pServer->Why();
            return;
        }
        // After the first connection of the window code, whose set-up installs
        // a logging handler: every protocol error is counted instead.
        AlertMissingChars(g_pServer->Display(), "x");
        XSetErrorHandler(CountXError);
    }

    void SetUp() override { ASSERT_TRUE(s_strNoServer.empty()) << s_strNoServer; }

    // Alert after alert, each on a connection of its own: the requests stay
    // well formed.
    void TearDown() override { EXPECT_EQ(0, g_nXErrors.exchange(0)); }

    static void TearDownTestSuite()
    {
        delete g_pServer;
        g_pServer = nullptr;
    }

    static inline std::string s_strNoServer;
};

TEST_F(AlertWindowTest, EveryCharacterThatAFontHasIsFound)
{
    EXPECT_EQ(std::u32string(),
              AlertMissingChars(g_pServer->Display(), "完成 done，中文與日本語のテキスト éàü €"));
    // A private-use character of the last plane is in no font.
    EXPECT_EQ(std::u32string(U"\U0010FFFD"), AlertMissingChars(g_pServer->Display(), "ok \xF4\x8F\xBF\xBD ok"));
}

TEST_F(AlertWindowTest, ChineseIsDrawnAsGlyphsAndKeptAsAScreenshot)
{
    SImage chinese;
    SImage marks;
    {
        CShownAlert alert("Ravlin 提示", "完成 done");
        ASSERT_NE(alert.GetWindow(), 0u);
        chinese = alert.Capture();
    }
    {
        CShownAlert alert("Ravlin 提示", "?? done");
        ASSERT_NE(alert.GetWindow(), 0u);
        marks = alert.Capture();
    }
    ASSERT_GT(chinese.DarkPixels(), 0u);
    // Both headers need the same fonts, so the windows have one size; drawn
    // as question marks, the two would be the same.
    ASSERT_EQ(chinese.w, marks.w);
    ASSERT_EQ(chinese.h, marks.h);
    EXPECT_NE(chinese.rgb, marks.rgb);
    EXPECT_GT(chinese.DarkPixels(), marks.DarkPixels());

    mkdir(EMULATE_SCREENSHOT_DIR, 0755);
    WritePng(chinese, std::string(EMULATE_SCREENSHOT_DIR) + "/alert-window.png");
}

TEST_F(AlertWindowTest, LongTextsWrapInsideTheWindow)
{
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "wrapping ";
    std::string hanzi;
    for (int i = 0; i < 80; ++i)
        hanzi += "长";
    for (const std::string& text : {words, hanzi, "one\n" + words})
    {
        CShownAlert alert("Ravlin", text);
        ASSERT_NE(alert.GetWindow(), 0u);
        XWindowAttributes attrs = alert.Attributes();
        EXPECT_LE(attrs.width, 480 + 2 * 16);
        EXPECT_GE(attrs.width, 400) << "lines are filled before they wrap";
        // Header, gap, at least four lines of text, the button.
        EXPECT_GT(attrs.height, 16 + 6 * 15 + 16 + 26 + 16) << text;
    }

    CShownAlert mixed("Ravlin", "脚本运行完成。The run of the script has ended after 3 rounds; 共用时 12 秒，"
                                "没有错误。A very-long-word-without-any-space-in-it-that-cannot-fit-on-one-line-"
                                "of-the-alert-window-at-all ends here.");
    ASSERT_NE(mixed.GetWindow(), 0u);
    mkdir(EMULATE_SCREENSHOT_DIR, 0755);
    WritePng(mixed.Capture(), std::string(EMULATE_SCREENSHOT_DIR) + "/alert-window-wrapped.png");
}

}  // namespace

namespace {

// Two runs show an alert at the same moment, round after round: both are
// drawn and dismissed, without a crash or a protocol error.
TEST_F(AlertWindowTest, TwoAlertsAtTheSameMoment)
{
    const char* pszRounds = std::getenv("RV_TEST_ROUNDS");
    const long nRounds = pszRounds ? std::max(1L, std::atol(pszRounds)) : 5;
    for (long nRound = 0; nRound < nRounds; ++nRound)
    {
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        {
            CShownAlert first("Ravlin " + std::to_string(nRound) + "a", "第一个 alert, first", opened);
            CShownAlert second("Ravlin " + std::to_string(nRound) + "b", "第二个 alert, second", opened);
            gate.set_value();
        }
        ASSERT_EQ(0, g_nXErrors.load()) << "round " << nRound;
    }
}

}  // namespace
