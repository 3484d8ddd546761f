// Where posted events go: the X server through XTest, or an in-memory
// recorder. The backend is chosen once per process, by the program at start
// or from the environment variable RV_INPUT_BACKEND ("xtest" or "recorder");
// scripts have no say in it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "EmuEvent.h"

class CEmuBackend
{
public:
    enum BACKEND_TYPE
    {
        // XTest when a display can be opened, else the recorder.
        BACKEND_TYPE_DEFAULT = 0,
        BACKEND_TYPE_XTEST = 1,
        BACKEND_TYPE_RECORDER = 2,
    };

    virtual ~CEmuBackend() {}

    virtual BACKEND_TYPE GetType() const = 0;
    virtual void Post(const SEmuEvent& event) = 0;
    virtual SEmuPoint GetLocation() = 0;
    // Blocks until the alert is dismissed, or returns at once where no alert
    // window can be shown.
    virtual void ShowAlert(const std::string& strHeader, const std::string& strMessage) = 0;
    // The characters the calling thread is about to post as text, in order:
    // lets the backend prepare for them. Posting works without it.
    virtual void AnnounceText(const std::u32string& /*strChars*/) {}
    // The calling thread has posted the text it announced, or stopped.
    virtual void EndText() {}
    // Lets go of every key and button this process holds down and gives back
    // what it borrowed from the input system, within a bound; a backend that
    // posts to a real input system is closed afterwards and drops later
    // events.
    virtual void ReleaseAll() {}

    // Chooses the backend; strDisplay names the X display ("" for $DISPLAY).
    // Only the first choice counts: false when one was already made. An XTest
    // backend whose display cannot be opened falls back to the recorder.
    static bool Select(BACKEND_TYPE eType, const std::string& strDisplay = std::string());
    // The chosen backend; the first use without Select reads the environment.
    static CEmuBackend& Current();
    static BACKEND_TYPE TypeFromEnvironment();
    // ReleaseAll on the chosen backend; nothing when none was chosen. For the
    // end of a program, normal or by signal; an XTest backend also runs it
    // when the process exits.
    static void Shutdown();
    // The run that the calling thread's events belong to (0: none).
    static void SetThreadRun(unsigned long nRun);
    // How the calling thread learns that its run was asked to stop (empty:
    // never). A post that waits, for a keycode to come free, asks it at
    // least every STOP_POLL and gives up once it answers true; the rest of
    // a text is then not typed.
    static void SetThreadStopCheck(std::function<bool()> check);
    static bool ThreadStopRequested();
    static constexpr std::chrono::milliseconds STOP_POLL{20};
    // Lets go of the keys and buttons that the run's events pressed and
    // nothing released since, save those another run pressed too. For a
    // run that was stopped or failed; the buttons go up where the pointer is.
    static void ReleaseRun(unsigned long nRun);
};

// One thing the recorder saw: a posted event or an alert.
struct SEmuRecord
{
    enum KIND
    {
        KIND_EVENT = 0,
        KIND_ALERT = 1,
    };
    KIND eKind = KIND_EVENT;
    SEmuEvent event;
    std::string strHeader;
    std::string strMessage;
    std::chrono::steady_clock::time_point tWhen;
};

// Keeps what is posted, in posting order, for tests and the test driver.
// The pointer position follows the mouse events posted. The oldest records
// are dropped beyond the capacity, so a long run without a reader stays
// bounded.
class CRecorderBackend : public CEmuBackend
{
public:
    typedef std::function<void(const SEmuRecord&)> Listener;

    explicit CRecorderBackend(size_t nCapacity = 1u << 20);

    BACKEND_TYPE GetType() const override { return BACKEND_TYPE_RECORDER; }
    void Post(const SEmuEvent& event) override;
    SEmuPoint GetLocation() override;
    void ShowAlert(const std::string& strHeader, const std::string& strMessage) override;

    // Called for every record as it is made, in order, under the recorder's
    // lock: the listener must not call back into the recorder.
    void SetListener(Listener listener);
    std::vector<SEmuRecord> Take();
    std::vector<SEmuRecord> Snapshot() const;
    size_t Count() const;
    void Clear();
    void SetLocation(SEmuPoint pos);

    // The process's recorder when the recorder is the chosen backend, else null.
    static CRecorderBackend* Instance();

private:
    void Add(SEmuRecord&& record);

    mutable std::mutex m_mtx;
    std::deque<SEmuRecord> m_records;
    size_t m_nCapacity;
    SEmuPoint m_location;
    Listener m_listener;
};
