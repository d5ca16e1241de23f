/*
 * Keeps one process-wide signal number, 0 for none, in a lock-free atomic that a signal handler
 * can write.
 */
#include "platform/library/interruption.h"

#include <atomic>
#include <csignal>

namespace dimesc::lib {

namespace {

std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

} // namespace

void requestInterruption(int signal) noexcept {
    int none = 0;
    // Succeeds only while the value is still 0, so SIGTERM after SIGINT leaves SIGINT recorded
    // until clearInterruption runs.
    requested.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

int interruptionSignal() noexcept {
    return requested.load(std::memory_order_relaxed);
}

void clearInterruption() noexcept {
    requested.store(0, std::memory_order_relaxed);
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "sinal " + std::to_string(signal);
    }
}

} // namespace dimesc::lib
