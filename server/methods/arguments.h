#pragma once
// Typed reading of the arguments of a remote call. A value of the wrong kind is refused with a
// JSON-RPC "invalid params" error whose text names the method, the argument and both kinds.

#include <string>
#include <string_view>
#include <vector>

#include "platform/data/variant.h"

namespace dimesc::server {

// Where an argument sits: the method, its 0-based position and what it means to the user.
struct ArgRef {
    std::string_view method;
    int index;
    std::string_view meaning;
};

[[noreturn]] void refuseArgument(const ArgRef& ref, const std::string& problem);

// A text is refused when it holds a control character (U+0000-U+001F, U+007F): it would reach logs,
// terminals and the declaration, and the two engines do not store U+0000 alike.
void requireNoControl(const ArgRef& ref, std::string_view text, const std::string& where = "");
std::string textArg(const std::vector<data::Variant>& args, const ArgRef& ref);
data::Date dateArg(const std::vector<data::Variant>& args, const ArgRef& ref);
double numberArg(const std::vector<data::Variant>& args, const ArgRef& ref);
const data::DeltaPacket& deltaArg(const std::vector<data::Variant>& args, const ArgRef& ref);

} // namespace dimesc::server
