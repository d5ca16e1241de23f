#pragma once
// The background threads that build declarations. Destroying the owner asks every running build to stop
// and waits for it, so no build outlives the server.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace dimesc::server {

class BuildThreads {
  public:
    BuildThreads() = default;
    ~BuildThreads();
    BuildThreads(const BuildThreads&) = delete;
    BuildThreads& operator=(const BuildThreads&) = delete;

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
