// kestrel.net.FileReference in ActionScript 3: a chosen file read into a byte array in pieces
// over frames, data saved where the chooser says, one chooser at a time.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/avm1/tests/ScriptedUpload.h"
#include "kestrel/net/security/SecurityContextTable.h"

using namespace kestrel_api_test;
using kestrel::testing::ScratchFolder;
using avm1test::ScriptedUpload;

namespace {

// A chooser the test answers when it likes.
class AnsweredChooser final : public avm1::FileChooserJob {
public:
    struct Answer {
        std::atomic<bool> given{false};
        std::vector<std::string> paths;
        avm1::FileChooserRequest request;
    };
    explicit AnsweredChooser(std::shared_ptr<Answer> a) : a_(std::move(a)) {}
    bool Answered() override { return a_->given; }
    std::vector<std::string> Chosen() override { return a_->paths; }

private:
    std::shared_ptr<Answer> a_;
};

// f = new FileReference(), each event type given to the method named with it.
std::string NewFileListenedTo(const std::vector<std::pair<const char*, const char*>>& events) {
    std::string s = "        getlocal0\n        findpropstrict \"kestrel.net\"::FileReference\n"
                    "        constructprop \"kestrel.net\"::FileReference, 0\n        setproperty f\n";
    for (const auto& [type, method] : events)
        s += "        getlocal0\n        getproperty f\n        pushstring \"" + std::string(type) +
             "\"\n        getlocal0\n        getproperty " + method + "\n        callpropvoid addEventListener, 2\n";
    return s;
}

struct FileMovie {
    // From `url` (in a sandbox of its own) when one is given.
    explicit FileMovie(const std::string& ctor, const char* url = nullptr) {
        if (url) {
            table.Init(&config, &state);
            m.host.securityTable = &table;
            m.movie.url = url;
        }
        std::shared_ptr<AnsweredChooser::Answer> a = answer;
        m.host.chooseFiles = [a](const avm1::FileChooserRequest& r) {
            a->request = r;
            return std::make_unique<AnsweredChooser>(a);
        };
        MovieSpec spec;
        spec.source = DocumentSource(kListen + ctor, kMembers);
        m.Load(BuildMovie(spec));
    }
    void Answer(std::vector<std::string> paths) {
        answer->paths = std::move(paths);
        answer->given = true;
    }
    // Frames until `count` lines were traced (the reader and writer threads take what time the
    // machine gives them), then two more, in which nothing else may come.
    void FramesUntil(size_t count) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m.lines.size() < count && std::chrono::steady_clock::now() < giveUp) {
            m.Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m.Frame();
        m.Frame();
    }

