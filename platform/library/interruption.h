#pragma once
// A request to stop a long run, made by a signal: the handler only records the signal, and the run looks
// at it at its safe points (between lines of a file it writes) and stops there by raising EInterrupted,
// so that every guard on the way out undoes its step.

#include <stdexcept>
#include <string>

namespace dimesc::lib {

// Records `signal` as the reason to stop; safe to call from a signal handler. The first one is kept.
void requestInterruption(int signal) noexcept;
// The signal that asked the run to stop, 0 when none did.
int interruptionSignal() noexcept;
void clearInterruption() noexcept;

class EInterrupted : public std::runtime_error {
  public:
    EInterrupted(int signal, const std::string& what) : std::runtime_error(what), signal_(signal) {}
    int signal() const { return signal_; }

  private:
    int signal_;
};

// "SIGINT", "SIGTERM", else "sinal N".
std::string signalName(int signal);

} // namespace dimesc::lib
