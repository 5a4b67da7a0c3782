// A movie's FileReference opens the desktop's file chooser; the user picks a file (or
// cancels) while the movie goes on, and the movie hears of it with the file's name and size.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/platform/mac/HeadlessViewInput.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/ScriptFileChooser.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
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
    explicit ScriptFileChooser(bool trusted = true) : LoadingPlayerOf<DesktopPlayer>(trusted) {}
    void SetUp() override {
        if (!display || !display->Ready()) GTEST_SKIP() << "no X server (Xvfb is not installed)";
    }
    // Plays a movie whose first frame runs `script`, then nine frames more; from `remoteUrl` when given.
    void PlayScript(const Code& script, const std::string& remoteUrl = "") {
        ActionAssembler a;
        script(a);
        swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
        b.DoAction(a.Bytes()).ShowFrame();
        for (int i = 0; i < 9; ++i) b.ShowFrame();
        b.End();
        Play(b.Build(), remoteUrl);
    }
    // The user clicks the stage, as an input script does: the pointer moves there, the button
    // goes down and up, which the view input counts as the user's own. A chooser opens only
    // for the user, so the movies ask for one from their Mouse listeners.
    void Click() {
        if (!input_) input_ = std::make_unique<HeadlessViewInput>(&player_, scripts_);
        for (const auto kind : {kestrel_api::PointerInput::kLeftDown, kestrel_api::PointerInput::kLeftUp}) {
            ScriptedInput click;
            click.pointer.kind = kind;
            click.pointer.x = click.pointer.y = 10;
            input_->Deliver(click);
        }
    }
    // The main loop shows the chooser and the movie's events run, until `count` traces came.
    void RunUntilTraced(size_t count) {
        ASSERT_TRUE(PumpToolkitUntil([&] {
            player_.PumpNetworkMessages(0);
            scripts_.FirstFrameDone();
            return traces.size() >= count;
        }));
    }

private:
    std::unique_ptr<HeadlessViewInput> input_;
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

// Picks `path` in the open chooser once it is shown and lists it, then confirms. The chooser
// loads its folder a while after it is shown and may drop a selection made before that, so the
// confirmation waits until the chooser shows the file's folder with the file selected.
void PickWhenShown(const std::string& path) {
    WhenShown([path] {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(ShownDialog());
        gtk_file_chooser_select_filename(chooser, path.c_str());
        auto* want = new std::string(path);
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* want = static_cast<std::string*>(data);
                GtkWidget* d = ShownDialog();
                if (!d) return G_SOURCE_CONTINUE;
                gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
                const bool selected = name && *want == name && folder &&
                                      std::filesystem::path(*want).parent_path() == std::filesystem::path(folder);
                g_free(name);
                g_free(folder);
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
}

// Names `name` in `folder` (which outlives the chooser) in the save chooser once it is shown,
// then confirms.
void SaveWhenShown(const std::string* folder, const std::string& name, std::string* proposed) {
    WhenShown([folder, name, proposed] {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(ShownDialog());
        if (gchar* current = gtk_file_chooser_get_current_name(chooser)) {
            *proposed = current;
            g_free(current);
        }
        gtk_file_chooser_set_current_folder(chooser, folder->c_str());
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        AcceptOnceInFolder(*folder);
    });
}

// A user attribute of the file; empty when it has none.
std::string Attribute(const std::string& file, const char* name) {
    char value[512] = {};
    const ssize_t n = getxattr(file.c_str(), name, value, sizeof value - 1);
    return n > 0 ? std::string(value, size_t(n)) : std::string();
}

// on<Event> handlers on f that trace the event and its arguments after the object.
Code Tracing(std::vector<const char*> events) {
    std::vector<Code> parts;
    for (const char* e : events) {
        parts.push_back(Put(Var("f"), S(e), Fn({"o", "a"}, Out(Op2(S(e), Op2(S(" "), Var("a"), kActionStringAdd),
                                                                   kActionStringAdd)))));
    }
    return Seq(parts);
}

TEST_F(ScriptFileChooser, TheChosenFileReachesTheMovie) {
    const std::string path = folder_ / "notes.txt";
    std::ofstream(path) << "twelve bytes";
    PickWhenShown(path);
    PlayScript(Seq({Let("f", NewFileReference()), Handlers(),
                    OnMouseDown(Out(Call(Var("f"), "browse",
                                         {Arr({Obj({{"description", S("Text")}, {"extension", S("*.txt")}})})})))}));
    Click();
    RunUntilTraced(2);
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "select notes.txt 12"}));
}

