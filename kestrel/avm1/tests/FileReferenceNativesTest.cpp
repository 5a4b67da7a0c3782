// FileReference and FileReferenceList as movies use them: the chooser's answer reaches the
// object a frame after it was taken, one chooser at a time, and the rules for names and
// filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/avm1/natives/FileReferenceRules.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/ScriptedUpload.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using kestrel::testing::ScratchFolder;
using swftest::SwfBuilder;

// A chooser the test answers, as a user would, whenever it likes.
struct Chooser {
    struct Shared {
        std::atomic<bool> answered{false};
        std::vector<std::string> chosen;
        avm1::FileChooserRequest request;
        int opened = 0;
    };
    class Job final : public avm1::FileChooserJob {
    public:
        explicit Job(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        bool Answered() override { return s_->answered; }
        std::vector<std::string> Chosen() override { return s_->chosen; }

    private:
        std::shared_ptr<Shared> s_;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    void Install(avm1::ScriptLoads* loads) {
        std::shared_ptr<Shared> s = shared;
        loads->chooseFiles = [s](ScriptThread*, const avm1::FileChooserRequest& request) {
            s->request = request;
            ++s->opened;
            s->answered = false;
            return std::make_unique<Job>(s);
        };
    }
    void Answer(std::vector<std::string> paths) {
        shared->chosen = std::move(paths);
        shared->answered = true;
    }
};

// new kestrel.net.<cls>()
Code NewNet(const char* cls) {
    return [cls](ActionAssembler& a) {
        a.Int(0);
        a.GetVar("kestrel").Str("net").Op(kActionGetMember);
        a.Str(cls).Op(kActionNewMethod);
    };
}

using UploadHook = std::function<std::unique_ptr<avm1::FileTransferJob>(const avm1::FileUploadRequest& request)>;

// The script runs on the first frame, followed by nine empty ones. Uploads go to `upload`.
struct FilePlayer {
    explicit FilePlayer(const Code& script, bool withChooser = true, UploadHook upload = nullptr)
        : player(Movie(script), "http://movies.example/a.swf", "", [this, withChooser, upload](MoviePlayer<>& p) {
              if (withChooser) chooser.Install(p.runner.Loads());
              if (upload)
                  p.runner.Loads()->uploadFile = [upload](ScriptThread*, const avm1::FileUploadRequest& r) {
                      return upload(r);
                  };
          }) {}
    static std::vector<uint8_t> Movie(const Code& script) {
        ActionAssembler a;
        script(a);
        SwfBuilder swf{8};
        swf.DoAction(a.Bytes()).ShowFrame();
        for (int i = 0; i < 9; ++i) swf.ShowFrame();
        return swf.Build();
    }
    Chooser chooser;
    MoviePlayer<> player;
};

// A version 8 movie whose script runs on its second frame, once the test gave it a context.
std::vector<uint8_t> SecondFrameMovie(const Code& script) {
    ActionAssembler a;
    script(a);
    SwfBuilder swf{8};
    swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    for (int f = 0; f < 4; ++f) swf.ShowFrame();
    return swf.Build();
}

Code TraceArg(const char* label, const char* member) {
    return Fn({"o"}, Out(Op2(S(label), Get(Var("o"), S(member)), kActionStringAdd)));
}

TEST(FileReferenceRules, NamesFromPathsAndNamesADownloadMayPropose) {
    using avm1::filerefs::FileNameFromPath;
    EXPECT_EQ(FileNameFromPath("http://h/dir/report.pdf?x=1/2"), "2");
    EXPECT_EQ(FileNameFromPath("http://h/dir/report.pdf?x=1"), "report.pdf");
    EXPECT_EQ(FileNameFromPath("http://h/dir/"), "");
    EXPECT_EQ(FileNameFromPath("report.pdf"), "");
    EXPECT_EQ(FileNameFromPath("/home/u/a b.txt"), "a b.txt");

    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"", true},        {"report.pdf", true}, {"a:b", false}, {"a?b", false}, {"50%", false},
                 {"a|b", false},    {"a\"b", false},      {"a<b>", false}, {"a*b", false}, {"a/b", false},
                 {"a\\b", false},   {"tab\there", false}, {"été.txt", true}};
    for (const Case& c : cases) EXPECT_EQ(avm1::filerefs::IsValidFileName(c.name), c.valid) << c.name;
}

