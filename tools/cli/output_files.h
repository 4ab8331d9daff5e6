#pragma once
#include <string>
#include <vector>

namespace rnnkit::tools {

// The files one command produces. Each is written to a temporary file beside its final
// path and renamed into place only by commit, so a failed command leaves no half-written
// output and no mix of old and new files.
class OutputFiles {
public:
    OutputFiles() = default;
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
    // Renames every written temporary file onto its final path; the others are removed.
    void commit();

    const std::string& temporaryPath(const std::string& finalPath) const;

private:
    struct Entry {
        std::string finalPath;
        std::string temporaryPath;
        bool written = false;
    };
    Entry& find(const std::string& finalPath);
    const Entry& find(const std::string& finalPath) const;
    std::vector<Entry> entries;
};

// Writes text to a file, or to standard output when path is empty or "-", atomically.
void writeTextOutput(const std::string& path, const std::string& contents);

}  // namespace rnnkit::tools
