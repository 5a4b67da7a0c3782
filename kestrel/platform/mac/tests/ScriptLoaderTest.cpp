// Movies and images that an ActionScript 3 movie's Loader loads from files in the case's
// scratch folder and from an HTTP server on loopback that the case starts, through the
// platform's transfers and the player's streams, with the events on the loader's LoaderInfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/LoaderMediaLoadJob.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/tests/support/LoaderScript.h"
#include "kestrel/avm1/tests/ChosenAtOnce.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/tests/AppliedConfigFile.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/tests/support/PngImage.h"
#include "kestrel/stage3d/atf/AtfBitmapDecoder.h"
#include "kestrel/stage3d/tests/AtfWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using kestrel_api::DisplayObjectObject;
using kestrel_api::LoaderObject;

namespace {

// The child: its document class traces "Child here", and it shows shape 1.
std::vector<uint8_t> Child() {
    return kestrel_api_test::ChildMovie("Child", [](swftest::SwfBuilder& b) {
        b.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(1, 1);
    });
}

// The parent: a Loader (or a loader of the class `loaderClass`) on its document object that loads
// `url` at once; `more` adds to its constructor and `members` to its class.
std::vector<uint8_t> LoadingParent(const std::string& url, const std::string& loaderClass = "Loader",
                                   const std::string& more = "", const std::string& members = "") {
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::LoaderMovieSource(more +
                                                          "        getlocal1\n"
                                                          "        findpropstrict \"kestrel.net\"::URLRequest\n"
                                                          "        pushstring \"" +
                                                          url +
                                                          "\"\n"
                                                          "        constructprop \"kestrel.net\"::URLRequest, 1\n"
                                                          "        callpropvoid load, 1\n",
                                                      members, loaderClass);
    return kestrel_api_test::BuildMovie(spec);
}

class ScriptLoader : public LoadingPlayer {
protected:
    // Plays the parent's first frame (its document object starts the load), then serves the
    // player's network queue until the load has ended; a bound only against a hang.
    void PlayUntilLoaded(const std::vector<uint8_t>& parent) {
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", parent), file_, 0));
        scripts_.FirstFrameDone();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto ended = [&] {
            for (const std::string& l : traces)
                if (l.rfind("complete", 0) == 0 || l.rfind("ioError", 0) == 0) return true;
            return false;
        };
        while (!ended() && std::chrono::steady_clock::now() < giveUp) {
            player_.PumpNetworkMessages(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(ended());
    }
    // The trace with the counts of "open" and "progress" left out and repeated progress
    // reports told once.
    std::vector<std::string> Events() const {
        std::vector<std::string> out;
        for (const std::string& l : traces) {
            std::string e = l.rfind("open", 0) == 0 ? "open" : l.rfind("progress", 0) == 0 ? "progress" : l;
            if (out.empty() || out.back() != e || e != "progress") out.push_back(e);
        }
        return out;
    }
    LoaderObject* Loader() {
        DisplayObjectObject* root = scripts_.List().RootClip();
        return root && root->numChildren() ? static_cast<LoaderObject*>(root->childAt(0)) : nullptr;
    }
    // The loader shows the content, on the display list as well.
    void ExpectShown(LoaderObject* loader) {
        ASSERT_NE(loader, nullptr);
        DisplayObjectObject* content = loader->content();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->parent(), loader);
        ASSERT_NE(content->node, nullptr);
        EXPECT_EQ(content->node->parent, loader->node);
        EXPECT_EQ(loader->node->parent, scripts_.List().RootClip()->node);
    }
};

TEST_F(ScriptLoader, LoadsAChildMovieFromAFile) {
    const std::vector<uint8_t> child = Child();
    Write("child.swf", child);
    PlayUntilLoaded(LoadingParent("child.swf"));
    const std::string n = std::to_string(child.size());
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"open", "progress", "Child here",
                                        "init application/x-brimsurge-kestrel 550x400", "complete " + n + "/" + n}));
    LoaderObject* loader = Loader();
    ExpectShown(loader);
    // The child's own shape is under its root.
    SObject* shape = loader->content()->node->firstChild;
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->character->id, 1);
}

TEST_F(ScriptLoader, LoadsAnImageFromAFile) {
    Write("pic.png", swftest::SolidPng(30, 20));
    PlayUntilLoaded(LoadingParent("pic.png"));
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "init image/png 30x20");
    ExpectShown(Loader());
}

// A compressed-texture file loads as a picture (of its three block families side by side, here
// 8 x 8 pixels each in red, green and blue).
TEST_F(ScriptLoader, LoadsACompressedTextureAsAPicture) {
    kestrel_stage3d::RegisterAtfPictures();
    auto times = [](std::vector<uint8_t> block, int n) {
        std::vector<uint8_t> out;
        for (int i = 0; i < n; ++i) out.insert(out.end(), block.begin(), block.end());
        return out;
    };
    atftest::AtfWriter w(3, 3, 3, 1);
    w.Sub(times({0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, 4))
        .Sub(times({0, 0, 0, 0, 0xE0, 0x83, 0x00, 0x80}, 4))
        .Sub(times({0x00, 0x00, 0xFF, 0x00, 0, 0, 0, 0}, 4))
        .Absent();
    Write("tex.atf", w.Finish());
    PlayUntilLoaded(LoadingParent("tex.atf"));
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 4u);
    // The texture's own size: the movie made for it shows its first family's level 0.
    EXPECT_EQ(events[2], "init image/atf 8x8");
    EXPECT_EQ(events[3], "complete 128/128");
    ExpectShown(Loader());
}

TEST_F(ScriptLoader, AMissingFileIsURLNotFound) {
    PlayUntilLoaded(LoadingParent("missing.swf"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"ioError 2035 Error #2035: URL Not Found. URL: file://" +
                                                  folder_ / "missing.swf"}));
    ASSERT_NE(Loader(), nullptr);
    EXPECT_EQ(Loader()->content(), nullptr);
}

TEST_F(ScriptLoader, LoadsOverHttpWithTheStatus) {
    const std::vector<uint8_t> child = Child();
    const std::vector<uint8_t> png = swftest::SolidPng(8, 6);
    LoopbackServer server({{"/child.swf", Ok(child)}, {"/pic.png", Ok(png)}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(LoadingParent(server.Url("/child.swf")));
    const std::string n = std::to_string(child.size());
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"open", "progress", "httpStatus 200", "Child here",
                                        "init application/x-brimsurge-kestrel 550x400", "complete " + n + "/" + n}));
    ExpectShown(Loader());
}

