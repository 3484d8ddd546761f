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

// Upper-cases a to z only, the letters whose case names ignore.
inline std::string UpperCase(std::string strText)
{
    for (char& c : strText)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return strText;
}

} // namespace VelmarLua
