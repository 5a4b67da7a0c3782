// What a drop on the player's window gives: the URIs of the desktop's "text/uri-list" (as file
// managers send it) or of plain text naming one URL a line (as a browser's address bar sends).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/platform/host/PlayerWindow.h"

namespace {

TEST(PlayerWindowDrops, TheDroppedTextGivesOneUriALine) {
    using List = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string data;
        List uris;
    } cases[] = {
        {"a file manager's list",
         "file:///home/u/a.swf\r\nfile:///home/u/b%20c.swf\r\n",
         {"file:///home/u/a.swf", "file:///home/u/b%20c.swf"}},
        {"comments and blank lines", "# from a file manager\r\n\r\nfile:///m.swf\r\n", {"file:///m.swf"}},
        {"plain text with spaces around", "  http://example.com/m.swf \n", {"http://example.com/m.swf"}},
        {"ended by a zero byte", std::string("file:///m.swf\r\n\0", 16), {"file:///m.swf"}},
        {"nothing", "", {}},
        {"only white space", " \r\n\t\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlayerWindow::DroppedUris(c.data), c.uris) << c.name;
}

}  // namespace
