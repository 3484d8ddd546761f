// The spare keycodes of CXTestBackend: borrowing them in batches, their
// hold, giving them back, and taking over what ended processes left.
//
// A borrowed keycode keeps its character until another character needs it,
// the least recently used first, or until typing has been idle for the
// reader bound; then all go back in one change. So a receiver that reads
// its keys up to that late reads them right whenever a text has no more
// distinct characters off the keymap than there are spare keycodes. A
// keycode mapped anew sooner is a warning.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "Logger.h"
#include "TextKeys.h"
#include "XTestBackend.h"

namespace {

thread_local SLookAhead t_lookAhead;

// How far ahead to look, in spares: enough to fill every spare even when
// some of the next characters repeat or have keys of their own.
const size_t LOOK_AHEAD_SPARES = 4;

// How long a batch waits for more spares after its first one came free:
// long enough for the spares of a batch typed at once, also on a busy
// machine, to come free together, so that the next batch is mapped in one
// change of the keyboard map again; each change makes every client reload
// its keymap.
const std::chrono::milliseconds BATCH_GATHER{75};

// How often a thread that waits for a keycode looks whether one came free.
const std::chrono::milliseconds WAIT_RESCAN{20};

// How often a thread that types on fewer keycodes than its share looks
// whether others came free.
const std::chrono::milliseconds TAKE_BACK_RESCAN{100};

// How late a receiver may read a key and still read the character it was
// typed as; borrowed keycodes go back once typing has been idle this long.
const std::chrono::milliseconds READER_BOUND{1000};

// How often, at most, the keycodes mapped anew within the reader bound are
// warned about.
const std::chrono::seconds EARLY_WARN_EVERY{10};

// Keycodes mapped anew within the reader bound, for the warning: the
// process's, whatever backend mapped them.
struct SEarlyRemaps
{
    std::mutex mtx;
    bool bWarned = false;
    std::chrono::steady_clock::time_point tWarned;
    size_t nSince = 0;          // since the last warning
    long long nSoonestMs = -1;  // the soonest of them, after the key's last use

    void Add(std::chrono::steady_clock::duration age)
    {
        long long nMs = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
        std::lock_guard<std::mutex> lock(mtx);
        ++nSince;
        if (nSoonestMs < 0 || nMs < nSoonestMs)
            nSoonestMs = nMs;
        auto tNow = std::chrono::steady_clock::now();
        if (bWarned && tNow < tWarned + EARLY_WARN_EVERY)
            return;
        RVLOG_WARN("%zu borrowed keycodes were mapped anew within %lld ms of their last key, the soonest after "
                   "%lld ms: more distinct characters than spare keycodes; a receiver that reads its keys later "
                   "than that reads another character",
                   nSince, static_cast<long long>(READER_BOUND.count()), nSoonestMs);
        bWarned = true;
        tWarned = tNow;
        nSince = 0;
        nSoonestMs = -1;
    }
};

SEarlyRemaps& EarlyRemaps()
{
    static SEarlyRemaps* s_pEarly = new SEarlyRemaps;  // never destroyed: run threads may type at exit
    return *s_pEarly;
}

}  // namespace

unsigned long CharToKeysym(char32_t c)
{
    switch (c)
    {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case U'\b':
        return XK_BackSpace;
    case 0x1B:
        return XK_Escape;
    case 0x7F:
        return XK_Delete;
    default:
        break;
    }
    if (c < 0x20 || c > 0x10FFFF)
        return 0;
    if (c <= 0x7E || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x01000000UL | c;
}

SLookAhead& ThreadLookAhead()
{
    return t_lookAhead;
}

constexpr std::chrono::milliseconds CXTestBackend::SPARE_HOLD;
constexpr std::chrono::milliseconds CXTestBackend::SPARE_WAIT;
constexpr std::chrono::milliseconds CXTestBackend::RELEASE_GRACE;

size_t CXTestBackend::SpareCount()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_spares.size();
}

size_t CXTestBackend::MappedCount() const
{
    return static_cast<size_t>(
        std::count_if(m_spares.begin(), m_spares.end(), [](const SSpare& s) { return s.nKeysym != 0 && !s.bLost; }));
}