TEST(FileReferenceNatives, FilterArgumentsFollowTheirRules) {
    auto filter = [](const char* d, const char* e) { return Obj({{"description", S(d)}, {"extension", S(e)}}); };
    auto typed = [](const char* d, const char* e, const char* t) {
        return Obj({{"description", S(d)}, {"extension", S(e)}, {"macType", S(t)}});
    };
    auto many = [&](int n) {
        return [=](ActionAssembler& a) {
            // a = []; for (i = 0; i < n; i++) a.push(filter)
            for (int i = 0; i < n; ++i) filter("Text", "*.txt")(a);
            a.Int(n).Op(kActionInitArray);
        };
    };
    struct Case {
        const char* what;
        Code filters;
        bool accepted;
    } cases[] = {
        {"one filter", Arr({filter("Images", "*.jpg;*.png")}), true},
        {"1023 filters", many(1023), true},
        {"1024 filters", many(1024), false},
        {"no filters", Arr({}), false},
        {"empty description", Arr({filter("", "*.txt")}), false},
        {"empty extension", Arr({filter("Text", "")}), false},
        {"type on the first only", Arr({typed("A", "*.a", "TEXT"), filter("B", "*.b")}), false},
        {"type on a later one only", Arr({filter("B", "*.b"), typed("A", "*.a", "TEXT")}), false},
        {"types on all", Arr({typed("A", "*.a", "TEXT"), typed("B", "*.b", "JPEG")}), true},
        {"not an object", S("*.txt"), false},
        {"element not an object", Arr({S("*.txt")}), false},
    };
    for (const Case& c : cases) {
        FilePlayer p(Seq({Let("f", NewNet("FileReference")), Out(Call(Var("f"), "browse", {c.filters}))}));
        EXPECT_EQ(p.player.out, c.accepted ? "true\n" : "false\n") << c.what;
        EXPECT_EQ(p.chooser.shared->opened, c.accepted ? 1 : 0) << c.what;
    }
    FilePlayer p(Seq({Let("f", NewNet("FileReference")),
                      Out(Call(Var("f"), "browse", {Arr({typed("Images", "*.jpg;*.png", "JPEG;PNGf")})}))}));
    ASSERT_EQ(p.chooser.shared->request.filters.size(), 1u);
    EXPECT_EQ(p.chooser.shared->request.filters[0].extensions, "*.jpg;*.png");
    EXPECT_EQ(p.chooser.shared->request.filters[0].macTypes, "JPEG;PNGf");
    EXPECT_FALSE(p.chooser.shared->request.multiple);
    EXPECT_EQ(p.chooser.shared->request.requesterUrl, "http://movies.example/a.swf");
}

TEST(FileReferenceNatives, ASelectionReachesTheObjectAndItsListenersAFrameAfterItIsTaken) {
    ScratchFolder dir;
    const std::string path = dir / "notes.txt";
    std::ofstream(path) << "twelve bytes";
    FilePlayer p(Seq({
        Let("f", NewNet("FileReference")),
        Out(Op2(S("before "), Get(Var("f"), S("name")), kActionStringAdd)),
        Put(Var("f"), S("onSelect"), TraceArg("select ", "name")),
        Put(Var("f"), S("onCancel"), Fn({"o"}, Out(S("cancel")))),
        Let("l", Obj({})),
        Put(Var("l"), S("onSelect"), TraceArg("listener size ", "size")),
        Do(Call(Var("f"), "addListener", {Var("l")})),
        Out(Call(Var("f"), "browse", {})),
        // One chooser at a time, whoever asks.
        Out(Call(NewNet("FileReference"), "browse", {})),
        Put(Var("f"), S("name"), S("changed")),
    }));
    EXPECT_EQ(p.player.out, "before undefined\ntrue\nfalse\n");
    p.player.Frames(2);
    EXPECT_EQ(p.player.out, "before undefined\ntrue\nfalse\n") << "nothing before the answer";
    p.chooser.Answer({path});
    p.player.Frames(1);
    EXPECT_EQ(p.player.out, "before undefined\ntrue\nfalse\n") << "taken, not yet told";
    p.player.Frames(1);
    EXPECT_EQ(p.player.out, "before undefined\ntrue\nfalse\nselect notes.txt\nlistener size 12\n");
    p.player.Frames(1);
    EXPECT_EQ(p.chooser.shared->opened, 1);
}

