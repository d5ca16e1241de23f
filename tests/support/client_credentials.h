#pragma once
// The credentials the module's connections send while the guard lives, and none afterwards.

#include <string>

#include "platform/net/net_connection.h"

namespace dimesc::testing {

class ClientCredentials {
  public:
    ClientCredentials(const std::string& user, const std::string& password) {
        net::transportOptions().user = user;
        net::transportOptions().password = [password] { return password; };
        net::forgetPassword();
    }
    ~ClientCredentials() {
        net::transportOptions().user.clear();
        net::transportOptions().password = nullptr;
        net::forgetPassword();
    }
    ClientCredentials(const ClientCredentials&) = delete;
    ClientCredentials& operator=(const ClientCredentials&) = delete;
};

} // namespace dimesc::testing
