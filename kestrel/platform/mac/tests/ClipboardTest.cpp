// Text on the desktop clipboard, as the classic clipboard services of scripts and text fields
// put it there and read it back, on an X server of the test's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/testing/ScopedVariable.h"
#include "kestrel/platform/host/Clipboard.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/TestHeap.h"
#include "kestrel/platform/mac/tests/ToolkitDisplay.h"

namespace {

std::string Take(char* text)
{
    std::string s = text ? text : "<null>";
    PlatformFreeClipboardText(text);
    return s;
}

}  // namespace

TEST(Clipboard, TextAndRichTextGoAndComeBack)
{
    if (!shelltest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    kestrel::testing::ScopedVariable lang("LANG", "C.UTF-8"), all("LC_ALL", nullptr), type("LC_CTYPE", nullptr);
    shelltest::XServer x;
    ASSERT_TRUE(x.Ready());
    shelltest::ToolkitDisplay toolkit(x.Name());
    ASSERT_TRUE(toolkit.Ready());
    StartTestHeap();

    struct Case {
        const char* name;
        const char* put;
        int32_t putVersion;
        int32_t getVersion;
        const char* expected;
    } cases[] = {
        {"UTF-8 both ways", "h\xC3\xA9llo w\xC3\xB6rld", 10, 10, "h\xC3\xA9llo w\xC3\xB6rld"},
        {"old movies read the system code page", "h\xC3\xA9llo", 10, 5, "h\x8Ello"},
        {"old movies write the system code page", "w\x9Arld", 5, 10, "w\xC3\xB6rld"},
        {"bytes that are not UTF-8 are replaced, not refused", "ab\xFF" "c", 10, 10, "ab\xEF\xBF\xBD" "c"},
    };
    char* buffer = nullptr;
    for (const Case& c : cases) {
        PlatformSetClipboardText(c.put, c.putVersion);
        EXPECT_TRUE(PlatformClipboardHasText()) << c.name;
        const char* got = PlatformGetClipboardText(&buffer, c.getVersion);
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_STREQ(got, c.expected) << c.name;
    }
    // Nothing to put changes nothing.
    PlatformSetClipboardText("", 10);
    PlatformSetClipboardText(nullptr, 10);
    EXPECT_STREQ(PlatformGetClipboardText(&buffer, 10), "ab\xEF\xBF\xBD" "c");
    // Plain text has no rich text; rich text comes with its plain form.
    EXPECT_EQ(Take(PlatformGetClipboardRichText()), "<null>");
    PlatformSetClipboardRichText("<P><B>bold</B></P>", "bold");
    EXPECT_EQ(Take(PlatformGetClipboardRichText()), "<P><B>bold</B></P>");
    EXPECT_STREQ(PlatformGetClipboardText(&buffer, 10), "bold");
    PlatformFreeClipboardText(buffer);
    EXPECT_EQ(StopTestHeap(), 0u);
}