// A child loaded over http from a folder of its own downloads a file named relative to itself,
// not to the local parent that loaded it (whose folder would make it a local file, no download
// at all). A download the player cannot make is an ioError that names that URL.
TEST_F(ScriptLoader, AChildsRelativeDownloadIsNamedFromTheChildsOwnURL) {
    kestrel_api_test::MovieSpec child;
    child.version = 11;
    child.mainClass = "Child";
    const std::string download = "        getlocal0\n        getproperty f\n"
                                 "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"data.txt\"\n"
                                 "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid download, 1\n";
    child.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        findpropstrict \"kestrel.net\"::FileReference\n"
        "        constructprop \"kestrel.net\"::FileReference, 0\n        setproperty f\n"
        "        getlocal0\n        getproperty f\n        pushstring \"ioError\"\n        getlocal0\n"
        "        getproperty failed\n        callpropvoid addEventListener, 2\n" +
            kestrel_api_test::TryErrorId(1, download),
        "    var f\n" + kestrel_api_test::TracingListener("failed", "ioError", "        getlocal1\n        getproperty text\n", 1));
    for (size_t at = child.source.find("Main"); at != std::string::npos; at = child.source.find("Main", at))
        child.source.replace(at, 4, "Child");
    LoopbackServer server({{"/sub/child.swf", Ok(kestrel_api_test::BuildMovie(child))}});
    ASSERT_NE(server.port(), 0);
    std::string proposed, fetched;
    scripts_.List().chooseFiles = [&](const avm1::FileChooserRequest& r) -> std::unique_ptr<avm1::FileChooserJob> {
        proposed = r.defaultName;
        return std::make_unique<avm1test::ChosenAtOnce>(folder_ / "kept.txt");
    };
    scripts_.List().downloadFile = [&](ScriptPlayer*, const avm1::FileDownloadRequest& r)
        -> std::unique_ptr<avm1::FileTransferJob> {
        fetched = r.url;
        return nullptr;
    };
    PlayUntilLoaded(LoadingParent(server.Url("/sub/child.swf")));
    // The download was taken (the chooser then answers at the next frames), or refused at once.
    const bool taken = std::find(traces.begin(), traces.end(), "no error") != traces.end();
    ASSERT_TRUE(taken) << kestrel_api_test::Joined(traces);
    const std::string failure = "ioError Error #2038: File I/O Error. URL: " + server.Url("/sub/data.txt");
    ServeUntil([&] { return std::find(traces.begin(), traces.end(), failure) != traces.end(); });
    EXPECT_EQ(proposed, "data.txt");
    EXPECT_EQ(fetched, server.Url("/sub/data.txt"));
}

// The status names the URL the load ended at, and whether a redirect on the host took it there.
struct StatusWhere {
    const char* name;
    const char* path;
    bool redirected;
};

class LoadStatusWhere : public ScriptLoader, public ::testing::WithParamInterface<StatusWhere> {};

TEST_P(LoadStatusWhere, TellsTheURLTheLoadEndedAt) {
    const StatusWhere& c = GetParam();
    LoopbackServer server({{"/child.swf", Ok(Child())},
                           {"/moved.swf", "HTTP/1.0 302 Found\r\nLocation: /child.swf\r\n\r\n"}});
    ASSERT_NE(server.port(), 0);
    const std::string listen =
        "        getlocal1\n        getproperty contentLoaderInfo\n        pushstring \"httpStatus\"\n"
        "        getlocal0\n        getproperty logWhere\n        callpropvoid addEventListener, 2\n";
    const std::string logWhere = R"(    method logWhere(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "responseURL "
        getlocal1
        getproperty responseURL
        add
        pushstring " "
        add
        getlocal1
        getproperty redirected
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
    PlayUntilLoaded(LoadingParent(server.Url(c.path), "Loader", listen, logWhere));
    const std::string expected =
        "responseURL " + server.Url("/child.swf") + (c.redirected ? " true" : " false");
    EXPECT_NE(std::find(traces.begin(), traces.end(), expected), traces.end()) << kestrel_api_test::Joined(traces);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Child here"), traces.end()) << kestrel_api_test::Joined(traces);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadStatusWhere,
                         ::testing::Values(StatusWhere{"Direct", "/child.swf", false},
                                           StatusWhere{"RedirectedOnTheHost", "/moved.swf", true}),
                         [](const ::testing::TestParamInfo<StatusWhere>& info) { return info.param.name; });

TEST_F(ScriptLoader, LoadsAnImageOverHttp) {
    LoopbackServer server({{"/pic.png", Ok(swftest::SolidPng(8, 6))}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(LoadingParent(server.Url("/pic.png")));
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2], "httpStatus 200");
    EXPECT_EQ(events[3], "init image/png 8x6");
    ExpectShown(Loader());
}

TEST_F(ScriptLoader, AMissingPageIsItsStatusAndURLNotFound) {
    LoopbackServer server({});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(LoadingParent(server.Url("/gone.swf")));
    const std::vector<std::string> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[events.size() - 2], "httpStatus 404");
    EXPECT_EQ(events.back(), "ioError 2035 Error #2035: URL Not Found. URL: " + server.Url("/gone.swf"));
    EXPECT_EQ(Loader()->content(), nullptr);
}

