// Weight-file paths that cannot be used: loadWeights and saveWeights answer 1, a failed save
// never harms an existing file, and a best-weights file that cannot be written makes train
// answer 2 while every epoch still runs.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "rnnkit.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Points loads, saves and training at paths that fail in different ways, then reads the folder
// back to see what survived. The fixture gives each test a scratch folder that already holds
// plain.txt, so entries() starts at 1 and any higher count than a test expects means a leftover
// temporary file. Networks come from create(), and each test destroys its own.
class Paths : public testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test starts. Some tests also use this file as if it were a folder, to get a path that cannot
    // exist.
    void SetUp() override { std::ofstream(folder / "plain.txt") << "not a folder"; }

    // Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty
    // string, not as an error.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Counts direct children only; a symbolic link counts as one entry beside its target.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // Must stay declared before folder, which is initialized from it; members are built in
    // declaration order.
    rnnkit::testing::ScratchFolder scratch{"rnnkit-robust-files"};
    const fs::path folder = scratch.path();
};

void* create(int networkType) {
    void* network = nullptr;
    EXPECT_EQ(createNetwork(&network, networkType), 0);
    return network;
}

TEST_F(Paths, UnusablePathsAnswerOne) {
    // Larger than any weight file may be; sparse, so it costs no disk space.
    const fs::path huge = folder / "huge.wts";
    std::ofstream(huge).put('#');
    // Sets the length to 1073741825 bytes, one more than 1 GiB. The stream above was a temporary
    // and is already closed.
    fs::resize_file(huge, (std::uintmax_t(1) << 30) + 1);

    const std::string missingFolder = (folder / "missing" / "x.wts").string();
    const std::string underAFile = (folder / "plain.txt" / "x.wts").string();
    const std::string directory = folder.string();
    const std::vector<std::pair<const char*, const char*>> loads = {
        {"null path", nullptr},
        {"empty path", ""},
        {"directory", directory.c_str()},
        {"missing file", missingFolder.c_str()},
        {"path under a file", underAFile.c_str()},
        {"file over 1 GiB", huge.c_str()},
    };
    // On Linux /dev/full opens normally and fails only when data is written, so this case needs
    // the write errors to be noticed, not just a failed open.
    const std::vector<std::pair<const char*, const char*>> saves = {
        {"null path", nullptr},
        {"empty path", ""},
        {"directory", directory.c_str()},
        {"missing folder", missingFolder.c_str()},
        {"path under a file", underAFile.c_str()},
        {"device that is full", "/dev/full"},
    };
    for (int networkType : {RNNKIT_RECALL_NETWORK, RNNKIT_TRAINING_NETWORK}) {
        void* network = create(networkType);
        for (const auto& [name, path] : loads) EXPECT_EQ(loadWeights(network, path), 1) << name;
        for (const auto& [name, path] : saves) EXPECT_EQ(saveWeights(network, path), 1) << name;
        destroyNetwork(network);
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(read(folder / "plain.txt"), "not a folder");
    // The two are plain.txt and huge.wts.
    EXPECT_EQ(entries(), 2u);  // no temporary file is left behind
}

TEST_F(Paths, AFailedSaveKeepsTheExistingFile) {
    const fs::path target = folder / "kept.wts";
    std::ofstream(target) << "precious";
    void* network = create(RNNKIT_TRAINING_NETWORK);

    // A file-size limit makes the write fail part way, for every user, the superuser too.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit small = original;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The answer is kept and checked only after the limit is lifted, so the test's own output is
    // not written under it.
    const int code = saveWeights(network, target.c_str());
    ::setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(read(target), "precious");
    EXPECT_EQ(entries(), 2u);  // the partial temporary file is gone

    if (::geteuid() != 0) {  // permissions bind everyone but the superuser
        // The folder stays writable, and replacing a file by renaming needs no permission on the
        // file itself. A save that works that way must therefore look at the target's own
        // permission to refuse here.
        fs::permissions(target, fs::perms::owner_read);
        EXPECT_EQ(saveWeights(network, target.c_str()), 1);
        EXPECT_EQ(read(target), "precious");
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    }
    destroyNetwork(network);
}

TEST_F(Paths, SavesReplaceWholeFilesFollowLinksAndTakeLongNames) {
    void* network = create(RNNKIT_TRAINING_NETWORK);
    void* reader = create(RNNKIT_RECALL_NETWORK);

    // Common file systems allow 255 bytes in a name, so a temporary name made by adding more than
    // five characters to this one would be too long.
    const fs::path longer = folder / std::string(250, 'w');
    // Far longer than the weights that replace it, so a save that overwrote without truncating
    // would leave '@' characters at the end.
    std::ofstream(longer) << std::string(5000000, '@');
    EXPECT_EQ(saveWeights(network, longer.c_str()), 0);
    EXPECT_EQ(read(longer).rfind("#VXWeightFileVersion 243;", 0), 0u);
    EXPECT_EQ(read(longer).find('@'), std::string::npos);
    EXPECT_EQ(loadWeights(reader, longer.c_str()), 0);

    const fs::path real = folder / "real.wts";
    const fs::path link = folder / "link.wts";
    std::ofstream(real) << "old";
    fs::create_symlink(real, link);
    EXPECT_EQ(saveWeights(network, link.c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    // The network has not changed between the two saves, so the link's target must match the first
    // file byte for byte.
    EXPECT_EQ(read(real), read(longer));
    EXPECT_EQ(entries(), 4u);  // plain.txt, the long name, the file and its link

    destroyNetwork(reader);
    destroyNetwork(network);
}

TEST_F(Paths, UnwritableBestWeightsFileMakesTrainAnswerTwoAndTrainingGoesOn) {
    const std::vector<double> inputs = [] {
        std::vector<double> v(100 * 36);
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = std::sin(0.17 * static_cast<double>(k));
        return v;
    }();
    // 100 rows of 2 outputs, borrowed from the start of the inputs.
    const std::vector<double> desired(inputs.begin(), inputs.begin() + 200);
    const std::string missingFolder = (folder / "missing" / "best.wts").string();
    const std::string directory = folder.string();
    const std::string usable = (folder / "best.wts").string();
    struct Case {
        const char* name;
        const char* path;  // null keeps the default, empty path
        int code;
    };
    const Case cases[] = {
        {"default empty path", nullptr, 2},
        {"missing folder", missingFolder.c_str(), 2},
        {"directory", directory.c_str(), 2},
        {"device that is full", "/dev/full", 2},
        {"usable path", usable.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* network = create(RNNKIT_TRAINING_NETWORK);
        seedRandom(network, 77);
        randomizeWeights(network);
        if (c.path != nullptr) {
            ASSERT_EQ(setBestWeightsPathName(network, c.path), 0);
        }
        setSaveBestWeightsEnabled(network, 1);
        EXPECT_EQ(train(network, 4, 100, inputs.data(), desired.data(), 0, nullptr, nullptr), c.code);
        int epochs = 0;
        getNumberOfEpochsTrained(network, &epochs);
        EXPECT_EQ(epochs, 4);
        int bestEpoch = 0;
        getEpochOfBestCost(network, &bestEpoch);
        // Epochs count from 1, so 0 would mean that no best was found.
        EXPECT_GT(bestEpoch, 0);  // a best cost was found, so a write was attempted
        destroyNetwork(network);
    }
    EXPECT_TRUE(fs::is_directory(folder));
    // The version header takes 25 characters and two more follow, which puts this comment at
    // offset 27. A missing file would read as empty and fail here too.
    EXPECT_EQ(read(usable).find("// Saved During Training, Epoch "), 27u);
}

}  // namespace
