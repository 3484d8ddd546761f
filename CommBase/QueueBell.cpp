#include "QueueBell.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace Common {

namespace {

const char BELL_SUFFIX[] = ".bell";

// Object names are used with one leading slash, as Boost does.
std::string ShmPath(const std::string& strName)
{
    return (!strName.empty() && strName[0] == '/') ? strName : "/" + strName;
}

long Futex(std::atomic<uint32_t>* pWord, int nOp, uint32_t nValue, const struct timespec* pTimeout)
{
    // Shared (not private) operations: the word is in memory other processes map.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(pWord), nOp, nValue, pTimeout, nullptr, 0);
}

}  // namespace

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the bell's words must be plain memory");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is 32 bits");

std::string CQueueBell::NameOf(const std::string& strQueue)
{
    return strQueue + BELL_SUFFIX;
}

std::shared_ptr<CQueueBell> CQueueBell::Map(int fd)
{
    // Only the effective user's private bell of the right size is used: an
    // object of another size could end the process with SIGBUS.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        st.st_size != static_cast<off_t>(sizeof(SWord)))
        return nullptr;
    void* p = mmap(nullptr, sizeof(SWord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    return std::shared_ptr<CQueueBell>(new CQueueBell(static_cast<SWord*>(p)));
}

std::shared_ptr<CQueueBell> CQueueBell::Create(const std::string& strQueue)
{
    const std::string strPath = ShmPath(NameOf(strQueue));
    // A usable bell of a unit that went is taken over: its words hold no
    // state that could stop anyone. Anything else is replaced, once.
    for (int nTry = 0; nTry < 2; ++nTry) {
        int fd = shm_open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::shared_ptr<CQueueBell> pBell;
            if (fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(SWord)) == 0)
                pBell = Map(fd);
            close(fd);
            if (!pBell)
                shm_unlink(strPath.c_str());
            return pBell;
        }
        if (errno != EEXIST)
            return nullptr;
        fd = shm_open(strPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd >= 0) {
            std::shared_ptr<CQueueBell> pBell = Map(fd);
            close(fd);
            if (pBell) {
                // Nobody waits on a bell whose unit went; a count left there
                // (one a killed waiter left, or junk) would make the first
                // waiter's count wrap to 0 and every ring skip the wake.
                pBell->m_pWord->nWaiters.store(0);
                return pBell;
            }
        }
        if (shm_unlink(strPath.c_str()) != 0 && errno != ENOENT)
            return nullptr;
    }
    return nullptr;
}

std::shared_ptr<CQueueBell> CQueueBell::Open(const std::string& strQueue)
{
    int fd = shm_open(ShmPath(NameOf(strQueue)).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    std::shared_ptr<CQueueBell> pBell = Map(fd);
    close(fd);
    return pBell;
}

bool CQueueBell::Remove(const std::string& strQueue)
{
    return shm_unlink(ShmPath(NameOf(strQueue)).c_str()) == 0 || errno == ENOENT;
}

CQueueBell::~CQueueBell()
{
    munmap(m_pWord, sizeof(SWord));
}

void CQueueBell::Ring()
{
    // The bump comes before the look at the waiters, and a waiter counts
    // itself before the kernel compares the word: either the ringer sees the
    // waiter or the waiter sees the new sequence.
    m_pWord->nSeq.fetch_add(1);
    if (m_pWord->nWaiters.load() != 0)
        Futex(&m_pWord->nSeq, FUTEX_WAKE, INT_MAX, nullptr);
}

bool CQueueBell::Wait(uint32_t nSeen, unsigned int nTimeoutUs)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(nTimeoutUs / 1000000);
    ts.tv_nsec = static_cast<long>(nTimeoutUs % 1000000) * 1000;
    m_pWord->nWaiters.fetch_add(1);
    // A ring, a signal or the time-out ends it; the caller looks again anyway.
    const bool bTimedOut = Futex(&m_pWord->nSeq, FUTEX_WAIT, nSeen, &ts) != 0 && errno == ETIMEDOUT;
    m_pWord->nWaiters.fetch_sub(1);
    return !bTimedOut && m_pWord->nSeq.load() != nSeen;
}

}  // namespace Common
