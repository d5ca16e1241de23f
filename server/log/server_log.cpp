/*
 * Builds each log line in full before taking the mutex, then hands it to one fwrite under the
 * lock. The same mutex guards the stream and the path that openFile and reopen swap, so a writer
 * finds either the old file or the new one, never a closed one. A null stream means standard
 * error, chosen at each write and not closed here.
 */
#include "server/log/server_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace dimesc::server {

namespace {

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Warning:
        return "WARN";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Info:
        break;
    }
    return "INFO";
}

std::FILE* openForAppending(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        throw std::runtime_error("não foi possível abrir o arquivo de log '" + path +
                                 "': " + std::strerror(errno));
    }
    return file;
}

} // namespace

std::string logTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime writes the offset as +hhmm; ISO 8601's extended form has a colon in it.
    std::string iso = text;
    // The colon goes before the last two digits: "-0300" becomes "-03:00".
    iso.insert(iso.size() - 2, ":");
    return iso;
}

ServerLog::~ServerLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void ServerLog::openFile(const std::string& path) {
    // Opened before the old file is closed: if this throws, the log goes on where it was.
    std::FILE* file = openForAppending(path);
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = file;
    path_ = path;
}

void ServerLog::reopen() {
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        if (path_.empty()) {
            return;
        }
        try {
            std::FILE* file = openForAppending(path_);
            // file_ is not null here, since openFile sets path_ only together with it.
            std::fclose(file_);
            file_ = file;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // Runs after the block above has released the mutex; write locks it again, and std::mutex is
    // not recursive.
    write(failure.empty() ? LogLevel::Info : LogLevel::Error,
          failure.empty() ? "log reopened" : failure + "; o log continua no arquivo aberto antes");
}

void ServerLog::write(LogLevel level, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 40);
    line.append(levelName(level)).append(" ").append(logTime()).append(" ").append(text).append("\n");
    std::lock_guard lock(mutex_);
    std::FILE* out = file_ != nullptr ? file_ : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

LogWriter ServerLog::writer() {
    // The function holds this, so the log must outlive every copy of it.
    return [this](LogLevel level, const std::string& text) { write(level, text); };
}

} // namespace dimesc::server
