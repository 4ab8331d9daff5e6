/*
 * Reads a file by its path, or standard input for "-", after making sure that a path leads to a
 * regular file. readInBlocks opens and checks the file through openRegularFile, then readAll
 * passes each block to the caller; readRegularFile takes the same way with a consumer that appends
 * to one string. checkRegularFile only looks at the path and opens nothing. Failures leave as a
 * ForecastError of the kind the caller passed, with the name of the source at the front of the
 * message.
 */
#include "forecast/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace rnnkit::forecast {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// Owns a descriptor opened for reading.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor(descriptor) {}
    ~Descriptor() {
        if (descriptor >= 0) ::close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor; }

private:
    int descriptor;
};

// Opened without blocking, so that a FIFO with no writer is seen and refused rather than waited on.
int openRegularFile(const std::string& path, ErrorKind kind) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) throw ForecastError(kind, path + ": cannot open for reading: " + std::strerror(errno));
    struct stat status {};
    const bool known = ::fstat(descriptor, &status) == 0;
    // The type is taken from the open descriptor, not the path, so the file checked is the one
    // read even if the path is replaced meanwhile.
    if (known && S_ISREG(status.st_mode)) return descriptor;
    // The text of errno is taken before close, which may overwrite it.
    const std::string why = known ? kindOf(status.st_mode) : std::string(std::strerror(errno));
    ::close(descriptor);
    throw ForecastError(kind, path + ": " + why);
}

void readAll(int descriptor, const std::string& path, ErrorKind kind,
             const std::function<void(const char*, std::size_t)>& consume) {
    std::vector<char> block(64 * 1024);
    for (;;) {
        const ssize_t count = ::read(descriptor, block.data(), block.size());
        if (count == 0) return;
        if (count < 0) {
            // A signal that arrives before any data is no failure; the read is tried again.
            if (errno == EINTR) continue;
            throw ForecastError(kind, path + ": read error: " + std::strerror(errno));
        }
        // read may return less than a full block, and the next round overwrites the buffer, so
        // consume must copy what it wants to keep.
        consume(block.data(), static_cast<std::size_t>(count));
    }
}

}  // namespace

void checkRegularFile(const std::string& path, ErrorKind kind) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw ForecastError(kind, path + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode)) throw ForecastError(kind, path + ": " + kindOf(status.st_mode));
}

std::string readRegularFile(const std::string& path, ErrorKind kind) {
    std::string text;
    readInBlocks(path, kind, [&](const char* data, std::size_t size) { text.append(data, size); });
    return text;
}

void readInBlocks(const std::string& path, ErrorKind kind, const std::function<void(const char*, std::size_t)>& consume) {
    // Standard input is not checked for its type, so a pipe works here, and it is left open
    // afterwards.
    if (path == "-") {
        readAll(STDIN_FILENO, "standard input", kind, consume);
        return;
    }
    const Descriptor file(openRegularFile(path, kind));
    readAll(file.get(), path, kind, consume);
}

}  // namespace rnnkit::forecast
