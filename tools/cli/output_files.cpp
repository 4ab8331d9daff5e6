#include "cli/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/tool_error.h"

namespace rnnkit::tools {

namespace {

std::string systemMessage(int error) { return std::strerror(error); }

}  // namespace

OutputFiles::~OutputFiles() {
    for (const Entry& entry : entries) std::remove(entry.temporaryPath.c_str());
}

std::string OutputFiles::reserve(const std::string& finalPath) {
    namespace fs = std::filesystem;
    fs::path target(finalPath);
    if (fs::is_directory(target)) throw ToolError(finalPath + ": is a folder, not a file");
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string hiddenName = target.filename().string();
    hiddenName.insert(0, 1, '.').append(".tmp-XXXXXX");
    std::string pattern = (folder / hiddenName).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) throw ToolError(finalPath + ": cannot write here: " + systemMessage(errno));
    // mkstemp makes the file private; the output gets the usual permissions instead.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    ::close(descriptor);
    entries.push_back({finalPath, std::string(name.data()), false});
    return entries.back().temporaryPath;
}

void OutputFiles::write(const std::string& finalPath, const std::string& contents) {
    Entry& entry = find(finalPath);
    std::FILE* file = std::fopen(entry.temporaryPath.c_str(), "wb");
    if (file == nullptr) throw ToolError(finalPath + ": cannot write: " + systemMessage(errno));
    bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    ok = std::fflush(file) == 0 && ok;
    int error = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) throw ToolError(finalPath + ": cannot write: " + systemMessage(error ? error : errno));
    entry.written = true;
}

void OutputFiles::markWritten(const std::string& finalPath) { find(finalPath).written = true; }

void OutputFiles::commit() {
    for (Entry& entry : entries) {
        if (!entry.written) continue;
        if (std::rename(entry.temporaryPath.c_str(), entry.finalPath.c_str()) != 0)
            throw ToolError(entry.finalPath + ": cannot replace: " + systemMessage(errno));
        entry.temporaryPath.clear();
    }
    for (const Entry& entry : entries)
        if (!entry.temporaryPath.empty()) std::remove(entry.temporaryPath.c_str());
    entries.clear();
}

const std::string& OutputFiles::temporaryPath(const std::string& finalPath) const {
    return find(finalPath).temporaryPath;
}

OutputFiles::Entry& OutputFiles::find(const std::string& finalPath) {
    for (Entry& entry : entries)
        if (entry.finalPath == finalPath) return entry;
    throw std::logic_error("output not reserved: " + finalPath);
}

const OutputFiles::Entry& OutputFiles::find(const std::string& finalPath) const {
    return const_cast<OutputFiles*>(this)->find(finalPath);
}

void writeTextOutput(const std::string& path, const std::string& contents) {
    if (path.empty() || path == "-") {
        std::cout << contents << std::flush;
        if (!std::cout) throw ToolError("cannot write to standard output");
        return;
    }
    OutputFiles outputs;
    outputs.reserve(path);
    outputs.write(path, contents);
    outputs.commit();
}

}  // namespace rnnkit::tools