TEST_F(ScriptFileChooser, ACancelledChooserTellsTheMovie) {
    WhenShown([] { gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_CANCEL); });
    PlayScript(Seq({Let("f", NewFileReference()), Handlers(), OnMouseDown(Out(Call(Var("f"), "browse", {})))}));
    Click();
    RunUntilTraced(2);
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "cancel"}));
}

TEST_F(ScriptFileChooser, AChosenFileUploadsAsAFormAndTheAnswerReachesTheMovie) {
    const std::string path = folder_ / "photo.jpg";
    std::ofstream(path, std::ios::binary) << std::string(70000, 'p');
    LoopbackServer server({{"/upload", Ok("stored")}, {"/missing", Reply(404, "text/plain", "no")}});
    PickWhenShown(path);
    // Once chosen: one upload that succeeds, then one the server does not have.
    PlayScript(Seq({Let("f", NewFileReference()),
                    Tracing({"onOpen", "onComplete", "onUploadCompleteData", "onHTTPError", "onIOError"}),
                    Put(Var("f"), S("postData"), S("album=summer&by=me")),
                    Put(Var("f"), S("onSelect"), Fn({"o"}, Out(Call(Var("o"), "upload", {S(server.Url("/upload").c_str())})))),
                    Put(Var("f"), S("onUploadCompleteData"),
                        Fn({"o", "a"}, Seq({Out(Op2(S("answer "), Var("a"), kActionStringAdd)),
                                            Out(Call(Var("o"), "upload", {S(server.Url("/missing").c_str()), S("picture")}))}))),
                    OnMouseDown(Do(Call(Var("f"), "browse", {})))}));
    Click();
    RunUntilTraced(7);
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "onOpen undefined", "onComplete undefined", "answer stored", "true",
                                                "onOpen undefined", "onHTTPError 404"}));
    const std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].line.rfind("POST /upload", 0), 0u) << requests[0].line;
    for (const char* part : {"name=\"Filename\"\r\n\r\nphoto.jpg\r\n", "name=\"album\"\r\n\r\nsummer\r\n",
                             "name=\"Filedata\"; filename=\"photo.jpg\"", "name=\"Upload\"\r\n\r\nSubmit Query"})
        EXPECT_NE(requests[0].body.find(part), std::string::npos) << part;
    EXPECT_NE(requests[0].body.find(std::string(70000, 'p')), std::string::npos);
    EXPECT_NE(requests[1].body.find("name=\"picture\"; filename=\"photo.jpg\""), std::string::npos);
}

TEST_F(ScriptFileChooser, ADownloadGoesWhereTheUserSaysAndTheMovieHearsItsProgress) {
    std::string data;
    for (int i = 0; i < 200000; ++i) data += char('a' + i % 26);
    LoopbackServer server({{"/files/report.txt?v=2", Ok(data)}});
    std::string proposed;
    const std::string saved = folder_ / "saved";
    std::filesystem::create_directory(saved);
    SaveWhenShown(&saved, "kept.txt", &proposed);
    PlayScript(Seq({Let("f", NewFileReference()), Tracing({"onOpen", "onIOError", "onSecurityError", "onCancel"}),
                    Put(Var("f"), S("onSelect"), Fn({"o"}, Out(Op2(S("select "), Get(Var("o"), S("name")), kActionStringAdd)))),
                    Put(Var("f"), S("onProgress"), Fn({"o", "done", "total"}, Let("last", Var("done")))),
                    Put(Var("f"), S("onComplete"), Fn({"o"}, Out(Op2(S("complete "), Var("last"), kActionStringAdd)))),
                    OnMouseDown(Seq({
                        Out(Call(Var("f"), "download", {S(server.Url("/files/report.txt?v=2").c_str())})),
                        // Names with characters a file name may not have are refused at once.
                        Out(Call(NewFileReference(), "download", {S(server.Url("/x").c_str()), S("a:b")})),
                    }))}));
    Click();
    RunUntilTraced(5);
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "false", "select kept.txt", "onOpen undefined",
                                                "complete " + std::to_string(data.size())}));
    EXPECT_EQ(proposed, "report.txt");
    EXPECT_TRUE(Slurp(folder_ / "saved/kept.txt") == data) << "the saved file is not what the server sent";
    EXPECT_FALSE(std::filesystem::exists(folder_ / "saved/kept.txt.part"));
    // Marked as a download: where the data came from, and the movie that asked (where the file
    // system keeps user attributes).
    const std::string probe = folder_ / "probe";
    std::ofstream(probe) << "p";
    if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP) return;
    EXPECT_EQ(Attribute(folder_ / "saved/kept.txt", "user.xdg.origin.url"), server.Url("/files/report.txt?v=2"));
    EXPECT_EQ(Attribute(folder_ / "saved/kept.txt", "user.xdg.referrer.url"), "file://" + folder_ / "parent.swf");
}

