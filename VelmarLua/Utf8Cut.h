// Cutting compile messages without leaving half a UTF-8 character.
#pragma once

#include <cstddef>
#include <string>

namespace VelmarLua {

// Cuts a text to at most nMax bytes without splitting a UTF-8 character.
inline void CutUtf8(std::string& strText, size_t nMax)
{
    if (strText.size() <= nMax)
        return;
    size_t n = nMax;
    while (n > 0 && (static_cast<unsigned char>(strText[n]) & 0xC0) == 0x80)
        --n;
    strText.resize(n);
}

// Drops an incomplete UTF-8 character left at the end of a cut text.
inline void TrimUtf8Tail(std::string& strText)
{
    size_t n = strText.size();
    size_t nLead = n;
    while (nLead > 0 && (static_cast<unsigned char>(strText[nLead - 1]) & 0xC0) == 0x80 && n - nLead < 3)
        --nLead;
    if (nLead == 0)
        return;
    unsigned char c = static_cast<unsigned char>(strText[nLead - 1]);
    size_t nWant = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (nWant > 1 && n - (nLead - 1) < nWant)
        strText.resize(nLead - 1);
}

} // namespace VelmarLua
