#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/RecentDocuments.h"

using kestrel::testing::ScratchFolder;

namespace {

using List = std::vector<std::string>;

TEST(RecentDocuments, ReopeningMovesADocumentToTheTopAndKeepsTheOthersInOrder)
{
    struct Case {
        const char* name;
        List before;
        std::string opened;
        List after;
    } cases[] = {
        {"first document", {}, "A", {"A"}},
        {"new document", {"A", "B"}, "C", {"A", "B", "C"}},
        // A plain exchange with the last entry would give A, D, C, B and show D older than C.
        {"reopened from the middle", {"A", "B", "C", "D"}, "B", {"A", "C", "D", "B"}},
        {"reopened from the start", {"A", "B", "C"}, "A", {"B", "C", "A"}},
        {"already the most recent", {"A", "B", "C"}, "C", {"A", "B", "C"}},
        {"launch argument", {"A"}, "-psn_0_12345", {"A"}},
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
    EXPECT_EQ(menu[0].label, "file:///b_c.swf");
    EXPECT_EQ(menu[1].label, "file:///a.swf");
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
    recent.Add("/a;b,c\\d.swf");
    EXPECT_EQ(recent.Stored(), List{"/a;b,c\\d.swf"});
}

} // namespace
