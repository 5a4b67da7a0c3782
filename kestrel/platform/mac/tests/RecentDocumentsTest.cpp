#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/RecentDocuments.h"

using kestrel::testing::ScratchFolder;

namespace {

using List = std::vector<std::string>;

TEST(RecentDocuments, ReopeningMovesADocumentToTheTopAndKeepsTheOthersInOrder)
{
    // URLs stand for the documents: they are kept as they are.
    auto U = [](const char* name) { return std::string("http://h/") + name; };
    struct Case {
        const char* name;
        List before;
        std::string opened;
        List after;
    } cases[] = {
        {"first document", {}, U("A"), {U("A")}},
        {"new document", {U("A"), U("B")}, U("C"), {U("A"), U("B"), U("C")}},
        // A plain exchange with the last entry would give A, D, C, B and show D older than C.
        {"reopened from the middle", {U("A"), U("B"), U("C"), U("D")}, U("B"), {U("A"), U("C"), U("D"), U("B")}},
        {"reopened from the start", {U("A"), U("B"), U("C")}, U("A"), {U("B"), U("C"), U("A")}},
        {"already the most recent", {U("A"), U("B"), U("C")}, U("C"), {U("A"), U("B"), U("C")}},
        {"launch argument", {U("A")}, "-psn_0_12345", {U("A")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        UserDefaults defaults(dir / "config/kestrel-player/defaults.ini");
        ASSERT_TRUE(defaults.SetStringArray(RecentDocuments::kKey, c.before));
        RecentDocuments recent(defaults);
        recent.Add(c.opened);
        EXPECT_EQ(recent.Stored(), c.after);
        List shown(c.after.rbegin(), c.after.rend());
        EXPECT_EQ(recent.MenuOrder(), shown);
        // Written at once: a new reader sees it.
        UserDefaults again(dir / "config/kestrel-player/defaults.ini");
        EXPECT_EQ(again.StringArray(RecentDocuments::kKey), c.after);
    }
}

TEST(RecentDocuments, TheOpenRecentMenuOpensEachDocumentAndClears)
{
    ScratchFolder dir;
    UserDefaults defaults(dir / "config/kestrel-player/defaults.ini");
    RecentDocuments recent(defaults);
    std::vector<std::string> opened;
    auto open = [&](const std::string& d) { opened.push_back(d); };
    // Nothing recorded: Clear Menu alone, disabled.
    std::vector<MenuCommand> menu = recent.Menu(open);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].label, "Clear Menu");
    EXPECT_FALSE(menu[0].enabled());
    recent.Add("file:///a.swf");
    recent.Add("file:///b_c.swf");
    menu = recent.Menu(open);
    ASSERT_EQ(menu.size(), 4u);
    // The files by their names.
    EXPECT_EQ(menu[0].label, "b_c.swf");
    EXPECT_EQ(menu[1].label, "a.swf");
    EXPECT_EQ(menu[2].label, "");  // the separator
    EXPECT_TRUE(menu[3].enabled());
    menu[1].run();
    EXPECT_EQ(opened, List{"file:///a.swf"});
    menu[3].run();
    EXPECT_EQ(recent.Stored(), List{});
}

TEST(RecentDocuments, AMissingOrDamagedStoreReadsAsEmpty)
{
    ScratchFolder dir;
    UserDefaults missing(dir / "nothing/here.ini");
    EXPECT_TRUE(missing.StringArray(RecentDocuments::kKey).empty());
    std::ofstream(dir / "bad.ini") << "\x01\x02 not [a key file\n=\n";
    UserDefaults damaged(dir / "bad.ini");
    EXPECT_TRUE(damaged.StringArray(RecentDocuments::kKey).empty());
    RecentDocuments recent(damaged);
    recent.Add("file:///movie.swf");
    EXPECT_EQ(recent.Stored(), List{"file:///movie.swf"});
    recent.Clear();
    EXPECT_TRUE(recent.Stored().empty());
    // Names with the key file's separators survive.
    recent.Add("http://h/a;b,c\\d.swf");
    EXPECT_EQ(recent.Stored(), List{"http://h/a;b,c\\d.swf"});
}

// A document is kept as an absolute URI, so that a movie given by a path relative to the
// folder the player started in opens from any other; the desktop's list hears of it too.
TEST(RecentDocuments, DocumentsAreKeptAsAbsoluteURIsAndShownByTheirNames) {
    ScratchFolder dir;
    const std::string cwd = std::filesystem::current_path().string();
    auto fileUri = [](const std::string& path) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        std::string made = uri ? uri : "";
        g_free(uri);
        return made;
    };
    struct Case {
        std::string given, kept;
    } cases[] = {
        {"movie.swf", fileUri(cwd + "/movie.swf")},
        {"./sub/../a b%41.swf", fileUri(cwd + "/a b%41.swf")},
        {"/srv/m.swf", "file:///srv/m.swf"},
        {"file:///srv/m%20n.swf", "file:///srv/m%20n.swf"},
        {"https://example.com/m.swf?x=1", "https://example.com/m.swf?x=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecentDocuments::DocumentUri(c.given), c.kept) << c.given;

    std::vector<std::string> told, forgotten;
    UserDefaults defaults(dir / "config/kestrel-player/defaults.ini");
    RecentDocuments recent(defaults, {[&](const std::string& uri) { told.push_back(uri); },
                                      [&](const std::string& uri) { forgotten.push_back(uri); }});
    recent.Add("movie.swf");
    recent.Add("/one/same.swf");
    recent.Add("/two/same.swf");
    recent.Add("http://example.com/same.swf");
    const List kept = {fileUri(cwd + "/movie.swf"), "file:///one/same.swf", "file:///two/same.swf",
                       "http://example.com/same.swf"};
    EXPECT_EQ(recent.Stored(), kept);
    EXPECT_EQ(told, kept);
    // Most recent first; the two files of one name tell their folders.
    EXPECT_EQ(RecentDocuments::MenuLabels(recent.MenuOrder()),
              (List{"http://example.com/same.swf", "same.swf (two)", "same.swf (one)", "movie.swf"}));
    std::vector<std::string> opened;
    std::vector<MenuCommand> menu = recent.Menu([&](const std::string& d) { opened.push_back(d); });
    menu[3].run();
    EXPECT_EQ(opened, List{fileUri(cwd + "/movie.swf")});
    recent.Clear();
    EXPECT_EQ(forgotten, kept);
}

} // namespace