TEST_F(ScriptLoader, AMovieServedAsAnAttachmentIsARefusedLoad) {
    const std::vector<uint8_t> child = Child();
    const std::string body(child.begin(), child.end());
    LoopbackServer server({{"/child.swf",
                            "HTTP/1.0 200 OK\r\nContent-Disposition: attachment; filename=child.swf\r\n"
                            "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body}});
    ASSERT_NE(server.port(), 0);
    // The parent hears security errors with its error logger ("ioError ID TEXT").
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::LoaderMovieSource(
        "        getlocal1\n        getproperty contentLoaderInfo\n        pushstring \"securityError\"\n"
        "        getlocal0\n        getproperty logError\n        callpropvoid addEventListener, 2\n"
        "        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" +
        server.Url("/child.swf") +
        "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid load, 1\n");
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", kestrel_api_test::BuildMovie(spec)), file_, 0));
    scripts_.FirstFrameDone();
    const std::string refusal = "ioError 2190 Error #2190: The attempted load of " + server.Url("/child.swf") +
                                " failed as it had a Content-Disposition of attachment set.";
    auto refused = [&] {
        for (const std::string& l : traces)
            if (l.find(refusal) != std::string::npos) return true;
        return false;
    };
    // A bound only against a hang.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!refused() && std::chrono::steady_clock::now() < giveUp) {
        player_.PumpNetworkMessages(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(refused()) << ::testing::PrintToString(traces);
    for (const std::string& l : traces) {
        EXPECT_EQ(l.find("Child here"), std::string::npos) << l;
        EXPECT_EQ(l.rfind("complete", 0), std::string::npos) << l;
    }
    EXPECT_EQ(Loader()->content(), nullptr);
}

// A child that traces its parameters x and y ("child X|Y") when its document object is made.
std::vector<uint8_t> ParametersChild() {
    kestrel_api_test::MovieSpec spec;
    spec.version = 11;
    // A class name of its own: the parent's Main would be found first.
    spec.mainClass = "Child";
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        getproperty loaderInfo\n        getproperty parameters\n        coerce_a\n"
        "        setlocal1\n        findpropstrict trace\n        pushstring \"child \"\n"
        "        getlocal1\n        getproperty x\n        add\n        pushstring \"|\"\n        add\n"
        "        getlocal1\n        getproperty y\n        add\n        callpropvoid trace, 1\n");
    for (size_t at = spec.source.find("Main"); at != std::string::npos; at = spec.source.find("Main", at))
        spec.source.replace(at, 4, "Child");
    return kestrel_api_test::BuildMovie(spec);
}

TEST_F(ScriptLoader, ALoadedMovieHasTheQueryOfItsUrlAsParameters) {
    const std::vector<uint8_t> child = ParametersChild();
    LoopbackServer server({{"/child.swf?x=7&y=a%26b", Ok(child)}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(LoadingParent(server.Url("/child.swf?x=7&y=a%26b")));
    const std::vector<std::string> events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "child 7|a&b"), events.end())
        << kestrel_api_test::Joined(events);
}

// The parent: a Loader on its document object that loads `url` at once with `method` and the
// data "a=1&b=two".
std::vector<uint8_t> RequestingParent(const std::string& url, const char* method) {
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::LoaderMovieSource(
        "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" + url +
        "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal2\n"
        "        getlocal2\n        pushstring \"" + method + "\"\n        setproperty method\n"
        "        getlocal2\n        pushstring \"a=1&b=two\"\n        setproperty data\n"
        "        getlocal1\n        getlocal2\n        callpropvoid load, 1\n");
    return kestrel_api_test::BuildMovie(spec);
}

// The request's method and data go out: a POST sends the data as its body with the form content
// type, a GET in the query of its URL; the child loads either way.
TEST_F(ScriptLoader, APostSendsTheRequestsDataAsItsBody) {
    LoopbackServer server({{"/child.swf", Ok(Child())}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(RequestingParent(server.Url("/child.swf"), "POST"));
    const std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line.rfind("POST /child.swf ", 0), 0u) << requests[0].line;
    EXPECT_EQ(requests[0].body, "a=1&b=two");
    EXPECT_NE(requests[0].headers.find("application/x-www-form-urlencoded"), std::string::npos) << requests[0].headers;
    const std::vector<std::string> events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "Child here"), events.end()) << kestrel_api_test::Joined(events);
}

TEST_F(ScriptLoader, AGetSendsTheRequestsDataInItsQuery) {
    LoopbackServer server({{"/child.swf?a=1&b=two", Ok(Child())}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(RequestingParent(server.Url("/child.swf"), "GET"));
    const std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line.rfind("GET /child.swf?a=1&b=two ", 0), 0u) << requests[0].line;
    const std::vector<std::string> events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "Child here"), events.end()) << kestrel_api_test::Joined(events);
}

// Assembler text that posts "a=1" as `contentType` to `url` with the loader in register 1, with
// the request header `header` (value "1") when one is named.
std::string PostScript(const std::string& url, const std::string& contentType, const std::string& header) {
    std::string s = "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" + url +
                    "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal2\n"
                    "        getlocal2\n        pushstring \"POST\"\n        setproperty method\n"
                    "        getlocal2\n        pushstring \"a=1\"\n        setproperty data\n"
                    "        getlocal2\n        pushstring \"" +
                    contentType + "\"\n        setproperty contentType\n";
    if (!header.empty())
        s += "        getlocal2\n        findpropstrict \"kestrel.net\"::URLRequestHeader\n        pushstring \"" +
             header +
             "\"\n        pushstring \"1\"\n        constructprop \"kestrel.net\"::URLRequestHeader, 2\n"
             "        newarray 1\n        setproperty requestHeaders\n";
    return s + "        getlocal1\n        getlocal2\n        callpropvoid load, 1\n";
}

// Assembler text that loads `url` with the loader in register 1 into the calling code's own
// security domain.
std::string ImportScript(const std::string& url) {
    return "        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" + url +
           "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n"
           "        findpropstrict \"kestrel.system\"::LoaderContext\n        pushfalse\n        pushnull\n"
           "        getlex \"kestrel.system\"::SecurityDomain\n        getproperty currentDomain\n"
           "        constructprop \"kestrel.system\"::LoaderContext, 3\n        callpropvoid load, 2\n";
}

// The parent runs `loads` with a loader of `loaderClass`, its security errors logged as its io
// errors ("ioError ID TEXT").
std::vector<uint8_t> PostingParent(const std::string& loads, const std::string& loaderClass = "Loader") {
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::LoaderMovieSource(
        "        getlocal1\n        getproperty contentLoaderInfo\n        pushstring \"securityError\"\n"
        "        getlocal0\n        getproperty logError\n        callpropvoid addEventListener, 2\n" +
            loads,
        "", loaderClass);
    return kestrel_api_test::BuildMovie(spec);
}

constexpr const char* kRequester = "http://127.0.0.1:1/parent.swf";
// What the media engine's HTTP client says it is; the platform's transfers say otherwise.
constexpr const char* kEngineAgent = "User-Agent: Orvane Kestrel Player 32; Orvane Meridane/";
constexpr const char* kForm = "application/x-www-form-urlencoded";

// A movie of 127.0.0.1 posting to another domain (localhost) whose policy file grants only the
// header X-Granted, and no access to its data.
class ForeignRequests : public ScriptLoader {
protected:
    ForeignRequests() {
        const std::string policy =
            "<cross-domain-policy><allow-http-request-headers-from domain=\"127.0.0.1\" headers=\"X-Granted\"/>"
            "</cross-domain-policy>";
        server_ = std::make_unique<LoopbackServer>(
            std::map<std::string, std::string>{{"/crossdomain.xml", Reply(200, "text/x-cross-domain-policy", policy)},
                                               {"/child.swf", Ok(Child())},
                                               {"/other.swf", Ok(Child())},
                                               {"/", Ok(Child())},
                                               {"/moved.swf", "HTTP/1.0 302 Found\r\nLocation: /child.swf\r\n\r\n"}});
    }
    std::string At(const std::string& path) const {
        return "http://localhost:" + std::to_string(server_->port()) + path;
    }
    void PlayUntilEnded(const std::string& loads, const std::string& loaderClass = "Loader") {
        ASSERT_NE(server_->port(), 0);
        Play(PostingParent(loads, loaderClass), kRequester);
        ServeUntil([&] {
            return std::any_of(traces.begin(), traces.end(), [](const std::string& l) {
                return l.rfind("complete", 0) == 0 || l.rfind("ioError", 0) == 0;
            });
        });
    }
    // The requests the server saw for `path`.
    std::vector<LoopbackServer::Request> RequestsFor(const std::string& path) {
        std::vector<LoopbackServer::Request> out;
        for (const LoopbackServer::Request& r : server_->Requests())
            if (r.line.find(" " + path + " ") != std::string::npos) out.push_back(r);
        return out;
    }
    std::unique_ptr<LoopbackServer> server_;
};

// What a foreign target has not approved is never sent: a custom header it does not grant, a
// body of a content type that needs its grant, a request for content that is to join the
// requester's security domain; the refusal names what was refused (an upload before a load).
// Granted headers and plain form posts go out, also to the URL the server answers from or
// redirects to on its own host.
struct ForeignLoad {
    const char* name;
    // The URL's path (empty: the host's root), and the path the child is served at.
    const char* path;
    const char* servedAt;
    // A POST of this content type; null: a load into the requester's security domain.
    const char* contentType;
    const char* header;
    // The security error told (0: the child loads).
    int32_t refusal;
    // An AVLoader's load, whose request and whose policy file go down the media engine's road.
    bool viaEngine = false;
};

class ForeignLoads : public ForeignRequests, public ::testing::WithParamInterface<ForeignLoad> {};

TEST_P(ForeignLoads, GoOutOnlyAsTheTargetApproves) {
    const ForeignLoad& c = GetParam();
    PlayUntilEnded(c.contentType ? PostScript(At(c.path), c.contentType, c.header) : ImportScript(At(c.path)),
                   c.viaEngine ? "AVLoader" : "Loader");
    const std::vector<std::string> events = Events();
    const std::vector<LoopbackServer::Request> sent = RequestsFor(c.servedAt);
    for (const LoopbackServer::Request& r : server_->Requests())
        EXPECT_EQ(HasHeaderLine(r.headers, kEngineAgent), c.viaEngine) << r.line << "\n" << r.headers;
    if (c.refusal == 0) {
        EXPECT_NE(std::find(events.begin(), events.end(), "Child here"), events.end())
            << kestrel_api_test::Joined(events);
        EXPECT_EQ(events.back().rfind("complete", 0), 0u) << kestrel_api_test::Joined(events);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, "a=1");
        if (*c.header)
            EXPECT_NE(sent[0].headers.find(std::string(c.header) + ": 1"), std::string::npos) << sent[0].headers;
        return;
    }
    const char* what = c.refusal == 2049   ? "cannot upload data to"
                       : c.refusal == 2048 ? "cannot load data from"
                                           : "cannot send HTTP headers to";
    EXPECT_EQ(events, (std::vector<std::string>{
                          "ioError " + std::to_string(c.refusal) + " Error #" + std::to_string(c.refusal) +
                          ": Security sandbox violation: " + kRequester + " " + what + " " + At(c.path) + "."}));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Loader()->content(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignLoads,
    ::testing::Values(
        ForeignLoad{"GrantedHeader", "/child.swf", "/child.swf", kForm, "X-Granted", 0},
        ForeignLoad{"GrantedHeaderToTheRoot", "", "/", kForm, "X-Granted", 0},
        ForeignLoad{"GrantedHeaderRedirectedOnTheHost", "/moved.swf", "/child.swf", kForm, "X-Granted", 0},
        ForeignLoad{"PlainForm", "/child.swf", "/child.swf", kForm, "", 0},
        ForeignLoad{"RefusedHeader", "/child.swf", "/child.swf", kForm, "X-Refused", 2170},
        ForeignLoad{"RefusedUpload", "/child.swf", "/child.swf", "application/octet-stream", "", 2049},
        ForeignLoad{"RefusedUploadWithGrantedHeader", "/child.swf", "/child.swf", "application/octet-stream",
                    "X-Granted", 2049},
        ForeignLoad{"RefusedIntoTheRequestersSecurityDomain", "/child.swf", "/child.swf", nullptr, "", 2048}),
    [](const ::testing::TestParamInfo<ForeignLoad>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    EngineCases, ForeignLoads,
    ::testing::Values(ForeignLoad{"GrantedHeader", "/child.swf", "/child.swf", kForm, "X-Granted", 0, true},
                      ForeignLoad{"PlainForm", "/child.swf", "/child.swf", kForm, "", 0, true},
                      ForeignLoad{"RefusedHeader", "/child.swf", "/child.swf", kForm, "X-Refused", 2170, true},
                      ForeignLoad{"RefusedUpload", "/child.swf", "/child.swf", "application/octet-stream", "",
                                  2049, true},
                      ForeignLoad{"RefusedIntoTheRequestersSecurityDomain", "/child.swf", "/child.swf", nullptr, "",
                                  2048, true}),
    [](const ::testing::TestParamInfo<ForeignLoad>& info) { return info.param.name; });

// An AVLoader's request carrying what its target approved (a granted header, or a body of a kind
// that needs the target's grant) that the target redirects to another origin (a server on another
// port, whose policy file would grant everything): the redirect is not followed, nothing reaches
// that origin, and the loader hears the refusal of the headers (or of the upload) naming where the
// redirect led. Within the target's origin the redirect is followed, the header along; a request
// carrying nothing that needed approval follows anywhere.
struct EngineRedirect {
    const char* name;
    int32_t status;
    const char* contentType;
    const char* header;
    // To the other origin; else to the target's own /child.swf.
    bool away;
    // The security error told (0: the child loads).
    int32_t refusal;
};

class EngineRedirects : public ForeignRequests, public ::testing::WithParamInterface<EngineRedirect> {
protected:
    EngineRedirects() {
        server_->Answer("/crossdomain.xml",
                        Reply(200, "text/x-cross-domain-policy",
                              "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/>"
                              "<allow-http-request-headers-from domain=\"127.0.0.1\" headers=\"X-Granted\"/>"
                              "</cross-domain-policy>"));
        const std::string all =
            "<cross-domain-policy><allow-access-from domain=\"*\"/>"
            "<allow-http-request-headers-from domain=\"*\" headers=\"*\"/></cross-domain-policy>";
        away_ = std::make_unique<LoopbackServer>(std::map<std::string, std::string>{
            {"/crossdomain.xml", Reply(200, "text/x-cross-domain-policy", all)}, {"/child.swf", Ok(Child())}});
    }
    std::string Away(const std::string& path) const {
        return "http://localhost:" + std::to_string(away_->port()) + path;
    }
    std::unique_ptr<LoopbackServer> away_;
};

TEST_P(EngineRedirects, GoToNoOtherOriginWithWhatTheTargetApproved) {
    const EngineRedirect& c = GetParam();
    ASSERT_NE(away_->port(), 0);
    const std::string to = c.away ? Away("/child.swf") : "/child.swf";
    server_->Answer("/moved.swf", "HTTP/1.0 " + std::to_string(c.status) + " Moved\r\nLocation: " + to + "\r\n\r\n");
    PlayUntilEnded(PostScript(At("/moved.swf"), c.contentType, c.header), "AVLoader");
    const std::vector<std::string> events = Events();
    ASSERT_EQ(RequestsFor("/moved.swf").size(), 1u);
    if (c.refusal != 0) {
        const char* what = c.refusal == 2049 ? "cannot upload data to" : "cannot send HTTP headers to";
        EXPECT_EQ(events, (std::vector<std::string>{"ioError " + std::to_string(c.refusal) + " Error #" +
                                                    std::to_string(c.refusal) + ": Security sandbox violation: " +
                                                    kRequester + " " + what + " " + Away("/child.swf") + "."}));
        EXPECT_TRUE(away_->Requests().empty());
        EXPECT_EQ(Loader()->content(), nullptr);
        return;
    }
    EXPECT_NE(std::find(events.begin(), events.end(), "Child here"), events.end()) << kestrel_api_test::Joined(events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().rfind("complete", 0), 0u) << kestrel_api_test::Joined(events);
    const std::vector<LoopbackServer::Request> arrived =
        c.away ? away_->Requests() : RequestsFor("/child.swf");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].line.rfind(c.status == 307 ? "POST /child.swf " : "GET /child.swf ", 0), 0u) << arrived[0].line;
    EXPECT_EQ(arrived[0].body, c.status == 307 ? "a=1" : "");
    if (*c.header)
        EXPECT_TRUE(HasHeaderLine(arrived[0].headers, std::string(c.header) + ": 1")) << arrived[0].headers;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineRedirects,
    ::testing::Values(EngineRedirect{"HeaderElsewhere", 302, kForm, "X-Granted", true, 2170},
                      EngineRedirect{"HeaderElsewhereWithTheBody", 307, kForm, "X-Granted", true, 2170},
                      EngineRedirect{"UploadElsewhere", 307, "application/octet-stream", "", true, 2049},
                      EngineRedirect{"HeaderOnTheHost", 302, kForm, "X-Granted", false, 0},
                      EngineRedirect{"HeaderOnTheHostWithTheBody", 307, kForm, "X-Granted", false, 0},
                      EngineRedirect{"PlainFormElsewhere", 302, kForm, "", true, 0},
                      EngineRedirect{"PlainFormElsewhereWithTheBody", 307, kForm, "", true, 0}),
    [](const ::testing::TestParamInfo<EngineRedirect>& info) { return info.param.name; });