CXTestBackend::SSpare* CXTestBackend::FindSpare(unsigned long nKeysym)
{
    for (SSpare& spare : m_spares)
    {
        if (spare.nKeysym == nKeysym)
            return &spare;
    }
    return nullptr;
}

void CXTestBackend::DropSparesChangedElsewhere(unsigned int nFirst, unsigned int nCount)
{
    if (!m_bXkb)
        return;
    for (SSpare& spare : m_spares)
    {
        // A key down on it is let go of first; the next change or remap
        // finds it.
        if (!spare.nKeysym || spare.bLost || spare.nHeld > 0 || spare.nKeycode < nFirst ||
            spare.nKeycode >= nFirst + nCount)
            continue;
        // The map read now is the server's as of now, our own writes in.
        if (XkbKeycodeToKeysym(m_pDisplay, static_cast<KeyCode>(spare.nKeycode), 0, 0) == spare.nKeysym)
            continue;
        RVLOG_DEBUG("keycode %u was mapped anew by another program", spare.nKeycode);
        spare.nKeysym = 0;
        spare.bLost = true;
    }
}

void CXTestBackend::AdoptLeftovers()
{
    auto isSpare = [&](unsigned long nKeycode) {
        return std::any_of(m_spares.begin(), m_spares.end(),
                           [&](const SSpare& s) { return s.nKeycode == nKeycode; });
    };
    auto tNow = Clock::now();
    std::vector<SBorrowed> kept;
    KeycodeWrites writes;
    size_t nAdopted = 0;
    size_t nKeysDropped = 0;
    std::vector<bool> borrowable(static_cast<size_t>(m_nMaxKeycode) + 1, false);
    auto markBorrowable = [&](unsigned long nKeycode) {
        if (nKeycode < borrowable.size())
            borrowable[nKeycode] = true;
    };
    {
        CBorrowedList::CGrab grab(m_list);
        for (const SBorrowed& b : grab.Entries())
        {
            // Window ids are reused: at our first look, an entry under our
            // owner's id is an ended process's.
            bool bAlive = b.nOwner == m_list.Owner() ? m_bScanned : grab.OwnerAlive(b.nOwner);
            if (bAlive || isSpare(b.nKeycode))
            {
                kept.push_back(b);
                if (grab.IsEmpty(b.nKeycode) || grab.IsOffTheLayout(b.nKeycode))
                    markBorrowable(b.nKeycode);
                continue;
            }
            // Only a keycode off the user's layout that still holds what the
            // dead process mapped is ours to take; anything else was changed
            // by someone since, or is a key of the layout that the list
            // should never have named. Either way the entry goes and the key
            // stays.
            if (!grab.MayTakeOver(b))
            {
                const unsigned long* pCur = grab.Keysyms(b.nKeycode);
                nKeysDropped += pCur && b.nKeysym != NoSymbol && pCur[0] == b.nKeysym;
                continue;
            }
            ++nAdopted;
            markBorrowable(b.nKeycode);
            unsigned int kc = static_cast<unsigned int>(b.nKeycode);
            if (m_spares.size() < m_nMaxSpares)
            {
                // Rewritten in our own form; given back, it is left empty.
                SSpare spare;
                spare.nKeycode = kc;
                spare.nKeysym = b.nKeysym;
                spare.tLastUse = tNow;
                spare.bSaved = true;
                m_spares.push_back(spare);
                kept.push_back(SBorrowed{b.nKeycode, b.nKeysym, m_list.Owner()});
                writes.emplace_back(kc, b.nKeysym);
            }
            else
                writes.emplace_back(kc, NoSymbol);
        }
        for (int kc = m_nMinKeycode; kc <= m_nMaxKeycode; ++kc)
        {
            if (!grab.IsEmpty(static_cast<unsigned long>(kc)))
                continue;
            markBorrowable(static_cast<unsigned long>(kc));
            bool bListed = std::any_of(kept.begin(), kept.end(),
                                       [&](const SBorrowed& b) { return b.nKeycode == unsigned(kc); });
            if (m_spares.size() < m_nMaxSpares && !bListed && !isSpare(static_cast<unsigned long>(kc)))
            {
                SSpare spare;
                spare.nKeycode = static_cast<unsigned int>(kc);
                m_spares.push_back(spare);
            }
        }
        for (const SSpare& spare : m_spares)
            markBorrowable(spare.nKeycode);
        WriteKeysyms(writes);
        grab.Write(kept);
        grab.RecordFree(kept);
        grab.SetWaiting(m_bWaiting);
        m_nShare = grab.FairShare(m_bWaiting);
        m_bOthersHold = grab.OthersHold();
    }
    m_borrowable = std::move(borrowable);
    m_bScanned = true;
    m_tLastScan = Clock::now();
    if (nAdopted)
        RVLOG_INFO("took over %zu keycodes that an ended process left borrowed", nAdopted);
    if (nKeysDropped)
        RVLOG_INFO("dropped %zu entries of ended processes from the borrowed-keycode list: they name keys of the "
                   "keymap, which stay as they are",
                   nKeysDropped);
}

