// The raw sender of the dead-peer tests: puts header-only queue messages
// into a named queue from several threads as fast as the queue takes them,
// until it is killed. Prints one line once the first message went in.
// With "block" in place of the thread count it fills the queue, prints one
// line, and waits in a send on the full queue (a minute at most). With
// "receive" it prints one line and waits in a receive (until the alarm).
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // Never outlive a test that died.
    alarm(120);
    namespace bip = boost::interprocess;
    std::unique_ptr<bip::message_queue> pQueue;
    try {
        pQueue.reset(new bip::message_queue(bip::open_only, argv[1]));
    } catch (const bip::interprocess_exception&) {
        return 3;
    }
    if (std::string(argv[2]) == "receive") {
        std::vector<char> buf(pQueue->get_max_msg_size());
        bip::message_queue::size_type nSize = 0;
        unsigned int nPriority = 0;
        std::printf("receiving\n");
        if (std::fflush(stdout) != 0)
            return 4;
        try {
            pQueue->receive(buf.data(), buf.size(), nSize, nPriority);
            return 0;
        } catch (const bip::interprocess_exception&) {
            return 6;
        }
    }
    if (std::string(argv[2]) == "block") {
        const char szMsg[20] = {};
        try {
            while (pQueue->try_send(szMsg, sizeof(szMsg), 0)) {
            }
            std::printf("full\n");
            if (std::fflush(stdout) != 0)
                return 4;
            const boost::posix_time::ptime tEnd =
                boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(60);
            return pQueue->timed_send(szMsg, sizeof(szMsg), 0, tEnd) ? 0 : 5;
        } catch (const bip::interprocess_exception&) {
            return 6;
        }
    }
    const int nThreads = std::max(1, std::atoi(argv[2]));
    std::atomic<bool> bSent{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i) {
        threads.emplace_back([&] {
            // A header of zeros: a packet from no registered source.
            const char szMsg[20] = {};
            for (;;) {
                try {
                    if (pQueue->try_send(szMsg, sizeof(szMsg), 0))
                        bSent = true;
                } catch (const bip::interprocess_exception&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    while (!bSent.load())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::printf("sending\n");
    if (std::fflush(stdout) != 0)
        return 4;
    for (auto& thread : threads)
        thread.join();
    return 0;
}
