#pragma once

#include <strings.h>

#include <string>

namespace VelmarLua {

// Orders names the way the language compares them: letter case of a to z
// does not count, so "MyLib" and "MYLIB" are one key.
struct CaseInsensitiveCompare
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

} // namespace VelmarLua
