// The player's folders, temporary files, volume paths, download marks and item moves, on real
// files in a scratch folder of each case.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/testing/ScopedVariable.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/MacFileManager.h"

using kestrel::testing::ScopedVariable;
using kestrel::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before the next line runs; the parent folder must already exist.
void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

TEST(FileManager, FoldersFollowTheDesktopsFolders)
{
    // The desktop's folders are read once per process: this case runs in a process of its own
    // (TESTS_ALONE in the area's CMakeLists.txt).
    ScratchFolder dir;
    // The variables are set before the first folder is asked for, since a later change would not
    // be noticed.
    ScopedVariable confighome("XDG_CONFIG_HOME", dir / "config");
    ScopedVariable cachehome("XDG_CACHE_HOME", dir / "cache");
    // Two entries: the configuration folder expected below comes from the first, the scratch one,
    // and not from /etc/xdg.
    ScopedVariable configdirs("XDG_CONFIG_DIRS", dir / "etc:/etc/xdg");
    MacFileManager files;
    std::string out;
    ASSERT_TRUE(files.GetPreferencesFolder(&out));
    EXPECT_EQ(out, dir / "config/Tallowick/Kestrel Player");
    // `out` still holds the previous answer, which is also the expected one, so the return value
    // carries this check.
    ASSERT_TRUE(files.GetPreferencesFolderAppend(&out));
    EXPECT_EQ(out, dir / "config/Tallowick/Kestrel Player");
    ASSERT_TRUE(files.GetCacheFolder(&out));
    // The cache folder's parent name differs from the one used for preferences and configuration.
    EXPECT_EQ(out, dir / "cache/Orvane/Kestrel Player");
    ASSERT_TRUE(files.GetConfigurationFolder(&out));
    EXPECT_EQ(out, dir / "etc/Tallowick");
    // An absolute path comes back as it was given.
    ASSERT_TRUE(files.MapWritablePath("/a/b/c.txt", &out));
    EXPECT_EQ(out, "/a/b/c.txt");
}

TEST(FileManager, StandardFoldersByDomain)
{
    // The desktop's folders are read once per process: this case runs in a process of its own
    // (TESTS_ALONE in the area's CMakeLists.txt).
    ScratchFolder dir;
    // Made by hand because `Touch` does not create folders, and user-dirs.dirs must be written
    // inside this one.
    fs::create_directories(dir / "config");
    // The entries in user-dirs.dirs start with $HOME, so the expected Docs folder depends on this
    // variable.
    ScopedVariable home("HOME", dir.path());
    ScopedVariable confighome("XDG_CONFIG_HOME", dir / "config");
    ScopedVariable datahome("XDG_DATA_HOME", dir / "data");
    ScopedVariable cachehome("XDG_CACHE_HOME", dir / "cache");
    ScopedVariable configdirs("XDG_CONFIG_DIRS", dir / "etc");
    ScopedVariable datadirs("XDG_DATA_DIRS", dir / "share");
    // The user's folders as the desktop names them; "cafe" with a combining accent comes back composed.
    Touch(dir / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/cafe\xcc\x81\"\n");
    // The rows pair a domain with a folder kind. The same kind can differ by domain: the library
    // is the data folder for the user, the shared data folder for the local domain, and absent for
    // the system domain. The last row is a folder number expected to have no answer.
    struct Case {
        int32_t domain, directory;
        std::string path;  // empty: no such folder
    } cases[] = {
        {kUserDomain, kApplicationSupportFolder, dir / "data"},
        {kUserDomain, kLibraryFolder, dir / "data"},
        {kUserDomain, kCachesFolder, dir / "cache"},
        {kUserDomain, kTrashFolder, dir / "data/Trash"},
        {kUserDomain, kDocumentsFolder, dir / "Docs"},
        {kUserDomain, kMusicFolder, dir / "caf\xc3\xa9"},
        {kLocalDomain, kApplicationSupportFolder, dir / "etc"},
        {kLocalDomain, kLibraryFolder, dir / "share"},
        {kLocalDomain, kCachesFolder, "/var/cache"},
        {kLocalDomain, kApplicationsFolder, "/opt"},
        {kLocalDomain, kDocumentsFolder, ""},
        {kSystemDomain, kLibraryFolder, ""},
        {kUserDomain, 7777, ""},
    };
    for (const Case& c : cases) {
        // Preset so that a failed lookup can be seen to leave the output alone.
        std::string out = "unchanged";
        EXPECT_EQ(PlatformGetFolder(c.domain, c.directory, &out), !c.path.empty()) << c.domain << " " << c.directory;
        EXPECT_EQ(out, c.path.empty() ? "unchanged" : c.path) << c.domain << " " << c.directory;
    }
    // The player's folders are found the same way.
    MacFileManager files;
    // Repeats two of the player's folders with the wider set of variables in place, where
    // XDG_CONFIG_DIRS has a single entry.
    std::string out;
    ASSERT_TRUE(files.GetCacheFolder(&out));
    EXPECT_EQ(out, dir / "cache/Orvane/Kestrel Player");
    ASSERT_TRUE(files.GetConfigurationFolder(&out));
    EXPECT_EQ(out, dir / "etc/Tallowick");
}