// A chosen file's dates are instances of the global Date class, which is their own constructor,
// holding the file's times.
TEST(FileReferenceNatives, AFilesDatesAreInstancesOfTheGlobalDateClass) {
    ScratchFolder dir;
    const std::string path = dir / "notes.txt";
    std::ofstream(path) << "notes";
    const Code date = Get(Var("o"), S("modificationDate"));
    FilePlayer p(Seq({
        Let("f", NewNet("FileReference")),
        Put(Var("f"), S("onSelect"),
            Fn({"o"}, Seq({Out(TypeOf(date)),
                           Out(Joined(Arr({Call(date, "hasOwnProperty", {S("constructor")}),
                                           Op2(Get(date, S("constructor")), Var("Date"), kActionStrictEquals),
                                           Op2(I(0), Call(date, "getTime"), kActionLess2),
                                           Op2(Get(Var("o"), S("creationDate")), Var("Date"), kActionInstanceOf)})))}))),
        Do(Call(Var("f"), "browse", {})),
    }));
    p.chooser.Answer({path});
    p.player.Frames(2);
    if (p.player.out == "undefined\n") GTEST_SKIP() << "this file system tells no creation time";
    EXPECT_EQ(p.player.out, "object\ntrue|true|true|true\n");
}

// The player of a version 8 movie from `host`, which rules what only the user may ask for.
struct PlayerOfMovie {
    PlayerOfMovie(MoviePlayer<>& movie, const std::string& host)
        : player(&globals, movie.runner.Interp().Heap()), p(movie)
    {
        auto context = contexts.Remote(host);
        context->swfVersion = 8;
        p.movie->securityContext = context;
        p.runner.Loads()->streamPlayer = &player;
    }
    ~PlayerOfMovie() { p.runner.Loads()->streamPlayer = nullptr; }
    // The user presses the mouse button, as the window hands the press over: the Mouse
    // object's listeners run inside the user's input.
    void Press()
    {
        CorePlayer::UserInputScope byUser(&player);
        p.runner.DeliverMouse(avm1::MouseEvent::kDown, 0, 0, 0, 8);
        p.runner.RunQueued();
    }
    TestSecurityContexts contexts;
    PlatformGlobals globals;
    HeadlessPlayer player;
    MoviePlayer<>& p;
};

// A version 8 movie from `host` on a player whose file references are shut off but for
// www.a.example's movies.
struct FilesButForOneDomain : PlayerOfMovie {
    FilesButForOneDomain(MoviePlayer<>& movie, const std::string& host) : PlayerOfMovie(movie, host)
    {
        globals.fileUploadDisable = globals.fileDownloadDisable = true;
        globals.uploadDomains = globals.downloadDomains = {"www.a.example"};
    }
};

// What `script` traces when the user presses the mouse button on the second frame of a movie
// from `host`, with a chooser, where file references are shut off but for www.a.example's
// movies.
std::string TracedWhereFilesAreShutOffButForOneDomain(const Code& script, const std::string& host) {
    ActionAssembler a;
    OnMouseDown(script)(a);
    SwfBuilder swf{8};
    swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    swf.ShowFrame();
    Chooser chooser;
    MoviePlayer<> p(swf.Build(), "http://" + host + "/a.swf", "",
                    [&](MoviePlayer<>& m) { chooser.Install(m.runner.Loads()); });
    FilesButForOneDomain files(p, host);
    p.Frames(1);
    files.Press();
    return p.out;
}

