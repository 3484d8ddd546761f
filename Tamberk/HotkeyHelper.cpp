/*
 * Keeps a process-wide list of hotkey observers behind a reader-writer lock, and a static helper
 * that holds the current hotkey type, the enable flag and the stop-all key. Attach and Detach take
 * the lock exclusively, while NotifyReStart and ObserverCount share it. Restart calls to observers
 * can therefore overlap each other but never a change to the list. CHotkeyHelper::Start switches
 * the type and, when hotkeys are enabled, sends a restart to every attached observer through
 * CHotkeySubject.
 */
#include "HotkeyHelper.h"

#include <algorithm>

namespace RVServer {

std::list<CHotkeyObserver*> CHotkeySubject::m_lstHotkeyObserver;
boost::shared_mutex CHotkeySubject::m_mutexHotkeyObserver;

// Starts as the default type, so a Start with HOTKEY_TYPE_DEFAULT before any other Start only
// stores the stop-all key.
CHotkeyManager::HOTKEY_TYPE_ENUM CHotkeyHelper::m_eHotkeyType = CHotkeyManager::HOTKEY_TYPE_DEFAULT;
int CHotkeyHelper::m_bHotkeyEnable = 0;
unsigned long CHotkeyHelper::m_dwStopAllHotkey = 0;

void CHotkeySubject::Attach(CHotkeyObserver* pObserver)
{
    boost::unique_lock<boost::shared_mutex> lock(m_mutexHotkeyObserver);
    m_lstHotkeyObserver.push_back(pObserver);
}

void CHotkeySubject::Detach(CHotkeyObserver* pObserver)
{
    boost::unique_lock<boost::shared_mutex> lock(m_mutexHotkeyObserver);
    // Only the first matching entry goes, so a pointer attached twice stays attached once.
    auto it = std::find(m_lstHotkeyObserver.begin(), m_lstHotkeyObserver.end(), pObserver);
    if (it != m_lstHotkeyObserver.end())
        m_lstHotkeyObserver.erase(it);
}

void CHotkeySubject::NotifyReStart()
{
    // Shared lock held across the calls: an observer's HotkeyReStart must not call Attach or
    // Detach on the same thread, because their exclusive lock would wait on this one.
    boost::shared_lock<boost::shared_mutex> lock(m_mutexHotkeyObserver);
    for (CHotkeyObserver* pObserver : m_lstHotkeyObserver)
        pObserver->HotkeyReStart();
}

size_t CHotkeySubject::ObserverCount()
{
    boost::shared_lock<boost::shared_mutex> lock(m_mutexHotkeyObserver);
    return m_lstHotkeyObserver.size();
}

void CHotkeyHelper::Start(CHotkeyManager::HOTKEY_TYPE_ENUM eType, unsigned long dwStopAllHotkey,
                          int iDisable)
{
    // iDisable 0 gives 1 and anything else gives 0; this is set before the early return, so a
    // Start with an unchanged type still updates the flag.
    m_bHotkeyEnable = iDisable == 0 ? 1 : 0;
    // Same type or NONE: only the stop-all key is taken, with no restart. E.g. Start(DISABLED, 0,
    // 1) from the default state passes this test, stops, stores DISABLED and, because iDisable is
    // 1, neither restarts nor stores the key.
    if (eType == m_eHotkeyType || eType == CHotkeyManager::HOTKEY_TYPE_NONE) {
        m_dwStopAllHotkey = dwStopAllHotkey;
        return;
    }
    // Stop(1) sets NONE, which the next line overwrites at once.
    Stop(1);
    m_eHotkeyType = eType;
    if (iDisable == 0) {
        HotkeyReStart();
        m_dwStopAllHotkey = dwStopAllHotkey;
    }
}

void CHotkeyHelper::Stop(int iFlag)
{
    if (iFlag != 0)
        m_eHotkeyType = CHotkeyManager::HOTKEY_TYPE_NONE;
}

void CHotkeyHelper::HotkeyReStart()
{
    CHotkeySubject::NotifyReStart();
}

}  // namespace RVServer
