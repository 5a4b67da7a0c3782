// The modal dialogs on an X server of the test's own, answered as a user would: a button pressed,
// the close box, or the runtime shutting down.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "gc/GCHeap.h"
#include "host/RunInEntryFrame.h"
#include "kestrel/platform/mac/MacSystemInfo.h"

#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/DialogDriver.h"
#include "kestrel/platform/mac/tests/ToolkitDisplay.h"

namespace {

using namespace shelltest;

class ModalDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!shelltest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(x_.Ready());
        toolkit_ = std::make_unique<shelltest::ToolkitDisplay>(x_.Name());
        ASSERT_TRUE(toolkit_->Ready());
    }
    void TearDown() override { toolkit_.reset(); }
    shelltest::XServer x_;
    std::unique_ptr<shelltest::ToolkitDisplay> toolkit_;
};

}  // namespace

TEST_F(ModalDialogs, ButtonsCloseBoxAndShutdownGiveTheirResults)
{
    auto close = [] { gtk_window_close(GTK_WINDOW(ShownDialog())); };
    struct Case {
        const char* name;
        std::function<void()> act;
        int32_t security, exception;
    } cases[] = {
        {"first button", [] { Click(nullptr); }, 0, 0},
        {"close box", close, kModalAborted, kModalAborted},
        {"shutdown", [] { CloseModalDialogs(); }, kModalAborted, kModalAborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.security == 0) {
            WhenShown([] { Click("Settings..."); });
            EXPECT_EQ(RunLocalSecurityDialog("/home/u/movie.swf", "http://example.org/"), kModalFirstChoice);
            WhenShown([] { Click("OK"); });
            EXPECT_EQ(RunLocalSecurityDialog("a", "b"), kModalSecondChoice);
            WhenShown([] { Click("Continue"); });
            EXPECT_EQ(RunExceptionDialog("TypeError: Error #1009"), kModalFirstChoice);
            WhenShown([] { Click("Dismiss All"); });
            EXPECT_EQ(RunExceptionDialog("x"), kModalSecondChoice);
            continue;
        }
        WhenShown(c.act);
        EXPECT_EQ(RunLocalSecurityDialog("a", "b"), c.security);
        WhenShown(c.act);
        EXPECT_EQ(RunExceptionDialog("x"), c.exception);
    }
    // The slow-script question: only "no" stops the script; a shutdown lets it go on.
    WhenShown([] { Click("Yes"); });
    EXPECT_TRUE(RunKillScriptDialog("A script is running slowly.", "Yes", "No"));
    WhenShown([] { Click("No"); });
    EXPECT_FALSE(RunKillScriptDialog("A script is running slowly.", "Yes", "No"));
    WhenShown([] { CloseModalDialogs(); });
    EXPECT_TRUE(RunKillScriptDialog("A script is running slowly.", "Yes", "No"));
}

TEST_F(ModalDialogs, ConnectToDebuggerChoices)
{
    auto toggle = [](const char* label) {
        GtkWidget* t = Find(ShownDialog(), GTK_TYPE_TOGGLE_BUTTON, label);
        ASSERT_NE(t, nullptr) << label;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t)));
    };
    bool show = false, given = true;
    std::string host = "unchanged";
    // Local host: connect, no address.
    WhenShown([] { Click("Continue"); });
    EXPECT_TRUE(RunConnectToDebuggerDialog(&show, &host, &given));
    EXPECT_FALSE(given);
    EXPECT_EQ(host, "unchanged");
    // The remote host with an empty field: an empty address; the address field follows the choice.
    WhenShown([&] {
        GtkWidget* entry = Find(ShownDialog(), GTK_TYPE_ENTRY, nullptr);
        EXPECT_FALSE(gtk_widget_get_sensitive(entry));
        toggle("At IP Address:");
        EXPECT_TRUE(gtk_widget_get_sensitive(entry));
        toggle("Connect to debugger");
        EXPECT_FALSE(gtk_widget_get_sensitive(entry));
        toggle("Connect to debugger");
        Click("Continue");
    });
    EXPECT_TRUE(RunConnectToDebuggerDialog(&show, &host, &given));
    EXPECT_TRUE(given);
    EXPECT_EQ(host, "");
    // Not connecting.
    WhenShown([&] {
        toggle("Connect to debugger");
        Click("Continue");
    });
    EXPECT_FALSE(RunConnectToDebuggerDialog(&show, &host, &given));
    // Closed: no connection, but the show-at-launch choice is kept.
    WhenShown([&] {
        toggle("Show this dialog at launch");
        gtk_window_close(GTK_WINDOW(ShownDialog()));
    });
    EXPECT_FALSE(RunConnectToDebuggerDialog(&show, &host, &given));
    EXPECT_TRUE(show);
}

