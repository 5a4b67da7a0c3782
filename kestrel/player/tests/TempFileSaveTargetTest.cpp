// Saving through a temporary file beside the target: the first free name is taken, a commit
// replaces the target whole, and a save that fails or is abandoned keeps the target as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/player/TempFileSaveTarget.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(TempFileSaveTarget, TheFirstFreeNameIsTakenAndACommitReplacesTheTargetWhole) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string target = dir / "notes.txt";
    WriteAll(target, "old");
    WriteAll(dir / "KestrelTmp0.tmp", "someone else's");
    TempFileSaveTarget save(target);
    ASSERT_TRUE(save.CreateTemporaryFile());
    EXPECT_EQ(save.TemporaryPath(), dir / "KestrelTmp1.tmp");
    WriteAll(save.TemporaryPath(), "new");
    EXPECT_EQ(ReadAll(target), "old") << "the target is untouched until the commit";
    ASSERT_TRUE(save.Commit());
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "KestrelTmp1.tmp"));
    EXPECT_EQ(ReadAll(dir / "KestrelTmp0.tmp"), "someone else's");
}

TEST(TempFileSaveTarget, AnAbandonedOrFailedSaveKeepsTheTarget) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string target = dir / "notes.txt";
    WriteAll(target, "old");
    {
        TempFileSaveTarget save(target);
        ASSERT_TRUE(save.CreateTemporaryFile());
        WriteAll(save.TemporaryPath(), "half");
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "KestrelTmp0.tmp"));

    // A target that cannot be replaced (a folder): the commit fails and cleans up.
    std::filesystem::create_directory(dir / "folder");
    const std::string folder = dir / "folder";
    WriteAll(folder + "/inside", "kept");
    TempFileSaveTarget save(folder);
    ASSERT_TRUE(save.CreateTemporaryFile());
    EXPECT_FALSE(save.Commit());
    EXPECT_TRUE(save.TemporaryPath().empty());
    EXPECT_EQ(ReadAll(folder + "/inside"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "KestrelTmp0.tmp"));

    // A folder that does not exist has no room for the temporary file.
    TempFileSaveTarget nowhere(dir / "missing/notes.txt");
    EXPECT_FALSE(nowhere.CreateTemporaryFile());
}

}  // namespace
