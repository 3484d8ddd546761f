// A short-lived typist for the tests: types a text on a display and ends.
//   emulate_type_child DISPLAY MODE TEXT
// MODE "shutdown": calls CEmuBackend::Shutdown, then returns.
// MODE "exit": just returns; the exit handlers do the rest.
// MODE "kill": makes sure the server has every event, then dies by SIGKILL,
// leaving whatever it borrowed.
#include <signal.h>

#include <cstring>

#include "EmuBackend.h"
#include "Emulate.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, argv[1]);
    if (CEmuBackend::Current().GetType() != CEmuBackend::BACKEND_TYPE_XTEST)
        return 3;
    CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL)->EmulateInputString(argv[3]);
    if (std::strcmp(argv[2], "shutdown") == 0)
        CEmuBackend::Shutdown();
    else if (std::strcmp(argv[2], "kill") == 0)
    {
        CEmuBackend::Current().GetLocation();  // a round trip: every event is in
        if (raise(SIGKILL) != 0)
            return 4;
    }
    return 0;
}
