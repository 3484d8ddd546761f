#pragma once
// What the engine client tells the editor's windows about running scripts.
// Every operation is called on a messaging receive thread and must return
// without delay.

#include "RVClientDef.h"

#include <string>

namespace RVClient {

class CMacroObserver {
public:
    virtual void OnTipsUpdate(std::string strMacroID, std::string strTips) {
        (void)strMacroID;
        (void)strTips;
    }
    virtual void OnStatusUpdate(std::string strMacroID, unsigned long dwThreadID, RUNNING_STATUS eStatus) {
        (void)strMacroID;
        (void)dwThreadID;
        (void)eStatus;
    }
    // Watched variables: the engine reports none.
    virtual void OnWatchVarUpdate() {}
    virtual void OnTracePrint(std::string strMacroID, std::string strFilePath, unsigned int nLine,
                              std::string strMessage) {
        (void)strMacroID;
        (void)strFilePath;
        (void)nLine;
        (void)strMessage;
    }
    virtual void OnPausedPosUpdate(std::string strMacroID, std::string strFilePath, unsigned int nLine,
                                   int nPosType) {
        (void)strMacroID;
        (void)strFilePath;
        (void)nLine;
        (void)nPosType;
    }

protected:
    ~CMacroObserver() = default;
};

}  // namespace RVClient
