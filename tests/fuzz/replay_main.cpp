// Runs a fuzz target without libFuzzer: first on the generated seeds, then on every file
// under the folders or files named on the command line (the kept corpus and the crashers).
// With --write-seeds FOLDER it only writes the generated seeds there, for the fuzzer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_files.h"

namespace fs = std::filesystem;

namespace {

void run(const std::string& name, const std::string& bytes) {
    std::printf("%s (%zu bytes)\n", name.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rnnkit::fuzz;
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        fs::create_directories(argv[2]);
        for (const auto& [name, bytes] : generateSeeds())
            writeFile((fs::path(argv[2]) / ("seed-" + name)).string(), bytes.data(), bytes.size());
        return 0;
    }
    std::size_t count = 0;
    for (const auto& [name, bytes] : generateSeeds()) {
        run("seed " + name, bytes);
        ++count;
    }
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::recursive_directory_iterator(argv[i]))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
        } else if (fs::is_regular_file(argv[i])) {
            files.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            run(file.string(), readFile(file.string()));
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
