// The library chunk: the Lua text that fills the library's table, its
// listing, the loader check, the dump, the cache file and the hand-over of
// the compiled library to the importing compile.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "CmdLibCompiler.h"
#include "CheckedIo.h"
#include "CompilerImportState.h"
#include "CompilerLuaDump.h"
#include "CompilerLuaLoadError.h"
#include "Logger.h"
#include "LuaStringCompiler.h"
#include "PluginMgr.h"
#include "VelmarLua.pb.h"
#include "Utf8.h"
#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

namespace {

// The chunk on standard output, each line with its script line, and as a
// file in the working folder.
void WriteLibraryListing(const std::string& strName, const std::string& strCode,
                         const std::vector<uint32_t>& vecLineTable)
{
    VoveDer::PrintTo(stdout, "\n%s\n", strCode.c_str());
    {
        size_t nStart = 0;
        size_t nIndex = 0;
        size_t nEnd;
        while ((nEnd = strCode.find('\n', nStart)) != std::string::npos)
        {
            // nIndex counts chunk lines, which match the line table's positions as
            // AssembleLibraryChunk builds them.
            VoveDer::PrintTo(stdout, "(%d):\t%s\n",
                             nIndex < vecLineTable.size() ? static_cast<int>(vecLineTable[nIndex]) : 0,
                             strCode.substr(nStart, nEnd - nStart).c_str());
            nStart = nEnd + 1;
            ++nIndex;
        }
    }
    VoveDer::FlushStream(stdout);
    {
        std::string strListing = std::string("d:\\") + strName + "." + LUA_PLUGIN_EXT_NAME;
        // When the file cannot be opened, nothing is reported; a failed write or close is logged.
        if (FILE* pFile = fopen(strListing.c_str(), "wb"))
        {
            bool bWritten = VoveDer::WriteTo(pFile, strCode.data(), strCode.size());
            if (!VoveDer::CloseFile(pFile, strListing) || !bWritten)
                RVLOG_ERROR("listing %s not written", strListing.c_str());
        }
    }
}

// The library's functions as the cache keeps them.
void DescribeFunctions(const CCmdLibMgr::CCmdLib& lib, const std::map<std::string, std::string>& mapStdName,
                       _CmdLibCompiledCode& cache)
{
    for (const auto& entry : lib.m_mapFunInfo)
    {
        const CCmdLibMgr::SFunInfo& fun = entry.second;
        _CmdLibFunInfo* pFun = cache.add_fun_info_table();
        pFun->set_name(entry.first);
        auto itStd = mapStdName.find(UpperCase(entry.first));
        // The current compile's standard name wins when the routine is in it; otherwise the name
        // stored with the routine is kept.
        pFun->set_lua_fun_name(itStd != mapStdName.end() ? itStd->second : fun.m_strLuaFunName);
        pFun->set_fun_desc(fun.m_strDescription);
        pFun->set_fun_tran_temp(fun.m_strTranslateTemplate);
        pFun->set_param_num(fun.m_nParamNum);
    }
}

// A debug compile's line table and variable names, in the cache and in the
// compiled info.
void AddDebugTables(const std::vector<uint32_t>& vecLineTable,
                    const std::set<std::string, CaseInsensitiveCompare>& setDeclaredVariables,
                    const std::map<std::string, std::string>& mapStdName, _CmdLibCompiledCode& cache,
                    CCompiler::SCmdLibCompiledInfo& info)
{
    // The same table and variable pairs go into both the cache and the compiled info; variable
    // keys are upper-cased here.
    for (uint32_t nLine : vecLineTable)
        cache.add_line_num_table(nLine);
    info.m_vecLineNumTable = vecLineTable;
    for (const std::string& strVar : setDeclaredVariables)
    {
        std::string strKey = UpperCase(strVar);
        auto it = mapStdName.find(strKey);
        if (it == mapStdName.end())
            continue;
        _KeyValuePair* pPair = cache.add_var_name_table();
        pPair->set_key(strKey);
        pPair->set_value(it->second);
        info.m_listVarNamePairs.emplace_back(strKey, it->second);
    }
}

// A cache that cannot be written costs the next compile its records only.
void WriteLibraryCache(const std::string& strCachePath, const _CmdLibCompiledCode& cache)
{
    std::ofstream out(strCachePath, std::ios::binary | std::ios::trunc);
    // Truncated on opening, so a failed serialise can leave a partial file behind; it is only
    // logged.
    if (!out || !cache.SerializeToOstream(&out))
        RVLOG_WARN("cannot write the library cache file %s", strCachePath.c_str());
}

} // namespace

// The plug-ins the library uses, the library's table, its top-level
// statements, then its routines; with the script line of every chunk line.
std::string CCmdLibCompiler::AssembleLibraryChunk(const CCmdLibMgr::CCmdLib& lib, std::vector<uint32_t>& vecLineTable)
{
    std::string strCode = GenerateUsedPluginLuaCode();
    size_t nPluginLines = 0;
    // Plugin lines are counted so that each of them can take a 0 in the line table.
    for (char c : strCode)
    {
        if (c == '\n')
            ++nPluginLines;
    }
    strCode += lib.m_strTableName + "={}\n";
    // The leading 0 belongs to the table line.
    std::vector<uint32_t> vecTopLines{0};
    std::vector<uint32_t> vecRoutineLines;
    std::string strRoutines;
    for (const SStatement& st : m_listStatement)
    {
        // Any nonzero mark counts as routine text.
        if (st.m_nInsideRoutine != 0)
        {
            strRoutines += st.m_strText + "\n";
            vecRoutineLines.push_back(st.m_nLineNum);
        }
        else
        {
            strCode += st.m_strText + "\n";
            vecTopLines.push_back(st.m_nLineNum);
        }
    }
    // Routines come after the top-level statements, so the Dim locals are already in scope and
    // each routine captures them instead of reaching globals.
    strCode += strRoutines;

    vecLineTable.assign(nPluginLines, 0);
    vecLineTable.insert(vecLineTable.end(), vecTopLines.begin(), vecTopLines.end());
    vecLineTable.insert(vecLineTable.end(), vecRoutineLines.begin(), vecRoutineLines.end());
    return strCode;
}

