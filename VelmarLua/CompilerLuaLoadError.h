// Reading a Lua loader message back to the script: both compilers check
// their chunk with the loader and report its message on the script's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Utf8.h"

namespace VelmarLua {

struct SLuaLoadMessage
{
    unsigned long m_nLuaLine = 0; // line of the chunk the loader names, never 0
    uint32_t m_nScriptLine = 0;   // its script line, else the line an "at line N" names; 0 when none
    std::string m_strDetail;      // the text after the line, cut to 4095 bytes, "at line N" turned to the script line
    bool m_bNestingLimit = false; // the loader ran out of nesting levels ("too many C levels")
};

namespace LuaLoadMessageDetail {

// Reads a decimal number at nPos; false when there is no digit.
inline bool ReadNumber(const std::string& strText, size_t& nPos, unsigned long& nValue)
{
    size_t nStart = nPos;
    nValue = 0;
    while (nPos < strText.size() && strText[nPos] >= '0' && strText[nPos] <= '9')
    {
        if (nValue < 100000000UL)
            nValue = nValue * 10 + static_cast<unsigned long>(strText[nPos] - '0');
        ++nPos;
    }
    return nPos > nStart;
}

} // namespace LuaLoadMessageDetail

// The message reads [string "NAME"]:LINE: DETAIL. vecLineTable holds the
// script line of each chunk line (0 for lines the compiler adds). False for a
// message of another form.
inline bool ReadLuaLoadMessage(const std::string& strMessage, const std::vector<uint32_t>& vecLineTable,
                               SLuaLoadMessage& msg)
{
    using LuaLoadMessageDetail::ReadNumber;
    auto scriptLine = [&vecLineTable](unsigned long nLuaLine) -> uint32_t {
        // A line outside the table (the end of the chunk) has none.
        if (nLuaLine == 0 || nLuaLine > vecLineTable.size())
            return 0;
        return vecLineTable[nLuaLine - 1];
    };

    size_t nPos = strMessage.find("]:");
    if (nPos == std::string::npos)
        return false;
    nPos += 2;
    unsigned long nLuaLine = 0;
    if (!ReadNumber(strMessage, nPos, nLuaLine) || nPos >= strMessage.size() || strMessage[nPos] != ':' ||
        nLuaLine == 0)
        return false;

    msg = SLuaLoadMessage();
    msg.m_nLuaLine = nLuaLine;
    msg.m_nScriptLine = scriptLine(nLuaLine);
    msg.m_strDetail = strMessage.substr(nPos + 1);
    msg.m_bNestingLimit = msg.m_strDetail.find("too many C levels") != std::string::npos;
    msg.m_strDetail = Utf8CutAt(msg.m_strDetail, 4095, EUtf8Malformed::DROP_RUN);

    size_t nAt = msg.m_strDetail.find("at line ");
    if (nAt != std::string::npos)
    {
        size_t j = nAt + 8;
        unsigned long nOpenLine = 0;
        if (ReadNumber(msg.m_strDetail, j, nOpenLine))
        {
            uint32_t nOpenScriptLine = scriptLine(nOpenLine);
            msg.m_strDetail = msg.m_strDetail.substr(0, nAt) + "at line " + std::to_string(nOpenScriptLine);
            if (msg.m_nScriptLine == 0)
                msg.m_nScriptLine = nOpenScriptLine;
        }
    }
    return true;
}

// A limit of the loader (too many locals, constants or instructions, or no
// memory) is raised with no line of the chunk: the text is too large or too
// complex as a whole. The reason is Lua's message, cut to 1023 bytes; false
// for a message that names a line.
inline bool ReadLuaLimitMessage(const std::string& strMessage, std::string& strReason)
{
    if (strMessage.empty() || strMessage.find("]:") != std::string::npos)
        return false;
    strReason = Utf8CutAt(strMessage, 1023, EUtf8Malformed::DROP_RUN);
    return true;
}

} // namespace VelmarLua
