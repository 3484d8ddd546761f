// Posts events to an X server through the XTest extension.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EmuBackend.h"

struct _XDisplay;

class CXTestBackend : public CEmuBackend
{
public:
    // Null when the display cannot be opened or lacks XTest.
    static std::unique_ptr<CXTestBackend> Open(const std::string& strDisplay);
    ~CXTestBackend() override;

    BACKEND_TYPE GetType() const override { return BACKEND_TYPE_XTEST; }
    void Post(const SEmuEvent& event) override;
    SEmuPoint GetLocation() override;
    void ShowAlert(const std::string& strHeader, const std::string& strMessage) override;

    // How long a borrowed keycode keeps its keysym after its last event:
    // receivers translate keycodes when they handle an event, not when it
    // is sent, so the mapping must outlive the event's delivery.
    static constexpr std::chrono::milliseconds SPARE_HOLD{150};

private:
    // A keycode without keysyms, lent to characters that are not on the map.
    struct SSpare
    {
        unsigned int nKeycode = 0;
        unsigned long nKeysym = 0;  // 0: free
        int nHeld = 0;              // keys down on it now
        std::chrono::steady_clock::time_point tLastUse;
    };

    CXTestBackend(struct _XDisplay* pDisplay, const std::string& strDisplay);

    // Each takes the lock held by Post; borrowing a spare may wait on it.
    void PostKeysym(unsigned long nKeysym, bool bDown, bool bAllowShift, std::unique_lock<std::mutex>& lock);
    void PostButton(const SEmuEvent& event, unsigned int nButton, bool bPress);
    void MovePointer(SEmuPoint pos);
    // The keycode for a keysym, borrowing a spare one when the map lacks it.
    unsigned int KeycodeFor(unsigned long nKeysym, bool bAllowShift, bool& bShift, SSpare*& pSpare,
                            std::unique_lock<std::mutex>& lock);
    SSpare* BorrowSpare(unsigned long nKeysym, std::unique_lock<std::mutex>& lock);
    void MapSpare(SSpare& spare, unsigned long nKeysym);
    void RestoreLoop();

    struct _XDisplay* m_pDisplay;
    std::string m_strDisplay;
    std::atomic<bool> m_bBroken{false};
    unsigned int m_nShiftKeycode = 0;
    int m_nKeysymsPerKeycode = 1;

    std::mutex m_mtx;
    std::condition_variable m_cvRestore;
    bool m_bQuit = false;
    std::vector<SSpare> m_spares;
    std::thread m_restorer;
};
