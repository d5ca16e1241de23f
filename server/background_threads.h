#pragma once
// Threads for the work that no caller should wait for: building declarations, and letting go of the
// large ones evicted from staging. Destroying the owner asks every running task to stop and waits for it,
// so none outlives the server.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace dimesc::server {

class BackgroundThreads {
  public:
    BackgroundThreads() = default;
    ~BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    void launch(std::function<void(std::stop_token)> work);

  private:
    struct Running {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    std::mutex mutex_;
    std::vector<Running> running_;
};

} // namespace dimesc::server
