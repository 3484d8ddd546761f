#pragma once
// The editor's process-wide record of its two windows, its current script and
// its two global hotkeys.

#include <boost/serialization/singleton.hpp>

#include <memory>

class MainWindow;
class CMyScriptList;
class QxtGlobalShortcut;
namespace VelmarLua {
class CMacro;
}

class CGlobalVal {
public:
    MainWindow* m_pMainWnd = nullptr;
    CMyScriptList* m_pMiniWnd = nullptr;
    VelmarLua::CMacro* m_pCurtMacro = nullptr;
    std::shared_ptr<QxtGlobalShortcut> m_pRunHotkey;
    std::shared_ptr<QxtGlobalShortcut> m_pStopHotkey;
};

#define GLOBAL_VAL (boost::serialization::singleton<CGlobalVal>::get_mutable_instance())
