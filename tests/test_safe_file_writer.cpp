// The writer that replaces files: what each kind of target looks like after a write, and
// what a failed write leaves.
#include "engine/safe_file_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "scratch_folder.h"

namespace rnnkit {
namespace {

namespace fs = std::filesystem;
using rnnkit::testing::ScratchFolder;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writePlain(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

constexpr uid_t nobody = 65534;

// Runs check as a user who may not write the folders root made; as that user already when
// not root. Answers check's result.
bool asUnprivilegedUser(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SafeFileWriter, EachKindOfTargetKeepsWhatItIs) {
    ScratchFolder scratch("rnnkit-safe-writer");
    const fs::path folder = scratch.path();
    struct Case {
        const char* name;
        std::function<fs::path()> make;  // answers the path to write
        std::function<void(const fs::path&)> check;
    };
    const Case cases[] = {
        {"new file", [&] { return folder / "new.txt"; },
         [&](const fs::path& p) { EXPECT_EQ(readFile(p), "contents"); }},
        {"symbolic link stays a link", [&] {
             writePlain(folder / "real.txt", "old");
             fs::create_symlink("real.txt", folder / "link.txt");
             return folder / "link.txt";
         },
         [&](const fs::path& p) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p)));
             EXPECT_EQ(readFile(folder / "real.txt"), "contents");
         }},
        {"dangling link creates its target", [&] {
             fs::create_symlink("made.txt", folder / "dangling.txt");
             return folder / "dangling.txt";
         },
         [&](const fs::path& p) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p)));
             EXPECT_EQ(readFile(folder / "made.txt"), "contents");
         }},
        {"hard link keeps its other name", [&] {
             writePlain(folder / "first.txt", "old");
             fs::create_hard_link(folder / "first.txt", folder / "second.txt");
             return folder / "first.txt";
         },
         [&](const fs::path& p) {
             EXPECT_EQ(readFile(folder / "second.txt"), "contents");
             EXPECT_EQ(fs::hard_link_count(p), 2u);
         }},
        {"mode kept", [&] {
             writePlain(folder / "private.txt", "old");
             ::chmod((folder / "private.txt").c_str(), 0640);
             return folder / "private.txt";
         },
         [&](const fs::path& p) {
             struct stat status {};
             ASSERT_EQ(::stat(p.c_str(), &status), 0);
             EXPECT_EQ(status.st_mode & 07777, 0640u);
             EXPECT_EQ(readFile(p), "contents");
         }},
        {"device written in place", [&] { return fs::path("/dev/null"); },
         [&](const fs::path& p) { EXPECT_TRUE(fs::is_character_file(p)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = c.make();
        EXPECT_EQ(writeFileSafely(target.c_str(), "contents", 8), 0) << std::strerror(errno);
        c.check(target);
    }
    // No temporary stays behind anywhere.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind(".rnnkit-", 0), std::string::npos) << entry.path();
}

TEST(SafeFileWriter, AFifoIsWrittenInPlaceAndStaysAFifo) {
    ScratchFolder scratch("rnnkit-safe-writer");
    const fs::path fifo = scratch / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    EXPECT_EQ(writeFileSafely(fifo.c_str(), "through the pipe", 16), 0);
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(SafeFileWriter, AFullDeviceReportsTheFailureAndStaysADevice) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    errno = 0;
    EXPECT_EQ(writeFileSafely("/dev/full", "x", 1), ENOSPC);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(SafeFileWriter, FailuresAnswerTheReasonAndLeaveNothing) {
    ScratchFolder scratch("rnnkit-safe-writer");
    EXPECT_EQ(writeFileSafely((scratch / "missing" / "x.txt").c_str(), "x", 1), ENOENT);
    EXPECT_EQ(writeFileSafely(scratch.path().c_str(), "x", 1), EISDIR);
    EXPECT_EQ(writeFileSafely("", "x", 1), ENOENT);
    EXPECT_EQ(entriesIn(scratch.path()), 0u);
}

// A writable file in a folder the caller cannot write is written in place; a file there that
// the caller cannot write either is refused and stays whole.
TEST(SafeFileWriter, AFolderWithoutRoomForATemporaryIsWrittenInPlace) {
    ScratchFolder scratch("rnnkit-safe-writer");
    const fs::path locked = scratch / "locked";
    fs::create_directory(locked);
    writePlain(locked / "open.txt", "old");
    writePlain(locked / "closed.txt", "old");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown((locked / "open.txt").c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod((locked / "closed.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_TRUE(asUnprivilegedUser([&] {
        return writeFileSafely((locked / "open.txt").c_str(), "new", 3) == 0 &&
               writeFileSafely((locked / "closed.txt").c_str(), "new", 3) == EACCES &&
               writeFileSafely((locked / "fresh.txt").c_str(), "new", 3) == EACCES;
    }));
    EXPECT_EQ(readFile(locked / "open.txt"), "new");
    EXPECT_EQ(readFile(locked / "closed.txt"), "old");
    ::chmod(locked.c_str(), 0755);
}

// The answer of write() in a child process that may make files of at most limitBytes (SIGXFSZ
// ignored, so a write past it fails with EFBIG), as a user who may not write root's folders
// when asked to and the test runs as root.
int answerUnderSizeLimit(rlim_t limitBytes, bool unprivileged, const std::function<int()>& write) {
    pid_t child = ::fork();
    if (child == 0) {
        if (unprivileged && ::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(255);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(254);
        ::_exit(write());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tableLines(const char* row, int count) {
    std::string text = "step,forecast\n";
    for (int i = 0; i < count; ++i) text += row;
    return text;
}

// A file written in place (another hard link, or no room for a temporary beside it) that the
// new contents do not fit keeps its old contents under every name, and the answer says why;
// new contents that fit replace it whole, a shorter table leaving nothing of the longer one.
TEST(SafeFileWriter, AWriteInPlaceThatDoesNotFitLeavesTheOldContents) {
    struct Case {
        const char* name;
        bool lockedFolder;
    };
    const std::string old = tableLines("1,100.25\n", 40);
    const std::string tooLong = tableLines("1,200.5\n", 500);
    const std::string shorter = tableLines("1,3\n", 5);
    constexpr rlim_t limitBytes = 2048;
    ASSERT_LT(old.size(), limitBytes);
    ASSERT_GT(tooLong.size(), limitBytes);
    for (const Case& c : {Case{"file with another hard link", false}, Case{"folder without room for a temporary", true}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch("rnnkit-safe-writer");
        const fs::path folder = scratch / "outputs";
        const fs::path target = folder / "out.csv";
        const fs::path other = folder / "other.csv";
        fs::create_directory(folder);
        writePlain(target, old);
        if (c.lockedFolder) {
            if (::geteuid() == 0) {
                ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
                ASSERT_EQ(::chown(target.c_str(), nobody, nobody), 0);
            }
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        } else {
            fs::create_hard_link(target, other);
        }
        const auto writeTarget = [&](const std::string& text) {
            return [&target, &text] { return writeFileSafely(target.c_str(), text.data(), text.size()); };
        };
        EXPECT_EQ(answerUnderSizeLimit(limitBytes, c.lockedFolder, writeTarget(tooLong)), EFBIG);
        EXPECT_EQ(readFile(target), old);
        if (!c.lockedFolder) {
            EXPECT_EQ(readFile(other), old);
        }
        EXPECT_EQ(fs::file_size(target), old.size());

        EXPECT_EQ(answerUnderSizeLimit(limitBytes, c.lockedFolder, writeTarget(shorter)), 0);
        EXPECT_EQ(readFile(target), shorter);
        if (!c.lockedFolder) {
            EXPECT_EQ(readFile(other), shorter);
            EXPECT_EQ(fs::hard_link_count(target), 2u);
        }
        EXPECT_EQ(entriesIn(folder), c.lockedFolder ? 1u : 2u);
        ::chmod(folder.c_str(), 0755);
    }
}

// The same on a file system with no room left: the write answers ENOSPC and both names of a
// hard-linked file keep the old table.
TEST(SafeFileWriter, AFullFileSystemLeavesAHardLinkedFileWhole) {
    ScratchFolder scratch("rnnkit-safe-writer");
    const fs::path small = scratch / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=400k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    struct Unmount {
        const fs::path& mountPoint;
        ~Unmount() { ::umount2(mountPoint.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string old = tableLines("1,100.25\n", 40);
    writePlain(small / "out.csv", old);
    fs::create_hard_link(small / "out.csv", small / "other.csv");
    {
        // Fill what is left.
        int filler = ::open((small / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
    }
    const std::string contents = tableLines("1,200.5\n", 8000);
    EXPECT_EQ(writeFileSafely((small / "out.csv").c_str(), contents.data(), contents.size()), ENOSPC);
    EXPECT_EQ(readFile(small / "out.csv"), old);
    EXPECT_EQ(readFile(small / "other.csv"), old);
}

TEST(SafeFileWriter, RootKeepsTheOwnerOfAFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    ScratchFolder scratch("rnnkit-safe-writer");
    const fs::path file = scratch / "owned.txt";
    writePlain(file, "old");
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    ASSERT_EQ(writeFileSafely(file.c_str(), "new", 3), 0);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, nobody);
    EXPECT_EQ(status.st_gid, nobody);
    EXPECT_EQ(readFile(file), "new");
}

// A save killed half-way leaves its temporary; the next save in that folder removes the
// temporaries of processes that are gone, and nothing else.
TEST(SafeFileWriter, StaleTemporariesOfEndedProcessesAreRemoved) {
    ScratchFolder scratch("rnnkit-safe-writer");
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string stale = ".rnnkit-" + std::to_string(ended) + "-3.tmp";
    const std::string live = ".rnnkit-" + std::to_string(::getppid()) + "-1.tmp";
    const char* others[] = {".rnnkit-x-1.tmp", "rnnkit-5-1.tmp", ".rnnkit-99999999-1.tmpx"};
    for (const std::string& name : {stale, live}) writePlain(scratch / name, "partial");
    for (const char* name : others) writePlain(scratch / name, "keep");
    ASSERT_EQ(writeFileSafely((scratch / "weights.txt").c_str(), "new", 3), 0);
    EXPECT_FALSE(fs::exists(scratch / stale));
    EXPECT_TRUE(fs::exists(scratch / live));
    for (const char* name : others) EXPECT_TRUE(fs::exists(scratch / name)) << name;
}

}  // namespace
}  // namespace rnnkit