    // The lines each frame traced, frames until `count` lines were traced in all.
    std::vector<std::vector<std::string>> LinesByFrame(size_t count) {
        std::vector<std::vector<std::string>> frames;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m.lines.size() < count && std::chrono::steady_clock::now() < giveUp) {
            const size_t before = m.lines.size();
            m.Frame();
            if (m.lines.size() > before) frames.emplace_back(m.lines.begin() + std::ptrdiff_t(before), m.lines.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return frames;
    }

    // The lines each frame traced after the select of `name` (which may share its frame with
    // what follows it), frames until the `earlier` lines, the select and `expected`'s were traced.
    std::vector<std::vector<std::string>> FramesAfterSelect(const std::string& name, size_t earlier,
                                                            const std::vector<std::vector<std::string>>& expected) {
        size_t lines = earlier + 1;
        for (const auto& frame : expected) lines += frame.size();
        std::vector<std::vector<std::string>> frames = LinesByFrame(lines);
        if (frames.empty() || frames.front().front() != "select " + name) return {{"no select of " + name}};
        frames.front().erase(frames.front().begin());
        if (frames.front().empty()) frames.erase(frames.begin());
        return frames;
    }

    // f = new FileReference(), its events traced.
    static inline const std::string kListen = NewFileListenedTo({{"select", "onSelect"}, {"cancel", "log"},
                                                                {"open", "log"}, {"progress", "logProgress"},
                                                                {"complete", "onComplete"}, {"ioError", "logError"}});
    // A select of an open chooser loads the file; one of a save chooser does not.
    static inline const std::string kMembers = "    var f\n    var saving\n" +
        TracingListener("log", "event", "        getlocal1\n        getproperty type\n", 1) +
        TracingListener("logError", "ioError",
                        "        getlocal1\n        getproperty errorID\n        getlocal0\n        getproperty f\n"
                        "        getproperty data\n", 2) +
        TracingListener("logProgress", "progress",
                        "        getlocal1\n        getproperty bytesLoaded\n        getlocal1\n        getproperty bytesTotal\n", 2) +
        "    method onSelect(e:*) : void {\n        getlocal0\n        pushscope\n" +
        TraceLabelled("select", "        getlocal0\n        getproperty f\n        getproperty name\n", 1) +
        "        getlocal0\n        getproperty saving\n        iftrue SAVED\n" +
        "        getlocal0\n        getproperty f\n        callpropvoid load, 0\n    SAVED:\n        returnvoid\n    }\n" +
        "    method onComplete(e:*) : void {\n        getlocal0\n        pushscope\n" +
        "        getlocal0\n        getproperty saving\n        iffalse LOADED\n" + Trace(Str("saved")) +
        "        returnvoid\n    LOADED:\n" +
        TraceLabelled("loaded", "        getlocal0\n        getproperty f\n        getproperty data\n        getproperty length\n"
                                "        getlocal0\n        getproperty f\n        getproperty data\n        getproperty position\n"
                                "        getlocal0\n        getproperty f\n        getproperty size\n", 3) +
        "        returnvoid\n    }\n" +
        "    method listed(e:*) : void {\n        getlocal0\n        pushscope\n" +
        TraceLabelled("listed",
                      "        getlocal1\n        getproperty target\n        getproperty fileList\n        getproperty length\n"
                      "        getlocal1\n        getproperty target\n        getproperty fileList\n        pushbyte 0\n"
                      "        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty name\n"
                      "        getlocal1\n        getproperty target\n        getproperty fileList\n        pushbyte 2\n"
                      "        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty name\n"
                      "        getlocal1\n        getproperty target\n        getproperty fileList\n        pushbyte 1\n"
                      "        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty size\n",
                      4) +
        "        returnvoid\n    }\n";

    std::shared_ptr<AnsweredChooser::Answer> answer = std::make_shared<AnsweredChooser::Answer>();
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    Movie m;
};

std::string Browse() { return Trace("        getlocal0\n        getproperty f\n        callproperty browse, 0\n"); }

TEST(FileReference, AChosenFileLoadsInPiecesOverFrames) {
    ScratchFolder dir;
    const std::string path = dir / "photo.bin";
    std::ofstream(path, std::ios::binary) << std::string(600000, 'x');
    // A second chooser while one is open is refused.
    FileMovie movie(Browse() + TryErrorId(1, "        getlocal0\n        getproperty f\n        callpropvoid browse, 0\n"));
    EXPECT_EQ(movie.m.lines, (std::vector<std::string>{"true", "2041"})) << Joined(movie.m.lines);
    movie.Answer({path});
    movie.FramesUntil(8);
    EXPECT_EQ(movie.m.lines,
              (std::vector<std::string>{"true", "2041", "select photo.bin", "event open", "progress 0 600000",
                                        "progress 524288 600000", "progress 600000 600000", "loaded 600000 0 600000"}))
        << Joined(movie.m.lines);
}

TEST(FileReference, AnEmptyFileOpensAndCompletesWithoutProgress) {
    ScratchFolder dir;
    const std::string path = dir / "empty.txt";
    std::ofstream(path).close();
    FileMovie movie(Browse());
    movie.Answer({path});
    movie.FramesUntil(4);
    EXPECT_EQ(movie.m.lines, (std::vector<std::string>{"true", "select empty.txt", "event open", "loaded 0 0 0"}))
        << Joined(movie.m.lines);
}

// The frame that takes a load's last piece completes it: an empty file opens and completes in
// one frame, and a file of exactly one piece tells its progress to the end and completes in one.
TEST(FileReference, TheFrameThatTakesTheLastPieceCompletesTheLoad) {
    using Frames = std::vector<std::vector<std::string>>;
    const struct {
        size_t size;
        Frames afterSelect;
    } cases[] = {{0, {{"event open", "loaded 0 0 0"}}},
                 {524288, {{"event open", "progress 0 524288"}, {"progress 524288 524288", "loaded 524288 0 524288"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ScratchFolder dir;
        const std::string path = dir / "piece.bin";
        std::ofstream(path, std::ios::binary) << std::string(c.size, 'p');
        FileMovie movie(Browse());
        movie.Answer({path});
        EXPECT_EQ(movie.FramesAfterSelect("piece.bin", 1, c.afterSelect), c.afterSelect);
    }
}

// A file that cannot be read whole tells ioError 2038 after its select, without an open, and
// leaves data null: one gone since it was chosen, a folder, one of 4 GiB or more, and one the
// byte array cannot grow to hold, whose error is reported as uncaught a frame before.
TEST(FileReference, AnUnreadableFileFailsTheLoadWithoutData) {
    using Frames = std::vector<std::vector<std::string>>;
    enum Kind { kGone, kFolder, kSized };
    const Frames failed = {{"ioError 2038 null"}};
    const struct {
        const char* what;
        Kind kind;
        uint64_t size;
        Frames afterSelect;
    } cases[] = {{"gone", kGone, 0, failed},
                 {"folder", kFolder, 0, failed},
                 {"4 GiB", kSized, uint64_t(1) << 32, failed},
                 {"beyond a byte array", kSized, 0xFFFFF000u,
                  {{"MemoryError: Error #1000: The system is out of memory."}, {"ioError 2038 null"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string path = dir / "bad.bin";
        if (c.kind == kFolder) ASSERT_TRUE(std::filesystem::create_directory(path));
        if (c.kind == kSized) {
            std::ofstream(path, std::ios::binary).close();
            // Sparse: no disk space is taken.
            std::filesystem::resize_file(path, c.size);
        }
        if (c.kind == kGone) std::ofstream(path) << "here when chosen";
        FileMovie movie(Browse());
        movie.Answer({path});
        // The answer is taken at the next frame, which starts the load: the file is gone by then.
        if (c.kind == kGone) std::filesystem::remove(path);
        EXPECT_EQ(movie.FramesAfterSelect("bad.bin", 1, c.afterSelect), c.afterSelect);
        // Nothing follows the failure.
        const size_t lines = movie.m.lines.size();
        movie.FramesUntil(0);
        EXPECT_EQ(movie.m.lines.size(), lines) << Joined(movie.m.lines);
    }
}

// A location that cannot be written tells ioError 2038 after its select and creates nothing.
TEST(FileReference, ASaveWhereNothingCanBeWrittenFails) {
    ScratchFolder dir;
    const std::string path = dir / "no-such-folder/out.txt";
    FileMovie movie("        getlocal0\n        pushtrue\n        setproperty saving\n"
                    "        getlocal0\n        getproperty f\n" +
                    Str("data") + Str("out.txt") + "        callpropvoid save, 2\n");
    movie.Answer({path});
    movie.FramesUntil(2);
    EXPECT_EQ(movie.m.lines, (std::vector<std::string>{"select out.txt", "ioError 2038 null"})) << Joined(movie.m.lines);
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

// cancel() while a save's chooser is open: the chooser still tells its select, and nothing is
// written to the chosen location, nor fetched into it.
TEST(FileReference, ASaveCancelledWhileItsChooserIsOpenWritesNothing) {
    ScratchFolder dir;
    const std::string path = dir / "kept.txt";
    FileMovie movie("        getlocal0\n        pushtrue\n        setproperty saving\n"
                    "        getlocal0\n        getproperty f\n" +
                    Str("data") + Str("kept.txt") + "        callpropvoid save, 2\n"
                    "        getlocal0\n        getproperty f\n        callpropvoid cancel, 0\n");
    movie.Answer({path});
    movie.FramesUntil(1);
    EXPECT_EQ(movie.m.lines, (std::vector<std::string>{"select kept.txt"})) << Joined(movie.m.lines);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileReference, SavedTextGoesWhereTheChooserSaysAsUtf8) {
    ScratchFolder dir;
    const std::string path = dir / "saved.txt";
    // A file system without user attributes keeps no marks; the rest holds all the same.
    const std::string probe = dir / "probe";
    std::ofstream(probe) << "p";
    const bool marks = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 || errno != ENOTSUP;
    FileMovie movie("        getlocal0\n        pushtrue\n        setproperty saving\n"
                    "        getlocal0\n        getproperty f\n" +
                    Str("h\xC3\xA9llo") + Str("notes.txt") + "        callpropvoid save, 2\n" +
                    TryErrorId(1, "        getlocal0\n        getproperty f\n" + Str("x") + Str("a:b") +
                                      "        callpropvoid save, 2\n"),
                    "http://maker.example/notes.swf");
    EXPECT_TRUE(movie.answer->request.save);
    EXPECT_EQ(movie.answer->request.defaultName, "notes.txt");
    movie.Answer({path});
    movie.FramesUntil(5);
    EXPECT_EQ(movie.m.lines, (std::vector<std::string>{"2041", "select saved.txt", "event open", "progress 6 6", "saved"}))
        << Joined(movie.m.lines);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "h\xC3\xA9llo");
    // The file says which movie it came from, as the desktop marks a download.
    if (marks) {
        char origin[128] = {};
        ASSERT_GT(getxattr(path.c_str(), "user.xdg.origin.url", origin, sizeof origin - 1), 0);
        EXPECT_STREQ(origin, "http://maker.example/notes.swf");
    }
}

// The writer gets the data one piece a frame, read from the array save() made: a save of
// more than one piece tells each piece's progress in a frame of its own; an empty save makes an
// empty file and completes without an open or a progress.
TEST(FileReference, SavedDataGoesToTheWriterOnePieceAFrame) {
    using Frames = std::vector<std::vector<std::string>>;
    const struct {
        int32_t size;
        Frames afterSelect;
    } cases[] = {{0, {{"saved"}}},
                 {600000, {{"event open", "progress 524288 600000"}, {"progress 600000 600000"}, {"saved"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ScratchFolder dir;
        const std::string path = dir / "big.txt";
        // new Array(size + 1).join("s"): size letters s.
        FileMovie movie("        getlocal0\n        pushtrue\n        setproperty saving\n"
                        "        getlocal0\n        getproperty f\n"
                        "        findpropstrict Array\n        pushint " + std::to_string(c.size + 1) +
                        "\n        constructprop Array, 1\n" + Str("s") + "        callproperty join, 1\n" +
                        Str("big.txt") + "        callpropvoid save, 2\n");
        movie.Answer({path});
        EXPECT_EQ(movie.FramesAfterSelect("big.txt", 0, c.afterSelect), c.afterSelect);
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(size_t(c.size), 's'));
    }
}

// A download gives up the file an open chooser gave: the record holds where the download goes
// (or nothing, once its chooser is cancelled), so the earlier file is neither named nor read.
TEST(FileReference, ADownloadLetsGoOfTheFileChosenBefore) {
    ScratchFolder dir;
    const std::string path = dir / "picked.txt";
    std::ofstream(path) << "picked";
    Movie m;
    // The open chooser gives the file; the download's save chooser is cancelled.
    int choosers = 0;
    m.host.chooseFiles = [&](const avm1::FileChooserRequest& r) {
        auto a = std::make_shared<AnsweredChooser::Answer>();
        if (choosers++ == 0 && !r.save) a->paths = {path};
        a->given = true;
        return std::make_unique<AnsweredChooser>(a);
    };
    const std::string name = "        getlocal0\n        getproperty f\n        getproperty name\n"
                             "        pop\n";
    const std::string load = "        getlocal0\n        getproperty f\n        callpropvoid load, 0\n";
    const std::string ctor = NewFileListenedTo({{"select", "picked"}, {"cancel", "cancelled"}}) +
                             "        getlocal0\n        getproperty f\n        callpropvoid browse, 0\n";
    const std::string members =
        "    var f\n"
        "    method picked(e:*) : void {\n        getlocal0\n        pushscope\n" +
        TraceLabelled("select", "        getlocal0\n        getproperty f\n        getproperty name\n", 1) +
        "        getlocal0\n        getproperty f\n"
        "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"http://a.example/get.txt\"\n"
        "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid download, 1\n" +
        TryErrorId(1, name) + "        returnvoid\n    }\n"
        "    method cancelled(e:*) : void {\n        getlocal0\n        pushscope\n" +
        Trace(Str("cancel")) + TryErrorId(2, name) + TryErrorId(3, load) + "        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    m.Load(BuildMovie(spec));
    for (int i = 0; i < 6; ++i) m.Frame();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"select picked.txt", "2037", "cancel", "2037", "2037"}))
        << Joined(m.lines);
    EXPECT_EQ(choosers, 2);
}

TEST(FileReference, ACancelledChooserTellsCancelAndReadsNothing) {
    FileMovie movie(Browse() + TryErrorId(1, "        getlocal0\n        getproperty f\n        callpropvoid load, 0\n"));
    movie.Answer({});
    movie.FramesUntil(3);
    // load() without a chosen file is out of sequence.
    EXPECT_EQ(movie.m.lines, (std::vector<std::string>{"true", "2037", "event cancel"})) << Joined(movie.m.lines);
}

}  // namespace

namespace {

TEST(FileReference, AListGivesOneReferencePerChosenFileInOrder) {
    ScratchFolder dir;
    std::vector<std::string> paths;
    for (const char* name : {"c.txt", "a.txt", "b.txt"}) {
        paths.push_back(dir / name);
        std::ofstream(paths.back()) << name;
    }
    FileMovie movie("        findpropstrict \"kestrel.net\"::FileReferenceList\n"
                    "        constructprop \"kestrel.net\"::FileReferenceList, 0\n        coerce_a\n        setlocal1\n"
                    "        getlocal1\n        pushstring \"select\"\n        getlocal0\n        getproperty listed\n"
                    "        callpropvoid addEventListener, 2\n" +
                    Trace("        getlocal1\n        getproperty fileList\n") +
                    Trace("        getlocal1\n        callproperty browse, 0\n"));
    EXPECT_TRUE(movie.answer->request.multiple);
    movie.Answer(paths);
    movie.FramesUntil(3);
    EXPECT_EQ(movie.m.lines, (std::vector<std::string>{"null", "true", "listed 3 c.txt b.txt 5"})) << Joined(movie.m.lines);
}

}  // namespace

namespace {

// Only the primordial worker puts up file dialogs: in a background worker's machine browse,
// save, download and a list's browse throw IllegalOperationError 3731, and no chooser is
// asked for.
TEST(FileReference, ABackgroundWorkerMayOpenNoFileDialog) {
    const std::string file = "        findpropstrict \"kestrel.net\"::FileReference\n"
                             "        constructprop \"kestrel.net\"::FileReference, 0\n";
    const std::string attempts[] = {
        file + "        callproperty browse, 0\n",
        file + "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"http://a.example/f.txt\"\n"
               "        constructprop \"kestrel.net\"::URLRequest, 1\n        callproperty download, 1\n",
        file + "        pushstring \"x\"\n        pushstring \"f.txt\"\n        callproperty save, 2\n",
        "        findpropstrict \"kestrel.net\"::FileReferenceList\n"
        "        constructprop \"kestrel.net\"::FileReferenceList, 0\n        callproperty browse, 0\n",
    };
    for (const std::string& call : attempts) {
        SCOPED_TRACE(call);
        const std::string members =
            "    method attempt(e:*) : void {\n        getlocal0\n        pushscope\n    from:\n"
            "        findpropstrict trace\n" +
            call + "        callpropvoid trace, 1\n        returnvoid\n    to:\n        returnvoid\n"
                   "    caught:\n        getlocal0\n        pushscope\n        setlocal2\n"
                   "        findpropstrict trace\n        getlocal2\n        getproperty errorID\n"
                   "        callpropvoid trace, 1\n        returnvoid\n        .try from from to to target caught\n    }\n";
        const std::string ctor = "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
                                 "        getproperty attempt\n        callpropvoid addEventListener, 2\n";
        int chooserAsks = 0;
        Movie m;
        m.host.chooseFiles = [&chooserAsks](const avm1::FileChooserRequest&) -> std::unique_ptr<avm1::FileChooserJob> {
            ++chooserAsks;
            return nullptr;
        };
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        m.Load(BuildMovie(spec));
        m.host.core()->workerMachine = true;
        m.lines.clear();
        chooserAsks = 0;
        m.Frame();
        ASSERT_FALSE(m.lines.empty());
        EXPECT_EQ(m.lines.back(), "3731") << Joined(m.lines);
        EXPECT_EQ(chooserAsks, 0);
        // The primordial worker asks for its chooser (none here, so nothing is pending).
        m.host.core()->workerMachine = false;
        m.Frame();
        EXPECT_EQ(chooserAsks, 1) << Joined(m.lines);
    }
}

}  // namespace

namespace {

// What a movie hears of an upload of a chosen file to http://a.example/up whose looks find
// `states` in turn.
std::vector<std::string> UploadEvents(const std::vector<avm1::FileTransferState>& states) {
    ScratchFolder dir;
    const std::string path = dir / "up.txt";
    std::ofstream(path) << std::string(100, 'u');
    Movie m;
    auto answer = std::make_shared<AnsweredChooser::Answer>();
    answer->paths = {path};
    answer->given = true;
    m.host.chooseFiles = [answer](const avm1::FileChooserRequest&) { return std::make_unique<AnsweredChooser>(answer); };
    std::string uploaded;
    m.host.uploadFile = [&](ScriptPlayer*, const avm1::FileUploadRequest& r) -> std::unique_ptr<avm1::FileTransferJob> {
        uploaded = r.url;
        return std::make_unique<ScriptedUpload>(states);
    };
    const std::string ctor = NewFileListenedTo({{"select", "send"}, {"httpStatus", "httpStatus"}, {"ioError", "ioError"},
                                                {"open", "log"}, {"complete", "log"}, {"progress", "progress"}}) +
                             "        getlocal0\n        getproperty f\n        callpropvoid browse, 0\n";
    const std::string members =
        "    var f\n"
        "    method send(e:*) : void {\n        getlocal0\n        pushscope\n        getlocal0\n        getproperty f\n"
        "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"http://a.example/up\"\n"
        "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid upload, 1\n        returnvoid\n    }\n" +
        TracingListener("httpStatus", "status",
                        "        getlocal1\n        getproperty status\n        getlocal1\n        getproperty responseURL\n", 2) +
        TracingListener("ioError", "ioError", "        getlocal1\n        getproperty errorID\n", 1) +
        TracingListener("log", "event", "        getlocal1\n        getproperty type\n", 1) +
        TracingListener("progress", "progress",
                        "        getlocal1\n        getproperty bytesLoaded\n        getlocal1\n        getproperty bytesTotal\n", 2);
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    m.Load(BuildMovie(spec));
    for (size_t i = 0; i < states.size() + 4; ++i) m.Frame();
    if (uploaded != "http://a.example/up") return {"uploaded to " + uploaded};
    return m.lines;
}

avm1::FileTransferState Sent(uint64_t sent) {
    avm1::FileTransferState s;
    s.opened = sent == 0;
    s.bytesDone = sent;
    s.bytesTotal = 100;
    return s;
}

avm1::FileTransferState Answered(int32_t status, const char* location = "") {
    avm1::FileTransferState s = Sent(100);
    s.opened = false;
    s.done = true;
    s.failed = status != 200;
    s.status = status;
    s.location = location;
    return s;
}

// A failed upload's httpStatus carries the request URL and the answer's Location as the
// response URL (none without one), and ioError follows. Progress counts the bytes sent against
// where the file's copy left the count: none for a body that was out whole by the first look.
TEST(FileReference, AnUploadsProgressAndOutcome) {
    using Lines = std::vector<std::string>;
    const struct {
        std::vector<avm1::FileTransferState> states;
        Lines lines;
    } cases[] = {
        {{Answered(302, "http://a.example/elsewhere")}, {"status 302 http://a.example/elsewhere", "ioError 2038"}},
        {{Answered(404)}, {"status 404 null", "ioError 2038"}},
        {{Sent(0), Sent(40), Sent(100), Answered(200)},
         {"event open", "progress 40 100", "progress 100 100", "event complete"}},
        {{Sent(0), Sent(100), Answered(200)}, {"event open", "event complete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        const Lines lines = UploadEvents(c.states);
        EXPECT_EQ(lines, c.lines) << Joined(lines);
    }
}

}  // namespace