// The object's handlers run as code of the movie that made it, whatever ran before them: what
// they make belongs to that movie's sandbox (a LocalConnection has its domain), and so do the
// references a list's chooser makes (the administrator's domain lists exempt them by it).
TEST(FileReferenceNatives, HandlersRunInTheSandboxOfTheMovieThatMadeTheObject) {
    ScratchFolder dir;
    const std::string path = dir / "notes.txt";
    std::ofstream(path) << "notes";
    const Code domainOfANewConnection = Out(Call(New("LocalConnection", {}), "domain"));
    // Each press of the user's browses with `next`.
    const Code browseOnPress = Seq({Let("next", Var("f")), OnMouseDown(Out(Call(Var("next"), "browse", {})))});
    const struct {
        const char* what;
        Code script;
        int presses;
    } cases[] = {
        {"a reference", Seq({Let("f", NewNet("FileReference")), Put(Var("f"), S("onSelect"), Fn({"o"}, domainOfANewConnection)),
                             browseOnPress}), 1},
        // The list's reference browses at the next press: its own handler runs in its sandbox.
        {"a list", Seq({Let("f", NewNet("FileReferenceList")),
                        Put(Var("f"), S("onSelect"),
                            Fn({"o"}, Seq({domainOfANewConnection, Let("g", Get(Get(Var("o"), S("fileList")), I(0))),
                                           Out(Get(Var("g"), S("name"))),
                                           Put(Var("g"), S("onSelect"), Fn({"o"}, domainOfANewConnection)),
                                           Let("next", Var("g"))}))),
                        browseOnPress}), 2},
    };
    const char* heard[] = {"true\nwww.a.example\n", "true\nwww.a.example\nnotes.txt\ntrue\nwww.a.example\n"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].what);
        Chooser chooser;
        MoviePlayer<> p(SecondFrameMovie(cases[i].script), "http://www.a.example/a.swf", "",
                        [&](MoviePlayer<>& m) { chooser.Install(m.runner.Loads()); });
        // File references are shut off but for the movie's domain.
        FilesButForOneDomain files(p, "www.a.example");
        p.Frames(1);
        files.Press();
        ASSERT_EQ(p.out, "true\n");
        chooser.Answer({path});
        p.Frames(2);
        // A second chooser, when the handler gave the next press another reference.
        if (cases[i].presses > 1) files.Press();
        chooser.Answer({path});
        p.Frames(2);
        EXPECT_EQ(p.out, heard[i]);
    }
}

// The administrator's lists name domains: a movie whose URL names a user of a listed domain
// may still choose files.
TEST(FileReferenceNatives, ADomainListSparesAMovieWhoseUrlNamesAUser) {
    for (const char* host : {"www.a.example", "guest@www.a.example", "www.b.example"})
        EXPECT_EQ(TracedWhereFilesAreShutOffButForOneDomain(Out(Call(NewNet("FileReference"), "browse", {})), host),
                  std::string(host) == "www.b.example" ? "false\n" : "true\n")
            << host;
}

// A chooser opens for the user: a frame's script is refused and opens none; the same call in
// the user's press goes on, and so does the frame's call where the administrator waived the
// rule.
TEST(FileReferenceNatives, ChoosersOpenOnlyInsideTheUsersInputUnlessWaived) {
    const struct {
        const char* what;
        Code call;
    } calls[] = {
        {"browse", Call(NewNet("FileReference"), "browse", {})},
        {"download", Call(NewNet("FileReference"), "download", {S("http://www.a.example/files/report.txt")})},
        {"a list's browse", Call(NewNet("FileReferenceList"), "browse", {})},
    };
    for (const auto& c : calls) {
        for (const bool waived : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (waived ? ", waived" : ""));
            Chooser chooser;
            MoviePlayer<> p(SecondFrameMovie(Seq({Out(c.call), OnMouseDown(Out(c.call))})),
                            "http://www.a.example/a.swf", "",
                            [&](MoviePlayer<>& m) { chooser.Install(m.runner.Loads()); });
            PlayerOfMovie files(p, "www.a.example");
            files.globals.userActionsWaived = waived;
            p.Frames(1);
            EXPECT_EQ(p.out, waived ? "true\n" : "false\n");
            EXPECT_EQ(chooser.shared->opened, waived ? 1 : 0);
            if (waived) continue;
            files.Press();
            EXPECT_EQ(p.out, "false\ntrue\n");
            EXPECT_EQ(chooser.shared->opened, 1);
            EXPECT_EQ(chooser.shared->request.save, std::string(c.what) == "download");
        }
    }
}