void CXTestBackend::PublishWaiting(bool bWaiting)
{
    if (m_bWaiting == bWaiting || m_bBroken)
        return;
    m_bWaiting = bWaiting;
    CBorrowedList::CGrab grab(m_list);
    grab.SetWaiting(bWaiting);
}

// Maps each keycode to its keysym (NoSymbol: back to how it was before we
// took it). Called with the server grabbed. A borrowed key has two levels
// that both hold the keysym, so that the XKB rules and the core rules (which
// would make a lone letter's second level its capital) read the same. With
// XKB the whole batch is one change of the keyboard map, so that receivers
// refresh their map once; keys between ours in the range are written back
// as read.
void CXTestBackend::WriteKeysyms(KeycodeWrites writes)
{
    if (writes.empty())
        return;
    std::sort(writes.begin(), writes.end());
    if (m_bXkb && WriteKeysymsXkb(writes))
        return;
    // The core protocol: one request per run of adjacent keycodes.
    for (size_t i = 0; i < writes.size();)
    {
        size_t j = i;
        std::vector<KeySym> syms;
        while (j < writes.size() && writes[j].first == writes[i].first + (j - i))
        {
            syms.push_back(writes[j].second);
            syms.push_back(writes[j].second);
            ++j;
        }
        XChangeKeyboardMapping(m_pDisplay, static_cast<int>(writes[i].first), 2, syms.data(),
                               static_cast<int>(j - i));
        i = j;
    }
}

