#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "Executor.h"

namespace VelmarLua {

// A run as notices name it: its run key and its executor.
typedef std::pair<std::string, std::shared_ptr<CExecutor>> VmwarePair;

// The one receiver of the runs' notices. Each operation is called on the run
// thread that raised the notice; the run goes on when it returns.
class CMacroObserver
{
public:
    CMacroObserver() {}

    virtual void OnTipsUpdate(VmwarePair vmware, std::string strTips) = 0;
    virtual void OnStatusUpdate(VmwarePair vmware, unsigned long nRunThreadID,
                                CExecutor::EXECUTING_STATUS eStatus) = 0;
    virtual void OnWatchVarUpdate(VmwarePair vmware, std::list<std::pair<std::string, std::string>> listVars) = 0;
    virtual void OnTracePrint(VmwarePair vmware, std::string strOwnerName, unsigned int nLine, std::string strText) = 0;
    virtual void OnPausedPosUpdate(VmwarePair vmware, std::string strFilePath, unsigned int nSourceLine,
                                   unsigned int nPauseReason) = 0;

protected:
    ~CMacroObserver() {}
};

} // namespace VelmarLua
