// The hotkey observer registry. The engine registers no hotkey with the
// system: it starts the registry disabled, so observers are never called.
#ifndef RVSERVER_HOTKEYHELPER_H
#define RVSERVER_HOTKEYHELPER_H

#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <list>

// Holds only the type enumeration that CHotkeyHelper stores.
class CHotkeyManager
{
public:
    enum HOTKEY_TYPE_ENUM
    {
        // Start treats this as "keep the current type"; Stop with a non-zero flag sets it.
        HOTKEY_TYPE_NONE = -1,
        HOTKEY_TYPE_DEFAULT = 0,
        // CRVServerBLL::Run passes this with iDisable 1, which stores it without a restart.
        HOTKEY_TYPE_DISABLED = 4,
    };
};

namespace RVServer {

class CHotkeyObserver
{
public:
    virtual void HotkeyTrigger(uint16_t nKey, uint16_t nModifiers) = 0;
    virtual void HotkeyReStart() = 0;

protected:
    // Protected and non-virtual, so no observer can be deleted through this base. The subject
    // holds only raw pointers, so an owner must Detach an observer before destroying it.
    ~CHotkeyObserver() {}
};

class CHotkeySubject
{
public:
    static void Attach(CHotkeyObserver* pObserver);
    static void Detach(CHotkeyObserver* pObserver);
    static void NotifyReStart();
    // Counted under the shared lock.
    static size_t ObserverCount();

private:
    // Unowned pointers; observers are notified in the order they were attached.
    static std::list<CHotkeyObserver*> m_lstHotkeyObserver;
    static boost::shared_mutex m_mutexHotkeyObserver;
};

class CHotkeyHelper
{
public:
    static void Start(CHotkeyManager::HOTKEY_TYPE_ENUM eType, unsigned long dwStopAllHotkey,
                      int iDisable);
    // Any non-zero flag resets the type to NONE; zero does nothing.
    static void Stop(int iFlag);
    static void HotkeyReStart();
    static void AddHotkey(uint16_t, uint16_t) {}
    static void DelHotkey(uint16_t, uint16_t) {}

    static CHotkeyManager::HOTKEY_TYPE_ENUM m_eHotkeyType;
    // 1 when hotkeys are enabled, derived from Start's iDisable.
    static int m_bHotkeyEnable;
    static unsigned long m_dwStopAllHotkey;
};

}  // namespace RVServer

#endif