TEST(FileManager, VolumePaths)
{
    // "_VOL" goes in before the first colon only: "Disk:Users:me" becomes "Disk_VOL:Users:me". An
    // empty first part still gets it, and a path without a colon stays as it is. The call reports
    // success in all four rows.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Disk:Users:me", "Disk_VOL:Users:me"}, {"/no/colon", "/no/colon"}, {":x", "_VOL:x"}, {"", ""}};
    for (const Case& c : cases) {
        std::string path = c.in;
        EXPECT_TRUE(MacFileManager::ToVolumePath(&path));
        EXPECT_EQ(path, c.out) << c.in;
    }
}

TEST(FileManager, TemporaryFilesAreNewAndEmpty)
{
    // Both files exist together while their names are compared, so the second call has to avoid
    // the first one's name.
    MacFileManager files;
    std::string a, b;
    ASSERT_TRUE(files.CreateTempFile(&a));
    ASSERT_TRUE(files.CreateTempFile(&b));
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        EXPECT_TRUE(fs::is_regular_file(p)) << p;
        EXPECT_EQ(fs::file_size(p), 0u);
        // `rfind` with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(fs::path(p).filename().string().rfind("KestrelTmp.", 0), 0u) << p;
        // These files are not in a scratch folder, so the case deletes them itself.
        fs::remove(p);
    }
}

