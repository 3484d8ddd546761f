// Where the running program lies, from the operating system.
#ifndef VOVEDER_EXEPATH_H
#define VOVEDER_EXEPATH_H

#include <string>

namespace VoveDer {

// Full path of the running executable; empty when it cannot be read.
std::string GetExecutablePath();

}  // namespace VoveDer

#endif
