/*
 * Holds one settings object for the whole process, which the other functions read afresh at each
 * call.
 */
#include "platform/library/settings.h"

namespace dimesc::lib {

HostSettings& hostSettings() {
    static HostSettings settings;
    return settings;
}

std::string WebURL() {
    return hostSettings().appServerHost;
}

int WebPort() {
    return hostSettings().appServerPort;
}

std::string OutputFolder(const std::string& serverFolder) {
    // A set outputDir replaces serverFolder whole; the two are not joined.
    return hostSettings().outputDir.empty() ? serverFolder : hostSettings().outputDir;
}

} // namespace dimesc::lib
