// The root window's list of the keycodes that processes of ours borrowed.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct _XDisplay;

// One entry of the list: the keycode, the keysym mapped on it, and the
// window that owns the entry.
struct SBorrowed
{
    unsigned long nKeycode;
    unsigned long nKeysym;
    unsigned long nOwner;
};

// Every process of ours lists what it borrowed in a property of the root
// window, with a window of its own as owner: the server destroys that
// window when the process's connection closes, and the window names the
// process, so the next process can tell what an ended one left and take it
// over instead of leaving the keymap filled. A process that finds no free
// keycode names its owner window in a second property, so that the others
// keep only their share of the keycodes while it waits. A third property
// records the keycodes that hold no key of the user's layout: only those
// are ever taken over from an ended process, whatever the list says.
class CBorrowedList
{
public:
    // The list: CARDINAL triples (keycode, keysym, owner window).
    static const char* const PROPERTY;
    // The owners waiting for a keycode: CARDINAL window ids.
    static const char* const WAITING_PROPERTY;
    // On each owner window: "pid@host pid-namespace" of its process.
    static const char* const OWNER_PROPERTY;
    // CARDINAL keycodes that a process of ours found without keysyms, kept
    // while the list names them.
    static const char* const FREE_PROPERTY;

    // Interns the atoms and makes our owner window.
    void Open(struct _XDisplay* pDisplay, int nMinKeycode, int nMaxKeycode);
    unsigned long Owner() const { return m_nOwner; }

    // The server grabbed while it lives, with the list, the waiting owners
    // and the core keyboard map as they were when it was grabbed. Whatever
    // is decided from them must be written before it ends.
    class CGrab
    {
    public:
        explicit CGrab(CBorrowedList& list);
        ~CGrab();
        CGrab(const CGrab&) = delete;
        CGrab& operator=(const CGrab&) = delete;

        const std::vector<SBorrowed>& Entries() const { return m_entries; }
        // The keycode's keysyms in the core map (Per() of them), or null.
        const unsigned long* Keysyms(unsigned long nKeycode) const;
        int Per() const { return m_nPer; }
        bool IsEmpty(unsigned long nKeycode) const;
        // Whether the keycode's row is as a process of ours maps it: the
        // keysym on both levels and nothing else.
        bool HoldsBorrowed(unsigned long nKeycode, unsigned long nKeysym) const;
        // Whether the keycode was found without keysyms by a process of
        // ours and has been listed since: no key of the user's layout.
        bool IsOffTheLayout(unsigned long nKeycode) const;
        // Whether an ended process's entry may be taken over: its keycode is
        // off the layout and holds a character as we map it, or, as older
        // builds left it, a character beyond Latin-1 on one level. A row's
        // shape alone proves nothing: some layouts give a key one character
        // on every level (space on cz and lv).
        bool MayTakeOver(const SBorrowed& entry) const;
        // Whether the owner window still exists and names a process of ours
        // that may live. Reads the top-level windows once per grab.
        bool OwnerAlive(unsigned long nWindow);
        // How many of the keycodes that are free or borrowed by a live owner
        // each live owner may hold: the waiting ones and we count too.
        size_t FairShare(bool bWaiting);
        // Whether another live owner holds keycodes that may come free.
        bool OthersHold();
        void Write(const std::vector<SBorrowed>& entries);
        // Records the keycodes off the layout: those without keysyms now,
        // and those recorded before that the entries still name.
        void RecordFree(const std::vector<SBorrowed>& entries);
        // Lists or unlists us as waiting; drops owners that are gone.
        void SetWaiting(bool bWaiting);

    private:
        CBorrowedList& m_list;
        std::vector<SBorrowed> m_entries;
        std::vector<unsigned long> m_waiting;
        std::vector<unsigned long> m_free;  // sorted
        unsigned long* m_pSyms = nullptr;
        int m_nPer = 0;
        bool m_bTopLevelRead = false;
        std::vector<unsigned long> m_topLevel;
        std::map<unsigned long, bool> m_alive;  // owners looked at in this grab
    };

private:
    struct _XDisplay* m_pDisplay = nullptr;
    int m_nMinKeycode = 8;
    int m_nMaxKeycode = 255;
    unsigned long m_nOwner = 0;
    unsigned long m_atomList = 0;
    unsigned long m_atomWaiting = 0;
    unsigned long m_atomOwner = 0;
    unsigned long m_atomFree = 0;
};
