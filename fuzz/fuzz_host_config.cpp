// The host's settings file from any bytes: the settings, or a UsageError saying what is wrong.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/core/host_config.h"
#include "host/core/host_errors.h"

namespace {

// A file in memory, rewritten for each input: nothing is left behind, and no disk is waited for.
int settingsFile() {
    static const int fd = ::memfd_create("dimesc-fuzz.ini", MFD_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = settingsFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        __builtin_trap();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const dimesc::host::HostConfig config = dimesc::host::readHostConfig({path, true});
        if (config.appServerPort < 1 || config.appServerPort > 65535) {
            __builtin_trap();
        }
    } catch (const dimesc::host::UsageError&) {
    }
    return 0;
}