TEST(FileManager, DownloadMarks)
{
    ScratchFolder dir;
    const std::string file = dir / "download.bin";
    Touch(file);
    // A probe attribute tells a file system without user attributes from a real failure: only
    // ENOTSUP skips the case.
    if (setxattr(file.c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the scratch folder's file system keeps no user attributes";
    // Taken off again so that the file starts the checks without the probe's attribute.
    removexattr(file.c_str(), "user.probe");
    MacFileManager files;
    EXPECT_FALSE(files.HasQuarantine(file));
    EXPECT_TRUE(files.SetQuarantine(file, "http://example.com/data.bin", "http://example.com/page.html", true));
    EXPECT_TRUE(files.HasQuarantine(file));
    // `getxattr` adds no terminator. The zeroed buffer and the size less one keep the value a
    // valid C string for the comparison.
    char value[128] = {};
    ASSERT_GT(getxattr(file.c_str(), "user.xdg.origin.url", value, sizeof value - 1), 0);
    EXPECT_STREQ(value, "http://example.com/data.bin");
    // Marked already: nothing changes.
    EXPECT_TRUE(files.SetQuarantine(file, "http://other.example/", "", true));
    // Wiped so that the comparison sees a fresh read and not the bytes left from the first one.
    std::fill(std::begin(value), std::end(value), 0);
    getxattr(file.c_str(), "user.xdg.origin.url", value, sizeof value - 1);
    EXPECT_STREQ(value, "http://example.com/data.bin");
    // With false as the last argument the mark is removed, and the URLs may be empty.
    EXPECT_TRUE(files.SetQuarantine(file, "", "", false));
    EXPECT_FALSE(files.HasQuarantine(file));
    // A file that does not exist cannot be marked, and the call says so.
    EXPECT_FALSE(files.SetQuarantine(dir / "missing", "http://example.com/", "", true));
}

TEST(FileManager, FileURLsOfExistingItems)
{
    ScratchFolder dir;
    Touch(dir / "a b.txt");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "a b.txt", dir / "link");
    // The URLs carry resolved paths, so the expected ones are built from the canonical folder; the
    // scratch path may itself run through a symbolic link.
    const std::string real = fs::canonical(dir.path()).string();
    // The link and the ".." path both resolve to the same file, a space becomes %20, and a
    // folder's URL ends in a slash. A missing item or an empty path makes no URL.
    struct Case {
        std::string path;
        bool isDirectory;
        bool made;
        std::string url;
    } cases[] = {
        {dir / "a b.txt", false, true, "file://" + real + "/a%20b.txt"},
        {dir / "link", false, true, "file://" + real + "/a%20b.txt"},
        {dir / "sub/../a b.txt", false, true, "file://" + real + "/a%20b.txt"},
        {dir / "sub", true, true, "file://" + real + "/sub/"},
        {dir / "missing", false, false, ""},
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        std::string url;
        EXPECT_EQ(PlatformMakeFileURL(c.path, c.isDirectory, &url), c.made) << c.path;
        // On failure the content of `url` is not examined; only the return value counts.
        EXPECT_EQ(c.made ? url : std::string(), c.url) << c.path;
        std::string back;
        // Each row that makes a file URL names the same file, so one expected path serves them all
        // on the way back.
        if (c.made && !c.isDirectory) {
            EXPECT_TRUE(PlatformPathFromURL(url, &back));
            EXPECT_EQ(back, real + "/a b.txt");
        }
    }
    std::string path;
    // Only the file scheme maps to a path; an http URL is refused.
    EXPECT_FALSE(PlatformPathFromURL("http://example.com/a.swf", &path));
    EXPECT_EQ(PlatformGetHFSTypeCode(dir / "a b.txt"), 0u);
}

TEST(FileManager, RemovingAndMovingItems)
{
    ScratchFolder dir;
    fs::create_directories(dir / "tree/inner");
    Touch(dir / "tree/inner/f");
    Touch(dir / "taken");
    // Starts at -1, so a successful move must itself write the 0 checked below.
    int32_t error = -1;
    // The rows run in order and depend on each other: the second tries to move the "moved" folder
    // that the first one made. Its failure must leave that folder where it is for the checks after
    // the loop.
    struct Case {
        const char* name;
        std::string from, to;
        bool moved;
    } cases[] = {
        {"a folder", dir / "tree", dir / "moved", true},
        {"onto an existing item", dir / "moved", dir / "taken", false},
        {"a missing item", dir / "none", dir / "x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlatformMoveItem(c.from, c.to, &error), c.moved) << c.name;
        EXPECT_EQ(error, c.moved ? 0 : kFileIOError) << c.name;
    }
    EXPECT_TRUE(fs::exists(dir / "moved/inner/f"));
    // The 'x' written by `Touch` is still there, so the refused move did not overwrite its target.
    EXPECT_EQ(std::ifstream(dir / "taken").get(), 'x');
    // The folder still holds inner/f, so removal has to take the whole tree.
    EXPECT_TRUE(PlatformRemoveItem(dir / "moved", &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(fs::exists(dir / "moved"));
    // The second removal finds nothing and reports the same file error as the failed moves.
    EXPECT_FALSE(PlatformRemoveItem(dir / "moved", &error));
    EXPECT_EQ(error, kFileIOError);
}

TEST(FileManager, MountedVolumes)
{
    // An absolute path counts even if nothing need exist there; relative, empty and null paths do
    // not, and null must be accepted as an argument.
    EXPECT_TRUE(PlatformIsOnMountedVolume("/"));
    EXPECT_TRUE(PlatformIsOnMountedVolume("/any/absolute/path"));
    EXPECT_FALSE(PlatformIsOnMountedVolume("relative/path"));
    EXPECT_FALSE(PlatformIsOnMountedVolume(""));
    EXPECT_FALSE(PlatformIsOnMountedVolume(nullptr));
}

} // namespace
