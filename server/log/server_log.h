#pragma once
// The server's log: one line per request or event, "LEVEL TIME text", written whole so that lines from
// different threads never interleave. It goes to standard error, or is appended to a file that can be
// reopened after log rotation has moved it away.

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace dimesc::server {

enum class LogLevel { Info, Warning, Error };

// What a part of the server calls to write a line; none: nothing is written.
using LogWriter = std::function<void(LogLevel, const std::string& text)>;

// "2024-05-31T17:04:05-03:00": local time, ISO 8601 with its UTC offset.
std::string logTime();

class ServerLog {
  public:
    ServerLog() = default; // standard error
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // Appends to `path` from now on; raises, naming it, when it cannot be opened.
    void openFile(const std::string& path);
    // Opens the file again by its name (after log rotation); on failure keeps writing to the one open
    // and says so in it.
    void reopen();

    void write(LogLevel level, std::string_view text);
    LogWriter writer();

  private:
    std::mutex mutex_;
    std::string path_;
    std::FILE* file_ = nullptr; // null: standard error
};

} // namespace dimesc::server
