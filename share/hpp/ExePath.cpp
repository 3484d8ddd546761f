#include "ExePath.h"

#include <unistd.h>

#include <vector>

namespace VoveDer {

std::string GetExecutablePath()
{
    // The link's length is not known beforehand: grow until it fits.
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= (1u << 20))
            return std::string();
        buf.resize(buf.size() * 2);
    }
}

}  // namespace VoveDer
