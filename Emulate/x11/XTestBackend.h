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
#include <utility>
#include <vector>

#include "BorrowedList.h"
#include "EmuBackend.h"

// Characters that no key types are typed on borrowed keycodes: keycodes
// without keysyms, mapped to the character until another character needs
// the keycode (the least recently used first, never sooner than SPARE_HOLD
// after its last key) or typing has been idle for a second. The keycodes
// for the next characters of an announced text are mapped together, in one
// change of the keyboard map, and a character still mapped is typed again
// on its keycode. While another
// process of ours waits for a keycode, each keeps only its fair share.
// A text is typed under the keyboard state it needs (no lock, the first
// group, Shift exactly for the second level), learnt once per text and
// followed through the server's state events. Modifiers the user holds on
// a keyboard of their own cannot be let go of from ours: a text waits for
// them, within a bound, and what they would change is typed on a borrowed
// keycode. What this file holds is the posting; SpareKeys.cpp holds the spares, and
// BorrowedList the list that processes of ours share on the root window.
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
    // Learns the keyboard state and follows it until EndText; waits for
    // the user to let go of modifiers held on a keyboard of their own.
    void AnnounceText(const std::u32string& strChars) override;
    void EndText() override;
    // Releases the keys and buttons posted down and not up, waits until the
    // borrowed keycodes' last keys have had their hold, but no longer than
    // the hold and a grace, and gives them back. Closes the backend: later
    // posts are dropped.
    void ReleaseAll() override;

    // For tests and the bench only: the keycodes this backend may borrow now.
    size_t SpareCount();

    // The shortest time a borrowed keycode keeps its keysym after its last
    // event before it is mapped anew for another character (receivers
    // translate keycodes when they handle an event, not when it is sent).
    // Otherwise a keycode keeps its keysym until another character needs it
    // or typing has been idle for a second; at the end, ReleaseAll gives it
    // back once this hold is over.
    static constexpr std::chrono::milliseconds SPARE_HOLD{150};
    // How long a character waits for a keycode to come free before it is
    // dropped.
    static constexpr std::chrono::milliseconds SPARE_WAIT{2000};
    // How long ReleaseAll waits beyond the hold.
    static constexpr std::chrono::milliseconds RELEASE_GRACE{100};
    // How long a text waits for the user to let go of the modifiers held on
    // a keyboard of their own (as when the run's hotkey started it) before
    // it is typed with them held.
    static constexpr std::chrono::milliseconds USER_MODIFIER_WAIT{2000};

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
        bool bLost = false;  // taken by another program
        // Its keyboard-map entry from before we mapped it.
        bool bSaved = false;
        unsigned char ktIndex[4] = {0, 0, 0, 0};
        unsigned char nGroupInfo = 0;
        unsigned char nWidth = 0;
    };
    typedef std::vector<std::pair<SSpare*, unsigned long>> SpareChanges;
    typedef std::vector<std::pair<unsigned int, unsigned long>> KeycodeWrites;

    CXTestBackend(struct _XDisplay* pDisplay, const std::string& strDisplay);

    // Posting. Each takes the lock held by Post; borrowing a spare may wait
    // on it.
    void PostKey(const SEmuEvent& event, std::unique_lock<std::mutex>& lock);
    void PostKeysym(unsigned long nKeysym, char32_t c, bool bDown, bool bAllowShift,
                    std::unique_lock<std::mutex>& lock);
    void PostButton(const SEmuEvent& event, unsigned int nButton, bool bPress);
    void MovePointer(SEmuPoint pos);
    // The keycode for a keysym, borrowing a spare one for a press when the
    // map lacks it; a release never waits for one.
    unsigned int KeycodeFor(unsigned long nKeysym, bool bDown, bool bAllowShift, bool& bShift, SSpare*& pSpare,
                            std::unique_lock<std::mutex>& lock);
    // A keycode of the server's own map that types the keysym, or 0; never
    // one that a process of ours borrowed.
    unsigned int MapKeycode(unsigned long nKeysym, bool bAllowShift, bool& bShift);
    // Presses the key of a text character under the state it needs: no
    // lock, the first group, Shift exactly for the second level (of a key
    // of the map; a borrowed key has the keysym on both). What differs is
    // set for the press alone, so the script's held keys stay held.
    void PressTextKey(unsigned int nKeycode, bool bSecondLevel, bool bBorrowed);
    // The keys this process holds down that set the Shift modifier.
    std::vector<unsigned int> OurShiftKeys() const;
    // The modifiers set by the keys this process holds down.
    unsigned int OurModifiers() const;
    // The modifiers held down that no key of ours sets: the user's, on a
    // keyboard of their own.
    unsigned int UserModifiers() const;
    // Reads what the server sent: keyboard-map changes and the keyboard
    // state's changes.
    void ReadEvents();
    // Asks the server for the keyboard state (a round trip); within a text
    // it is followed through the state events from then on.
    void LearnState();
    // Selects the state events, or no longer.
    void FollowState(bool bFollow);
    // Notes that requests sent up to here changed the keyboard state, so
    // that the state events sent before them, which show our passing
    // changes, are not taken for the state.
    void StateChangedByUs();
    void LoadModifierMap();
    // Forgets the borrowed keycodes that another program mapped anew (as a
    // new layout does), so that their characters are borrowed afresh.
    void DropSparesChangedElsewhere(unsigned int nFirst, unsigned int nCount);
    // Waits, within USER_MODIFIER_WAIT and a stop, until the user has let
    // go of the modifiers held on a keyboard of their own.
    void WaitForUserModifiers(std::unique_lock<std::mutex>& lock);
    // Whether a key of the map types the keysym with the user's modifiers
    // held (and Shift for the second level), no lock and the first group.
    bool TypesUnderUserModifiers(unsigned int nKeycode, unsigned long nKeysym, bool bSecondLevel);

    // The spares (SpareKeys.cpp).
    SSpare* FindSpare(unsigned long nKeysym);
    SSpare* BorrowSpare(unsigned long nKeysym, std::unique_lock<std::mutex>& lock);
    // The keysyms wanted next: this one, then those of the announced
    // characters that need a spare; soon: those that have one already.
    void WantedNext(unsigned long nKeysym, std::vector<unsigned long>& wanted, std::vector<unsigned long>& soon);
    // Maps each keysym to its spare (0 gives the keycode back), in one
    // grab of the server that also keeps the root list up to date.
    void Remap(const SpareChanges& changes);
    // The spares not held down, each with the time it comes free, soonest
    // first; those of soon only when there are no others.
    std::vector<std::pair<Clock::time_point, SSpare*>> TakeableSpares(const std::vector<unsigned long>& soon);
    // Writes the keycodes' keysyms; called with the server grabbed.
    void WriteKeysyms(KeycodeWrites writes);
    bool WriteKeysymsXkb(const KeycodeWrites& writes);
    // One key's XKB entry: two levels holding the keysym, or the saved one.
    bool SetXkbEntry(struct _XkbDesc* pXkb, unsigned int nKeycode, unsigned long nKeysym);
    // Takes over what ended processes of ours left mapped and adds the
    // keycodes without keysyms to the spares.
    void AdoptLeftovers();
    // Tells the others whether we wait for a keycode.
    void PublishWaiting(bool bWaiting);
    size_t MappedCount() const;
    void RestoreLoop();

    struct _XDisplay* m_pDisplay;
    std::string m_strDisplay;
    std::atomic<bool> m_bBroken{false};
    std::atomic<bool> m_bClosed{false};
    bool m_bDropReported = false;
    unsigned int m_nShiftKeycode = 0;
    bool m_bXkb = false;
    int m_nXkbEvent = 0;
    // The core keyboard's state, as the server last told it.
    struct SKeyboardState
    {
        bool bKnown = false;
        unsigned int nBaseMods = 0;
        unsigned int nLatchedMods = 0;
        unsigned int nLockedMods = 0;
        int nLockedGroup = 0;
    };
    SKeyboardState m_state;
    std::set<std::thread::id> m_typists;   // threads between AnnounceText and EndText
    bool m_bFollowing = false;             // the state events are selected
    bool m_bStateStale = true;             // asked again before the next character
    unsigned long m_nStateSerial = 0;      // state events before this request are ours passing
    bool m_bUserModsWarned = false;        // for the text being typed
    std::vector<unsigned char> m_keyMods;  // by keycode: the modifiers it sets
    size_t m_nMaxSpares = SIZE_MAX;
    bool m_bScanned = false;  // the list was read once
    Clock::time_point m_tLastScan;
    int m_nMinKeycode = 8;
    int m_nMaxKeycode = 255;
    CBorrowedList m_list;
    // By keycode: holds no key of the real keymap (free, or borrowed by a
    // process of ours), as of the last scan.
    std::vector<bool> m_borrowable;

    std::mutex m_mtx;
    std::condition_variable m_cvRestore;
    bool m_bQuit = false;
    int m_nBorrowing = 0;        // threads waiting for a spare to come free
    bool m_bWaiting = false;     // listed as waiting for a keycode
    size_t m_nShare = SIZE_MAX;  // keycodes we may map, as of the last scan or remap
    bool m_bOthersHold = false;  // another process of ours held keycodes at the last scan
    std::vector<SSpare> m_spares;
    std::set<unsigned int> m_keysDown;
    std::set<unsigned int> m_buttonsDown;
    std::thread m_restorer;
};