// Progress is told once the first twelve bytes are saved: a smaller file just completes.
class DownloadProgress : public ScriptFileChooser, public ::testing::WithParamInterface<size_t> {};

TEST_P(DownloadProgress, IsToldOnceTwelveBytesAreSaved) {
    const std::string data(GetParam(), 'x');
    LoopbackServer server({{"/files/small.txt", Ok(data)}});
    std::string proposed;
    const std::string saved = folder_ / "saved";
    std::filesystem::create_directory(saved);
    SaveWhenShown(&saved, "kept.txt", &proposed);
    PlayScript(Seq({Let("f", NewFileReference()), Tracing({"onProgress", "onIOError", "onSecurityError"}),
                    Put(Var("f"), S("onSelect"), Fn({"o"}, Out(S("select")))),
                    Put(Var("f"), S("onComplete"), Fn({"o"}, Out(S("complete")))),
                    OnMouseDown(Do(Call(Var("f"), "download", {S(server.Url("/files/small.txt").c_str())})))}));
    Click();
    std::vector<std::string> expected{"select"};
    if (data.size() >= 12) expected.push_back("onProgress " + std::to_string(data.size()));
    expected.push_back("complete");
    RunUntilTraced(expected.size());
    EXPECT_EQ(traces, expected);
    EXPECT_EQ(Slurp(saved + "/kept.txt"), data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadProgress, ::testing::Values(size_t(11), size_t(12)));

// A server that answers without a byte gives nothing to save: the movie hears of the failure
// and no file is made.
TEST_F(ScriptFileChooser, ADownloadOfNoBytesFailsAndSavesNothing) {
    LoopbackServer server({{"/files/empty.txt", Ok("")}});
    std::string proposed;
    const std::string saved = folder_ / "saved";
    std::filesystem::create_directory(saved);
    SaveWhenShown(&saved, "kept.txt", &proposed);
    PlayScript(Seq({Let("f", NewFileReference()), Tracing({"onOpen", "onIOError", "onSecurityError", "onCancel"}),
                    Put(Var("f"), S("onSelect"), Fn({"o"}, Out(S("select")))),
                    Put(Var("f"), S("onComplete"), Fn({"o"}, Out(S("complete")))),
                    OnMouseDown(Do(Call(Var("f"), "download", {S(server.Url("/files/empty.txt").c_str())})))}));
    Click();
    RunUntilTraced(3);
    EXPECT_EQ(traces, (std::vector<std::string>{"select", "onOpen undefined", "onIOError undefined"}));
    EXPECT_FALSE(std::filesystem::exists(saved + "/kept.txt"));
}

// A download answered from another address is saved only where the movie may fetch from that
// address too: a movie from the network may follow a redirect on its own host, not to another
// host that publishes no policy file.
struct RedirectCase {
    const char* path;
    const char* last;
    bool saved;
};

class RedirectedDownload : public ScriptFileChooser, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectedDownload, IsSavedOnlyWhereTheSandboxAllowsItsAnswer) {
    const RedirectCase c = GetParam();
    LoopbackServer server({{"/files/x.txt", Ok("payload")}});
    const std::string port = std::to_string(server.port());
    LoopbackServer redirects({{"/near", "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + port +
                                            "/files/x.txt\r\nContent-Length: 0\r\n\r\n"},
                              {"/far", "HTTP/1.0 302 Found\r\nLocation: http://localhost:" + port +
                                           "/files/x.txt\r\nContent-Length: 0\r\n\r\n"}});
    std::string proposed;
    const std::string saved = folder_ / "saved";
    std::filesystem::create_directories(saved);
    SaveWhenShown(&saved, "kept.txt", &proposed);
    PlayScript(Seq({Let("f", NewFileReference()), Tracing({"onOpen", "onIOError", "onSecurityError"}),
                    Put(Var("f"), S("onSelect"), Fn({"o"}, Out(S("select")))),
                    Put(Var("f"), S("onComplete"), Fn({"o"}, Out(S("complete")))),
                    OnMouseDown(Do(Call(Var("f"), "download", {S(redirects.Url(c.path).c_str())})))}),
               redirects.Url("/parent.swf"));
    Click();
    RunUntilTraced(3);
    ASSERT_GE(traces.size(), 3u);
    EXPECT_EQ(traces.back(), c.last);
    EXPECT_EQ(std::filesystem::exists(saved + "/kept.txt"), c.saved);
    if (c.saved) EXPECT_EQ(Slurp(saved + "/kept.txt"), "payload");
}

