#pragma once
// The host's settings that screens read: where the application server is, and where declarations go.

#include <string>

namespace dimesc::lib {

struct HostSettings {
    std::string appServerHost = "127.0.0.1";
    int appServerPort = 8211;
    // The folder files are written to instead of the one the server names (its share, mounted at
    // another path here); empty: the server's folder.
    std::string outputDir;
};

// The host fills these once at start, before any screen opens.
HostSettings& hostSettings();

std::string WebURL();
int WebPort();

// The folder to write in: the host's own when it sets one, else the one the server named.
std::string OutputFolder(const std::string& serverFolder);

} // namespace dimesc::lib
