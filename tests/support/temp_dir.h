/*
 * Makes a uniquely named folder under the system temp path on construction and deletes it on
 * destruction, tying it to one scope.
 */
#pragma once
// A fresh folder for one test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dimesc::testing {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dimesc-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing from the
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would both remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace dimesc::testing
