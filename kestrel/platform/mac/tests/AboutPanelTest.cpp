// The About panel and the windows show the program's own icon, found beside the program.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "kestrel/platform/mac/AboutPanel.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"

namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

TEST(AboutPanel, ShowsTheProgramsOwnIcon) {
    if (!shelltest::PrivateDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
    shelltest::PrivateDisplay display;
    ASSERT_TRUE(display.Ready());
    UseProgramIcon(FolderOf(KESTREL_PLAYER_PROGRAM));
    // The theme finds the icon the build put beside the program, at the sizes a panel asks.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    ASSERT_TRUE(gtk_icon_theme_has_icon(theme, kProgramIconName));
    GError* error = nullptr;
    GdkPixbuf* logo = gtk_icon_theme_load_icon(theme, kProgramIconName, 128, GtkIconLookupFlags(0), &error);
    ASSERT_NE(logo, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
    g_object_unref(logo);
    EXPECT_STREQ(gtk_window_get_default_icon_name(), kProgramIconName);

    ShowAboutPanel();
    GtkAboutDialog* about = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
        if (GTK_IS_ABOUT_DIALOG(l->data)) about = GTK_ABOUT_DIALOG(l->data);
    g_list_free(windows);
    ASSERT_NE(about, nullptr);
    EXPECT_STREQ(gtk_about_dialog_get_logo_icon_name(about), kProgramIconName);
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(about)), AboutPanelTitle());
    gtk_widget_destroy(GTK_WIDGET(about));
    shelltest::PumpToolkitUntil([] { return true; });
}

}  // namespace
