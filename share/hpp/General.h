// General helpers of the in-house library.
#ifndef VOVEDER_GENERAL_H
#define VOVEDER_GENERAL_H

#include <string>

namespace VoveDer {

class CGeneral
{
public:
    // n characters drawn from the system's random source; the C library's
    // rand() state is left alone.
    static std::string GetStrRand(unsigned int n);
};

}  // namespace VoveDer

#endif
