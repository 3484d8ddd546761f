#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

extern const char* const LUA_PLUGIN_EXT_NAME;
extern const char* const DLL_PLUGIN_EXT_NAME;

// Loads the Lua plug-in files that scripts import: each runs once in a
// scratch state only to list the commands it puts into RVPlugin.
class CPluginMgr
{
public:
    enum RETURN_STATUS_CODE
    {
        RSC_FILE_NOT_OPENED = 1,
        RSC_LOAD_FAILED = 2,
        RSC_DLL_NOT_LOADED = 3,
    };
    typedef std::list<std::pair<RETURN_STATUS_CODE, std::string>> StatusList;

    class CPlugin
    {
    public:
        // Laid out like a command-library routine record.
        struct SCmd
        {
            uint32_t m_nParamNum = 0;
            std::string m_strDescription;
            std::string m_strName;
            std::string m_strLuaFunName;
            std::string m_strTranslateTemplate;
        };

        virtual int Load(std::string strPath, StatusList* pStatus) = 0;

        int m_nLoaded = 0;
        int m_nHasCommands = 0;
        std::string m_strPath;
        std::string m_strName;
        std::string m_strDescription;
        std::map<std::string, SCmd, CaseInsensitiveCompare> m_mapCmd;

    protected:
        // Owned only through shared pointers made from the derived class.
        CPlugin() = default;
        ~CPlugin() = default;
    };

    class CLuaPlugin final : public CPlugin
    {
    public:
        int Load(std::string strPath, StatusList* pStatus) override;
    };

    CPluginMgr() = default;

    // The process-wide manager that the engine prepares at start-up.
    static CPluginMgr& GetInstance();

    void InitPluginFilePath();
    const std::string& GetFolder() const { return m_strFolder; }

    // The plug-in of the file's base name, loaded now or before; empty when
    // there is none, with the reasons in the status list.
    std::shared_ptr<CPlugin> AddPlugin(std::string strFile, StatusList* pStatus);
    std::shared_ptr<CPlugin> FindPlugin(std::string strName);
    void ClearPlugin() { m_mapPlugin.clear(); }
    void EnumPlugin() { ClearPlugin(); }

private:
    std::string m_strFolder;
    std::map<std::string, std::shared_ptr<CPlugin>, CaseInsensitiveCompare> m_mapPlugin;
};

} // namespace VelmarLua