// A loader closed while the target's approval is pending hears nothing of the answer and sends
// nothing; the load it makes next (asked about by the same policy file, so answered after the
// first) tells its own refusal.
TEST_F(ForeignRequests, ALoaderClosedWhileItsApprovalIsPendingHearsAndSendsNothing) {
    PlayUntilEnded(PostScript(At("/child.swf"), kForm, "X-Refused") +
                   "        getlocal1\n        callpropvoid close, 0\n" +
                   PostScript(At("/other.swf"), kForm, "X-Refused"));
    EXPECT_EQ(
        Events(),
        (std::vector<std::string>{"ioError 2170 Error #2170: Security sandbox violation: " + std::string(kRequester) +
                                  " cannot send HTTP headers to " + At("/other.swf") + "."}));
    EXPECT_TRUE(RequestsFor("/child.swf").empty());
    EXPECT_TRUE(RequestsFor("/other.swf").empty());
}

// A picture of another domain, which the movie's code may not read, tells the loader nothing of
// its progress unless the administrator's EnableInsecureProgressEvents lets it.
class ForeignProgress : public ScriptLoader, public ::testing::WithParamInterface<bool> {};

TEST_P(ForeignProgress, AForeignLoadReportsProgressOnlyWhereTheAdministratorAllows) {
    ApplyConfigFile(ConfigFileKind::kAdministrator,
                    std::string("EnableInsecureProgressEvents = ") + (GetParam() ? "1" : "0") + "\n", globals_);
    LoopbackServer server({{"/pic.png", Ok(swftest::SolidPng(8, 6))}});
    ASSERT_NE(server.port(), 0);
    Play(LoadingParent(server.Url("/pic.png")), "http://movies.example/parent.swf");
    ServeUntil([&] {
        return std::any_of(traces.begin(), traces.end(), [](const std::string& l) {
            return l.rfind("complete", 0) == 0 || l.rfind("ioError", 0) == 0;
        });
    });
    const std::vector<std::string> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().rfind("complete", 0), 0u) << kestrel_api_test::Joined(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "progress"), GetParam() ? 1 : 0)
        << kestrel_api_test::Joined(events);
}

