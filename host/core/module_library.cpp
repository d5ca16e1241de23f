#include "host/core/module_library.h"

#include <dlfcn.h>

#include "host/core/host_errors.h"
#include "platform/text/system_error_text.h"

namespace dimesc::host {

namespace {

constexpr const char* EntryName = "IniProc";

std::string loaderError() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "motivo desconhecido";
}

} // namespace

std::filesystem::path executableDir() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw HostFailure(
            "Não foi possível localizar o executável do host: " + text::systemErrorText(error.value()) + ".");
    }
    return self.parent_path();
}

std::filesystem::path findModule(const std::string& module, const std::filesystem::path& exeDir) {
    const std::filesystem::path given(module);
    if (given.is_absolute()) {
        return given;
    }
    const std::filesystem::path beside = exeDir / given;
    const std::filesystem::path inOwnLib = (exeDir / ".." / "lib" / "dimesc" / given).lexically_normal();
    const std::filesystem::path inLib = (exeDir / ".." / "lib" / given).lexically_normal();
    std::error_code ignored;
    for (const auto& candidate : {beside, inOwnLib, inLib}) {
        if (std::filesystem::is_regular_file(candidate, ignored)) {
            return candidate;
        }
    }
    throw HostFailure("Módulo '" + module + "' não encontrado em " + beside.parent_path().string() + ", " +
                      inOwnLib.parent_path().string() + " nem em " + inLib.parent_path().string() +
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
    dlerror();
    entry_ = reinterpret_cast<Entry>(dlsym(handle_.get(), EntryName));
    if (entry_ == nullptr) {
        const std::string reason = loaderError();
        throw HostFailure("O módulo '" + file.string() + "' não exporta a entrada " + EntryName + ": " +
                          reason);
    }
}

ModuleLibrary::~ModuleLibrary() {
    ui::Application().destroyAllForms();
}

ui::Outcome ModuleLibrary::callEntry() {
    return ui::Application().dispatch([this] { entry_(); });
}

} // namespace dimesc::host
