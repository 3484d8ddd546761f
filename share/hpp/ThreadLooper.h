// A worker thread that hands queued items to one handler, oldest first.
#ifndef VOVEDER_THREADLOOPER_H
#define VOVEDER_THREADLOOPER_H

#include "Logger.h"

#include <boost/function.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <deque>
#include <queue>

namespace VoveDer {

template <typename T>
class CThreadLooper
{
public:
    CThreadLooper()
        : m_nStop(0)
    {
    }

    // Called once; items pushed earlier are handled first.
    void Start(boost::function<void(const T&)> handler)
    {
        m_nStop = 0;
        m_handler = handler;
        m_thread = boost::thread(&CThreadLooper::MainLoop, this);
    }

    void Push(const T& item)
    {
        {
            boost::unique_lock<boost::mutex> lock(m_mutex);
            m_queue.push(item);
        }
        m_cond.notify_one();
    }

    // 1 with the oldest item in out; 0 when nothing was taken.
    int Pop(T& out, int wait)
    {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        for (;;) {
            if (!m_queue.empty()) {
                out = m_queue.front();
                m_queue.pop();
                return 1;
            }
            if (wait == 0)
                return 0;
            m_cond.wait(lock);  // interruption point
            if (m_nStop != 0)
                return 0;
        }
    }

    // Stops the worker at its next wait (queue or handler) and joins it.
    void End()
    {
        {
            boost::unique_lock<boost::mutex> lock(m_mutex);
            m_nStop = 1;
        }
        m_thread.interrupt();
        m_cond.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void MainLoop()
    {
        RVLOG_DEBUG("MainLoop Begin");
        T item{};
        while (Pop(item, 1) == 1)
            m_handler(item);
        RVLOG_DEBUG("MainLoop End");
    }

private:
    std::atomic<int> m_nStop;
    boost::thread m_thread;
    boost::function<void(const T&)> m_handler;
    std::queue<T, std::deque<T>> m_queue;
    boost::mutex m_mutex;
    boost::condition_variable m_cond;
};

}  // namespace VoveDer

#endif
