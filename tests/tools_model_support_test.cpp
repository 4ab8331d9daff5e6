// Where train --series may put a model folder: never over something that is not a model.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/model_support.h"
#include "cli/tool_error.h"
#include "forecast/model_folder.h"
#include "scratch_folder.h"

namespace rnnkit::tools {
namespace {

namespace fs = std::filesystem;

// Lays out folders, files, links and a pipe in a scratch folder, then asks modelFolderTarget about
// each by path. A name not yet present, an empty folder and a model folder, direct or through a
// link, come back as the path to write to; the other targets raise a ToolError with the usage exit
// code. The closing checks show that asking left the link and the pipe as they were.
TEST(ToolsModelFolderTarget, RefusesWhatIsNotAModelAndFollowsLinks) {
    rnnkit::testing::ScratchFolder scratch("rnnkit-tools-target");
    const fs::path folder = scratch.path();
    fs::create_directories(folder / "empty");
    fs::create_directories(folder / "model");
    fs::create_directories(folder / "work");
    fs::create_directories(folder / "webapp");
    fs::create_directories(folder / "model-and-mine");
    // As training writes one: 200 values, their windows split, 3 epochs, one member.
    forecast::Manifest manifest;
    manifest.columnNumber = 1;
    manifest.values = 200;
    manifest.split = forecast::splitWindows(manifest.values - 37, 0.2, 0.2);
    manifest.epochs = 3;
    manifest.members.push_back(forecast::MemberRecord{1, 7, "member-1"});
    // Both folders get the same manifest, picture and member folder, so the notes.txt added to one
    // of them below is the only reason for their different outcomes.
    for (const char* model : {"model", "model-and-mine"}) {
        std::ofstream(folder / model / "manifest.json") << forecast::manifestToJson(manifest);
        std::ofstream(folder / model / "forecast.png") << "a picture drawn into it";
        fs::create_directories(folder / model / "member-1");
    }
    std::ofstream(folder / "model-and-mine" / "notes.txt") << "mine";
    // Valid JSON under the expected file name, but not a model's manifest: the name alone must not
    // make a folder count as a model.
    std::ofstream(folder / "webapp" / "manifest.json") << "{\"name\": \"a web app\"}";
    std::ofstream(folder / "work" / "notes.txt") << "mine";
    std::ofstream(folder / "file") << "mine";
    fs::create_directory_symlink(folder / "model", folder / "link");
    // Nothing is created at "nowhere", so this link leads to a missing path. It is refused,
    // although the plain missing name "new" is accepted.
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    ::mkfifo((folder / "fifo").c_str(), 0600);

    // Each pair is the name asked for and the last component expected back. "link" must give
    // "model": the caller gets the folder behind the link, not the link's own path.
    const std::pair<const char*, const char*> accepted[] = {
        {"new", "new"}, {"empty", "empty"}, {"model", "model"}, {"link", "model"}};
    for (const auto& [name, target] : accepted) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::path(modelFolderTarget((folder / name).string())).filename(), target);
    }
    // No process holds the other end of the pipe, so an ordinary blocking open of it would hang
    // the test instead of failing it.
    for (const char* name : {"work", "webapp", "model-and-mine", "file", "dangling", "fifo"}) {
        SCOPED_TRACE(name);
        try {
            modelFolderTarget((folder / name).string());
            ADD_FAILURE() << "accepted";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code(), ExitCode::Usage);
        }
    }
    // is_symlink examines the link itself without following it, so this would fail if a real
    // folder had taken its place.
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
}

}  // namespace
}  // namespace rnnkit::tools
