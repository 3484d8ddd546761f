#include "PluginMgr.h"

#include <strings.h>

#include <fstream>
#include <sstream>
#include <vector>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "FileHelper.h"
#include "ImportPath.h"
#include "Macro.h"

namespace VelmarLua {

const char* const LUA_PLUGIN_EXT_NAME = "lua";
const char* const DLL_PLUGIN_EXT_NAME = "dll";

namespace {

void Report(CPluginMgr::StatusList* pStatus, CPluginMgr::RETURN_STATUS_CODE eCode, const std::string& strText)
{
    if (pStatus != nullptr)
        pStatus->emplace_back(eCode, strText);
}

// Runs the chunk on top of the stack; its results stay on the stack.
bool RunChunk(lua_State* L, int nLoadStatus)
{
    if (nLoadStatus != 0)
        return false;
    return lua_pcall(L, 0, LUA_MULTRET, 0) == 0;
}

// A plug-in's top level runs only to list its commands: one that never ends
// fails the load instead of holding the compile.
const int HOOK_INSTRUCTIONS = 1000;
const long MAX_HOOK_CALLS = 50000;
thread_local long g_nHookCalls = 0;

void BudgetHook(lua_State* L, lua_Debug*)
{
    if (++g_nHookCalls > MAX_HOOK_CALLS)
        luaL_error(L, "plug-in code runs too long");
}

const char* const LIST_COMMANDS =
    "__function_name_string__ = \"\" for key,value in pairs(RVPlugin) do "
    "__function_name_string__ = __function_name_string__ .. key .. \"\\n\" end";

} // namespace

CPluginMgr& CPluginMgr::GetInstance()
{
    static CPluginMgr sInstance;
    return sInstance;
}

void CPluginMgr::InitPluginFilePath()
{
    m_strFolder = g_strLocalPath;
}

std::shared_ptr<CPluginMgr::CPlugin> CPluginMgr::AddPlugin(std::string strFile, StatusList* pStatus)
{
    std::string strName = VoveDer::CFileHelper::GetBaseName(strFile);
    if (!FindPlugin(strName))
    {
        std::string strPath = m_strFolder + strFile;
        std::string strExt = VoveDer::CFileHelper::GetExtName(strFile);
        if (strcasecmp(strExt.c_str(), LUA_PLUGIN_EXT_NAME) == 0)
        {
            std::shared_ptr<CPlugin> pPlugin(new CLuaPlugin);
            pPlugin->m_strPath = strPath;
            pPlugin->m_strName = strName;
            pPlugin->m_mapCmd.clear();
            // A name from script text may not reach outside the folder.
            int nLoaded = 0;
            if (IsImportFileInFolder(m_strFolder, strFile))
                nLoaded = pPlugin->Load(strPath, pStatus);
            else
                Report(pStatus, RSC_FILE_NOT_OPENED, strPath);
            if (nLoaded != 0)
                m_mapPlugin[strName] = pPlugin;
            if (pPlugin->m_strDescription.empty())
                pPlugin->m_strDescription = pPlugin->m_strName;
        }
        else
        {
            Report(pStatus, RSC_DLL_NOT_LOADED, strPath);
        }
    }
    return FindPlugin(strName);
}

std::shared_ptr<CPluginMgr::CPlugin> CPluginMgr::FindPlugin(std::string strName)
{
    auto it = m_mapPlugin.find(strName);
    return it == m_mapPlugin.end() ? std::shared_ptr<CPlugin>() : it->second;
}

int CPluginMgr::CLuaPlugin::Load(std::string strPath, StatusList* pStatus)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
    {
        Report(pStatus, RSC_FILE_NOT_OPENED, strPath);
        return 0;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    in.close();
    // The text ends at its first NUL byte.
    std::string strText = buf.str();
    if (strText.empty())
    {
        Report(pStatus, RSC_LOAD_FAILED, "");
        return 0;
    }
    strText = std::string(strText.c_str());
    m_strPath = strPath;
    m_strDescription.clear();

    lua_State* L = luaL_newstate();
    if (L == nullptr)
    {
        Report(pStatus, RSC_LOAD_FAILED, "");
        return 0;
    }
    lua_gc(L, LUA_GCSTOP, 0);
    lua_pushcfunction(L, luaopen_base);
    lua_pushstring(L, "");
    lua_call(L, 1, 0);
    lua_gc(L, LUA_GCRESTART, 0);

    RunChunk(L, luaL_loadstring(L, "RVPlugin={}"));
    lua_settop(L, 0);
    g_nHookCalls = 0;
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);

    int nResult = 0;
    if (RunChunk(L, luaL_loadstring(L, strText.c_str())) && RunChunk(L, luaL_loadstring(L, LIST_COMMANDS)))
    {
        lua_getglobal(L, "__function_name_string__");
        size_t nLen = 0;
        const char* p = lua_tolstring(L, -1, &nLen);
        std::string strNames = p ? std::string(p, nLen) : std::string();
        lua_pop(L, 1);

        size_t nStart = 0;
        while (nStart <= strNames.size())
        {
            size_t nEnd = strNames.find('\n', nStart);
            if (nEnd == std::string::npos)
                nEnd = strNames.size();
            std::string strCmd = strNames.substr(nStart, nEnd - nStart);
            if (!strCmd.empty())
            {
                // A later spelling of one name replaces the earlier one.
                m_mapCmd.erase(strCmd);
                m_mapCmd.emplace(strCmd, SCmd());
            }
            nStart = nEnd + 1;
        }
        m_nHasCommands = m_mapCmd.empty() ? 0 : 1;
        m_nLoaded = 1;
        nResult = 1;
    }
    else
    {
        // The failed step's message is on top; what the file returned lies below.
        while (lua_gettop(L) > 0)
        {
            // A value without a text form is named by its type.
            size_t nLen = 0;
            const char* p = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                                ? lua_tolstring(L, -1, &nLen)
                                : nullptr;
            Report(pStatus, RSC_LOAD_FAILED,
                   p ? std::string(p, nLen) : std::string("(") + luaL_typename(L, -1) + ")");
            lua_pop(L, 1);
        }
    }
    lua_close(L);
    return nResult;
}

} // namespace VelmarLua
