// The library cache file (one _CmdLibCompiledCode record per library) and
// the check that tells whether it is current.
//
// A current cache supplies only the routine records: the bytecode a script
// carries is always the one its own compile made.

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include "CmdLibCompiler.h"
#include "CompilerImportState.h"
#include "VelmarLua.pb.h"
#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

namespace {

// A text field up to its first NUL.
std::string UpToNul(const std::string& strText)
{
    return std::string(strText.c_str());
}

} // namespace

std::string CCmdLibCompiler::GenerateOutPutFilePath(std::string strName)
{
    return m_pImportState->m_pCmdLibMgr->GetFolder() + strName + "." + CMD_LIB_BINARY_EXT_NAME;
}

time_t CCmdLibCompiler::GetFileLastWriteTime(std::string strPath)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0)
        return 0;
    return st.st_mtime;
}

int CCmdLibCompiler::IsSubCommandLibUpToDate()
{
    for (const auto& entry : m_pImportState->m_pCmdLibMgr->GetCmdLibs())
    {
        if (entry.second.m_nUpToDate == 0)
            return 0;
    }
    return 1;
}

int CCmdLibCompiler::IsCurCommandLibUpToDate(CCmdLibMgr::CCmdLib& lib)
{
    lib.m_nUpToDate = 0;
    if (IsSubCommandLibUpToDate() == 0)
        return 0;

    std::string strCachePath = GenerateOutPutFilePath(lib.m_strName);
    _CmdLibCompiledCode cache;
    {
        std::ifstream in(strCachePath, std::ios::binary);
        if (!in)
            return 0;
        // Missing, empty, truncated or damaged: not current, and silent.
        if (!cache.ParsePartialFromIstream(&in) || !cache.IsInitialized())
            return 0;
    }

    const char* pStamp = GetCompilerBuildDateTime();
    if (UpToNul(cache.compiler_build_date_time()) != pStamp)
        return 0;

    int64_t nCacheTime = GetFileLastWriteTime(strCachePath);
    int64_t nInfoTime = GetFileLastWriteTime(GenerateCmdLibInfoFilePath(lib));
    int64_t nSourceTime = GetFileLastWriteTime(lib.m_strPath);
    int64_t nNow = time(nullptr);
    if (nCacheTime == 0 || nSourceTime == 0 || nCacheTime > nNow || nSourceTime > nNow ||
        nCacheTime - nSourceTime < 0 || nCacheTime - nInfoTime < 0)
        return 0;

    // The cached routines must be this library's routines as declared now;
    // a cache of another library of the same NAME is not current.
    if (static_cast<size_t>(cache.fun_info_table_size()) != m_setDeclaredRoutines.size())
        return 0;
    for (const _CmdLibFunInfo& fun : cache.fun_info_table())
    {
        std::string strName = UpToNul(fun.name());
        if (m_setDeclaredRoutines.find(strName) == m_setDeclaredRoutines.end())
            return 0;
        std::string strKey = UpperCase(strName);
        auto it = m_mapSymbol.find(strKey);
        if (it == m_mapSymbol.end() || it->second.first != ST_FUNCTION || it->second.second != fun.param_num())
            return 0;
        if (UpToNul(fun.lua_fun_name()) != GenerateStdName(strKey))
            return 0;
    }

    lib.m_nUpToDate = 1;
    lib.m_strDescription = UpToNul(cache.cmd_lib_desc());
    for (const _CmdLibFunInfo& fun : cache.fun_info_table())
    {
        lib.AddFunInfo(UpToNul(fun.name()), fun.param_num(), UpToNul(fun.lua_fun_name()), UpToNul(fun.fun_desc()),
                       UpToNul(fun.fun_tran_temp()));
    }
    return 1;
}

bool CCmdLibCompiler::InsertGlobalLuaCodeList(CCmdLibMgr::CCmdLib& lib, SCmdLibCompiledInfo& info)
{
    if (lib.m_pMapCmdLibCompiledInfo == nullptr)
        return true;
    auto it = lib.m_pMapCmdLibCompiledInfo->find(lib.m_strName);
    if (it == lib.m_pMapCmdLibCompiledInfo->end())
    {
        lib.m_pMapCmdLibCompiledInfo->emplace(lib.m_strName, info);
        return true;
    }
    // One file reached through two libraries' imports gives the same code.
    return IsSameImportFile(it->second.m_file, info.m_file) && it->second.m_strLuaCode == info.m_strLuaCode;
}

} // namespace VelmarLua
