#pragma once
// The host's settings that screens read: where the application server is.

#include <string>

namespace dimesc::lib {

struct HostSettings {
    std::string appServerHost = "127.0.0.1";
    int appServerPort = 8211;
};

// The host fills these once at start, before any screen opens.
HostSettings& hostSettings();

std::string WebURL();
int WebPort();

} // namespace dimesc::lib
