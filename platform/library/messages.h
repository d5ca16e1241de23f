#pragma once
// TMessages: a screen's message table, one "key|text" line per entry.

#include <string>
#include <vector>

#include "platform/ui/component.h"

namespace dimesc::lib {

class TMessages : public ui::TComponent {
  public:
    using ui::TComponent::TComponent;

    void setLines(std::vector<std::string> lines) { lines_ = std::move(lines); }
    const std::vector<std::string>& Lines() const { return lines_; }

    // The text after the bar of the first entry with that key. A key the table lacks yields the key
    // itself, so that a missing text shows what is missing.
    std::string Msg(const std::string& key) const;

  private:
    std::vector<std::string> lines_;
};

} // namespace dimesc::lib
