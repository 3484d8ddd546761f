// Typing speed of plain ASCII text through the engine's text command, under
// an Xvfb of its own, read back by a window of its own. The reference is a
// plain XTest loop on a connection of its own that types the same text
// (Shift pressed around the capitals, one flush per event as the engine
// does), measured in the same run, round by round in turn with the engine.
//
//   emulate_typing_bench [characters] [rounds]   (default 5000, 7)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EmuBackend.h"
#include "Emulate.h"
#include "XvfbServer.h"

namespace {

typedef std::chrono::steady_clock Clock;

struct SResult
{
    double dCharsPerSecond = 0.0;
    size_t nWrong = 0;
};

// Types with plain XTest requests: the reference.
void TypeRaw(Display* pDisplay, const std::string& text)
{
    const KeyCode nShift = XKeysymToKeycode(pDisplay, XK_Shift_L);
    for (char ch : text)
    {
        KeySym sym = static_cast<unsigned char>(ch);
        KeyCode kc = XKeysymToKeycode(pDisplay, sym);
        bool bShift = XkbKeycodeToKeysym(pDisplay, kc, 0, 0) != sym;
        if (bShift)
            XTestFakeKeyEvent(pDisplay, nShift, True, CurrentTime);
        XTestFakeKeyEvent(pDisplay, kc, True, CurrentTime);
        if (bShift)
            XTestFakeKeyEvent(pDisplay, nShift, False, CurrentTime);
        XFlush(pDisplay);
        XTestFakeKeyEvent(pDisplay, kc, False, CurrentTime);
        XFlush(pDisplay);
    }
}

SResult Measure(CTestWindow& window, const std::string& text, const std::function<void()>& type)
{
    SResult result;
    window.Clear();
    auto tStart = Clock::now();
    std::thread typist(type);
    auto events = window.CollectUntil(
        [&](const std::vector<STestXEvent>& e) { return CTestWindow::PressedWithoutShift(e).size() >= text.size(); },
        120000);
    double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
    typist.join();
    std::vector<unsigned long> got = CTestWindow::PressedWithoutShift(events);
    for (size_t i = 0; i < text.size(); ++i)
        result.nWrong += i >= got.size() || got[i] != static_cast<unsigned char>(text[i]);
    result.dCharsPerSecond = static_cast<double>(text.size()) / dSeconds;
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    size_t nChars = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    int nRounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (nChars == 0 || nChars > 1000000 || nRounds < 1 || nRounds > 100)
    {
        // The exit code tells the rest.
        (void)std::fprintf(stderr, "usage: emulate_typing_bench [characters 1..1000000] [rounds 1..100]\n");
        return 2;
    }
    XInitThreads();
    CXvfbServer server;
    if (!server.Start())
    {
        (void)std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    CTestWindow window;
    Display* pRaw = XOpenDisplay(server.Display().c_str());
    if (!window.Open(server.Display(), 0, 0, 400, 300) || !pRaw)
    {
        (void)std::fprintf(stderr, "no window or connection on %s\n", server.Display().c_str());
        return 1;
    }
    if (!CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, server.Display()) ||
        CEmuBackend::Current().GetType() != CEmuBackend::BACKEND_TYPE_XTEST)
    {
        (void)std::fprintf(stderr, "no XTest backend on %s\n", server.Display().c_str());
        return 1;
    }
    CEmulate* pEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);

    std::string text;
    const std::string strLine = "The Quick Brown Fox Jumps Over The Lazy Dog, 0123456789! ";
    for (size_t i = 0; text.size() < nChars; ++i)
        text.push_back(strLine[i % strLine.size()]);

    std::vector<double> raw, engine, capsLock, heldShift, lockedGroup;
    size_t nWrong = 0;
    for (int i = 0; i < nRounds; ++i)
    {
        raw.push_back(Measure(window, text, [&] { TypeRaw(pRaw, text); }).dCharsPerSecond);
        SResult r = Measure(window, text, [&] { pEmulate->EmulateInputString(text); });
        engine.push_back(r.dCharsPerSecond);
        nWrong += r.nWrong;
    }
    auto engineRounds = [&](std::vector<double>& speeds) {
        for (int i = 0; i < nRounds; ++i)
        {
            SResult r = Measure(window, text, [&] { pEmulate->EmulateInputString(text); });
            speeds.push_back(r.dCharsPerSecond);
            nWrong += r.nWrong;
        }
    };
    // With Caps Lock on, which the engine lifts around each character.
    XkbLockModifiers(pRaw, XkbUseCoreKbd, LockMask, LockMask);
    XSync(pRaw, False);
    engineRounds(capsLock);
    XkbLockModifiers(pRaw, XkbUseCoreKbd, LockMask, 0);
    XSync(pRaw, False);
    // With Shift held by the script, which the engine lifts around each
    // character that needs none.
    pEmulate->EmulateKey(1, 56);
    engineRounds(heldShift);
    pEmulate->EmulateKey(2, 56);
    // With a second layout locked, which the engine unlocks around each
    // character.
    const std::string strLayout = "setxkbmap -display " + server.Display() + " us,ru";
    if (std::system(strLayout.c_str()) != 0)
        (void)std::fprintf(stderr, "setxkbmap failed: no second layout\n");
    XSync(pRaw, False);
    XkbDescPtr pXkb = XkbGetMap(pRaw, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    bool bTwoGroups = pXkb && XkbNumGroups(pXkb->map->key_sym_map[XKeysymToKeycode(pRaw, XK_a)].group_info) > 1;
    if (pXkb)
        XkbFreeKeyboard(pXkb, 0, True);
    if (bTwoGroups)
    {
        XkbLockGroup(pRaw, XkbUseCoreKbd, 1);
        XSync(pRaw, False);
        engineRounds(lockedGroup);
        XkbLockGroup(pRaw, XkbUseCoreKbd, 0);
        XSync(pRaw, False);
    }

    std::printf("%zu ASCII characters, median of %d rounds\n", text.size(), nRounds);
    std::printf("  reference: plain XTest loop          %9.1f chars/s\n", Median(raw));
    std::printf("  engine (SayString)                   %9.1f chars/s\n", Median(engine));
    std::printf("  engine (SayString), Caps Lock on     %9.1f chars/s\n", Median(capsLock));
    std::printf("  engine (SayString), script holds Shift %7.1f chars/s\n", Median(heldShift));
    if (!lockedGroup.empty())
        std::printf("  engine (SayString), 2nd group locked %9.1f chars/s\n", Median(lockedGroup));
    std::printf("  ratio engine / reference: %.2f; Caps Lock on: %.2f; script holds Shift: %.2f\n",
                Median(engine) / Median(raw), Median(capsLock) / Median(raw), Median(heldShift) / Median(raw));
    std::printf("  characters wrong: %zu\n", nWrong);
    CEmuBackend::Shutdown();
    XCloseDisplay(pRaw);
    return nWrong == 0 ? 0 : 1;
}
