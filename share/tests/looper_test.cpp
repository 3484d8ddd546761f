/*
 * Tests the worker-thread queue: items pushed from several threads reach the handler one at a time
 * in push order, End stops both an idle worker and a handler blocked at a Boost interruption point
 * without handling what is still queued, and an unstarted looper can be pushed to and popped from
 * directly. Waiting on the worker is done by polling with WaitFor.
 */
#include "Logger.h"
#include "ThreadLooper.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using VoveDer::CLogger;
using VoveDer::CThreadLooper;

// Waits (briefly polling) until pred holds or a generous limit passes.
template <typename Pred>
bool WaitFor(Pred pred)
{
    // Polls up to 5000 times at 1 ms, about five seconds, then checks once more so a result
    // arriving at the last moment still counts.
    for (int i = 0; i < 5000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

TEST(ThreadLooper, HandlesItemsInPushOrderOneAtATime)
{
    CThreadLooper<int> looper;
    std::mutex orderMutex;  // ties the sequence number to the Push order
    int next = 0;
    std::mutex handledMutex;
    std::vector<int> handled;
    // inFlight counts handler calls running at once; a second entry while one is running sets
    // overlap.
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlap{false};
    looper.Push(-1);  // before Start: handled first
    looper.Start([&](const int& v) {
        if (inFlight.fetch_add(1) != 0)
            overlap = true;
        {
            std::lock_guard<std::mutex> lock(handledMutex);
            handled.push_back(v);
        }
        inFlight.fetch_sub(1);
    });
    const int kThreads = 4, kEach = 500;
    std::vector<std::thread> pushers;
    // Taking orderMutex around both the increment and Push makes queue order equal number order,
    // so handled must read -1, 0, 1, up to 1999.
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard<std::mutex> lock(orderMutex);
                looper.Push(next++);
            }
        });
    for (auto& th : pushers)
        th.join();
    // 4 × 500 pushed items plus the one pushed before Start, 2001 in all.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(handledMutex);
        return handled.size() == kThreads * kEach + 1u;
    }));
    looper.End();
    EXPECT_FALSE(overlap);
    ASSERT_EQ(kThreads * kEach + 1u, handled.size());
    for (size_t i = 0; i < handled.size(); ++i)
        ASSERT_EQ(static_cast<int>(i) - 1, handled[i]);
}

TEST(ThreadLooper, EndInterruptsAnIdleWorkerOrAWaitingHandler)
{
    // At DEBUG the looper's "MainLoop Begin" record is written and can be found in the captured
    // output.
    CLogger::GetInstance().SetLogLevel(CLogger::LOG_LEVEL_DEBUG);
    for (bool blockInHandler : {false, true}) {
        testing::internal::CaptureStdout();
        CThreadLooper<std::shared_ptr<int>> looper;
        std::atomic<int> calls{0};
        // The handler never returns: it waits on a condition nobody signals, so only End's
        // interruption can free the worker.
        looper.Start([&](const std::shared_ptr<int>&) {
            ++calls;
            // Stands for waiting on an acknowledgement: an interruption point.
            boost::mutex m;
            boost::condition_variable never;
            boost::unique_lock<boost::mutex> lock(m);
            for (;;)
                never.wait(lock);
        });
        // Queued behind the item the handler blocks on, so it is never reached.
        auto behind = std::make_shared<int>(2);
        if (blockInHandler) {
            looper.Push(std::make_shared<int>(1));
            looper.Push(behind);
            // Waits until the worker is inside the handler before End is called.
            ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
        }
        looper.End();
        looper.Push(std::make_shared<int>(3));  // after End: never handled
        EXPECT_EQ(0, std::fflush(stdout));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find("MainLoop Begin")) << log;
        // No "MainLoop End" record shows the loop was left by interruption, not by its normal
        // ending.
        EXPECT_EQ(std::string::npos, log.find("MainLoop End")) << log;
        EXPECT_EQ(blockInHandler ? 1 : 0, calls.load());
        if (blockInHandler) {
            EXPECT_EQ(2, behind.use_count());  // still queued, not handled
        }
    }
    // Puts the shared logger back to WARN for later tests.
    CLogger::GetInstance().SetLogLevel(CLogger::LOG_LEVEL_WARN);
}

TEST(ThreadLooper, UnstartedLooperAndPop)
{
    auto item = std::make_shared<int>(5);
    {
        CThreadLooper<std::shared_ptr<int>> looper;
        std::shared_ptr<int> out = std::make_shared<int>(9);
        // Pop on an empty queue with timeout 0 returns 0 at once and leaves out unchanged.
        EXPECT_EQ(0, looper.Pop(out, 0));
        EXPECT_EQ(9, *out);
        looper.End();  // no worker: returns at once
        looper.Push(item);
        looper.Push(item);
        // One reference held here plus one per queued copy.
        EXPECT_EQ(3, item.use_count());
        EXPECT_EQ(1, looper.Pop(out, 0));
        EXPECT_EQ(5, *out);
    }
    EXPECT_EQ(1, item.use_count());  // queued copies released unhandled
}

}  // namespace
