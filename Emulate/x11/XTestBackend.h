// Posts events to an X server through the XTest extension.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EmuBackend.h"

struct _XDisplay;

// Characters that no key types are typed on borrowed keycodes: keycodes
// without keysyms, mapped to the character for as long as needed. Every
// free keycode is used; the keycodes for the next characters of an
// announced text are mapped together, in one change of the keyboard map,
// each once its hold is over, and a character still mapped is typed again
// on its keycode.
// Every process of ours lists what it borrowed in a property of the root
// window, with a window of its own as owner: the server destroys that
// window when the process's connection closes, and the window names the
// process, so the next process can tell what an ended one left and take it
// over instead of leaving the keymap filled.
class CXTestBackend : public CEmuBackend
{
public:
    // Null when the display cannot be opened or lacks XTest. nMaxSpares
    // bounds the keycodes borrowed (every free one by default).
    static std::unique_ptr<CXTestBackend> Open(const std::string& strDisplay, size_t nMaxSpares = SIZE_MAX);
    ~CXTestBackend() override;

    BACKEND_TYPE GetType() const override { return BACKEND_TYPE_XTEST; }
    void Post(const SEmuEvent& event) override;
    SEmuPoint GetLocation() override;
    void ShowAlert(const std::string& strHeader, const std::string& strMessage) override;
    void AnnounceText(const std::u32string& strChars) override;
    // Releases the keys and buttons posted down and not up, waits until the
    // borrowed keycodes' last keys have had their hold, and gives them back.
    void ReleaseAll() override;

    // The keycodes this backend may borrow now (tests and benchmarks).
    size_t SpareCount();

    // How long a borrowed keycode keeps its keysym after its last event:
    // receivers translate keycodes when they handle an event, not when it
    // is sent, so the mapping must outlive the event's delivery.
    static constexpr std::chrono::milliseconds SPARE_HOLD{150};
    // The root window property listing borrowed keycodes: CARDINAL triples
    // (keycode, keysym, owner window).
    static const char* const BORROWED_PROPERTY;

private:
    typedef std::chrono::steady_clock Clock;

    // A keycode without keysyms of its own, lent to characters that are not
    // on the map.
    struct SSpare
    {
        unsigned int nKeycode = 0;
        unsigned long nKeysym = 0;  // 0: not mapped by us
        int nHeld = 0;              // keys down on it now
        Clock::time_point tLastUse;
        bool bLost = false;         // taken by another program
        // Its keyboard-map entry from before we mapped it.
        bool bSaved = false;
        unsigned char ktIndex[4] = {0, 0, 0, 0};
        unsigned char nGroupInfo = 0;
        unsigned char nWidth = 0;
    };

    struct SBorrowed
    {
        unsigned long nKeycode;
        unsigned long nKeysym;
        unsigned long nOwner;
    };

    CXTestBackend(struct _XDisplay* pDisplay, const std::string& strDisplay);

    // Each takes the lock held by Post; borrowing a spare may wait on it.
    void PostKeysym(unsigned long nKeysym, char32_t c, bool bDown, bool bAllowShift,
                    std::unique_lock<std::mutex>& lock);
    void PostButton(const SEmuEvent& event, unsigned int nButton, bool bPress);
    void MovePointer(SEmuPoint pos);
    // The keycode for a keysym, borrowing a spare one when the map lacks it.
    unsigned int KeycodeFor(unsigned long nKeysym, bool bAllowShift, bool& bShift, SSpare*& pSpare,
                            std::unique_lock<std::mutex>& lock);
    // A keycode of the server's own map that types the keysym, or 0.
    unsigned int MapKeycode(unsigned long nKeysym, bool bAllowShift, bool& bShift);
    SSpare* FindSpare(unsigned long nKeysym);
    SSpare* BorrowSpare(unsigned long nKeysym, std::unique_lock<std::mutex>& lock);
    // Maps each keysym to its spare (0 gives the keycode back), in one
    // exchange with the server that also keeps the root list up to date.
    void Remap(const std::vector<std::pair<SSpare*, unsigned long>>& changes);
    void WriteKeysyms(std::vector<std::pair<unsigned int, unsigned long>> writes);
    // Takes over what ended processes of ours left mapped and adds the
    // keycodes without keysyms to the spares. Grabs the server.
    void AdoptLeftovers();
    std::vector<SBorrowed> ReadBorrowed();
    void WriteBorrowed(const std::vector<SBorrowed>& list);
    bool OwnerAlive(unsigned long nWindow, std::vector<unsigned long>*& pTopLevel,
                    std::vector<unsigned long>& topLevel);
    void RestoreLoop();

    struct _XDisplay* m_pDisplay;
    std::string m_strDisplay;
    std::atomic<bool> m_bBroken{false};
    unsigned int m_nShiftKeycode = 0;
    bool m_bXkb = false;
    size_t m_nMaxSpares = SIZE_MAX;
    bool m_bScanned = false;  // the list was read once
    std::chrono::steady_clock::time_point m_tLastScan;
    int m_nMinKeycode = 8;
    int m_nMaxKeycode = 255;
    unsigned long m_nOwner = 0;        // our window, owner of our list entries
    unsigned long m_atomBorrowed = 0;
    unsigned long m_atomOwner = 0;

    std::mutex m_mtx;
    std::condition_variable m_cvRestore;
    bool m_bQuit = false;
    int m_nBorrowing = 0;  // threads waiting for a spare to come free
    std::vector<SSpare> m_spares;
    std::set<unsigned int> m_keysDown;
    std::set<unsigned int> m_buttonsDown;
    std::thread m_restorer;
};
