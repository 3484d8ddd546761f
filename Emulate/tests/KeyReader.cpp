// A key reader of its own for the tests, so that it can read keys with the
// core keymap rules (run it with XKB_DISABLE=1):
//   emulate_key_reader DISPLAY COUNT
// Opens a window with the focus, prints "ready", then the keysym of each of
// the next COUNT key presses other than Shift, in hex, one a line, as
// XLookupString translates them.
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>

#include "XvfbServer.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    size_t nCount = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
    CTestWindow window;
    if (!window.Open(argv[1], 40, 40, 200, 100))
        return 3;
    if (std::printf("ready\n") < 0 || std::fflush(stdout) != 0)
        return 4;
    auto events =
        window.CollectUntil([&](const std::vector<STestXEvent>& e) { return CTestWindow::PressedWithoutShift(e).size() >= nCount; }, 30000);
    for (unsigned long sym : CTestWindow::PressedWithoutShift(events))
    {
        if (std::printf("%lx\n", sym) < 0)
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
