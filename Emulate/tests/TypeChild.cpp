// A short-lived typist for the tests: types a text on a display and ends.
//   emulate_type_child DISPLAY MODE TEXT
// MODE "shutdown": calls CEmuBackend::Shutdown, then returns.
// MODE "exit": just returns; the exit handlers do the rest.
// MODE "linger": as "exit", once its borrowed keycodes went back for being
// idle, not for its end.
// MODE "kill": makes sure the server has every event, then dies by SIGKILL,
// leaving whatever it borrowed.
// MODE "forever": a second thread types the text over and over; the program
// is asked to end while it does (Shutdown, then exit).
// MODE "freeze": types the first character of the text, which maps keycodes
// for as many of the next ones as there are spares, and stops itself with
// SIGSTOP before their hold is over: a typist frozen while it holds them.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "EmuBackend.h"
#include "Emulate.h"
#include "Utf8.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, argv[1]);
    if (CEmuBackend::Current().GetType() != CEmuBackend::BACKEND_TYPE_XTEST)
        return 3;
    CEmulate* pEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
    if (std::strcmp(argv[2], "forever") == 0)
    {
        std::string strText = argv[3];
        std::thread([pEmulate, strText] {
            for (;;)
                pEmulate->EmulateInputString(strText);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        CEmuBackend::Shutdown();
        return 0;
    }
    if (std::strcmp(argv[2], "freeze") == 0)
    {
        std::u32string text = Utf8ToCodePoints(argv[3]);
        if (text.empty())
            return 2;
        CEmuBackend& backend = CEmuBackend::Current();
        backend.AnnounceText(text);
        SEmuEvent ev;
        ev.strUnicode = text.substr(0, 1);
        ev.eType = EMU_EVENT_KEY_DOWN;
        backend.Post(ev);
        ev.eType = EMU_EVENT_KEY_UP;
        backend.Post(ev);
        backend.GetLocation();  // a round trip: the keymap is written
        return raise(SIGSTOP) == 0 ? 0 : 4;
    }
    pEmulate->EmulateInputString(argv[3]);
    if (std::strcmp(argv[2], "linger") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    else if (std::strcmp(argv[2], "shutdown") == 0)
        CEmuBackend::Shutdown();
    else if (std::strcmp(argv[2], "kill") == 0)
    {
        CEmuBackend::Current().GetLocation();  // a round trip: every event is in
        if (raise(SIGKILL) != 0)
            return 4;
    }
    return 0;
}
