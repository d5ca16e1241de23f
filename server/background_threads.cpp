/*
 * Runs each task on its own jthread; finished ones are dropped at the next launch, recognised by
 * the flag their wrapper sets once the work returns, so joining them there hardly waits.
 */
#include "server/background_threads.h"

namespace dimesc::server {

BackgroundThreads::~BackgroundThreads() {
    const std::lock_guard lock(mutex_);
    running_.clear(); // each jthread asks its task to stop and joins it
}

void BackgroundThreads::launch(std::function<void(std::stop_token)> work) {
    const std::lock_guard lock(mutex_);
    std::erase_if(running_, [](const Running& r) { return r.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([work = std::move(work), done](std::stop_token stop) {
        work(stop);
        done->store(true);
    });
    running_.push_back({std::move(done), std::move(thread)});
}

} // namespace dimesc::server