int CCmdLibCompiler::GenerateCommandLibLuaCode(CCmdLibMgr::CCmdLib& lib)
{
    std::string strCachePath = GenerateOutPutFilePath(lib.m_strName);

    std::vector<uint32_t> vecLineTable;
    std::string strCode = AssembleLibraryChunk(lib, vecLineTable);

    // When no state can be made, the call returns before any listing, cache or error is written.
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return CR_NO_LUA_STATE;

    WriteLibraryListing(lib.m_strName, strCode, vecLineTable);

    int nResult = CR_SUCCESS;
    // The library's NAME is the chunk name; on failure the message is popped, recorded as a
    // library error, and nothing is cached or handed over.
    if (luaL_loadbufferx(L, strCode.data(), strCode.size(), lib.m_strName.c_str(), nullptr) != 0)
    {
        size_t nLen = 0;
        const char* pMsg = lua_tolstring(L, -1, &nLen);
        std::string strMessage = pMsg ? std::string(pMsg, nLen) : std::string();
        lua_settop(L, -2);
        AddLibLoadError(lib, strMessage, vecLineTable);
        lua_close(L);
        return CR_LUA_LOAD_FAILED;
    }

    _CmdLibCompiledCode cache;
    cache.set_compiler_build_date_time(GetCompilerBuildDateTime());
    cache.set_cmd_lib_desc(lib.m_strDescription);
    DescribeFunctions(lib, m_mapStdName, cache);

    std::stringstream stream;
    // A failed dump still writes the cache and hands over the info with the bytes dumped so far,
    // and returns CR_DUMP_FAILED.
    if (DumpLuaFunction(L, &CCompiler::StreamDumpWriter, &stream, m_nDebugMode == 0 ? 1 : 0) != 0)
        nResult = CR_DUMP_FAILED;
    std::string strBytes = stream.str();
    cache.set_cmd_lib_lua_code(strBytes);
    NoteResidentGrowth();

    SCmdLibCompiledInfo info;
    // The info keeps the bytes as the stream writer left them; GenerateLuaCode encrypts a copy
    // when it packs the importing compile's output.
    info.m_strLuaCode = strBytes;
    info.m_strName = lib.m_strName;
    info.m_file = lib.m_file;
    if (m_nDebugMode != 0)
        AddDebugTables(vecLineTable, m_setDeclaredVariables, m_mapStdName, cache, info);

    // The cache is written before the NAME check, so it is written even for a library that then
    // conflicts.
    WriteLibraryCache(strCachePath, cache);

    if (!InsertGlobalLuaCodeList(lib, info))
    {
        // Another library of this NAME is in the compile already.
        AddLibNameConflictError(lib);
        nResult = CR_COMPILE_ERRORS;
    }

    lua_close(L);
    return nResult;
}

// The library's own harvest is over, so the error goes to the list directly.
void CCmdLibCompiler::AddLibNameConflictError(CCmdLibMgr::CCmdLib& lib)
{
    char szMessage[1024];
    VoveDer::FormatInto(szMessage, sizeof(szMessage), LuaString::Compiler::SemanticError[CE_DUPLICATE_NAME - 1], 0,
                        lib.m_strName.c_str(), 928);
    std::string strFormatted = szMessage;
    TrimUtf8Tail(strFormatted);
    SCompileError error;
    error.m_nLineNum = 0;
    error.m_nCharsInLine = 0;
    error.m_strFileMacro = lib.m_strName;
    error.m_nErrorKind = EK_SEMANTIC;
    error.m_strErrorMessage = MessagePrefix() + LuaString::Compiler::RecognizerType[EK_SEMANTIC] + strFormatted;
    // The message is always printed; it is only stored when the library has an error list.
    VoveDer::PrintTo(stdout, "%s\n", error.m_strErrorMessage.c_str());
    if (lib.m_pListCompileError != nullptr)
        lib.m_pListCompileError->push_back(error);
}

// Reads loader messages as CCompiler::AddLuaLoadError does, but prefixes them and stores them in
// the library's own list; a message that fits neither form is dropped.
void CCmdLibCompiler::AddLibLoadError(CCmdLibMgr::CCmdLib& lib, const std::string& strMessage,
                                      const std::vector<uint32_t>& vecLineTable)
{
    SCompileError error;
    error.m_nCharsInLine = 0;
    error.m_strFileMacro = lib.m_strName;
    error.m_nErrorKind = EK_SEMANTIC;
    SLuaLoadMessage msg;
    std::string strReason;
    if (ReadLuaLoadMessage(strMessage, vecLineTable, msg))
    {
        error.m_nLineNum = msg.m_nScriptLine;
        error.m_strErrorMessage = MessagePrefix() + LuaLoadErrorText(msg);
    }
    else if (ReadLuaLimitMessage(strMessage, strReason))
    {
        error.m_nLineNum = 0;
        error.m_strErrorMessage = MessagePrefix() + LuaLimitErrorText(strReason);
    }
    else
        return;
    if (lib.m_pListCompileError != nullptr)
        lib.m_pListCompileError->push_back(error);
}

} // namespace VelmarLua
