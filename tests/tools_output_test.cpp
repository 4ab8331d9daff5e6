// Outputs of the program appear whole or not at all; the progress line reads as documented.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/output_files.h"
#include "cli/progress.h"
#include "cli/tool_error.h"
#include "scratch_folder.h"

namespace rnnkit::tools {
namespace {

namespace fs = std::filesystem;

std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Outputs go through the library's writer: links stay links, pipes and devices and hard
// links are written in place, and a failed write names its reason.
TEST(ToolsOutputFiles, KeepWhatEachTargetIsAndReportWhyAWriteFailed) {
    rnnkit::testing::ScratchFolder scratch("rnnkit-tools-out");
    const fs::path folder = scratch.path();
    std::ofstream(folder / "real.csv") << "old\n";
    fs::create_symlink("real.csv", folder / "link.csv");
    std::ofstream(folder / "first.csv") << "old\n";
    fs::create_hard_link(folder / "first.csv", folder / "second.csv");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = read(folder / "pipe"); });
    {
        OutputFiles outputs;
        for (const char* name : {"link.csv", "first.csv", "pipe"}) outputs.reserve((folder / name).string());
        outputs.reserve("/dev/null");
        for (const char* name : {"link.csv", "first.csv", "pipe"}) outputs.write((folder / name).string(), "new\n");
        outputs.write("/dev/null", "new\n");
        outputs.commit();
    }
    reader.join();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "link.csv")));
    EXPECT_EQ(read(folder / "real.csv"), "new\n");
    EXPECT_EQ(read(folder / "second.csv"), "new\n");
    EXPECT_EQ(fs::hard_link_count(folder / "first.csv"), 2u);
    EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
    EXPECT_EQ(piped, "new\n");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(entriesIn(folder), 5u);  // no temporary left

    if (fs::is_character_file("/dev/full")) {
        try {
            writeTextOutput("/dev/full", "x");
            ADD_FAILURE() << "a write to /dev/full succeeded";
        } catch (const ToolError& error) {
            EXPECT_NE(std::string(error.what()).find(std::strerror(ENOSPC)), std::string::npos) << error.what();
        }
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

TEST(ToolsOutputFiles, AppearOnlyOnCommitAndLeaveNoTemporaries) {
    rnnkit::testing::ScratchFolder scratch("rnnkit-tools-out");
    const fs::path folder = scratch.path();
    const std::string a = (folder / "a.csv").string();
    const std::string b = (folder / "b.csv").string();
    std::ofstream(a) << "old\n";
    {
        OutputFiles outputs;
        outputs.reserve(a);
        outputs.write(a, "new\n");
        // Abandoned: the old file stays as it was and the temporary goes.
    }
    EXPECT_EQ(read(a), "old\n");
    EXPECT_EQ(entriesIn(folder), 1u);
    {
        OutputFiles outputs;
        outputs.reserve(a);
        outputs.reserve(b);  // reserved but never written: not created
        outputs.write(a, "new\n");
        outputs.commit();
    }
    EXPECT_EQ(read(a), "new\n");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(entriesIn(folder), 1u);

    OutputFiles outputs;
    EXPECT_THROW(outputs.reserve((folder / "no-such-folder" / "x.csv").string()), ToolError);
    EXPECT_THROW(outputs.reserve(folder.string()), ToolError);
    fs::remove_all(folder);
}

TEST(ToolsProgress, LineShowsEpochCostsAndTimeLeft) {
    const std::pair<ProgressLine, std::string> cases[] = {
        {{120, 300, 1.23456e-3, 2.5e-3, true, 75.4}, "epoch 120/300  cost 1.2346e-03  cv 2.5000e-03  1:15 left"},
        {{7, 300, 0.5, 0.0, false, -1.0}, "epoch   7/300  cost 5.0000e-01"},
        {{300, 300, 0.5, 0.25, true, 0.0}, "epoch 300/300  cost 5.0000e-01  cv 2.5000e-01  done"},
        {{1, 10, 0.5, 0.0, false, 3725.0}, "epoch  1/10  cost 5.0000e-01  1:02:05 left"},
        // An ensemble's member counts its own epochs; no validation figure before there is one.
        {{375, 1500, 0.5, 0.0, false, 90.0, 3, 5}, "member 3/5  epoch  375/1500  cost 5.0000e-01  1:30 left"},
        {{1500, 1500, 0.5, 0.25, true, 30.0, 5, 5}, "member 5/5  epoch 1500/1500  cost 5.0000e-01  cv 2.5000e-01  done"},
    };
    for (const auto& [line, text] : cases) EXPECT_EQ(formatProgress(line, 0), text);
    EXPECT_EQ(formatProgress({3, 12, 0.5, 0.0, false, -1.0}, 8), "[##------]  epoch  3/12  cost 5.0000e-01");
    // The bar follows the whole run, the text the member.
    EXPECT_EQ(formatProgress({6, 12, 0.5, 0.0, false, -1.0, 2, 2, 0.75}, 8),
              "[######--]  member 2/2  epoch  6/12  cost 5.0000e-01");
}

}  // namespace
}  // namespace rnnkit::tools