// ASnative(cls, index).call(on, args...)
Code NativeOn(int32_t cls, int32_t index, Code on, std::vector<Code> args = {}) {
    args.insert(args.begin(), std::move(on));
    return Call(Global("ASnative", {I(cls), I(index)}), "call", std::move(args));
}

// The class's procedure serves the properties by their indexes (postData reads with 309 and
// stores with 310; the other stores, such as 1000, do nothing), and its initialisation (200)
// makes a file reference without a listener list, which the class's constructor adds.
TEST(FileReferenceNatives, TheClassProcedureServesThePropertiesAndTheInitialisation) {
    FilePlayer p(Seq({
        Let("f", NewNet("FileReference")),
        Do(NativeOn(2204, 310, Var("f"), {S("x=1")})),
        Out(NativeOn(2204, 309, Var("f"))),
        Out(Get(Var("f"), S("postData"))),
        Do(NativeOn(2204, 1000, Var("f"), {S("y=2")})),
        Out(Get(Var("f"), S("postData"))),
        Out(TypeOf(NativeOn(2204, 300, Var("f")))),
        Out(TypeOf(Get(Var("f"), S("_listeners")))),
        Let("o", Obj({})),
        Do(Call(Global("ASnative", {I(2204), I(200)}), "call", {N, Var("o")})),
        Put(Var("o"), S("postData"), S("z=3")),
        Out(Get(Var("o"), S("postData"))),
        Out(TypeOf(Get(Var("o"), S("_listeners")))),
    }), false);
    EXPECT_EQ(p.player.out, "x=1\nx=1\nx=1\nundefined\nobject\nz=3\nundefined\n");
}

// upload and download take the texts of their first two arguments before anything else, in
// order, each object's toString once: also when the call is then refused.
TEST(FileReferenceNatives, TheTextsOfTheArgumentsAreTakenFirst) {
    auto texted = [](const char* word) {
        return Obj({{"toString", Fn({}, Seq({Out(S(word)), Return(S(word))}))}});
    };
    FilePlayer p(Seq({
        Let("f", NewNet("FileReference")),
        Let("u", texted("url")),
        Let("n", texted("field")),
        // No file was chosen: the upload is refused.
        Out(Call(Var("f"), "upload", {Var("u"), Var("n")})),
        // Not a file reference: nothing happens but the texts.
        Out(TypeOf(NativeOn(2204, 2, Obj({}), {Var("u"), Var("n")}))),
    }), false);
    EXPECT_EQ(p.player.out, "url\nfield\nfalse\nurl\nfield\nundefined\n");
}

// Where the administrator shut choosing files off, every index of the list's procedure is
// refused, not only browse.
TEST(FileReferenceNatives, EveryIndexOfTheListIsRefusedWhereFilesAreShutOff) {
    const Code script =
        Seq({Let("l", NewNet("FileReferenceList")), Out(NativeOn(2205, 0, Var("l"))), Out(NativeOn(2205, 7, Var("l")))});
    for (const char* host : {"www.a.example", "www.b.example"})
        EXPECT_EQ(TracedWhereFilesAreShutOffButForOneDomain(script, host),
                  std::string(host) == "www.b.example" ? "false\nfalse\n" : "true\nundefined\n")
            << host;
}

