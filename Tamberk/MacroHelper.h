// The client registry: one session per registered client, by source id;
// also the engine's language environment and compiles by path.
#ifndef RVSERVER_MACROHELPER_H
#define RVSERVER_MACROHELPER_H

#include "ClientHelper.h"
#include "EngineSettings.h"

#include <boost/thread/shared_mutex.hpp>
#include <boost/unordered_map.hpp>

#include <memory>

namespace RVServer {

class CMacroHelper
{
public:
    static CMacroHelper& GetInstance();

    virtual void AddClient(uint32_t dwSourceID);
    void DelClient(uint32_t dwSourceID);
    std::shared_ptr<CClientHelper> GetClient(uint32_t dwSourceID);
    size_t ClientCount();
    void StopAllMacro(int iIncludeFormixThreads);

    // Local path, plug-in folder, settings and the product's code key.
    bool RegMacroEnv();
    int CompileMacro(const RVProto::_CompileMacro_R& req, RVProto::_CompileMacro_A& ans);

    // The settings read by RegMacroEnv.
    const CEngineSettings& GetSettings() const { return m_settings; }

    // Compiles with key 0 for its diagnostics; on success writes the
    // compiled-code cache file. 0 or 23.
    static int CompileText(const std::shared_ptr<VelmarLua::CMacroText>& pText, RVProto::_CompileMacro_A& ans);
    // Gives a debug compile the script's breakpoints, where the runtime
    // takes them.
    static void AttachBreakpoints(const std::shared_ptr<VelmarLua::CMacroCode>& pCode,
                                  const std::shared_ptr<CBreakpointData>& pBreakpoints);
    // The code-key row of a product id; -1 when the id has none.
    static int RowOfProduct(int nProductID);

    CMacroHelper(const CMacroHelper&) = delete;
    CMacroHelper& operator=(const CMacroHelper&) = delete;

protected:
    CMacroHelper() {}
    ~CMacroHelper() {}

private:
    boost::unordered_map<uint32_t, std::shared_ptr<CClientHelper>> m_mapClient;
    boost::shared_mutex m_mtxClient;
    CEngineSettings m_settings;
};

}  // namespace RVServer

#endif