// The server's own address by another port is the movie's host (policy files aside, a port is
// no boundary for data from the movie's own host); "localhost" is another host.
INSTANTIATE_TEST_SUITE_P(Redirects, RedirectedDownload,
                         ::testing::Values(RedirectCase{"/near", "complete", true},
                                           RedirectCase{"/far", "onSecurityError securitySandboxError", false}),
                         [](const ::testing::TestParamInfo<RedirectCase>& i) {
                             return std::string(i.param.saved ? "OnItsOwnHost" : "ToAnotherHost");
                         });

// The player's own settings movies ask with the player waiting: the answer is the chosen file.
TEST_F(ScriptFileChooser, TheSettingsMoviesChooserAnswersWithTheChosenFile) {
    const std::string path = folder_ / "local.swf";
    std::ofstream(path) << "movie";
    PickWhenShown(path);
    const std::optional<std::vector<std::string>> chosen = player_.ChooseLocalPaths(1, folder_.path());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, std::vector<std::string>{path});
}

TEST_F(ScriptFileChooser, OneChooserAtATimeWhicheverLanguageAsks) {
    // ActionScript 1 and 2 and ActionScript 3 keep their own records, but share the player's chooser.
    WhenShown([] { gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_CANCEL); });
    std::unique_ptr<avm1::FileChooserJob> first = StartScriptFileChooser(&player_, {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(StartScriptFileChooser(&player_, {}), nullptr);
    ASSERT_TRUE(PumpToolkitUntil([&] { return first->Answered(); }));
    EXPECT_TRUE(first->Chosen().empty());
    EXPECT_EQ(StartScriptFileChooser(&player_, {}), nullptr) << "the answer not yet taken";
    first.reset();
    WhenShown([] { gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_CANCEL); });
    std::unique_ptr<avm1::FileChooserJob> next = StartScriptFileChooser(&player_, {});
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(PumpToolkitUntil([&] { return next->Answered(); }));
}

// The chooser's title names the settings domain of the movie that asked (its superdomain when
// the movie turned exact settings off); without one, the domain of its URL.
TEST_F(ScriptFileChooser, TheTitleNamesTheSettingsDomainOfTheMovieThatAsked) {
    const struct {
        const char* domain;
        const char* shown;
        const char* hidden;
    } cases[] = {{"movies.example", "movies.example", "www.movies.example"},
                 {"", "www.movies.example", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        avm1::FileChooserRequest request;
        request.save = true;
        request.defaultName = "kept.txt";
        request.requesterUrl = "http://www.movies.example/a.swf";
        request.requesterDomain = c.domain;
        std::string title;
        WhenShown([&title] {
            title = Title();
            gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_CANCEL);
        });
        std::unique_ptr<avm1::FileChooserJob> job = StartScriptFileChooser(&player_, request);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(PumpToolkitUntil([&] { return job->Answered(); }));
        EXPECT_NE(title.find(c.shown), std::string::npos) << title;
        if (c.hidden) EXPECT_EQ(title.find(c.hidden), std::string::npos) << title;
    }
}

// A local movie that is not trusted may not reach the network: the upload is refused.
class UntrustedFileChooser : public ScriptFileChooser {
protected:
    UntrustedFileChooser() : ScriptFileChooser(false) {}
};

TEST_F(UntrustedFileChooser, AnUploadTheSandboxRefusesSendsNothing) {
    const std::string path = folder_ / "secret.txt";
    std::ofstream(path) << "secret";
    LoopbackServer server({{"/upload", Ok("stored")}});
    PickWhenShown(path);
    PlayScript(Seq({Let("f", NewFileReference()), Tracing({"onOpen", "onComplete", "onSecurityError", "onIOError"}),
                    Put(Var("f"), S("onSelect"), Fn({"o"}, Out(Call(Var("o"), "upload", {S(server.Url("/upload").c_str())})))),
                    OnMouseDown(Do(Call(Var("f"), "browse", {})))}));
    Click();
    RunUntilTraced(2);
    EXPECT_EQ(traces, (std::vector<std::string>{"onSecurityError securitySandboxError", "false"}));
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
