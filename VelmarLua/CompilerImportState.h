#pragma once

// What a compiler keeps for its imports: its plug-in manager, its
// command-library manager and the plug-ins whose text its chunk carries.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "CmdLibMgr.h"
#include "Compiler.h"
#include "PluginMgr.h"

namespace VelmarLua {

struct CCompiler::SImportState
{
    CPluginMgr m_pluginMgr;
    std::unique_ptr<CCmdLibMgr> m_pCmdLibMgr;
    // Plug-ins one of whose commands the compile calls.
    std::set<std::shared_ptr<CPluginMgr::CPlugin>> m_setUsedPlugins;
    // Script line of the first call into each used plug-in.
    std::map<CPluginMgr::CPlugin*, uint32_t> m_mapFirstUseLine;
    // The text of each used plug-in as read once translation is done.
    std::map<CPluginMgr::CPlugin*, std::string> m_mapPluginText;
};

} // namespace VelmarLua
