// libFuzzer entry over the receive path of the message units.
#include "Logger.h"
#include "recv_fuzz_one.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Malformed input is logged at WARN; keep the run quiet.
    VoveDer::CLogger::GetInstance().SetLogLevel(-1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    return MsgRecvFuzzOne(pData, nSize);
}
