// Formats on the desktop clipboard as scripts' clipboards put them there and read them back, on
// an X server of the test's own: references, bytes, text, cleared formats and data made only
// when a reader asks for it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/platform/mac/MacClipboard.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/ToolkitDisplay.h"

namespace {

using Formats = std::vector<std::string>;

class ScriptClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!shelltest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(x_.Ready());
        toolkit_ = std::make_unique<shelltest::ToolkitDisplay>(x_.Name());
        ASSERT_TRUE(toolkit_->Ready());
    }
    void TearDown() override { toolkit_.reset(); }
    GtkClipboard* General() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
    shelltest::XServer x_;
    std::unique_ptr<shelltest::ToolkitDisplay> toolkit_;
};

TEST(ClipboardFormats, TypesAndFormats)
{
    struct Case {
        const char* type;
        const char* format;  // null: no format
    } cases[] = {
        {"skiff:reference:custom", "custom"}, {"skiff:serialization:blob", "blob"}, {"UTF8_STRING", "skiff:text"},
        {"text/html", "skiff:html"},          {"text/rtf", "skiff:rtf"},            {"image/tiff", "skiff:bitmap"},
        {"_NETSCAPE_URL", "skiff:url"},       {"text/uri-list", "skiff:file list"}, {"custom", nullptr},
        {"kestrel:clearedflavors", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> f = ClipboardTypeToFormat(c.type);
        EXPECT_EQ(f.has_value(), c.format != nullptr) << c.type;
        if (f && c.format) {
            EXPECT_EQ(*f, c.format) << c.type;
        }
    }
    EXPECT_EQ(ClipboardFormatToType("skiff:text"), "UTF8_STRING");
    EXPECT_EQ(ClipboardFormatToType("skiff:serialization:blob"), "skiff:serialization:blob");
}

TEST_F(ScriptClipboard, ReferencesBytesAndTextComeBack)
{
    MacClipboard c(MacClipboard::kGeneral);
    c.Clear();
    EXPECT_EQ(c.GetFormats(), Formats{});
    c.PutObjectReference("skiff:reference:custom", 0x1122334455667788ull);
    // A reference's type reports its format name alone.
    EXPECT_EQ(c.GetFormats(), Formats{"custom"});
    EXPECT_EQ(c.GetObjectReference("skiff:reference:custom"), 0x1122334455667788ull);
    EXPECT_EQ(c.GetObjectReference("skiff:reference:other"), std::nullopt);

    c.PutByteArray("skiff:serialization:blob", {1, 2, 3});
    EXPECT_EQ(c.GetByteArray("skiff:serialization:blob"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(c.GetByteArray("skiff:serialization:none"), std::nullopt);
    c.PutByteArray("skiff:serialization:empty", {});
    EXPECT_EQ(c.GetByteArray("skiff:serialization:empty"), std::nullopt);
    // Rich text: empty data is an empty array, no data none.
    EXPECT_EQ(c.GetRTF(), std::nullopt);
    c.PutRTF({});
    EXPECT_EQ(c.GetRTF(), std::vector<uint8_t>{});

    // Text comes back composed; HTML as it was.
    c.PutString("cafe\xcc\x81");
    c.PutHTML("<b>cafe\xcc\x81</b>");
    EXPECT_EQ(c.GetString(), "caf\xc3\xa9");
    EXPECT_EQ(c.GetHTML(), "<b>cafe\xcc\x81</b>");
    EXPECT_EQ(c.GetFormats(), (Formats{"custom", "blob", "empty", "skiff:rtf", "skiff:text", "skiff:html"}));

    // Another reader of the desktop clipboard sees the same.
    MacClipboard reader(MacClipboard::kGeneral);
    EXPECT_EQ(reader.GetFormats(), c.GetFormats());
    EXPECT_EQ(reader.GetString(), "caf\xc3\xa9");
    EXPECT_EQ(reader.GetByteArray("skiff:serialization:blob"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(reader.GetObjectReference("skiff:reference:custom"), 0x1122334455667788ull);
}

TEST_F(ScriptClipboard, AReferenceOfAnotherProcessIsNone)
{
    // The record another player process wrote: its process id, zero, the value.
    static std::vector<uint8_t> record(16, 0);
    const uint32_t other = uint32_t(getpid()) + 1;
    for (int i = 0; i < 4; ++i) record[size_t(i)] = uint8_t(other >> (24 - 8 * i));
    record[8] = 7;
    GtkTargetEntry entry{const_cast<gchar*>("skiff:reference:obj"), 0, 0};
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        General(), &entry, 1,
        [](GtkClipboard*, GtkSelectionData* d, guint, gpointer) {
            gtk_selection_data_set(d, gtk_selection_data_get_target(d), 8, record.data(), gint(record.size()));
        },
        nullptr, nullptr));
    MacClipboard c(MacClipboard::kGeneral);
    EXPECT_EQ(c.GetFormats(), Formats{"obj"});
    EXPECT_EQ(c.GetObjectReference("skiff:reference:obj"), std::nullopt);
    // A record of another size is no reference either.
    record.resize(15);
    EXPECT_EQ(c.GetObjectReference("skiff:reference:obj"), std::nullopt);
    gtk_clipboard_clear(General());
}

TEST_F(ScriptClipboard, ClearedFormatsStayOfferedButAreNotReported)
{
    MacClipboard c(MacClipboard::kGeneral);
    c.Clear();
    c.PutString("text");
    c.PutHTML("<i>x</i>");
    c.ClearData("skiff:text");
    EXPECT_EQ(c.GetFormats(), Formats{"skiff:html"});
    EXPECT_EQ(c.GetString(), "");
    // The type is still offered to other programs; the list of cleared formats travels with it.
    MacClipboard reader(MacClipboard::kGeneral);
    EXPECT_EQ(reader.GetFormats(), Formats{"skiff:html"});
    EXPECT_TRUE(gtk_clipboard_wait_is_target_available(General(), gdk_atom_intern("UTF8_STRING", FALSE)));
    // Writing the text again takes it off the list.
    c.PutString("again");
    EXPECT_EQ(c.GetFormats(), (Formats{"skiff:text", "skiff:html"}));
    EXPECT_EQ(reader.GetString(), "again");
    // Clearing everything empties the clipboard.
    c.Clear();
    EXPECT_EQ(reader.GetFormats(), Formats{});
}

TEST_F(ScriptClipboard, HandlersMakeTheirDataWhenAReaderAsks)
{
    MacClipboard c(MacClipboard::kGeneral);
    c.Clear();
    int first = 0, second = 0;
    c.SetHandler("skiff:text", [&] {
        ++first;
        return true;
    });
    // Set twice: only the second handler runs.
    c.SetHandler("skiff:text", [&] {
        ++second;
        c.PutString("made late");
        return true;
    });
    EXPECT_EQ(second, 0);
    EXPECT_EQ(c.GetFormats(), Formats{"skiff:text"});
    MacClipboard reader(MacClipboard::kGeneral);
    EXPECT_EQ(reader.GetString(), "made late");
    EXPECT_EQ(reader.GetString(), "made late");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // A handler whose script failed leaves an empty string.
    c.SetHandler("skiff:serialization:broken", [] { return false; });
    EXPECT_EQ(c.GetByteArray("skiff:serialization:broken"), std::nullopt);
    // Everything still deferred is made at once.
    int made = 0;
    c.SetHandler("skiff:html", [&] {
        ++made;
        c.PutHTML("<p/>");
        return true;
    });
    c.ProvideAll();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(reader.GetHTML(), "<p/>");
}

TEST_F(ScriptClipboard, OwnershipLostPrivateClipboardsAndDataThatOutlivesItsObject)
{
    auto c = std::make_unique<MacClipboard>(MacClipboard::kGeneral);
    int cleared = -1;
    c->onCleared = [&](uint8_t kind) { cleared = kind; };
    c->PutString("mine");
    // Writing to a clipboard nobody claimed yet claims it empty first.
    EXPECT_EQ(cleared, MacClipboard::kGeneral);
    // Another program takes the clipboard: what it put there is what is read, and the next
    // write claims it back empty.
    gtk_clipboard_set_text(General(), "theirs", -1);
    EXPECT_EQ(c->GetFormats(), Formats{"skiff:text"});
    EXPECT_EQ(c->GetString(), "theirs");
    c->PutHTML("<b/>");
    EXPECT_EQ(c->GetFormats(), Formats{"skiff:html"});

    // A private clipboard leaves the desktop's alone.
    MacClipboard own(MacClipboard::kPrivate);
    own.PutString("private");
    EXPECT_EQ(own.GetString(), "private");
    EXPECT_EQ(c->GetFormats(), Formats{"skiff:html"});

    // Text put on the desktop's clipboard stays after its object is gone.
    c->PutString("kept");
    c.reset();
    gchar* text = gtk_clipboard_wait_for_text(General());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "kept");
    g_free(text);
}

}  // namespace
