#pragma once
// The module as a loaded shared library: found by the host's rule, opened, its entry looked up, and
// unloaded only after every form is gone (the forms' code lives in it).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/application.h"

namespace dimesc::host {

// The folder of the running executable.
std::filesystem::path executableDir();

// Where a library of the host is looked up: an absolute name as it is; a relative one beside the
// executable, then in ../lib/dimesc and ../lib from it (the installed layout).
std::vector<std::filesystem::path> libraryPlaces(const std::string& name,
                                                 const std::filesystem::path& exeDir);
// The first of those places that holds the file, or none.
std::optional<std::filesystem::path> findLibrary(const std::string& name,
                                                 const std::filesystem::path& exeDir);

// The folders of those places, for a message that the library is in none: "A, B nem em C".
std::string placesText(const std::string& name, const std::filesystem::path& exeDir);

// An absolute Module is taken as it is; a relative one is looked up in libraryPlaces. Raises
// HostFailure naming every place when none holds it.
std::filesystem::path findModule(const std::string& module, const std::filesystem::path& exeDir);

class ModuleLibrary {
  public:
    // Opens the library (every symbol resolved now, none shared with later libraries) and finds
    // its entry IniProc. Raises HostFailure with the loader's own reason.
    explicit ModuleLibrary(const std::filesystem::path& file);
    // Frees every form of the application; the handle then unloads the library.
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // Calls IniProc as one gesture of the host's menu: an error of the entry reaches the host's
    // error display.
    ui::Outcome callEntry();

  private:
    struct Unload {
        void operator()(void* handle) const;
    };
    using Entry = void (*)();
    std::filesystem::path file_;
    std::unique_ptr<void, Unload> handle_;
    Entry entry_ = nullptr;
};

} // namespace dimesc::host
