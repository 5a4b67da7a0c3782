// The choosers scripts and file transfers ask for: type filters, titles with the requesting
// domain, and the choosers themselves on an X server of the test's own, answered as a user would
// (also for a caller on another thread).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/host/MeasureTextHashTable.h"
#include "kestrel/platform/mac/FileDialogs.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/tests/DialogDriver.h"
#include "kestrel/platform/mac/tests/DisplayedPlayer.h"

using kestrel::testing::ScratchFolder;

namespace {

using namespace shelltest;
using Strings = std::vector<std::string>;

TEST(FileChooserTypes, FiltersGiveTheEnabledTypes)
{
    // Each half of the list ends at the first filter without entries of its kind.
    const std::vector<FileFilter> filters = {{"Images", "*.jpg;*.png", "JPEG;PNGf"},
                                             {"GIF", "*.gif", ""},
                                             {"Text", "*.txt", "TEXT"}};
    EXPECT_EQ(FileTypeList(filters), (Strings{"'JPEG'", "'PNGf'", "jpg", "png", "gif", "txt"}));
    EXPECT_EQ(FileTypeList({{"Short", "", "ab"}}), (Strings{std::string("'ab\0\0'", 6)}));
    EXPECT_EQ(FileTypeList({{"None", "", ""}}), Strings{});
    EXPECT_EQ(FileTypeList({}), Strings{});
    EXPECT_EQ(FileTypeList({{"Bare", "readme;;*.*", ""}}), (Strings{"", "*"}));

    EXPECT_EQ(TypesToEnable({"jpg", "png", "gif"}), (Strings{"jpg", "png", "gif"}));
    EXPECT_EQ(TypesToEnable({"jpg", "*"}), std::nullopt);  // *.* enables everything
    EXPECT_EQ(TypesToEnable({"", "**"}), std::nullopt);
    EXPECT_EQ(TypesToEnable({"*tar.gz", "'TEXT'"}), (Strings{"gz", "'TEXT'"}));
}

TEST(FileChooserTypes, OnlyFilesOfTheTypesAndAllFoldersAreOffered)
{
    ScratchFolder dir;
    for (const char* name : {"a.jpg", "b.PNG", "c.gif", "d.txt", "noext"}) std::ofstream(dir / name) << "x";
    std::filesystem::create_directory(dir / "folder");
    const auto types = TypesToEnable(FileTypeList({{"Images", "*.jpg;*.png", ""}, {"GIF", "*.gif", ""}}));
    struct Case {
        const char* name;
        bool offered;
    } cases[] = {{"a.jpg", true}, {"b.PNG", true}, {"c.gif", true}, {"d.txt", false},
                 {"noext", false}, {"folder", true}, {"missing.jpg", false}};
    for (const Case& c : cases) EXPECT_EQ(ShouldEnablePath(dir / c.name, types), c.offered) << c.name;
    EXPECT_TRUE(ShouldEnablePath(dir / "d.txt", std::nullopt));
}

TEST(FileChooserTitles, TheRequestingDomainByLanguageAndShortenedToFit)
{
    EXPECT_EQ(TitleWithDomain("Upload ", "example.org", "en"), "Upload example.org");
    EXPECT_EQ(TitleWithDomain("Upload", "example.org", "ja"), "example.org Upload");
    EXPECT_EQ(TitleWithDomain("Upload", "example.org", "ko"), "example.orgUpload");
    EXPECT_EQ(TitleWithDomain("Upload ", "local", "de"), "Upload localhost");
}

TEST(FileChooserTitles, TitleWidthsAreMeasuredOncePerPlayer) {
    MeasureTextHashTable cache(MeasureTextHashTable::kPlayerCapacity);
    const double width = TitleWidth("media.example.org", &cache);
    EXPECT_GT(width, 0);
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(TitleWidth("media.example.org", &cache), width);
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(TitleWidth("media.example.org", nullptr), width);
    // What the cache holds is what the title is taken to measure.
    cache.Insert(uint32_t(cache.Newest()->key), 999, 1, cache.Newest()->what);
    EXPECT_EQ(TitleWidth("media.example.org", &cache), 999);
    EXPECT_EQ(TitleWidth("a.media.example.org", &cache), TitleWidth("a.media.example.org", nullptr));
    EXPECT_EQ(cache.Count(), 2);
}

class FileChoosers : public DisplayedPlayerTest {
protected:
    void SetUp() override
    {
        DisplayedPlayerTest::SetUp();
        for (const char* name : {"a.jpg", "b.png", "c.gif", "d.txt"}) std::ofstream(dir / name) << "x";
        std::filesystem::create_directory(dir / "folder");
    }
    // Selects the files (or the folder) once the chooser shows them, then confirms.
    static void ChooseWhenShown(Strings paths)
    {
        WhenShown([paths] {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(ShownDialog());
            for (const std::string& p : paths) gtk_file_chooser_select_filename(chooser, p.c_str());
            auto* pending = new Strings(paths);
            g_timeout_add(
                20,
                [](gpointer data) -> gboolean {
                    auto* want = static_cast<Strings*>(data);
                    GtkWidget* d = ShownDialog();
                    if (!d) return G_SOURCE_CONTINUE;
                    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                    std::set<std::string> have;
                    for (GSList* n = names; n; n = n->next) have.insert(static_cast<const char*>(n->data));
                    g_slist_free_full(names, g_free);
                    // The chooser lists a folder after a while: select again until it shows the choice.
                    if (have != std::set<std::string>(want->begin(), want->end())) {
                        // Selecting one file replaces the choice: several are all of a folder's list.
                        if (want->size() > 1)
                            if (GtkWidget* list = Find(d, GTK_TYPE_TREE_VIEW, nullptr))
                                gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
                        return G_SOURCE_CONTINUE;
                    }
                    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                    delete want;
                    return G_SOURCE_REMOVE;
                },
                pending);
        });
    }
    ScratchFolder dir;
};

TEST_F(FileChoosers, SeveralFilesForUploadComeBackAsTheirPaths)
{
    FileDialogManager files(player.get());
    // A folder of the three images and a text file the filter hides.
    std::filesystem::create_directory(dir / "pick");
    for (const char* name : {"a.jpg", "b.png", "c.gif", "d.txt"}) std::ofstream(dir / ("pick/" + std::string(name))) << "x";
    const std::vector<FileFilter> filters = {{"Images", "*.jpg;*.png", ""}, {"GIF", "*.gif", ""}};
    const Strings three = {dir / "pick/a.jpg", dir / "pick/b.png", dir / "pick/c.gif"};
    ChooseWhenShown(three);
    auto chosen = files.RunOpenDialog(kChooseFileForUpload, true, "example.org", &filters, dir / "pick");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(std::set<std::string>(chosen->begin(), chosen->end()), std::set<std::string>(three.begin(), three.end()));
    EXPECT_FALSE(files.HasTypeFilter());
}

// The choice is what the chooser held when the user confirmed, even where the chooser lets go
// of its selection before its dialog's loop returns (a folder's load ending then clears it).
TEST_F(FileChoosers, TheConfirmedChoiceIsKeptWhenTheSelectionGoesBeforeTheChooserCloses)
{
    FileDialogManager files(player.get());
    WhenShown([] {
        g_signal_connect(ShownDialog(), "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                             gtk_file_chooser_unselect_all(GTK_FILE_CHOOSER(d));
                         }),
                         nullptr);
    });
    ChooseWhenShown({dir / "a.jpg"});
    const auto chosen = files.RunOpenDialog(kChooseFile, false, nullptr, nullptr, dir.path());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, Strings{dir / "a.jpg"});
}

