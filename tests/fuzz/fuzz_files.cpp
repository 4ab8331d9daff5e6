/*
 * Gives the process one scratch folder, made on the first request for a path and kept until exit,
 * and reads and writes whole files in binary. A file that cannot be opened or written ends in
 * fail(), which reports, removes the folder itself and aborts. The folder's path is therefore held
 * twice: in the static object and in a global that fail() can reach.
 */
#include "fuzz_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace rnnkit::fuzz {

namespace {

// The scratch folder of this process, removed by fail() too, which ends without destructors.
std::string scratchFolderPath;

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rnnkit-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable copy with its own terminating
        // null.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) fail("cannot create a scratch folder");
        path = buffer.data();
        scratchFolderPath = path;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string scratchPath(const char* name) {
    static ScratchFolder folder;
    return folder.path + "/" + name;
}

void writeFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail("cannot open a scratch file");
    // With size 0 fwrite is skipped, so data may be null; the file is still created or emptied.
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose is tested first so that the file is closed even after a short write; buffered bytes
    // may also fail only here.
    if (std::fclose(file) != 0 || !ok) fail("cannot write a scratch file");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read a file");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::fflush(stderr);
    if (!scratchFolderPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratchFolderPath, ignored);
    }
    std::abort();
}

}  // namespace rnnkit::fuzz
