// The built-in commands and reserved namespaces of the macro language.

#include <cassert>
#include <cstring>
#include <map>

#include "Compiler.h"
#include "CheckedIo.h"
#include "CompilerTreeNode.h"
#include "LuaStringCompiler.h"

namespace VelmarLua {

// Each row holds the upper-case command name and a Lua call template, with %1, %2 and %* marking
// where arguments go. Then come the required and optional argument counts and a string of
// parameter type letters, or null for no check. TRACEPRINT takes one argument and up to 1023 more.
const CCompiler::SBuildInFun CCompiler::m_buildInFunTable[] = {
    {"DELAY", "LuaAuxLib.Sleep(%1)", 1, 0, nullptr},
    {"KEYPRESS", "LuaAuxLib.KeyPress(%1, %2)", 2, 0, nullptr},
    {"KEYGROUP", "LuaAuxLib.KeyGroup(%1)", 1, 0, "s"},
    {"KEYDOWN", "LuaAuxLib.KeyDown(%1, %2)", 2, 0, nullptr},
    {"KEYUP", "LuaAuxLib.KeyUp(%1, %2)", 2, 0, nullptr},
    {"LEFTCLICK", "LuaAuxLib.LeftClick(%1)", 1, 0, nullptr},
    {"LEFTDOUBLECLICK", "LuaAuxLib.LeftDoubleClick(%1)", 1, 0, nullptr},
    {"LEFTDOWN", "LuaAuxLib.LeftDown(%1)", 1, 0, nullptr},
    {"LEFTUP", "LuaAuxLib.LeftUp(%1)", 1, 0, nullptr},
    {"RIGHTCLICK", "LuaAuxLib.RightClick(%1)", 1, 0, nullptr},
    {"RIGHTDOWN", "LuaAuxLib.RightDown(%1)", 1, 0, nullptr},
    {"RIGHTUP", "LuaAuxLib.RightUp(%1)", 1, 0, nullptr},
    {"MIDDLECLICK", "LuaAuxLib.MiddleClick(%1)", 1, 0, nullptr},
    {"MOVETO", "LuaAuxLib.MoveTo(%1, %2)", 2, 0, nullptr},
    {"MOVER", "LuaAuxLib.MoveR(%1, %2)", 2, 0, nullptr},
    {"SAYSTRING", "LuaAuxLib.SayString(%1)", 1, 0, "s"},
    {"TRACEPRINT", "LuaAuxLib.TracePrint(\"__FILE_____LINE__:\", %*)", 1, 1023, nullptr},
    {"MESSAGEBOX", "LuaAuxLib.MessageBox(%1)", 1, 0, "s"},
};

// Namespace names reserved by the language, in upper case.
const char* const CCompiler::m_pBuildInNameSpaceTable[] = {
    "LOG",
    "UTF8",
    "SYS",
    "PHONE",
    "ENCODE",
    "DIR",
    "DEVICE",
    "URL",
};

// Adding a row without changing the declared size constant fails the build.
static_assert(sizeof(CCompiler::m_buildInFunTable) / sizeof(CCompiler::m_buildInFunTable[0]) ==
                  CCompiler::m_nBulidInFunTableSize,
              "built-in command table size");
static_assert(sizeof(CCompiler::m_pBuildInNameSpaceTable) / sizeof(CCompiler::m_pBuildInNameSpaceTable[0]) ==
                  CCompiler::m_nBulidInNameSpaceTableSize,
              "reserved namespace table size");

// The map is built on first call and C++11 static initialisation runs it once. Lookup is
// case-sensitive against the upper-case names. A name not found returns the first row, DELAY,
// never null.
const CCompiler::SBuildInFun* CCompiler::GetBuildInFun(std::string strName)
{
    static const std::map<std::string, const SBuildInFun*> s_mapBuildInFun = [] {
        std::map<std::string, const SBuildInFun*> map;
        for (uint32_t i = 0; i < m_nBulidInFunTableSize; ++i)
        {
            map.emplace(m_buildInFunTable[i].m_pFunName, &m_buildInFunTable[i]);
            if (m_buildInFunTable[i].m_pParamType != nullptr)
            {
                // Only in debug builds: the type letters must number exactly the required plus
                // optional arguments.
                assert(strlen(m_buildInFunTable[i].m_pParamType) ==
                       m_buildInFunTable[i].m_nParamNum + m_buildInFunTable[i].m_nOptionalParamNum);
            }
        }
        return map;
    }();

    auto it = s_mapBuildInFun.find(strName);
    return it != s_mapBuildInFun.end() ? it->second : &m_buildInFunTable[0];
}

// Returns 1 when the command has no type letters or a warning was issued. It returns 0 when nPos
// is past the letters, the argument is not a literal or the type fits. For example, SAYSTRING
// given an integer at position 0 expects 's'. "bvst" holds 's', so a warning is issued and 1
// returned.
int CCompiler::CheckParamType(uint32_t nLine, uint32_t nArgKind, uint32_t nPos, const char* pParamType)
{
    if (pParamType == nullptr)
        return 1;
    if (nPos >= strlen(pParamType))
        return 0;

    // Letters not listed map to the first type name. The table is built once and has 128 entries,
    // so any 7-bit letter indexes it.
    static const char* const* s_pTypeNames = [] {
        static const char* table[128];
        for (auto& p : table)
            p = LuaString::Compiler::VariantTypeNames[0];
        table['f'] = LuaString::Compiler::VariantTypeNames[1];
        table['i'] = LuaString::Compiler::VariantTypeNames[2];
        table['s'] = LuaString::Compiler::VariantTypeNames[3];
        table['v'] = LuaString::Compiler::VariantTypeNames[4];
        table['b'] = LuaString::Compiler::VariantTypeNames[5];
        table['t'] = LuaString::Compiler::VariantTypeNames[6];
        return table;
    }();

    // The letter of the actual type and the parameter letters it is wrong for.
    char cActual;
    const char* pWrongFor;
    // Only literal argument kinds are checked; any other node kind returns 0 here.
    switch (nArgKind)
    {
    case TreeNode::CONST_TRUE:
    case TreeNode::CONST_FALSE:
        cActual = 'b';
        pWrongFor = "ifvst";
        break;
    case TreeNode::AUX_SYMBOL_LBRACE:
        cActual = 't';
        pWrongFor = "ifbsv";
        break;
    case TreeNode::STRING:
        cActual = 's';
        pWrongFor = "ifbvt";
        break;
    case TreeNode::FLOAT:
        cActual = 'f';
        pWrongFor = "ibvst";
        break;
    case TreeNode::HEX_INT:
    case TreeNode::DEC_INT:
        cActual = 'i';
        // An integer passes where 'f' or 'i' is expected, since neither letter is in this list.
        pWrongFor = "bvst";
        break;
    default:
        return 0;
    }

    char cExpected = pParamType[nPos];
    if (cExpected == '\0' || strchr(pWrongFor, cExpected) == nullptr)
        return 0;

    char szText[4096];
    // The position is shown 1-based. Masking to 7 bits keeps the expected letter inside the
    // 128-entry table.
    VoveDer::FormatInto(szText, sizeof(szText), LuaString::Compiler::WarnMessage, static_cast<int>(nLine),
                        static_cast<int>(nPos + 1), s_pTypeNames[static_cast<unsigned char>(cExpected) & 0x7F],
                        s_pTypeNames[static_cast<unsigned char>(cActual)]);
    ReportCompileWarning(nLine, szText);
    return 1;
}

} // namespace VelmarLua