TEST_F(FileChoosers, CancellingDropsTheTypeFilter)
{
    FileDialogManager files(player.get());
    const std::vector<FileFilter> filters = {{"Text", "*.txt", ""}};
    files.PrepareOpenPanel(kChooseFile, false, nullptr, &filters, dir.path());
    EXPECT_TRUE(files.HasTypeFilter());
    WhenShown([] { gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_CANCEL); });
    EXPECT_FALSE(files.RunOpenPanel());
    EXPECT_FALSE(files.HasTypeFilter());
    EXPECT_EQ(files.GetOpenPanelResults(), Strings{});
}

TEST_F(FileChoosers, AFolderChooserGivesOneFolder)
{
    FileDialogManager files(player.get());
    std::string folder;
    ChooseWhenShown({dir / "folder"});
    ASSERT_TRUE(files.ChooseDirectory("ignored", dir.path(), &folder));
    EXPECT_EQ(folder, dir / "folder");
}

TEST_F(FileChoosers, TheSaveChooserFromAnotherThread)
{
    macsysinfo::SetLanguageOverride("ja");
    FileDialogManager files(player.get());
    ASSERT_TRUE(files.PrepareSavePanel("local", "report.txt"));
    EXPECT_EQ(files.SaveTitle().rfind("localhost ", 0), 0u) << files.SaveTitle();
    macsysinfo::SetLanguageOverride(nullptr);
    WhenShown([this] {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(ShownDialog());
        EXPECT_STREQ(gtk_file_chooser_get_current_name(chooser), "report.txt");
        gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
        gtk_file_chooser_set_current_name(chooser, "saved.txt");
        // The chooser goes to the folder after a while; the answer waits for it.
        AcceptOnceInFolder(dir.path());
    });
    std::atomic<bool> done{false};
    bool confirmed = false;
    // A file transfer's thread waits while the main loop shows the chooser.
    std::thread transfer([&] {
        confirmed = files.RunSavePanel();
        done = true;
    });
    // Wakes the loop below now and then, so that it sees the thread has finished; it goes with
    // the flag it reads, which a later case's loop must not find.
    const guint wake = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    transfer.join();
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(files.GetSavePanelResult(), dir / "saved.txt");
    EXPECT_EQ(files.GetSavePanelResult(), std::nullopt);
}

}  // namespace
