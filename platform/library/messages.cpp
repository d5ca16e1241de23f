/*
 * Scans the lines in order and compares whole keys: "Err" does not match "Erro|text", and a line
 * without a bar is skipped.
 */
#include "platform/library/messages.h"

namespace dimesc::lib {

std::string TMessages::Msg(const std::string& key) const {
    for (const auto& line : lines_) {
        const auto bar = line.find('|');
        if (bar != std::string::npos && line.compare(0, bar, key) == 0 && bar == key.size()) {
            return line.substr(bar + 1);
        }
    }
    return key;
}

} // namespace dimesc::lib
