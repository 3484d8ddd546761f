/*
 * Drives one script compile under a process-wide recursive lock. Compile checks the text's size
 * and NUL bytes, parses it within a memory bound, runs the symbol and code-block passes, and then
 * GenerateLuaCode builds the Lua text, loads it in a fresh Lua state, dumps it and packs it with
 * this call's compiled libraries into m_pOutput. BuildLuaText keeps a line table beside the text,
 * so loader messages can be mapped back to script lines. Peak memory is tracked in statics across
 * a compile and the library compiles it triggers, and the destructor of a large compile gives
 * freed memory back to the system.
 */
#include "Compiler.h"
#include "CheckedIo.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "CompilerFrontEnd.h"
#include "CompilerLuaDump.h"
#include "CompilerLuaLoadError.h"
#include "CompilerMacro.h"
#include "CompilerTreeNode.h"
#include "LuaStringCompiler.h"
#include "Logger.h"
#include "MacroEncrypt.h"
#include "Utf8.h"

namespace VelmarLua {

const char* const CURRENT_ERROR_MESSAGE_OWNER_NAME = "";
const char* const RETURN_VALUE_VAR_NAME = "ReturnValueVar";
const char* const TEMP_VAR_NAME = "TempVar";

// The engine's build date and time, in the form "Dec 27 2016 19:19:54".
const char* CCompiler::m_pCompilerBuildDateTime = __DATE__ " " __TIME__;

// A function-local static is created on first use and shared by every compiler; being recursive,
// it lets the thread that holds it lock it again.
std::recursive_mutex& CCompiler::GetCompileMutex()
{
    static std::recursive_mutex s_mutex;
    return s_mutex;
}

// m_nUniqueId starts at 1, the same value Compile resets it to, so a fresh compiler and a reused
// one number their names alike.
CCompiler::CCompiler()
    : m_nDebugMode(0)
    , m_nUniqueId(1)
    , m_pSyntaxTreeContext(nullptr)
    , m_pMapCmdLibCompiledInfo(nullptr)
{
    InitImportState();
}

CCompiler::~CCompiler()
{
    // Compile frees the tree itself on its normal paths; this frees one that is still held when
    // the compiler goes.
    if (m_pSyntaxTreeContext != nullptr)
    {
        CleanupSyntaxTree(m_pSyntaxTreeContext);
        m_pSyntaxTreeContext = nullptr;
    }
    // m_nHeldBytes is the compile's peak, copied in by SHeldScope when Compile returns; a compiler
    // that never compiled keeps whatever the member started with.
    if (m_bTrimWhenDestroyed && m_nHeldBytes > TRIM_AFTER_BYTES)
    {
        // The engine makes a compiler for every compile and runs for hours:
        // after a large compile its memory goes back to the system here. A
        // small one gives nothing back, so a run pays nothing for it. The
        // members go after this body, so the large ones are emptied first.
        m_listStatement.clear();
        m_mapStdName.clear();
        m_mapSymbol.clear();
        m_pOutput.reset();
        malloc_trim(0);
    }
}

// Shared by all compilers: Compile resets both, and a library compile running inside it adds to
// the same peak.
size_t CCompiler::s_nLargestHeld = 0;
size_t CCompiler::s_nResidentAtStart = 0;

void CCompiler::NoteHeldBytes(size_t nBytes)
{
    // Keeps only the largest figure seen, so a later, smaller note never lowers the peak.
    s_nLargestHeld = std::max(s_nLargestHeld, nBytes);
}

void CCompiler::NoteResidentGrowth()
{
    // Only growth over the start of the compile counts; when the resident size fell below the
    // start, nothing is noted.
    size_t nResident = ProcessResidentBytes();
    if (nResident > s_nResidentAtStart)
        NoteHeldBytes(nResident - s_nResidentAtStart);
}

int CCompiler::IsNeedGenerateCodeBlock()
{
    // The base compiler always generates code blocks; a library compiler overrides this to choose
    // for itself.
    return 1;
}

int CCompiler::Compile(uint64_t nCodeKey)
{
    // Held for the whole compile, including GenerateLuaCode, so the shared statics and the error
    // file are not touched by another thread meanwhile.
    std::lock_guard<std::recursive_mutex> lock(GetCompileMutex());

    if (!m_pMacroText || m_pMacroText->m_strScript.empty())
        return CR_NO_SYNTAX_TREE;

    // A copy, because a final newline may be appended below while the macro text stays as given.
    std::string strScript = m_pMacroText->m_strScript;
    int nResult = CR_SUCCESS;
    // What this compile and its libraries' compiles hold at most.
    s_nLargestHeld = strScript.size();
    s_nResidentAtStart = ProcessResidentBytes();
    // Its destructor runs on every return below, so m_nHeldBytes always gets this compile's peak
    // for the destructor's trim check.
    struct SHeldScope
    {
        size_t& m_ref;
        ~SHeldScope() { m_ref = s_nLargestHeld; }
    } heldScope{m_nHeldBytes};

    // The libraries that this compile's imports compile belong to this call.
    CmdLibCompiledInfoMap mapCmdLibCompiledInfo;
    // Clears the member on every return, so it never points at the local map once this call ends.
    struct SMapScope
    {
        CmdLibCompiledInfoMap*& m_ref;
        ~SMapScope() { m_ref = nullptr; }
    } mapScope{m_pMapCmdLibCompiledInfo};
    m_pMapCmdLibCompiledInfo = &mapCmdLibCompiledInfo;

    // The error file is opened before any state is reset; when it cannot be opened, the compiler
    // is left as it was.
    m_errMgr.SetBaseInfo("mrv_err_file");
    if (m_errMgr.OpenErrFile() == nullptr)
        return CR_ERROR_FILE_FAILED;

    // Every container is emptied so that one compiler object can run several compiles without
    // carrying over symbols, statements or errors.
    m_nUniqueId = 1;
    m_strScopePrefix.clear();
    m_vecReportTexts.clear();
    m_mapStdName.clear();
    m_mapSymbol.clear();
    ResetImportState();
    m_setDeclaredVariables.clear();
    m_setDeclaredRoutines.clear();
    m_listLoopStack.clear();
    m_listStatement.clear();
    m_setHoistedLocals.clear();
    m_mapLabel.clear();
    m_pOutput.reset();
    m_listCompileError.clear();
    m_listCompileWarning.clear();

    AddDefaultPlugins();

    m_stageTimes = SStageTimes();
    auto tStart = std::chrono::steady_clock::now();
    auto seconds = [](std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };

    // Runs before the newline is appended, so the size check ignores one final line end however it
    // is written.
    int nRefused = RefuseScript(strScript);
    if (nRefused != CR_SUCCESS)
    {
        HarvestCompileErrors(CURRENT_ERROR_MESSAGE_OWNER_NAME, "", m_listCompileError);
        m_errMgr.CloseErrFile();
        return nRefused;
    }
    // The check at the top guarantees a non-empty script, so back() is valid here.
    if (strScript.back() != '\n')
        strScript += "\n";

    bool bTooLarge = ParseWithinBound(strScript);
    auto tParsed = std::chrono::steady_clock::now();
    m_stageTimes.m_dFrontEnd = seconds(tStart, tParsed);
    // No tree comes either from the memory bound or from text the front end reported on; only text
    // with neither is CR_NO_SYNTAX_TREE.
    if (m_pSyntaxTreeContext == nullptr)
    {
        // A text whose only statement the lexer dropped has no tree, yet its
        // error lines are shown as for any other text.
        if (bTooLarge || m_errMgr.HasOutput())
        {
            HarvestCompileErrors(CURRENT_ERROR_MESSAGE_OWNER_NAME, "", m_listCompileError);
            m_errMgr.CloseErrFile();
            return CR_COMPILE_ERRORS;
        }
        m_errMgr.CloseErrFile();
        return CR_NO_SYNTAX_TREE;
    }

    void* pRoot = SyntaxTreeRoot(m_pSyntaxTreeContext);
    // The symbol pass must run before code generation, which reads the symbols it fills in.
    GenerateSymbolList(pRoot);
    GenerateCodeBlock(pRoot, 0);
    ReadUsedPluginTexts();
    NoteResidentGrowth();

    // Errors from the passes stop the compile before any Lua is generated.
    if (m_errMgr.HasOutput())
    {
        nResult = CR_COMPILE_ERRORS;
        HarvestCompileErrors(CURRENT_ERROR_MESSAGE_OWNER_NAME, "", m_listCompileError);
    }

    auto tTranslated = std::chrono::steady_clock::now();
    m_stageTimes.m_dPasses = seconds(tParsed, tTranslated);
    // The tree is freed before the Lua stage, and the time spent freeing it counts as front-end
    // time.
    CleanupSyntaxTree(m_pSyntaxTreeContext);
    m_pSyntaxTreeContext = nullptr;
    auto tPassed = std::chrono::steady_clock::now();
    m_stageTimes.m_dFrontEnd += seconds(tTranslated, tPassed);

    if (nResult != CR_SUCCESS)
    {
        m_errMgr.CloseErrFile();
        return nResult;
    }
    // GenerateLuaCode closes the error file on each of its paths.
    nResult = GenerateLuaCode(nCodeKey);
    m_stageTimes.m_dLuaCode = seconds(tPassed, std::chrono::steady_clock::now());
    return nResult;
}

// A static shared by every compiler; it bounds the parser and also sets MaxScriptBytes.
size_t CCompiler::m_nMemoryBound = CCompiler::COMPILE_MEMORY_BOUND;

bool CCompiler::ParseWithinBound(const std::string& strText)
{
    bool bTooLarge = false;
    size_t nPeakBytes = 0;
    // The parser reports both whether it exceeded the bound and its peak bytes; the text plus that
    // peak is noted as held.
    m_pSyntaxTreeContext = ParseForCompile(strText.c_str(), m_nMemoryBound, bTooLarge, nPeakBytes);
    NoteHeldBytes(strText.size() + nPeakBytes);
    if (bTooLarge)
        ReportCompileError(0, CE_SCRIPT_TOO_LARGE, m_nMemoryBound >> 20, 1661);
    return bTooLarge;
}

size_t CCompiler::MaxScriptBytes()
{
    size_t nLimit = MAX_SCRIPT_BYTES; // std::min would need the constant's address
    // A 1 GiB bound allows at most 8 MiB of script, or less when MAX_SCRIPT_BYTES is smaller.
    return std::min(nLimit, m_nMemoryBound / 128);
}

int CCompiler::RefuseScript(const std::string& strScript)
{
    // One final line end of any kind (LF, CRLF or CR) is not counted.
    size_t nSize = strScript.size();
    // "ab\r\n" counts as 2 bytes and "ab\n\n" as 3, because only one line end is dropped.
    if (nSize >= 2 && strScript.compare(nSize - 2, 2, "\r\n") == 0)
        nSize -= 2;
    else if (nSize != 0 && (strScript[nSize - 1] == '\n' || strScript[nSize - 1] == '\r'))
        --nSize;
    if (nSize > MaxScriptBytes())
    {
        ReportCompileError(0, CE_SCRIPT_TEXT_TOO_LARGE, MaxScriptBytes() >> 20, 1660);
        return CR_COMPILE_ERRORS;
    }
    return RefuseNul(strScript);
}

int CCompiler::RefuseNul(const std::string& strText)
{
    // A NUL anywhere refuses the whole script, even one that fits the size limit.
    size_t nNul = strText.find('\0');
    if (nNul == std::string::npos)
        return CR_SUCCESS;
    // The front end would end the text there; the byte is refused the way
    // the lexer refuses any byte that begins no token, at its line and
    // column. The lexer counts the first line's columns from 0, the others
    // from 1.
    size_t nLine = 1 + static_cast<size_t>(std::count(strText.begin(), strText.begin() + nNul, '\n'));
    size_t nLineStart = strText.rfind('\n', nNul);
    size_t nColumn = nLineStart == std::string::npos ? nNul : nNul - nLineStart;
    // The line goes to standard error in the lexer's own error format, so it is harvested like any
    // other lexer error.
    if (!VoveDer::PrintTo(stderr, "Error %d:1:%zu:%zu:0:\n", static_cast<int>(RT_LEXER), nLine, nColumn) ||
        !VoveDer::FlushStream(stderr))
    {
        // The line is lost with the capture: the compile cannot say why.
        RVLOG_ERROR("cannot write the NUL byte's error line to the compile capture");
        return CR_ERROR_FILE_FAILED;
    }
    return CR_COMPILE_ERRORS;
}

void CCompiler::BuildLuaText(std::string& strText, std::vector<uint32_t>& vecLineTable)
{
    // The plugin text may span several lines; counting them lets each of those lines take a 0 in
    // the line table.
    std::string strPlugins = GenerateUsedPluginLuaCode();
    size_t nPluginLines = 0;
    for (char c : strPlugins)
    {
        if (c == '\n')
            ++nPluginLines;
    }

    std::string strRoutines;
    std::string strMain = "function main()\n";
    std::vector<uint32_t> vecRoutineLines;
    std::vector<uint32_t> vecMainLines;
    for (const SStatement& st : m_listStatement)
    {
        // Only statements marked 1 are routine text; every other statement goes into the body of
        // main.
        if (st.m_nInsideRoutine == 1)
        {
            strRoutines += st.m_strText;
            strRoutines += "\n";
            vecRoutineLines.push_back(st.m_nLineNum);
        }
        else
        {
            strMain += st.m_strText;
            strMain += "\n";
            vecMainLines.push_back(st.m_nLineNum);
        }
    }
    strMain += "end\n";

    // Layout: plugins, then routines, then main, so the routines are defined when main is called.
    strText = strPlugins + strRoutines + strMain;

    vecLineTable.assign(nPluginLines, 0);
    vecLineTable.insert(vecLineTable.end(), vecRoutineLines.begin(), vecRoutineLines.end());
    vecLineTable.push_back(0);
    vecLineTable.insert(vecLineTable.end(), vecMainLines.begin(), vecMainLines.end());
    vecLineTable.push_back(0);
}

int CCompiler::StreamDumpWriter(lua_State*, const void* p, size_t sz, void* ud)
{
    // Empty or null blocks are skipped, and 0 is always returned, so the dump never stops on this
    // writer's account.
    if (sz == 0 || p == nullptr || ud == nullptr)
        return 0;
    std::string block(static_cast<const char*>(p), sz);
    // Each block is transformed in a private copy, because the dump's own buffer is not written
    // to.
    CMacroEncrypt::ComplementCode(reinterpret_cast<unsigned char*>(&block[0]), block.size());
    static_cast<std::stringstream*>(ud)->write(block.data(), static_cast<std::streamsize>(block.size()));
    return 0;
}

int CCompiler::GenerateLuaCode(uint64_t nCodeKey)
{
    int nResult = CR_SUCCESS;
    std::string strText;
    std::vector<uint32_t> vecLineTable;
    BuildLuaText(strText, vecLineTable);

    lua_State* L = luaL_newstate();
    if (L == nullptr)
    {
        m_errMgr.CloseErrFile();
        return CR_NO_LUA_STATE;
    }

    // The chunk is named "", which gives the loader message the form that AddLuaLoadError reads.
    if (luaL_loadbufferx(L, strText.data(), strText.size(), "", nullptr) != 0)
    {
        nResult = CR_LUA_LOAD_FAILED;
        size_t nLen = 0;
        const char* pMsg = lua_tolstring(L, -1, &nLen);
        std::string strMessage = pMsg ? std::string(pMsg, nLen) : std::string();
        // Pops the message before the state is closed; the error goes straight into
        // m_listCompileError.
        lua_settop(L, 0);
        AddLuaLoadError(strMessage, vecLineTable);
    }
    else
    {
        std::shared_ptr<CMacroCode> pCode;
        // The debug output type is used only for mode 1, as are the line and variable tables
        // below.
        if (m_nDebugMode == 1)
            pCode = std::make_shared<CMacroCodeDebug>(*m_pMacroText);
        else
            pCode = std::make_shared<CMacroCode>(*m_pMacroText);
        m_pOutput = pCode;

        pCode->set_compiler_build_date_time(m_pCompilerBuildDateTime);
        pCode->set_is_debug_mode(m_nDebugMode == 1);
        if (m_nDebugMode == 1)
        {
            for (uint32_t nLine : vecLineTable)
                pCode->add_line_num_table(nLine);
            // The key is the name as declared, while the lookup in m_mapStdName uses its
            // upper-case form.
            for (const std::string& strName : m_setDeclaredVariables)
            {
                std::string strUpper = strName;
                for (char& c : strUpper)
                {
                    if (c >= 'a' && c <= 'z')
                        c = static_cast<char>(c - 'a' + 'A');
                }
                auto it = m_mapStdName.find(strUpper);
                if (it == m_mapStdName.end())
                    continue;
                _KeyValuePair* pPair = pCode->add_var_name_table();
                pPair->set_key(strName);
                pPair->set_value(it->second);
            }
        }

        std::stringstream stream;
        if (DumpLuaFunction(L, &CCompiler::StreamDumpWriter, &stream, m_nDebugMode == 1 ? 0 : 1) != 0)
            nResult = CR_DUMP_FAILED;

        std::string strCode = stream.str();
        // The main chunk and each library below are encrypted with the same key; a library's bytes
        // are copied first, so the map keeps them unencrypted.
        CMacroEncrypt::EncryptCodeWithKey(reinterpret_cast<unsigned char*>(&strCode[0]),
                                          static_cast<uint32_t>(strCode.size()), nCodeKey, 18);
        pCode->set_lua_code(strCode);
        NoteResidentGrowth();

        // Only libraries compiled by this call's imports are in the map; Compile points the member
        // at its local map.
        if (m_pMapCmdLibCompiledInfo != nullptr)
        {
            for (const auto& entry : *m_pMapCmdLibCompiledInfo)
            {
                const SCmdLibCompiledInfo& info = entry.second;
                std::string strLibCode = info.m_strLuaCode;
                CMacroEncrypt::EncryptCodeWithKey(reinterpret_cast<unsigned char*>(&strLibCode[0]),
                                                  static_cast<uint32_t>(strLibCode.size()), nCodeKey, 18);
                _CmdLibCompiledInfo* pLib = pCode->add_cmd_lib_compiled_info();
                pLib->set_cmd_lib_name(info.m_strName);
                pLib->set_cmd_lib_lua_code(strLibCode);
                if (m_nDebugMode == 1)
                {
                    for (uint32_t nLine : info.m_vecLineNumTable)
                        pLib->add_line_num_table(nLine);
                    for (const auto& pair : info.m_listVarNamePairs)
                    {
                        _KeyValuePair* pPair = pLib->add_var_name_table();
                        pPair->set_key(pair.first);
                        pPair->set_value(pair.second);
                    }
                }
            }
        }
    }

    // Reached on both load outcomes, so the state and the error file are always closed here.
    lua_close(L);
    m_errMgr.CloseErrFile();
    return nResult;
}

// The loader names the chunk "", so its message reads [string ""]:LINE: detail.
void CCompiler::AddLuaLoadError(const std::string& strMessage, const std::vector<uint32_t>& vecLineTable)
{
    SCompileError error;
    error.m_nCharsInLine = 0;
    error.m_nErrorKind = EK_SEMANTIC;
    error.m_strFileMacro = CURRENT_ERROR_MESSAGE_OWNER_NAME;
    SLuaLoadMessage msg;
    std::string strReason;
    if (ReadLuaLoadMessage(strMessage, vecLineTable, msg))
    {
        error.m_nLineNum = msg.m_nScriptLine;
        error.m_strErrorMessage = LuaLoadErrorText(msg);
    }
    else if (ReadLuaLimitMessage(strMessage, strReason))
    {
        error.m_nLineNum = 0;
        error.m_strErrorMessage = LuaLimitErrorText(strReason);
    }
    else
        return;
    m_listCompileError.push_back(error);
}

std::string CCompiler::LuaLimitErrorText(const std::string& strReason)
{
    char szMessage[2048];
    // The reason and LUA_LIMIT_ERROR_CODE fill the too-complex message; the text is trimmed by
    // TrimUtf8Tail and then prefixed with the semantic recognizer type.
    VoveDer::FormatInto(szMessage, sizeof(szMessage), LuaString::Compiler::SemanticError[CE_SCRIPT_TOO_COMPLEX - 1], 0,
                        strReason.c_str(), LUA_LIMIT_ERROR_CODE);
    std::string strText = szMessage;
    TrimUtf8Tail(strText);
    return std::string(LuaString::Compiler::RecognizerType[EK_SEMANTIC]) + strText;
}

// An expression nested deeper than the loader goes is one the compiler cannot
// evaluate; any other loader message is shown as an external error.
std::string CCompiler::LuaLoadErrorText(const SLuaLoadMessage& msg)
{
    char szMessage[1024];
    // The nesting message carries the recognizer prefix and is not trimmed; the external message
    // is trimmed and has no prefix.
    if (msg.m_bNestingLimit)
    {
        VoveDer::FormatInto(szMessage, sizeof(szMessage), LuaString::Compiler::SemanticError[CE_CANNOT_EVALUATE - 1],
                            static_cast<int>(msg.m_nScriptLine), LUA_NESTING_LIMIT, LUA_NESTING_ERROR_CODE);
        return std::string(LuaString::Compiler::RecognizerType[EK_SEMANTIC]) + szMessage;
    }
    VoveDer::FormatInto(szMessage, sizeof(szMessage), LuaString::Compiler::SemanticError[CE_EXTERNAL_ERROR - 1],
                        static_cast<int>(msg.m_nScriptLine), msg.m_strDetail.c_str(), static_cast<int>(msg.m_nLuaLine));
    std::string strText = szMessage;
    TrimUtf8Tail(strText);
    return strText;
}

} // namespace VelmarLua
