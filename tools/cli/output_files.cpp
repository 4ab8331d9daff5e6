/*
 * Writes a command's output files so that the final paths change only at commit. reserve asks the
 * safe writer for a plan and settles a temporary path, write or an outside writer fills that path,
 * and commit finishes the written entries in the order of reservation. An entry's plan doubles as
 * its state: while it is set there is something to clean up, and once it is reset the entry is
 * settled. The destructor discards whatever still has a plan, so a throw in between needs no
 * cleanup by the caller.
 */
#include "cli/output_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/tool_error.h"
#include "engine/safe_file_writer.h"
#include "forecast/owner_tag.h"

namespace rnnkit::tools {

namespace {

std::string systemMessage(int error) { return std::strerror(error); }

const char kScratchPrefix[] = "rnnkit-output-";

std::string scratchFolder() {
    const char* variable = std::getenv("TMPDIR");
    return variable != nullptr && *variable != '\0' ? variable : "/tmp";
}

// A private file in the system's temporary folder that holds the contents of an output
// written in place, until commit. Its name carries its owner (removeStaleScratchFiles).
std::string makeScratchFile(const std::string& finalPath) {
    std::string pattern = scratchFolder() + "/" + kScratchPrefix + forecast::ownerTag() + "-XXXXXX";
    // mkstemp writes the chosen name into its argument, so it gets a writable, null-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) throw ToolError(finalPath + ": cannot make a scratch file: " + systemMessage(errno));
    ::close(descriptor);
    return name.data();
}

std::string readWhole(const std::string& path, const std::string& finalPath) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw ToolError(finalPath + ": cannot read back its contents");
    return text.str();
}

}  // namespace

void removeStaleScratchFiles() {
    namespace fs = std::filesystem;
    constexpr std::size_t prefixLength = sizeof kScratchPrefix - 1;
    std::error_code error;
    // Both the constructor and increment report through error, so a folder that cannot be read
    // ends the sweep quietly instead of throwing.
    for (fs::directory_iterator it(scratchFolder(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // In rnnkit-output-12@box-a1B2c3 the prefix takes 14 characters and the last hyphen is at
        // index 20, so the owner is the 6 characters 12@box. A name whose last hyphen lies inside
        // the prefix is skipped, which keeps the subtraction from wrapping.
        const std::size_t last = name.rfind('-');
        if (name.rfind(kScratchPrefix, 0) != 0 || last == std::string::npos || last < prefixLength) continue;
        if (forecast::ownerHasEnded(name.substr(prefixLength, last - prefixLength))) std::remove(it->path().c_str());
    }
}

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() {
    for (Entry& entry : entries) discard(entry);
}

void OutputFiles::discard(Entry& entry) {
    if (!entry.plan) return;
    if (entry.plan->inPlace) {
        if (!entry.temporaryPath.empty()) std::remove(entry.temporaryPath.c_str());
    } else {
        abandonSafeWrite(*entry.plan);
    }
    entry.plan.reset();
}

std::string OutputFiles::reserve(const std::string& finalPath) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (fs::is_directory(finalPath, ignored)) throw ToolError(finalPath + ": is a folder, not a file");
    auto plan = std::make_unique<SafeFileWrite>();
    if (int error = beginSafeWrite(finalPath.c_str(), *plan))
        throw ToolError(finalPath + ": cannot write here: " + systemMessage(error));
    Entry entry;
    entry.finalPath = finalPath;
    if (plan->inPlace) {
        // Fail now, before any work, when the file could not be written at commit.
        if (plan->exists && ::access(plan->target, W_OK) != 0)
            throw ToolError(finalPath + ": cannot write here: " + systemMessage(errno));
        entry.temporaryPath = makeScratchFile(finalPath);
    } else {
        // From here the file is reached by its path: write, or other code handed the path, opens
        // it by name.
        closeSafeWriteTemporary(*plan);
        entry.temporaryPath = plan->temporary;
    }
    entry.plan = std::move(plan);
    entries.push_back(std::move(entry));
    // Returned by value, since a later reserve may move the entries.
    return entries.back().temporaryPath;
}

void OutputFiles::write(const std::string& finalPath, const std::string& contents) {
    Entry& entry = find(finalPath);
    // Opening truncates, so a second write to the same path replaces the first.
    std::FILE* file = std::fopen(entry.temporaryPath.c_str(), "wb");
    if (file == nullptr) throw ToolError(finalPath + ": cannot write: " + systemMessage(errno));
    bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    ok = std::fflush(file) == 0 && ok;
    int error = errno;
    // fclose stands before ok in the test so that the file is closed even after a failed write;
    // errno was saved above because closing may change it.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) throw ToolError(finalPath + ": cannot write: " + systemMessage(error ? error : errno));
    entry.written = true;
}

void OutputFiles::markWritten(const std::string& finalPath) { find(finalPath).written = true; }

void OutputFiles::commit() {
    for (Entry& entry : entries) {
        if (!entry.written || !entry.plan) continue;
        int error = 0;
        if (entry.plan->inPlace) {
            std::string contents = readWhole(entry.temporaryPath, entry.finalPath);
            error = finishSafeWrite(*entry.plan, contents.data(), contents.size());
            std::remove(entry.temporaryPath.c_str());
        } else {
            error = finishSafeWrite(*entry.plan, nullptr, 0);
        }
        // Reset before the throw, so the destructor leaves this entry alone and cleans up only
        // those still pending.
        entry.plan.reset();
        if (error != 0) throw ToolError(entry.finalPath + ": cannot replace: " + systemMessage(error));
    }
    // What still has a plan was reserved but never marked written; its temporary goes and nothing
    // is put at its final path.
    for (Entry& entry : entries) discard(entry);
    entries.clear();
}

const std::string& OutputFiles::temporaryPath(const std::string& finalPath) const {
    return find(finalPath).temporaryPath;
}

OutputFiles::Entry& OutputFiles::find(const std::string& finalPath) {
    for (Entry& entry : entries)
        if (entry.finalPath == finalPath) return entry;
    // A logic_error rather than a ToolError: an unreserved path is a mistake in the calling code,
    // not something the user can mend.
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