TEST(FileReferenceNatives, ACancelledChooserTellsOnCancelAndFreesTheChooser) {
    FilePlayer p(Seq({
        Let("f", NewNet("FileReference")),
        Put(Var("f"), S("onSelect"), TraceArg("select ", "name")),
        Put(Var("f"), S("onCancel"), Fn({"o"}, Seq({Out(S("cancel")), Out(Call(Var("o"), "browse", {}))}))),
        Do(Call(Var("f"), "browse", {})),
    }));
    p.chooser.Answer({});
    p.player.Frames(2);
    // The chooser is free again once the cancel is told.
    EXPECT_EQ(p.player.out, "cancel\ntrue\n");
    EXPECT_EQ(p.chooser.shared->opened, 2);
}

TEST(FileReferenceNatives, AListBrowseGivesOneReferencePerFileBeforeOnSelect) {
    ScratchFolder dir;
    std::vector<std::string> paths;
    for (const char* name : {"c.txt", "a.txt", "b.txt"}) {
        paths.push_back(dir / name);
        std::ofstream(paths.back()) << name;
    }
    FilePlayer p(Seq({
        Let("list", NewNet("FileReferenceList")),
        Put(Var("list"), S("onSelect"),
            Fn({"o"}, Seq({Out(Length(Get(Var("o"), S("fileList")))),
                           Out(Get(Get(Get(Var("o"), S("fileList")), I(0)), S("name"))),
                           Out(Get(Get(Get(Var("o"), S("fileList")), I(2)), S("name"))),
                           Out(Get(Get(Get(Var("o"), S("fileList")), I(1)), S("size")))}))),
        Out(Call(Var("list"), "browse", {})),
        Out(Length(Get(Var("list"), S("fileList")))),
    }));
    EXPECT_TRUE(p.chooser.shared->request.multiple);
    p.chooser.Answer(paths);
    p.player.Frames(2);
    EXPECT_EQ(p.player.out, "true\n0\n3\nc.txt\nb.txt\n5\n");
}

TEST(FileReferenceNatives, PropertiesAndRefusals) {
    FilePlayer p(Seq({
        Let("f", NewNet("FileReference")),
        Out(Get(Var("f"), S("postData"))),
        Put(Var("f"), S("postData"), S("a=1&b=2")),
        Put(Var("f"), S("postData"), S("null")),
        Put(Var("f"), S("postData"), S("")),
        Out(Get(Var("f"), S("postData"))),
        Out(Get(Var("f"), S("size"))),
        // No chooser can be shown here.
        Out(Call(Var("f"), "browse", {})),
    }), false);
    EXPECT_EQ(p.player.out, "undefined\na=1&b=2\nundefined\nfalse\n");
}

// An upload that runs until it is let go, or one that fails without an answer.
class UploadJob final : public avm1::FileTransferJob {
public:
    explicit UploadJob(bool fails) : fails_(fails) {}
    avm1::FileTransferState Poll() override {
        avm1::FileTransferState s;
        s.done = s.failed = fails_;
        s.status = fails_ ? -1 : 0;
        return s;
    }

private:
    bool fails_;
};

// A cancel silences the upload it stops, not the next one: that one's failure is told.
TEST(FileReferenceNatives, AnUploadAfterACancelTellsItsFailure) {
    ScratchFolder dir;
    const std::string path = dir / "up.txt";
    std::ofstream(path) << "up";
    std::vector<std::string> urls;
    FilePlayer p(Seq({
                     Let("f", NewNet("FileReference")),
                     Put(Var("f"), S("onSelect"), Fn({"o"}, Seq({Out(Call(Var("o"), "upload", {S("/first")})),
                                                                  Do(Call(Var("o"), "cancel", {})),
                                                                  Out(Call(Var("o"), "upload", {S("/second")}))}))),
                     Put(Var("f"), S("onIOError"), Fn({"o"}, Out(S("ioError")))),
                     Do(Call(Var("f"), "browse", {})),
                 }),
                 true, [&urls](const avm1::FileUploadRequest& r) {
                     urls.push_back(r.url);
                     return std::make_unique<UploadJob>(urls.size() > 1);
                 });
    p.chooser.Answer({path});
    p.player.Frames(4);
    EXPECT_EQ(p.player.out, "true\ntrue\nioError\n");
    EXPECT_EQ(urls, (std::vector<std::string>{"http://movies.example/first", "http://movies.example/second"}));
}

