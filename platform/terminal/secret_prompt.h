#pragma once
// A secret typed at the terminal: the prompt shown, the echo off while it is typed. A signal that stops
// the typing (Ctrl-C, a hang-up) restores the terminal and then takes its course; what was typed so far
// is never given back as the secret.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace dimesc::terminal {

// No terminal to ask on, typed past maxBytes, or the typing was interrupted.
class SecretNotRead : public std::runtime_error {
  public:
    enum class Reason { NoTerminal, TooLong, Interrupted };
    SecretNotRead(Reason reason, const std::string& what) : std::runtime_error(what), reason_(reason) {}
    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

// One line typed on the controlling terminal (/dev/tty, whatever standard input is), without its line
// break (nor a carriage return before it). Raises SecretNotRead.
std::string readSecret(const std::string& prompt, std::size_t maxBytes = 1024);

} // namespace dimesc::terminal
