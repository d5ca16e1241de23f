/*
 * Locates shared libraries relative to the executable and holds the loaded module. libraryPlaces
 * defines the search order; findLibrary walks it and placesText puts the same folders into error
 * messages, so the two cannot disagree. ModuleLibrary opens the file, looks up its entry once and
 * keeps it for callEntry. On destruction the forms go before the library is unmapped.
 */
#include "host/core/module_library.h"

#include <dlfcn.h>

#include "host/core/host_errors.h"
#include "platform/text/system_error_text.h"

namespace dimesc::host {

namespace {

constexpr const char* EntryName = "IniProc";

// dlerror clears the message it returns, so this is called once per failure, directly after it.
std::string loaderError() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "motivo desconhecido";
}

} // namespace

std::filesystem::path executableDir() {
    std::error_code error;
    // The link leads to the real executable, so the folder is right even when the host is started
    // through a symbolic link or from PATH.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw HostFailure(
            "Não foi possível localizar o executável do host: " + text::systemErrorText(error.value()) + ".");
    }
    return self.parent_path();
}

std::vector<std::filesystem::path> libraryPlaces(const std::string& name,
                                                 const std::filesystem::path& exeDir) {
    const std::filesystem::path given(name);
    if (given.is_absolute()) {
        return {given};
    }
    // For exeDir /opt/app/bin the folders are /opt/app/bin, /opt/app/lib/dimesc and /opt/app/lib,
    // in that order of preference. The ".." is folded textually, without touching the disk.
    return {exeDir / given, (exeDir / ".." / "lib" / "dimesc" / given).lexically_normal(),
            (exeDir / ".." / "lib" / given).lexically_normal()};
}

std::optional<std::filesystem::path> findLibrary(const std::string& name,
                                                 const std::filesystem::path& exeDir) {
    std::error_code ignored;
    for (const auto& candidate : libraryPlaces(name, exeDir)) {
        // A candidate that cannot be examined counts as absent, and the search goes on to the
        // next.
        if (std::filesystem::is_regular_file(candidate, ignored)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string placesText(const std::string& name, const std::filesystem::path& exeDir) {
    const std::vector<std::filesystem::path> places = libraryPlaces(name, exeDir);
    std::string text;
    for (std::size_t i = 0; i < places.size(); ++i) {
        // Only the folders are named; three of them read "A, B nem em C".
        text += (i == 0 ? "" : i + 1 == places.size() ? " nem em " : ", ") + places[i].parent_path().string();
    }
    return text;
}

std::filesystem::path findModule(const std::string& module, const std::filesystem::path& exeDir) {
    // An absolute path is returned without a check; if the file is not there, dlopen fails later
    // and its reason reaches the user.
    if (std::filesystem::path(module).is_absolute()) {
        return module;
    }
    if (auto found = findLibrary(module, exeDir)) {
        return *found;
    }
    throw HostFailure("Módulo '" + module + "' não encontrado em " + placesText(module, exeDir) +
                      ". Confira [Host] Module no arquivo de configuração.");
}

void ModuleLibrary::Unload::operator()(void* handle) const {
    dlclose(handle);
}

ModuleLibrary::ModuleLibrary(const std::filesystem::path& file)
    : file_(file), handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
        throw HostFailure("Não foi possível carregar o módulo '" + file.string() + "': " + loaderError());
    }
    // Clears any older message, so that the reason read below belongs to dlsym.
    dlerror();
    entry_ = reinterpret_cast<Entry>(dlsym(handle_.get(), EntryName));
    if (entry_ == nullptr) {
        const std::string reason = loaderError();
        // Throwing here skips ~ModuleLibrary, but handle_ is already built and its deleter closes
        // the library.
        throw HostFailure("O módulo '" + file.string() + "' não exporta a entrada " + EntryName + ": " +
                          reason);
    }
}

ModuleLibrary::~ModuleLibrary() {
    // This body runs before handle_ is released, so code of the module that the forms need for
    // their destruction is still mapped.
    ui::Application().destroyAllForms();
}

// The entry runs inside the application's dispatch, and the caller gets the outcome dispatch
// reports.
ui::Outcome ModuleLibrary::callEntry() {
    return ui::Application().dispatch([this] { entry_(); });
}

} // namespace dimesc::host
