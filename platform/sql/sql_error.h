#pragma once
// What an SQL engine reports, whichever engine it is: the engine's own words, its code, and whether the
// work may simply run again.

#include <stdexcept>
#include <string>

namespace dimesc::sql {

class SqlError : public std::runtime_error {
  public:
    enum class Kind {
        Failure,
        Conflict,      // refused only because of a concurrent transaction: the work may run again
        ConnectionLost // the database went away under the call; the next call connects again
    };
    // `message` is the whole text; `engineText` the engine's own part of it (the message when not given).
    SqlError(const std::string& message, int code, Kind kind = Kind::Failure, std::string engineText = {})
        : std::runtime_error(message), code_(code), kind_(kind),
          engineText_(engineText.empty() ? message : std::move(engineText)) {}
    int code() const { return code_; }
    Kind kind() const { return kind_; }
    const std::string& engineText() const { return engineText_; }

  private:
    int code_;
    Kind kind_;
    std::string engineText_;
};

// How long a statement waits for a database another connection holds locked before it fails: long
// enough for a writer to finish a large load, so a busy database delays a caller and never fails it.
inline constexpr int BusyTimeoutMs = 60000;

} // namespace dimesc::sql