bool CXTestBackend::WriteKeysymsXkb(const KeycodeWrites& writes)
{
    XkbDescPtr pXkb = XkbGetMap(m_pDisplay, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    bool bOk = pXkb && pXkb->map && pXkb->map->key_sym_map;
    for (size_t i = 0; bOk && i < writes.size(); ++i)
        bOk = SetXkbEntry(pXkb, writes[i].first, writes[i].second);
    if (bOk)
    {
        XkbMapChangesRec changes;
        std::memset(&changes, 0, sizeof(changes));
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(writes.front().first);
        changes.num_key_syms = static_cast<unsigned char>(writes.back().first - writes.front().first + 1);
        bOk = XkbChangeMap(m_pDisplay, pXkb, &changes);
    }
    if (pXkb)
        XkbFreeKeyboard(pXkb, 0, True);
    return bOk;
}

bool CXTestBackend::SetXkbEntry(struct _XkbDesc* pXkb, unsigned int nKeycode, unsigned long nKeysym)
{
    SSpare* pSpare = nullptr;
    for (SSpare& spare : m_spares)
        if (spare.nKeycode == nKeycode)
            pSpare = &spare;
    XkbSymMapRec& entry = pXkb->map->key_sym_map[nKeycode];
    if (nKeysym != NoSymbol)
    {
        if (pSpare && !pSpare->bSaved)
        {
            std::copy(entry.kt_index, entry.kt_index + XkbNumKbdGroups, pSpare->ktIndex);
            pSpare->nGroupInfo = entry.group_info;
            pSpare->nWidth = entry.width;
            pSpare->bSaved = true;
        }
        KeySym* pSyms = XkbResizeKeySyms(pXkb, static_cast<int>(nKeycode), 2);
        if (!pSyms)
            return false;
        entry.kt_index[0] = XkbTwoLevelIndex;
        entry.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
        entry.width = 2;
        pSyms[0] = nKeysym;
        pSyms[1] = nKeysym;
        return true;
    }
    // Back to the entry saved when we took it, with no keysyms.
    SSpare original;
    const SSpare& saved = pSpare && pSpare->bSaved ? *pSpare : original;
    int nSyms = XkbNumGroups(saved.nGroupInfo) * saved.nWidth;
    KeySym* pSyms = XkbResizeKeySyms(pXkb, static_cast<int>(nKeycode), nSyms);
    if (!pSyms && nSyms > 0)
        return false;
    std::fill(pSyms, pSyms + nSyms, NoSymbol);
    std::copy(saved.ktIndex, saved.ktIndex + XkbNumKbdGroups, entry.kt_index);
    entry.group_info = saved.nGroupInfo;
    entry.width = saved.nWidth;
    if (pSpare)
        pSpare->bSaved = false;
    return true;
}

void CXTestBackend::Remap(const SpareChanges& changes)
{
    if (changes.empty() || m_bBroken)
        return;
    auto tNow = Clock::now();
    {
        CBorrowedList::CGrab grab(m_list);
        m_nShare = grab.FairShare(m_bWaiting);
        size_t nMine = MappedCount();
        KeycodeWrites writes;
        std::vector<const SSpare*> changed;
        for (const auto& change : changes)
        {
            SSpare& spare = *change.first;
            unsigned long nKeysym = change.second;
            const unsigned long* pCur = grab.Keysyms(spare.nKeycode);
            bool bOk = pCur && (spare.nKeysym ? pCur[0] == spare.nKeysym : grab.IsEmpty(spare.nKeycode));
            // A free keycode another live process of ours has listed is theirs.
            for (const SBorrowed& b : grab.Entries())
            {
                if (bOk && b.nKeycode == spare.nKeycode && b.nOwner != m_list.Owner() && grab.OwnerAlive(b.nOwner))
                    bOk = false;
            }
            if (!bOk)
            {
                nMine -= spare.nKeysym != 0;
                spare.bLost = true;
                spare.nKeysym = 0;
                continue;
            }
            // Within our share: no new keycode at it, one given back above it.
            if (nKeysym && !spare.nKeysym)
            {
                if (nMine >= m_nShare)
                    continue;
                ++nMine;
            }
            else if (nKeysym && nMine > m_nShare)
            {
                nKeysym = 0;
                --nMine;
            }
            else if (!nKeysym && spare.nKeysym)
                --nMine;
            // Given back at the end no warning: the end is in the README.
            if (spare.nKeysym && nKeysym && nKeysym != spare.nKeysym && tNow < spare.tLastUse + READER_BOUND)
                EarlyRemaps().Add(tNow - spare.tLastUse);
            writes.emplace_back(spare.nKeycode, nKeysym);
            spare.nKeysym = nKeysym;
            spare.nHeld = 0;
            spare.tLastUse = tNow;
            changed.push_back(&spare);
        }
        // Above our share, what has had its hold goes back too, the least
        // recently used first.
        std::vector<SSpare*> byUse;
        for (SSpare& spare : m_spares)
            byUse.push_back(&spare);
        std::stable_sort(byUse.begin(), byUse.end(),
                         [](const SSpare* a, const SSpare* b) { return a->tLastUse < b->tLastUse; });
        for (SSpare* pSpare : byUse)
        {
            SSpare& spare = *pSpare;
            if (nMine <= m_nShare)
                break;
            if (!spare.nKeysym || spare.bLost || spare.nHeld > 0 || spare.tLastUse + SPARE_HOLD > tNow ||
                std::find(changed.begin(), changed.end(), &spare) != changed.end())
                continue;
            if (tNow < spare.tLastUse + READER_BOUND)
                EarlyRemaps().Add(tNow - spare.tLastUse);
            writes.emplace_back(spare.nKeycode, NoSymbol);
            spare.nKeysym = 0;
            spare.tLastUse = tNow;
            --nMine;
        }
        // Our entries are rewritten from the spares; another's entry for a
        // keycode just written was a dead one's.
        std::vector<SBorrowed> next;
        for (const SBorrowed& b : grab.Entries())
        {
            bool bWritten = std::any_of(writes.begin(), writes.end(),
                                        [&](const std::pair<unsigned int, unsigned long>& w) { return w.first == b.nKeycode; });
            if (b.nOwner != m_list.Owner() && !bWritten)
                next.push_back(b);
        }
        for (const SSpare& s : m_spares)
        {
            if (s.nKeysym && !s.bLost)
                next.push_back(SBorrowed{s.nKeycode, s.nKeysym, m_list.Owner()});
        }
        WriteKeysyms(writes);
        grab.Write(next);
        grab.SetWaiting(m_bWaiting);
        // Spares lost to another process of ours may come back from it.
        m_bOthersHold = grab.OthersHold();
    }
    size_t nBefore = m_spares.size();
    m_spares.erase(std::remove_if(m_spares.begin(), m_spares.end(), [](const SSpare& s) { return s.bLost; }),
                   m_spares.end());
    if (m_spares.size() != nBefore)
        RVLOG_DEBUG("%zu spare keycodes were taken by another program", nBefore - m_spares.size());
}

void CXTestBackend::WantedNext(unsigned long nKeysym, std::vector<unsigned long>& wanted,
                               std::vector<unsigned long>& soon)
{
    wanted.assign(1, nKeysym);
    soon.clear();
    const SLookAhead& ahead = t_lookAhead;
    if (ahead.pOwner != this)
        return;
    size_t nEnd = std::min(ahead.strChars.size(), ahead.nNext + LOOK_AHEAD_SPARES * m_spares.size());
    for (size_t i = ahead.nNext; i < nEnd && wanted.size() < m_spares.size(); ++i)
    {
        unsigned long nNext = CharToKeysym(ahead.strChars[i]);
        bool bShift = false;
        if (!nNext || std::find(wanted.begin(), wanted.end(), nNext) != wanted.end())
            continue;
        if (FindSpare(nNext))
            soon.push_back(nNext);
        else if (!MapKeycode(nNext, true, bShift))
            wanted.push_back(nNext);
    }
}

std::vector<std::pair<std::chrono::steady_clock::time_point, CXTestBackend::SSpare*>>
CXTestBackend::TakeableSpares(const std::vector<unsigned long>& soon)
{
    // A keycode not mapped yet only while we are within our share.
    size_t nMine = MappedCount();
    size_t nNewAllowed = nMine < m_nShare ? m_nShare - nMine : 0;
    std::vector<std::pair<Clock::time_point, SSpare*>> takeable;
    for (int nPass = 0; nPass < 2 && takeable.empty(); ++nPass)
    {
        for (SSpare& spare : m_spares)
        {
            if (spare.nHeld > 0 || (!spare.nKeysym && nNewAllowed == 0))
                continue;
            if (nPass == 0 && spare.nKeysym && std::find(soon.begin(), soon.end(), spare.nKeysym) != soon.end())
                continue;
            takeable.emplace_back(spare.nKeysym ? spare.tLastUse + SPARE_HOLD : Clock::time_point(), &spare);
        }
    }
    std::stable_sort(takeable.begin(), takeable.end(),
                     [](const std::pair<Clock::time_point, SSpare*>& a,
                        const std::pair<Clock::time_point, SSpare*>& b) { return a.first < b.first; });
    // Unmapped ones sort first: no more of them than the share allows.
    size_t nNew = 0;
    takeable.erase(std::remove_if(takeable.begin(), takeable.end(),
                                  [&](const std::pair<Clock::time_point, SSpare*>& t) {
                                      return !t.second->nKeysym && ++nNew > nNewAllowed;
                                  }),
                   takeable.end());
    return takeable;
}

CXTestBackend::SSpare* CXTestBackend::BorrowSpare(unsigned long nKeysym, std::unique_lock<std::mutex>& lock)
{
    struct SBorrowing
    {
        CXTestBackend* p;
        explicit SBorrowing(CXTestBackend* pBackend)
            : p(pBackend)
        {
            ++p->m_nBorrowing;
        }
        ~SBorrowing()
        {
            --p->m_nBorrowing;
            p->m_cvRestore.notify_all();
        }
    } borrowing(this);

    // One bound for the character, whatever the wait is for; a stop of the
    // run ends it within a poll.
    const auto tGiveUp = Clock::now() + SPARE_WAIT;
    bool bWaited = false;
    while (!m_bBroken && !m_bClosed && !CEmuBackend::ThreadStopRequested())
    {
        if (SSpare* pSpare = FindSpare(nKeysym))
        {
            m_bWaiting = false;  // the next grab unlists us
            return pSpare;
        }
        std::vector<unsigned long> wanted, soon;
        WantedNext(nKeysym, wanted, soon);

        auto tNow = Clock::now();
        if (tNow >= tGiveUp)
            break;
        // Typing on fewer keycodes than our share, as when the others took
        // ours: take back those that came free since.
        if (m_spares.size() < std::min(m_nShare, m_nMaxSpares) && tNow >= m_tLastScan + TAKE_BACK_RESCAN)
        {
            AdoptLeftovers();
            tNow = Clock::now();
        }
        const auto tPoll = std::min(tGiveUp, tNow + STOP_POLL);
        std::vector<std::pair<Clock::time_point, SSpare*>> takeable = TakeableSpares(soon);
        if (!takeable.empty())
        {
            // Wait until the whole batch can be mapped at once, but not much
            // past the first spare coming free: a spare that waits for
            // others is a spare not typing.
            size_t nBatch = std::min(wanted.size(), takeable.size());
            auto tReady = std::min(takeable[nBatch - 1].first, takeable[0].first + BATCH_GATHER);
            if (tReady > tNow)
            {
                m_cvRestore.wait_until(lock, std::min(tReady, tPoll));
                continue;
            }
            SpareChanges changes;
            for (size_t i = 0; i < nBatch && takeable[i].first <= tNow; ++i)
                changes.emplace_back(takeable[i].second, wanted[i]);
            Remap(changes);
            continue;
        }

        // Nothing to take: wait, within a bound, for a keycode to come
        // free, looking again now and then and listed as waiting, so that
        // the other processes of ours give back what is above their share.
        // Nothing can come free without a spare of ours or another holder.
        if (m_nMaxSpares == 0 || (bWaited && m_spares.empty() && !m_bOthersHold))
            break;
        bWaited = true;
        if (tNow >= m_tLastScan + WAIT_RESCAN)
        {
            m_bWaiting = true;
            AdoptLeftovers();
            continue;
        }
        m_cvRestore.wait_until(lock, std::min(tPoll, m_tLastScan + WAIT_RESCAN));
    }
    PublishWaiting(false);
    return nullptr;
}

void CXTestBackend::RestoreLoop()
{
    std::unique_lock<std::mutex> lock(m_mtx);
    while (!m_bQuit)
    {
        // A thread waiting for spares takes them over without a restore.
        if (m_nBorrowing > 0 || m_bBroken)
        {
            m_cvRestore.wait(lock);
            continue;
        }
        // Everything goes back together once typing on them has been idle
        // for the reader bound: one change of the keyboard map.
        SpareChanges mapped;
        bool bHeld = false;
        Clock::time_point tLastUse;
        for (SSpare& spare : m_spares)
        {
            if (!spare.nKeysym)
                continue;
            mapped.emplace_back(&spare, 0UL);
            bHeld = bHeld || spare.nHeld > 0;
            tLastUse = std::max(tLastUse, spare.tLastUse);
        }
        if (mapped.empty() || bHeld)
            m_cvRestore.wait(lock);
        else if (Clock::now() >= tLastUse + READER_BOUND)
            Remap(mapped);
        else
            m_cvRestore.wait_until(lock, tLastUse + READER_BOUND);
    }
}
