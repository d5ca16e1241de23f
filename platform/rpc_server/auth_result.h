#pragma once
// What a credential check found: the request may go on as a user, is refused (HTTP 401, a failed
// login), or could not be checked (HTTP 503: the server cannot tell, which is not the client's fault).

#include <string>
#include <utility>

namespace dimesc::net {

struct AuthResult {
    enum class Outcome { Accepted, Refused, Unavailable };
    Outcome outcome = Outcome::Refused;
    std::string user;   // accepted: the user ("" when the server has none); refused: the name given, if any
    std::string reason; // unavailable: why, in words for the user

    static AuthResult accepted(std::string user) { return {Outcome::Accepted, std::move(user), {}}; }
    static AuthResult refused(std::string name = {}) { return {Outcome::Refused, std::move(name), {}}; }
    static AuthResult unavailable(std::string reason) {
        return {Outcome::Unavailable, {}, std::move(reason)};
    }

    bool isAccepted() const { return outcome == Outcome::Accepted; }
};

} // namespace dimesc::net
