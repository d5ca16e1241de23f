/*
 * Finds, maps and enters the graphical front end at run time. isGuiCommand decides from the raw
 * arguments whether it is wanted; runGuiLibrary resolves the file and its entry through loadEntry
 * and passes argc and argv on unchanged. A failure to load becomes a message and an exit status,
 * not an exception.
 */
#include "host/cli/gui_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/host_errors.h"
#include "host/core/module_library.h"

namespace dimesc::host {

namespace {

using GuiEntry = int (*)(int, char**);

// Qt registers exit handlers that run after main returns, so the library stays mapped until then.
GuiEntry loadEntry() {
    const std::filesystem::path exeDir = executableDir();
    const std::optional<std::filesystem::path> found = findLibrary(GuiLibraryName, exeDir);
    if (!found) {
        throw HostFailure("A interface gráfica (" + std::string(GuiLibraryName) + ") não foi encontrada em " +
                          placesText(GuiLibraryName, exeDir) + ".");
    }
    const std::filesystem::path& file = *found;
    // RTLD_NOW resolves the symbols here, so a missing dependency is reported as a load failure
    // and not in the middle of a run.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw HostFailure("Não foi possível carregar a interface gráfica '" + file.string() +
                          "': " + (reason != nullptr ? reason : "motivo desconhecido"));
    }
    auto entry = reinterpret_cast<GuiEntry>(dlsym(handle, GuiEntryName));
    if (entry == nullptr) {
        throw HostFailure("A biblioteca '" + file.string() + "' não é a interface gráfica do dimesc-host.");
    }
    return entry;
}

} // namespace

bool isGuiCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // The word after --config is its value and is skipped: in "--config gui export" the file
        // is named gui and the answer is false.
        if (argument == "--config") {
            ++i;
        } else if (!argument.starts_with("-")) {
            return argument == "gui";
        }
    }
    return false;
}

int runGuiLibrary(int argc, char** argv) {
    GuiEntry entry = nullptr;
    try {
        entry = loadEntry();
    } catch (const HostFailure& error) {
        std::cerr << "failure: " << error.what() << " Os comandos export e export-batch funcionam sem ela."
                  << std::endl;
        return exit_status::Failure;
    }
    // Called outside the try block, so an exception from the entry is not reported as a failed
    // load.
    return entry(argc, argv);
}

} // namespace dimesc::host