TEST_F(ModalDialogs, TextsComeFromTheInterfaceTableAndHeadersCarryTheVersion)
{
    // Without a table of its own: the default texts; the exception dialog stays untitled.
    kestrel::testing::ScratchFolder strings;
    macsysinfo::SetUIStringsFolder(strings.path());
    macsysinfo::SetLanguageOverride("en");
    std::string title;
    WhenShown([&] {
        title = Title();
        Click("Continue");
    });
    RunExceptionDialog("x");
    EXPECT_EQ(title, "<untitled>");
    bool show = false;
    WhenShown([&] {
        title = Title();
        Click("Continue");
    });
    RunConnectToDebuggerDialog(&show, nullptr, nullptr);
    EXPECT_EQ(title, "Orvane Kestrel Player");

    std::ofstream(strings / "en.ini") << "[PlayerUILocalizable]\n"
                                         "GenericDialog_Header=Kestrel %@ Debug\n"
                                         "LocalSecurity_OKBtn=Fine\n"
                                         "LocalSecurity_Title=Careful\n"
                                         "ExceptionDialog_DismissAllButton=Hide them\n"
                                         "ConnectToDebuggerText=Attach\n";
    WhenShown([&] {
        title = Title();
        Click("Hide them");
    });
    EXPECT_EQ(RunExceptionDialog("x"), kModalSecondChoice);
    EXPECT_EQ(title, "Kestrel 32.0 Debug");
    WhenShown([&] {
        title = Title();
        Click("Fine");
    });
    EXPECT_EQ(RunLocalSecurityDialog("a", "b"), kModalSecondChoice);
    EXPECT_EQ(title, "Careful");
    WhenShown([&] {
        title = Title();
        EXPECT_NE(Find(ShownDialog(), GTK_TYPE_TOGGLE_BUTTON, "Attach"), nullptr);
        Click("Continue");
    });
    EXPECT_TRUE(RunConnectToDebuggerDialog(&show, nullptr, nullptr));
    EXPECT_EQ(title, "Kestrel 32.0 Debug");
    macsysinfo::SetUIStringsFolder("");
    macsysinfo::SetLanguageOverride(nullptr);
}

TEST_F(ModalDialogs, MenuShortcutsWorkWhileADialogIsUp)
{
    // A main window whose menu item answers Control+K.
    GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(main), accelerators);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Knock");
    gtk_widget_add_accelerator(item, "activate", accelerators, GDK_KEY_k, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    gtk_container_add(GTK_CONTAINER(main), bar);
    gtk_widget_show_all(main);
    int chosen = 0;
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }), &chosen);

    auto press = [](guint modifiers) {
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        GdkDisplay* display = gdk_display_get_default();
        ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_k, &keys, &n));
        GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(ShownDialog())));
        e->key.keyval = GDK_KEY_k;
        e->key.state = modifiers;
        e->key.hardware_keycode = guint16(keys[0].keycode);
        e->key.group = guint8(keys[0].group);
        gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        g_free(keys);
        gtk_widget_event(ShownDialog(), e);
        gdk_event_free(e);
    };
    WhenShown([&] {
        press(0);
        EXPECT_EQ(chosen, 0);
        press(GDK_CONTROL_MASK);
        EXPECT_EQ(chosen, 1);
        Click("Continue");
    });
    RunExceptionDialog("x");
    EXPECT_EQ(chosen, 1);
    gtk_widget_destroy(main);
}

// A call into the player that the dialog's loop makes gets an entry frame of its own, and the
// frame that opened the dialog is current again when it closes.
TEST_F(ModalDialogs, CallsMadeWhileADialogRunsEnterWithAFrameOfTheirOwn)
{
    const bool ownHeap = !corvex::GCHeap::instance();
    if (ownHeap) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::EnterFrame *outer = nullptr, *inner = nullptr, *after = nullptr;
    EXPECT_TRUE(RunInEntryFrame([&] {
        outer = corvex::EnterFrame::current();
        WhenShown([&] {
            EXPECT_TRUE(RunInEntryFrame([&] { inner = corvex::EnterFrame::current(); }));
            Click("Yes");
        });
        EXPECT_TRUE(RunKillScriptDialog("A script is running slowly.", "Yes", "No"));
        after = corvex::EnterFrame::current();
    }));
    ASSERT_NE(nullptr, outer);
    EXPECT_NE(nullptr, inner);
    EXPECT_NE(outer, inner);
    EXPECT_EQ(outer, after);
    if (ownHeap) corvex::GCHeap::destroyInstance();
}
