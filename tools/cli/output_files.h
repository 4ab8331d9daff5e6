#pragma once
#include <memory>
#include <string>
#include <vector>

namespace rnnkit {
struct SafeFileWrite;
}

namespace rnnkit::tools {

// The files one command produces. Each is written to a temporary file beside its final
// path and renamed into place only by commit, so a failed command leaves no half-written
// output and no mix of old and new files. Where a file must be written in place (a pipe or
// device, a file with other hard links, a folder where no temporary can be made) its
// contents wait in a scratch file and are written at commit. Links are written through.
class OutputFiles {
public:
    OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes every temporary file that was not committed.
    ~OutputFiles();

    // Creates the temporary file for finalPath now, so an unwritable place fails before any
    // work is done; answers the temporary path. Throws ToolError.
    std::string reserve(const std::string& finalPath);
    // Writes contents to the temporary file of a reserved path and marks it for commit.
    void write(const std::string& finalPath, const std::string& contents);
    // Marks a reserved path whose temporary file something else has filled.
    void markWritten(const std::string& finalPath);
    // Puts every written file in place; the other temporaries are removed. Throws ToolError
    // with the reason when a file cannot be written.
    void commit();

    const std::string& temporaryPath(const std::string& finalPath) const;

private:
    struct Entry {
        std::string finalPath;
        std::string temporaryPath;
        bool written = false;
        std::unique_ptr<SafeFileWrite> plan;
    };
    Entry& find(const std::string& finalPath);
    const Entry& find(const std::string& finalPath) const;
    void discard(Entry& entry);
    std::vector<Entry> entries;
};

// Removes the scratch files "rnnkit-output-<pid>@<host>-XXXXXX" in the system's temporary
// folder whose process on this host has ended: a run killed outright (SIGKILL, a crash)
// cannot remove its own, so every run starts by removing those.
void removeStaleScratchFiles();

// Writes text to a file, or to standard output when path is empty or "-", keeping any
// earlier file whole when the write fails.
void writeTextOutput(const std::string& path, const std::string& contents);

}  // namespace rnnkit::tools
