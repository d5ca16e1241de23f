#pragma once
// A fixed set of long-lived threads for the work that no caller should wait for, such as building
// declarations. Tasks beyond the threads wait their turn, so the work in flight stays bounded, and no
// thread is made per task: glibc would keep an allocator arena for every thread that ever ran a large
// job. Destroying the owner asks every task to stop (those still waiting run at once with the stop
// already asked, so they can tell whoever waits for them) and joins the threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace dimesc::server {

class BackgroundThreads {
  public:
    explicit BackgroundThreads(std::size_t threads);
    ~BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    void launch(std::function<void(std::stop_token)> work);

  private:
    void serve();
    void stopAll(); // asks every thread to stop and joins them

    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void(std::stop_token)>> tasks_;
    std::vector<std::jthread> threads_; // last: joined before the queue goes
};

} // namespace dimesc::server
