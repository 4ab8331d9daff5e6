#pragma once
// A fresh folder of the test's own, removed with everything in it when the test ends,
// whatever the outcome; tests running side by side never share a path.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace rnnkit::testing {

class ScratchFolder {
public:
    explicit ScratchFolder(const char* label = "rnnkit-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(label) + "-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        folder = name.data();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // A test may have taken the write permission away; give it back so removal works.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    std::filesystem::path operator/(const std::string& name) const { return folder / name; }

private:
    std::filesystem::path folder;
};

}  // namespace rnnkit::testing
