#pragma once
#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <string>

namespace rnnkit {

// Replaces a file so that a failed write never destroys an earlier version, while keeping
// what the file is: a symbolic link is written through and stays a link; a FIFO, a device
// or any other non-regular file, a file with other hard links, and a file in a folder where
// no temporary can be made are written in place; owner and mode are kept where the process
// may. Otherwise a temporary ".rnnkit-<pid>-<n>.tmp" beside the target is written, flushed
// and renamed over it. A regular file written in place first gets the room for the larger of
// its old and new sizes (posix_fallocate); when that fails (a full disk, a size limit) it is
// left untouched. Only a crash while the new bytes are copied over it can leave a mix.
// Nothing here allocates with operator new, so a caller can run out of memory before a save
// without the save itself failing half-way.
//
// Every function answers 0 or the errno value of the failure, and leaves errno set to it.
struct SafeFileWrite {
    char target[PATH_MAX] = "";     // where the bytes end up (links resolved)
    char temporary[PATH_MAX] = "";  // the temporary beside it; empty when written in place
    bool inPlace = false;
    bool exists = false;
    struct stat existing {};
    int descriptor = -1;            // open on the temporary until finishSafeWrite
};

// Decides how pathName is written and creates the temporary when there is one. On failure
// nothing is left behind. Also removes temporaries of the same pattern in that folder whose
// process no longer exists (left by a save that was killed).
int beginSafeWrite(const char* pathName, SafeFileWrite& write);
// Writes data (to the temporary, or in place) and completes the replacement. When the
// temporary was filled by other means (see closeSafeWriteTemporary), pass data == nullptr.
int finishSafeWrite(SafeFileWrite& write, const char* data, std::size_t size);
// Closes the temporary's descriptor so that another writer can fill the file by its path.
void closeSafeWriteTemporary(SafeFileWrite& write);
// Removes the temporary of an unfinished write.
void abandonSafeWrite(SafeFileWrite& write);

// beginSafeWrite and finishSafeWrite in one; 0 or an errno value.
int writeFileSafely(const char* pathName, const char* data, std::size_t size);
inline bool writeFileSafely(const char* pathName, const std::string& contents) {
    return writeFileSafely(pathName, contents.data(), contents.size()) == 0;
}

// Removes the temporaries "<folder>/.rnnkit-<pid>-<n>.tmp" whose process has ended.
void removeStaleTemporaries(const char* folder);

}  // namespace rnnkit