INSTANTIATE_TEST_SUITE_P(Switch, ForeignProgress, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "InsecureProgressEnabled" : "InsecureProgressDisabled";
});

// ---- the media engine's road

// Loads of a Loader and of an AVLoader give the same events and content; only the AVLoader's
// go down the media engine's road.
class Roads : public ScriptLoader, public ::testing::WithParamInterface<const char*> {
protected:
    std::string Class() const { return GetParam(); }
    bool ViaEngine() const { return Class() == "AVLoader"; }
    // Every request the server saw came down the road of the case's class.
    void ExpectRoad(LoopbackServer& server) {
        const std::vector<LoopbackServer::Request> requests = server.Requests();
        EXPECT_FALSE(requests.empty());
        for (const LoopbackServer::Request& r : requests)
            EXPECT_EQ(HasHeaderLine(r.headers, kEngineAgent), ViaEngine()) << r.line << "\n" << r.headers;
    }
};

INSTANTIATE_TEST_SUITE_P(Classes, Roads, ::testing::Values("Loader", "AVLoader"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The movie hears the response's cookie as well.
TEST_P(Roads, LoadAMovieOverHttp) {
    const std::vector<uint8_t> child = Child();
    LoopbackServer server(
        {{"/child.swf", Reply(200, "application/octet-stream", std::string(child.begin(), child.end()),
                              "Set-Cookie: id=7\r\n")}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(LoadingParent(server.Url("/child.swf"), Class()));
    const std::string n = std::to_string(child.size());
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"open", "progress", "httpStatus 200", "Child here",
                                        "init application/x-brimsurge-kestrel 550x400", "complete " + n + "/" + n}));
    ExpectShown(Loader());
    EXPECT_EQ(Loader()->content()->node->firstChild->character->id, 1);
    EXPECT_EQ(Loader()->loadsViaEngine(), ViaEngine());
    const std::vector<std::pair<std::string, std::string>>& headers = Loader()->loadedMovie()->responseHeaders;
    EXPECT_NE(std::find(headers.begin(), headers.end(), std::make_pair(std::string("Set-Cookie"), std::string("id=7"))),
              headers.end());
    ExpectRoad(server);
}

TEST_P(Roads, LoadAnImageOverHttp) {
    const std::vector<uint8_t> png = swftest::SolidPng(8, 6);
    LoopbackServer server({{"/pic.png", Ok(png)}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(LoadingParent(server.Url("/pic.png"), Class()));
    const std::string n = std::to_string(png.size());
    EXPECT_EQ(Events(), (std::vector<std::string>{"open", "progress", "httpStatus 200", "init image/png 8x6",
                                                  "complete " + n + "/" + n}));
    ExpectShown(Loader());
    EXPECT_EQ(Loader()->loadedBytes(), png);
    ExpectRoad(server);
}

// What a server answers, however it frames the body or lies about its length, ends a load of
// either class alike: a whole body plays, a body cut short (by the server's word or by its
// connection) is a load that never completed, a missing page is its status and no file. A length
// far beyond what is sent reserves nothing of it.
constexpr int32_t kNotFound = 2035;
constexpr int32_t kNeverCompleted = 2036;

struct Served {
    const char* name;
    // The answer for the child movie's bytes.
    std::string (*answer)(const std::string& body);
    // 0: the child plays; else the ioError id told.
    int32_t error;
    // The status told before the end.
    int32_t status;
};

std::string Chunked(const std::string& body) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 100) {
        const std::string part = body.substr(at, 100);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The body `sent` with the length the server claims (none when empty).
std::string WithLength(const std::string& length, const std::string& sent) {
    return "HTTP/1.0 200 OK\r\n" + (length.empty() ? std::string() : "Content-Length: " + length + "\r\n") +
           "\r\n" + sent;
}

const Served kServed[] = {
    {"Whole", [](const std::string& b) { return Ok(b); }, 0, 200},
    {"NoLength", [](const std::string& b) { return WithLength("", b); }, 0, 200},
    {"Chunked", Chunked, 0, 200},
    {"ShorterLength", [](const std::string& b) { return WithLength(std::to_string(b.size() - 10), b); },
     kNeverCompleted, 200},
    {"LongerLength", [](const std::string& b) { return WithLength(std::to_string(b.size() + 1000), b); },
     kNeverCompleted, 200},
    {"HugeLength", [](const std::string& b) { return WithLength("1099511627776", b); },
     kNeverCompleted, 200},
    {"DroppedMidBody",
     [](const std::string& b) { return WithLength(std::to_string(b.size()), b.substr(0, b.size() / 2)); },
     kNeverCompleted, 200},
    {"NotFound", [](const std::string& b) { return Reply(404, "application/octet-stream", b); },
     kNotFound, 404},
};

class ServedCases : public ScriptLoader, public ::testing::WithParamInterface<std::tuple<const char*, Served>> {
protected:
    std::string Class() const { return std::get<0>(GetParam()); }
};

TEST_P(ServedCases, EndALoadOfEitherClassAlike) {
    const Served& c = std::get<1>(GetParam());
    const std::vector<uint8_t> child = Child();
    const std::string body(child.begin(), child.end());
    LoopbackServer server({{"/child.swf", c.answer(body)}});
    ASSERT_NE(server.port(), 0);
    PlayUntilLoaded(LoadingParent(server.Url("/child.swf"), Class()));
    const std::vector<std::string> events = Events();
    ASSERT_GE(events.size(), 2u) << kestrel_api_test::Joined(events);
    if (c.error == 0) {
        const std::string n = std::to_string(child.size());
        EXPECT_EQ(events, (std::vector<std::string>{"open", "progress", "httpStatus 200", "Child here",
                                                    "init application/x-brimsurge-kestrel 550x400",
                                                    "complete " + n + "/" + n}));
        ExpectShown(Loader());
        return;
    }
    const std::string text = c.error == kNotFound ? "URL Not Found." : "Load Never Completed.";
    EXPECT_EQ(events[events.size() - 2], "httpStatus " + std::to_string(c.status)) << kestrel_api_test::Joined(events);
    EXPECT_EQ(events.back(), "ioError " + std::to_string(c.error) + " Error #" + std::to_string(c.error) + ": " + text +
                                 " URL: " + server.Url("/child.swf"));
    for (const std::string& e : events) EXPECT_NE(e, "Child here");
    EXPECT_EQ(Loader()->content(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Answers, ServedCases,
                         ::testing::Combine(::testing::Values("Loader", "AVLoader"), ::testing::ValuesIn(kServed)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, Served>>& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// The parent's progress listener: on the first progress it traces "closed", closes the loader and
// loads the picture at `url` with it.
std::string CloseAndReloadMember(const std::string& url) {
    return "    var closedOnce:Boolean\n"
           "    method closeAndReload(e:*) : void {\n        getlocal0\n        pushscope\n"
           "        getlocal0\n        getproperty closedOnce\n        iftrue done\n"
           "        getlocal0\n        pushtrue\n        setproperty closedOnce\n"
           "        findpropstrict trace\n        pushstring \"closed\"\n        callpropvoid trace, 1\n"
           "        getlocal1\n        getproperty target\n        getproperty loader\n        coerce_a\n"
           "        setlocal2\n        getlocal2\n        callpropvoid close, 0\n"
           "        getlocal2\n        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" +
           url +
           "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid load, 1\n"
           "    done:\n        returnvoid\n    }\n";
}

// A load closed while its body arrives tells nothing more: the load the loader makes next is the
// only one heard of after the close.
TEST_P(Roads, ALoadClosedWhileItArrivesTellsNothingMore) {
    const std::vector<uint8_t> child = Child();
    const std::vector<uint8_t> png = swftest::SolidPng(8, 6);
    const std::string answer = Ok(child);
    LoopbackServer server({{"/child.swf", answer}, {"/pic.png", Ok(png)}});
    ASSERT_NE(server.port(), 0);
    // The movie's answer stops halfway through its body until the loader has been closed.
    server.HoldAfter(answer.size() - child.size() / 2);
    const std::string listen =
        "        getlocal1\n        getproperty contentLoaderInfo\n        pushstring \"progress\"\n"
        "        getlocal0\n        getproperty closeAndReload\n        callpropvoid addEventListener, 2\n";
    Play(LoadingParent(server.Url("/child.swf"), Class(), listen, CloseAndReloadMember(server.Url("/pic.png"))));
    ServeUntil([&] { return std::find(traces.begin(), traces.end(), "closed") != traces.end(); });
    server.Release();
    ServeUntil([&] {
        return std::any_of(traces.begin(), traces.end(),
                           [](const std::string& l) { return l.rfind("complete", 0) == 0 || l.rfind("ioError", 0) == 0; });
    });
    const std::string n = std::to_string(png.size());
    EXPECT_EQ(Events(), (std::vector<std::string>{"open", "progress", "closed", "open", "progress", "httpStatus 200",
                                                  "init image/png 8x6", "complete " + n + "/" + n}));
    EXPECT_EQ(Loader()->loadedBytes(), png);
    ExpectRoad(server);
}

// The parent's method attempt(): loads `url` with the loader (its first child) and a context whose
// imageDecodingPolicy is no policy, then traces "done", or the error the load threw.
std::string AttemptWithUnknownPolicy(const std::string& url) {
    return "    method attempt() : void {\n        getlocal0\n        pushscope\n    from:\n"
           "        findpropstrict \"kestrel.system\"::LoaderContext\n"
           "        constructprop \"kestrel.system\"::LoaderContext, 0\n        coerce_a\n        setlocal1\n"
           "        getlocal1\n        pushstring \"sometime\"\n        setproperty imageDecodingPolicy\n"
           "        getlocal0\n        pushbyte 0\n        callproperty getChildAt, 1\n"
           "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" +
           url +
           "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n        getlocal1\n"
           "        callpropvoid load, 2\n"
           "        findpropstrict trace\n        pushstring \"done\"\n        callpropvoid trace, 1\n"
           "    to:\n        returnvoid\n    caught:\n        getlocal0\n        pushscope\n        setlocal2\n"
           "        findpropstrict trace\n        getlocal2\n        callproperty toString, 0\n"
           "        callpropvoid trace, 1\n        returnvoid\n        .try from from to to target caught\n    }\n";
}

// A Loader refuses an image decoding policy it does not know; an AVLoader does not look at it.
TEST_P(Roads, AnUnknownImageDecodingPolicyIsRefusedOnlyByALoader) {
    LoopbackServer server({{"/pic.png", Ok(swftest::SolidPng(8, 6))}});
    ASSERT_NE(server.port(), 0);
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::LoaderMovieSource("        getlocal0\n        callpropvoid attempt, 0\n",
                                                      AttemptWithUnknownPolicy(server.Url("/pic.png")), Class());
    Play(kestrel_api_test::BuildMovie(spec));
    if (!ViaEngine()) {
        EXPECT_EQ(traces, (std::vector<std::string>{"ArgumentError: Error #2008: Parameter imageDecodingPolicy must "
                                                    "be one of the accepted values."}));
        EXPECT_TRUE(server.Requests().empty());
        return;
    }
    ServeUntil([&] {
        return std::any_of(traces.begin(), traces.end(), [](const std::string& l) {
            return l.rfind("complete", 0) == 0 || l.rfind("ioError", 0) == 0;
        });
    });
    const std::vector<std::string> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "done");
    EXPECT_EQ(events.back().rfind("complete", 0), 0u) << kestrel_api_test::Joined(events);
}

// An engine load whose loader went without closing it stops at the stream's next turn rather than
// gathering a body nobody takes.
TEST_F(ScriptLoader, AnEngineLoadWhoseLoaderWentStops) {
    auto* job = new kestrel_api::LoaderMediaLoadJob(&player_, nullptr);
    ASSERT_NE(job->Provider(), nullptr);
    int32_t available = 0;
    ASSERT_NE(job->GetWriteBuffer(4, &available), nullptr);
    job->CommitWrite(4);
    job->service();
    EXPECT_TRUE(job->Provider()->cancelled.load());
}

// A movie that an AVLoader brought down the engine's road makes its own plain Loader loads down
// that road too.
TEST_F(ScriptLoader, ContentAnAVLoaderFetchedLoadsDownTheEnginesRoadToo) {
    LoopbackServer server({{"/grand.png", Ok(swftest::SolidPng(4, 4))}});
    ASSERT_NE(server.port(), 0);
    const std::vector<uint8_t> child = kestrel_api_test::ChildMovie(
        "Child", nullptr, "\"kestrel.display\"::MovieClip",
        "        findpropstrict \"kestrel.display\"::Loader\n"
        "        constructprop \"kestrel.display\"::Loader, 0\n"
        "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" +
            server.Url("/grand.png") +
            "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid load, 1\n");
    server.Answer("/child.swf", Ok(child));
    Play(LoadingParent(server.Url("/child.swf"), "AVLoader"));
    ServeUntil([&] { return server.CountFor("/grand.png") == 1; });
    for (const LoopbackServer::Request& r : server.Requests())
        EXPECT_TRUE(HasHeaderLine(r.headers, kEngineAgent)) << r.line << "\n" << r.headers;
}

// An AVLoader's policy file, which checkPolicyFile asks for, comes down the media engine's road
// as its load does; the file grants no access to the data here, so no progress is told.
TEST_F(ForeignRequests, AnAVLoadersPolicyFileComesDownTheEnginesRoad) {
    PlayUntilEnded("        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" +
                       At("/child.swf") +
                       "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n"
                       "        findpropstrict \"kestrel.system\"::LoaderContext\n        pushtrue\n"
                       "        constructprop \"kestrel.system\"::LoaderContext, 1\n        callpropvoid load, 2\n",
                   "AVLoader");
    const std::vector<std::string> events = Events();
    EXPECT_EQ(events.back().rfind("complete", 0), 0u) << kestrel_api_test::Joined(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "progress"), 0) << kestrel_api_test::Joined(events);
    EXPECT_FALSE(RequestsFor("/crossdomain.xml").empty());
    for (const LoopbackServer::Request& r : server_->Requests())
        EXPECT_TRUE(HasHeaderLine(r.headers, kEngineAgent)) << r.line << "\n" << r.headers;
}

// With checkPolicyFile a Loader's load waits for the target's policy file, which here grants
// the requester access to the data: the movie is asked for only once the file is read, and
// every progress of the load is told.
TEST_F(ScriptLoader, ALoadThatAsksForThePolicyFileWaitsForIt) {
    const std::vector<uint8_t> child = Child();
    LoopbackServer server(
        {{"/crossdomain.xml",
          Reply(200, "text/x-cross-domain-policy",
                "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/></cross-domain-policy>")},
         {"/child.swf", Ok(child)}});
    ASSERT_NE(server.port(), 0);
    const std::string target = "http://localhost:" + std::to_string(server.port()) + "/child.swf";
    Play(PostingParent("        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"" +
                       target +
                       "\"\n        constructprop \"kestrel.net\"::URLRequest, 1\n"
                       "        findpropstrict \"kestrel.system\"::LoaderContext\n        pushtrue\n"
                       "        constructprop \"kestrel.system\"::LoaderContext, 1\n        callpropvoid load, 2\n"),
         kRequester);
    ServeUntil([&] {
        return std::any_of(traces.begin(), traces.end(), [](const std::string& l) {
            return l.rfind("complete", 0) == 0 || l.rfind("ioError", 0) == 0;
        });
    });
    const std::vector<std::string> events = Events();
    EXPECT_EQ(events.back().rfind("complete", 0), 0u) << kestrel_api_test::Joined(events);
    EXPECT_NE(std::find(events.begin(), events.end(), "progress"), events.end()) << kestrel_api_test::Joined(events);
    std::vector<std::string> asked;
    for (const LoopbackServer::Request& r : server.Requests()) asked.push_back(r.line);
    ASSERT_EQ(asked.size(), 2u) << kestrel_api_test::Joined(asked);
    EXPECT_NE(asked[0].find(" /crossdomain.xml "), std::string::npos) << kestrel_api_test::Joined(asked);
    EXPECT_NE(asked[1].find(" /child.swf "), std::string::npos) << kestrel_api_test::Joined(asked);
}

// The parent's complete listener: "access INACCESSIBLE URL" of the load's LoaderInfo, then
// "bytes LENGTH" of its bytes ("bytes none" when refused).
constexpr const char* kLogAccess = R"(    method logAccess(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "access "
        getlocal1
        getproperty target
        getproperty isURLInaccessible
        add
        pushstring " "
        add
        getlocal1
        getproperty target
        getproperty url
        add
        callpropvoid trace, 1
        getlocal1
        getproperty target
        getproperty bytes
        coerce_a
        setlocal2
        pushstring "none"
        coerce_a
        setlocal3
        getlocal2
        iffalse told
        getlocal2
        getproperty length
        coerce_a
        setlocal3
    told:
        findpropstrict trace
        pushstring "bytes "
        getlocal3
        add
        callpropvoid trace, 1
        returnvoid
    }
)";

// An AVLoader follows a redirect to another host: the content is that host's (its sandbox), with
// the parameters of the query first asked for. Code that may not read it (remote code, of
// another host or of the host asked) hears only the host's origin as its URL, and neither its
// progress nor its bytes, even where it could read what it asked for; code that may (a trusted
// local movie) hears all.
enum class Requester { kTrustedLocal, kRemoteOfAnotherHost, kRemoteOfTheHostAsked };

class RedirectedLoads : public ForeignRequests, public ::testing::WithParamInterface<Requester> {};

TEST_P(RedirectedLoads, FollowElsewhereAndTellWhereOnlyToCodeThatMayRead) {
    const bool remote = GetParam() != Requester::kTrustedLocal;
    const std::string requester = GetParam() == Requester::kRemoteOfAnotherHost ? std::string(kRequester)
                                  : remote                                     ? server_->Url("/parent.swf")
                                                                               : std::string();
    const std::vector<uint8_t> child = ParametersChild();
    server_->Answer("/away.swf?x=7&y=8", "HTTP/1.0 302 Found\r\nLocation: " + At("/params.swf") + "\r\n\r\n");
    server_->Answer("/params.swf", Ok(child));
    const std::string listen =
        "        getlocal1\n        getproperty contentLoaderInfo\n        pushstring \"complete\"\n"
        "        getlocal0\n        getproperty logAccess\n        callpropvoid addEventListener, 2\n"
        "        getlocal1\n        getproperty contentLoaderInfo\n        pushstring \"securityError\"\n"
        "        getlocal0\n        getproperty logError\n        callpropvoid addEventListener, 2\n";
    Play(LoadingParent(server_->Url("/away.swf?x=7&y=8"), "AVLoader", listen, kLogAccess), requester);
    ServeUntil([&] {
        return std::any_of(traces.begin(), traces.end(), [](const std::string& l) {
            return l.rfind("bytes", 0) == 0 || l.rfind("ioError 20", 0) == 0;
        });
    });
    const std::vector<std::string> events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "child 7|8"), events.end()) << kestrel_api_test::Joined(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "progress"), remote ? 0 : 1) << kestrel_api_test::Joined(events);
    ASSERT_GE(events.size(), 2u);
    const std::string access = remote ? "access true " + At("/") : "access false " + At("/params.swf?x=7&y=8");
    EXPECT_NE(std::find(events.begin(), events.end(), access), events.end()) << kestrel_api_test::Joined(events);
    EXPECT_EQ(events.back(), remote ? "bytes none" : "bytes " + std::to_string(child.size()))
        << kestrel_api_test::Joined(events);
    ASSERT_NE(Loader()->loadedMovie(), nullptr);
    EXPECT_EQ(Loader()->loadedMovie()->url, At("/params.swf?x=7&y=8"));
}

INSTANTIATE_TEST_SUITE_P(Callers, RedirectedLoads,
                         ::testing::Values(Requester::kTrustedLocal, Requester::kRemoteOfAnotherHost,
                                           Requester::kRemoteOfTheHostAsked),
                         [](const ::testing::TestParamInfo<Requester>& info) {
                             return info.param == Requester::kTrustedLocal          ? "TrustedLocal"
                                    : info.param == Requester::kRemoteOfAnotherHost ? "RemoteOfAnotherHost"
                                                                                    : "RemoteOfTheHostAsked";
                         });

}  // namespace