avm1::FileTransferState Sent(uint64_t sent, bool done = false) {
    avm1::FileTransferState s;
    s.opened = sent == 0 && !done;
    s.bytesDone = sent;
    s.bytesTotal = 100;
    s.done = done;
    s.status = done ? 200 : 0;
    return s;
}

// Progress counts the bytes sent against where the file's copy left the count: the bytes seen
// going out by frames, and none for a body that was out whole by the first look.
TEST(FileReferenceNatives, AnUploadsProgressIsTheBytesSentSinceTheFileWasCopied) {
    const struct {
        std::vector<avm1::FileTransferState> states;
        const char* out;
    } cases[] = {
        {{Sent(0), Sent(40), Sent(100), Sent(100, true)}, "true\nopen\nprogress 40 100\nprogress 100 100\ncomplete\n"},
        {{Sent(0), Sent(100), Sent(100, true)}, "true\nopen\ncomplete\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        ScratchFolder dir;
        const std::string path = dir / "up.txt";
        std::ofstream(path) << std::string(100, 'u');
        FilePlayer p(Seq({
                         Let("f", NewNet("FileReference")),
                         Put(Var("f"), S("onSelect"), Fn({"o"}, Out(Call(Var("o"), "upload", {S("/up")})))),
                         Put(Var("f"), S("onOpen"), Fn({"o"}, Out(S("open")))),
                         Put(Var("f"), S("onProgress"),
                             Fn({"o", "d", "t"}, Out(Op2(Op2(Op2(S("progress "), Var("d"), kActionStringAdd), S(" "),
                                                             kActionStringAdd),
                                                         Var("t"), kActionStringAdd)))),
                         Put(Var("f"), S("onComplete"), Fn({"o"}, Out(S("complete")))),
                         Do(Call(Var("f"), "browse", {})),
                     }),
                     true, [&c](const avm1::FileUploadRequest&) { return std::make_unique<ScriptedUpload>(c.states); });
        p.chooser.Answer({path});
        p.player.Frames(8);
        EXPECT_EQ(p.player.out, c.out);
    }
}

}  // namespace

// A chooser's title names the settings domain of the movie that asked: its host, or its
// superdomain once the movie turned exact settings off; a local movie's is "local".
TEST(FileReferenceNatives, TheChooserIsToldTheSettingsDomainOfTheMovieThatAsked) {
    const Code browse = Seq({Let("f", NewNet("FileReference")), Out(Call(Var("f"), "browse", {}))});
    const Code inexact = Put(Var("System"), S("exactSettings"), B(false));
    const struct {
        const char* what;
        Code script;
        bool local;
        const char* domain;
    } cases[] = {
        {"exact settings", browse, false, "www.movies.example"},
        {"exact settings off", Seq({inexact, browse}), false, "movies.example"},
        {"a local movie", browse, true, "local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chooser chooser;
        MoviePlayer<> p(SecondFrameMovie(c.script), "http://www.movies.example/a.swf", "",
                        [&](MoviePlayer<>& m) { chooser.Install(m.runner.Loads()); });
        TestSecurityContexts contexts;
        std::shared_ptr<SecurityContext> context =
            c.local ? contexts.Local("/movies/a.swf", 8) : contexts.Remote("www.movies.example", "a.swf", 8);
        p.movie->securityContext = context;
        p.runner.Interp().ClipObject(p.movie.get())->SetSecurityContext(context);
        p.Frames(1);
        ASSERT_EQ(p.out, "true\n");
        EXPECT_EQ(chooser.shared->request.requesterDomain, c.domain);
    }
}
