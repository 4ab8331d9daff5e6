#include "engine/safe_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rnnkit {

namespace {

int fail(int error) {
    errno = error;
    return error;
}

int writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Writes the new bytes over a regular file that must stay the same file. The blocks for the
// larger of the old and new sizes are reserved first, so a full disk or a size limit fails
// before any old byte is touched; only what remains past the new end is cut afterwards.
int overwriteRegularFile(int descriptor, off_t oldSize, const char* data, std::size_t size) {
    const off_t newSize = static_cast<off_t>(size);
    const off_t reserved = newSize > oldSize ? newSize : oldSize;
    if (reserved > 0) {
        int error = 0;
        do error = ::posix_fallocate(descriptor, 0, reserved);
        while (error == EINTR);
        if (error != 0) {
            // A reservation that failed part-way may have grown the file; its old bytes are as they were.
            struct stat status {};
            if (::fstat(descriptor, &status) == 0 && status.st_size != oldSize) (void)::ftruncate(descriptor, oldSize);
            return error;
        }
    }
    if (int error = writeAll(descriptor, data, size)) return error;
    if (newSize < oldSize && ::ftruncate(descriptor, newSize) != 0) return errno;
    if (::fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

int writeInPlace(const char* pathName, const char* data, std::size_t size, bool create) {
    // Never O_TRUNC: the old contents stay until the new ones are known to fit.
    int descriptor = ::open(pathName, O_WRONLY | O_CLOEXEC);
    bool created = false;
    if (descriptor < 0 && errno == ENOENT && create) {
        descriptor = ::open(pathName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        created = descriptor >= 0;
    }
    if (descriptor < 0) return fail(errno);
    struct stat status {};
    int error = ::fstat(descriptor, &status) != 0 ? errno : 0;
    if (error == 0 && S_ISREG(status.st_mode)) error = overwriteRegularFile(descriptor, status.st_size, data, size);
    else if (error == 0) error = writeAll(descriptor, data, size);
    if (::close(descriptor) != 0 && error == 0) error = errno;
    // A file this write made (the target of a dangling link) goes again, the link stays.
    char resolved[PATH_MAX];
    if (error != 0 && created && ::realpath(pathName, resolved) != nullptr) ::unlink(resolved);
    return fail(error);
}

bool copyPath(char (&out)[PATH_MAX], const char* text) {
    std::size_t length = std::strlen(text);
    if (length >= sizeof out) return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// The folder part of path ("." for a bare name).
bool folderOf(const char* path, char (&folder)[PATH_MAX]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return copyPath(folder, ".");
    std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof folder) return false;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return true;
}

// The process id of a name ".rnnkit-<pid>-<n>.tmp", or 0 when the name has another form.
long temporaryOwner(const char* name) {
    static const char prefix[] = ".rnnkit-";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
    const char* p = name + sizeof prefix - 1;
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '-' || pid <= 0) return 0;
    p = end + 1;
    std::strtoul(p, &end, 10);
    if (end == p || std::strcmp(end, ".tmp") != 0) return 0;
    return pid;
}

}  // namespace

void removeStaleTemporaries(const char* folder) {
    DIR* directory = ::opendir(folder);
    if (directory == nullptr) return;
    int saved = errno;
    while (const dirent* entry = ::readdir(directory)) {
        long pid = temporaryOwner(entry->d_name);
        if (pid == 0 || pid == ::getpid()) continue;
        // EPERM means the process lives under another user: its file is not stale.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
    errno = saved;
}

int beginSafeWrite(const char* pathName, SafeFileWrite& write) {
    write = SafeFileWrite();
    if (pathName == nullptr || *pathName == '\0') return fail(ENOENT);
    if (!copyPath(write.target, pathName)) return fail(ENAMETOOLONG);
    struct stat link {};
    if (::lstat(pathName, &link) == 0 && S_ISLNK(link.st_mode)) {
        // Write through the link, as opening the path would, and keep the link itself.
        char resolved[PATH_MAX];
        if (::realpath(pathName, resolved) == nullptr) {
            // A dangling link: opening the path creates its target.
            write.inPlace = true;
            return 0;
        }
        copyPath(write.target, resolved);
    }
    write.exists = ::stat(write.target, &write.existing) == 0;
    if (write.exists && S_ISDIR(write.existing.st_mode)) return fail(EISDIR);
    // A pipe or device is written as it is; other names of a hard-linked file must see the
    // new contents too.
    if (write.exists && (!S_ISREG(write.existing.st_mode) || write.existing.st_nlink > 1)) {
        write.inPlace = true;
        return 0;
    }
    // A file the caller may not write stays as it is, although the folder would allow a rename.
    if (write.exists && ::access(write.target, W_OK) != 0) return fail(errno);

    char folder[PATH_MAX];
    if (!folderOf(write.target, folder)) return fail(ENAMETOOLONG);
    removeStaleTemporaries(folder);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int length = std::snprintf(write.temporary, sizeof write.temporary, "%s/.rnnkit-%ld-%u.tmp", folder,
                                   static_cast<long>(::getpid()), __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof write.temporary) {
            write.temporary[0] = '\0';
            return fail(ENAMETOOLONG);
        }
        write.descriptor = ::open(write.temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (write.descriptor >= 0) return 0;
        int error = errno;
        write.temporary[0] = '\0';
        if (error == EEXIST) continue;
        // No temporary can be made here (a folder the caller cannot write): write in place.
        if (error == EACCES || error == EPERM || error == EROFS) {
            write.inPlace = true;
            return 0;
        }
        return fail(error);
    }
    return fail(EEXIST);
}

void closeSafeWriteTemporary(SafeFileWrite& write) {
    if (write.descriptor >= 0) ::close(write.descriptor);
    write.descriptor = -1;
}

void abandonSafeWrite(SafeFileWrite& write) {
    int saved = errno;
    closeSafeWriteTemporary(write);
    if (write.temporary[0] != '\0') ::unlink(write.temporary);
    write.temporary[0] = '\0';
    errno = saved;
}

int finishSafeWrite(SafeFileWrite& write, const char* data, std::size_t size) {
    if (write.inPlace) {
        int error = writeInPlace(write.target, data != nullptr ? data : "", data != nullptr ? size : 0, true);
        return fail(error);
    }
    if (write.descriptor < 0) {
        write.descriptor = ::open(write.temporary, O_WRONLY | O_CLOEXEC);
        if (write.descriptor < 0) {
            int error = errno;
            abandonSafeWrite(write);
            return fail(error);
        }
    }
    int error = data != nullptr ? writeAll(write.descriptor, data, size) : 0;
    if (error == 0 && write.exists) {
        // Keep the owner and mode where the process may (only root may give a file away).
        if (write.existing.st_uid != ::geteuid() || write.existing.st_gid != ::getegid())
            (void)::fchown(write.descriptor, write.existing.st_uid, write.existing.st_gid);
        (void)::fchmod(write.descriptor, write.existing.st_mode & 07777);
    }
    if (error == 0 && ::fsync(write.descriptor) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (::close(write.descriptor) != 0 && error == 0) error = errno;
    write.descriptor = -1;
    if (error == 0 && std::rename(write.temporary, write.target) != 0) error = errno;
    if (error != 0) abandonSafeWrite(write);
    else write.temporary[0] = '\0';
    return fail(error);
}

int writeFileSafely(const char* pathName, const char* data, std::size_t size) {
    SafeFileWrite write;
    if (int error = beginSafeWrite(pathName, write)) return error;
    return finishSafeWrite(write, data, size);
}

}  // namespace rnnkit
