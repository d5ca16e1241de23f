#pragma once
// What a database engine reports: a text for the user's error display, and the engine's own message.
// It is a data::EDatabaseError, so whoever handles dataset errors handles these too.

#include <string>

#include "platform/data/dataset.h"

namespace dimesc::db {

class EDBEngineError : public data::EDatabaseError {
  public:
    // The engine's message is the whole text unless a text for the user is given.
    explicit EDBEngineError(const std::string& databaseMessage)
        : data::EDatabaseError(databaseMessage), databaseMessage_(databaseMessage) {}
    EDBEngineError(const std::string& text, std::string databaseMessage)
        : data::EDatabaseError(text), databaseMessage_(std::move(databaseMessage)) {}

    const std::string& databaseMessage() const { return databaseMessage_; }

  private:
    std::string databaseMessage_;
};

} // namespace dimesc::db
