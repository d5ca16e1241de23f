#pragma once
// What ends the host before or around the driver's run, and the exit statuses of dimesc-host.

#include <stdexcept>

namespace dimesc::host {

namespace exit_status {
inline constexpr int Success = 0; // the success dialog was shown
inline constexpr int Message = 1; // a message of the screens ended the run
inline constexpr int Failure = 2; // the host's error display was called, or the host could not start
inline constexpr int Usage = 64;  // the command line or the settings asked for something impossible
} // namespace exit_status

// A command line or settings file that cannot be followed. The text is for the person who typed it.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The host cannot do its own part (load the module, find its entry, open a screen).
class HostFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace dimesc::host
