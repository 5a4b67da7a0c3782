// A movie's FileReference opens the desktop's file chooser; the user picks a file (or
// cancels) while the movie goes on, and the movie hears of it with the file's name and size.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/tests/DialogDriver.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"

namespace {

using namespace avm1test;
using namespace shelltest;

// An X server of the case's own, up before the player is made.
struct CaseDisplay {
    CaseDisplay() {
        if (PrivateDisplay::Installed()) display = std::make_unique<PrivateDisplay>();
    }
    std::unique_ptr<PrivateDisplay> display;
};

struct DesktopPlayer : PlatformPlayer {
    DesktopPlayer(PlatformGlobals* globals, corvex::GC* gc) : PlatformPlayer(globals, gc, nullptr) {}
};

class ScriptFileChooser : private CaseDisplay, public LoadingPlayerOf<DesktopPlayer> {
protected:
    void SetUp() override {
        if (!display || !display->Ready()) GTEST_SKIP() << "no X server (Xvfb is not installed)";
    }
    // Plays a movie whose first frame runs `script`, then nine frames more.
    void PlayScript(const Code& script) {
        ActionAssembler a;
        script(a);
        swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
        b.DoAction(a.Bytes()).ShowFrame();
        for (int i = 0; i < 9; ++i) b.ShowFrame();
        b.End();
        Play(b.Build());
    }
    // The main loop shows the chooser and the movie's events run, until `count` traces came.
    void RunUntilTraced(size_t count) {
        ASSERT_TRUE(PumpToolkitUntil([&] {
            player_.PumpNetworkMessages(0);
            scripts_.FirstFrameDone();
            return traces.size() >= count;
        }));
    }
};

Code NewFileReference() {
    return [](ActionAssembler& a) {
        a.Int(0);
        a.GetVar("kestrel").Str("net").Op(kActionGetMember);
        a.Str("FileReference").Op(kActionNewMethod);
    };
}

Code Handlers() {
    return Seq({Put(Var("f"), S("onSelect"),
                    Fn({"o"}, Out(Op2(Op2(S("select "), Get(Var("o"), S("name")), kActionStringAdd),
                                      Op2(S(" "), Get(Var("o"), S("size")), kActionStringAdd), kActionStringAdd)))),
                Put(Var("f"), S("onCancel"), Fn({"o"}, Out(S("cancel"))))});
}

TEST_F(ScriptFileChooser, TheChosenFileReachesTheMovie) {
    const std::string path = folder_ / "notes.txt";
    std::ofstream(path) << "twelve bytes";
    WhenShown([path] {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(ShownDialog());
        gtk_file_chooser_select_filename(chooser, path.c_str());
        // The chooser lists the folder after a while; confirm once the file is selected.
        auto* want = new std::string(path);
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* want = static_cast<std::string*>(data);
                GtkWidget* d = ShownDialog();
                if (!d) return G_SOURCE_CONTINUE;
                gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                const bool selected = name && *want == name;
                g_free(name);
                if (!selected) {
                    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), want->c_str());
                    return G_SOURCE_CONTINUE;
                }
                gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                delete want;
                return G_SOURCE_REMOVE;
            },
            want);
    });
    PlayScript(Seq({Let("f", NewFileReference()), Handlers(),
                    Out(Call(Var("f"), "browse", {Arr({Obj({{"description", S("Text")}, {"extension", S("*.txt")}})})}))}));
    RunUntilTraced(2);
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "select notes.txt 12"}));
}

TEST_F(ScriptFileChooser, ACancelledChooserTellsTheMovie) {
    WhenShown([] { gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_CANCEL); });
    PlayScript(Seq({Let("f", NewFileReference()), Handlers(), Out(Call(Var("f"), "browse", {}))}));
    RunUntilTraced(2);
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "cancel"}));
}

}  // namespace
