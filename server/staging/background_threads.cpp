/*
 * Workers loop in serve(), taking tasks from tasks_ in launch order. stopAll, used by the
 * destructor and by a constructor that fails midway, sets the stop under mutex_, wakes the workers
 * and joins them.
 */
#include "server/staging/background_threads.h"

namespace dimesc::server {

BackgroundThreads::BackgroundThreads(std::size_t threads) {
    threads_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { serve(); });
        }
    } catch (...) {
        // No destructor runs for a half-made pool: the threads already started must be stopped here,
        // or joining them would wait forever.
        stopAll();
        throw;
    }
}

BackgroundThreads::~BackgroundThreads() {
    stopAll();
}

void BackgroundThreads::stopAll() {
    {
        // Under the lock, the stop cannot fall between a worker's check of the condition and its
        // sleep, where the wake-up would be lost.
        const std::lock_guard lock(mutex_);
        stop_.request_stop();
    }
    queued_.notify_all();
    threads_.clear();
}

void BackgroundThreads::launch(std::function<void(std::stop_token)> work) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(work));
    }
    queued_.notify_one();
}

void BackgroundThreads::serve() {
    for (;;) {
        std::function<void(std::stop_token)> task;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return !tasks_.empty() || stop_.stop_requested(); });
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run unlocked, so other workers and launch go on meanwhile; an exception leaving the task
        // would end the process.
        task(stop_.get_token());
    }
}

} // namespace dimesc::server
