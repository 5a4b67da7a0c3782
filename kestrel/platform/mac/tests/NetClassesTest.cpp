// The kestrel.net classes of an ActionScript 3 movie through the platform's transfers and
// sockets: URLLoader from files and a loopback HTTP server of the case's own (text, binary and
// variables, 404, a body cut short, malformed variables, requests a sandbox refuses), a
// URLStream read while a chunked answer is still coming, and Socket and XMLSocket against
// loopback servers (bytes both ways, the peer's close, nothing listening, a refused sandbox).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"
#include "core/testing/OneConnectionServer.h"
#include "kestrel/platform/generic/tests/TlsTestServer.h"

namespace {

using kestrel_api_test::Str;

// The document's event loggers: logPlain traces the type, logStatus "type status", logError
// "type id text", logText "complete data", logBytes "complete length firstByte", logVars
// "complete b", logStream "type text-available", onConnect writes "ping!" and flushes,
// onSocketData traces "socketData text" and writes "bye", onXmlConnect sends "hello",
// logData "data text", onSecureConnect traces "connect status" (the server certificate's) and
// writes "ping!", logSecureError "type id status".
const char kNetMembers[] = R"(    method logPlain(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        callpropvoid trace, 1
        returnvoid
    }
    method logStatus(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        pushstring " "
        add
        getlocal1
        getproperty status
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logError(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        pushstring " "
        add
        getlocal1
        getproperty errorID
        add
        pushstring " "
        add
        getlocal1
        getproperty text
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logText(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "complete "
        getlocal1
        getproperty target
        getproperty data
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logBytes(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "complete "
        getlocal1
        getproperty target
        getproperty data
        getproperty length
        add
        pushstring " "
        add
        getlocal1
        getproperty target
        getproperty data
        callproperty readUnsignedByte, 0
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logVars(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "complete "
        getlocal1
        getproperty target
        getproperty data
        getproperty b
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logStream(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        pushstring " "
        add
        getlocal1
        getproperty target
        getlocal1
        getproperty target
        getproperty bytesAvailable
        callproperty readUTFBytes, 1
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onConnect(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        callpropvoid trace, 1
        getlocal1
        getproperty target
        pushstring "ping"
        callpropvoid writeUTFBytes, 1
        getlocal1
        getproperty target
        pushbyte 33
        callpropvoid writeByte, 1
        getlocal1
        getproperty target
        callpropvoid flush, 0
        returnvoid
    }
    method onSocketData(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "socketData "
        getlocal1
        getproperty target
        getlocal1
        getproperty target
        getproperty bytesAvailable
        callproperty readUTFBytes, 1
        add
        callpropvoid trace, 1
        getlocal1
        getproperty target
        pushstring "bye"
        callpropvoid writeUTFBytes, 1
        getlocal1
        getproperty target
        callpropvoid flush, 0
        returnvoid
    }
    method onXmlConnect(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        callpropvoid trace, 1
        getlocal1
        getproperty target
        pushstring "hello"
        callpropvoid send, 1
        returnvoid
    }
    method onSecureConnect(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        pushstring " "
        add
        getlocal1
        getproperty target
        getproperty serverCertificateStatus
        add
        callpropvoid trace, 1
        getlocal1
        getproperty target
        pushstring "ping!"
        callpropvoid writeUTFBytes, 1
        getlocal1
        getproperty target
        callpropvoid flush, 0
        returnvoid
    }
    method logSecureError(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        pushstring " "
        add
        getlocal1
        getproperty errorID
        add
        pushstring " "
        add
        getlocal1
        getproperty target
        getproperty serverCertificateStatus
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logData(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "data "
        getlocal1
        getproperty data
        add
        callpropvoid trace, 1
        returnvoid
    }
)";

// Register 1 gets a new `className` with the listeners, each a pair of event type and member.
std::string Listening(const std::string& className, const std::vector<std::pair<std::string, std::string>>& on,
                      const std::string& package = "kestrel.net") {
    // The new object goes into register 1, which LoadUrl and ConnectTo read afterwards. A second
    // Listening in the same constructor overwrites that register, so whatever the script does to
    // one object has to be written before the next Listening. With className "Socket" the first
    // line names "kestrel.net"::Socket, unless another package is passed.
    std::string s = "        findpropstrict \"" + package + "\"::" + className + "\n        constructprop \"" + package +
                    "\"::" + className +
                    ", 0\n        coerce_a\n        setlocal1\n";
    // Each turn pushes the object, the event type and the document's method, in the order
    // addEventListener takes its two arguments. Register 0 is the document, so `member` has to be
    // a method of its class, from kNetMembers or added beside it. An empty list adds no listener
    // at all, which the case of the unhandled error relies on.
    for (const auto& [type, member] : on)
        s += "        getlocal1\n" + Str(type.c_str()) + "        getlocal0\n        getproperty " + member +
             "\n        callpropvoid addEventListener, 2\n";
    return s;
}

// Loads `url` with the object in register 1.
std::string LoadUrl(const std::string& url) {
    // The loader is pushed first and stays on the stack below the request while that is built, so
    // the closing call finds its receiver and its one argument. Register 1 must already hold an
    // object with a load method.
    return "        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequest\n" + Str(url.c_str()) +
           "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid load, 1\n";
}

// A URLLoader of that data format whose completion `completeLogger` traces, loading `url`.
std::string LoaderScript(const std::string& url, const char* format = "text", const char* completeLogger = "logText") {
    // The listeners and dataFormat are set before load is called, so the load runs with both in
    // place from its start. `completeLogger` has to suit `format`: logBytes reads a length and a
    // byte from the data, logVars reads a variable named b, and logText just joins the data to a
    // string.
    return Listening("URLLoader", {{"open", "logPlain"},
                                   {"progress", "logPlain"},
                                   {"httpStatus", "logStatus"},
                                   {"httpResponseStatus", "logStatus"},
                                   {"complete", completeLogger},
                                   {"ioError", "logError"},
                                   {"securityError", "logError"}}) +
           "        getlocal1\n" + Str(format) + "        setproperty dataFormat\n" + LoadUrl(url);
}

// Fixture for movies whose constructor is written as assembler text. Start builds the movie, loads
// it and runs its first scripts; Serve then turns the player's queue and timers on the test's own
// thread until the expected traces have come. The listeners in kNetMembers report through trace,
// so a case compares lines of text, either with Events, SeenStart or the last trace.
class NetClasses : public LoadingPlayer {
protected:
    // The given text becomes the document's constructor and kNetMembers goes in beside it, so a
    // script can name any of the loggers as a listener without declaring it.
    std::vector<uint8_t> Movie(const std::string& ctor) {
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(ctor, kNetMembers);
        return kestrel_api_test::BuildMovie(spec);
    }
    // Writes the movie as parent.swf into the case's folder and loads it from there, even when
    // `movieUrl` names a server; that URL is never fetched. It changes only what the movie counts
    // as coming from, and it has to be in place before FirstFrameDone lets the scripts make their
    // requests.
    void Start(const std::string& ctor, const std::string& movieUrl = "") {
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Movie(ctor)), file_, 0));
        if (!movieUrl.empty()) {
            // The movie came from the network: its sandbox is the remote one of that URL.
            file_.movie.url = movieUrl;
            // The movie was loaded from a file and may already hold a context for that. It is
            // dropped so that the assignment on the next line works from the new URL.
            file_.movie.securityContext.reset();
            ASSERT_TRUE(file_.movie.AssignSecurityContext());
        }
        scripts_.FirstFrameDone();
    }
    // Matches at the beginning of a trace only: rfind with position 0 looks nowhere else.
    // "complete" is seen in "complete hi file", but "hi" is not.
    bool SeenStart(const std::string& prefix) const {
        for (const std::string& t : traces)
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Serves the player's network queue and its timers (and runs the scripts they queued)
    // until `done`; a bound only against a hang.
    void Serve(const std::function<bool()>& done) {
        // The steady clock is used so that a change of the system's time can neither cut the wait
        // short nor stretch it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The condition is asked before the first turn, so a wait for something already traced
        // returns without serving anything more.
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            // Messages and timers come first and the scripts last, so what a message or a timer
            // queued has run by the time `done` is asked again.
            player_.PumpNetworkMessages(1000);
            player_.intervalMgr->RunDueTimers();
            scripts_.FirstFrameDone();
            // The pause keeps the loop from spinning while the servers' threads and the transfers
            // have work to do.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // `done` is asked once more here, so it must be a plain question that can be repeated
        // without changing anything. When the time ran out, this records the failure and leaves
        // Serve; the calling case still goes on to its own expectations, which then show what was
        // traced.
        ASSERT_TRUE(done());
    }
    // Serves until a trace starts with one of the prefixes.
    void ServeUntilOne(const std::vector<std::string>& prefixes) {
        // Callers pass the failing outcomes next to the hoped-for one, for example "complete" with
        // "ioError". A load that goes wrong then ends the wait at once and the expectation shows
        // the error, instead of the full minute passing. The wait ends at the first match, so
        // lines that come later may still be missing.
        Serve([&] {
            for (const std::string& p : prefixes)
                if (SeenStart(p)) return true;
            return false;
        });
    }
    // The traces with repeated lines told once.
    std::vector<std::string> Events() const {
        // Only neighbours are compared: progress, progress, complete becomes progress, complete,
        // while progress, complete, progress stays as it is. Cases that list all events need this,
        // because the number of progress events depends on how the bytes happen to arrive.
        std::vector<std::string> out;
        for (const std::string& l : traces)
            if (out.empty() || out.back() != l) out.push_back(l);
        return out;
    }
};

// The URL is relative and resolves beside parent.swf, since Write puts both files into the case's
// folder. Comparing the whole list also proves that neither of the two status events was sent.
TEST_F(NetClasses, LoadsTextFromAFile) {
    Write("data.txt", {'h', 'i', ' ', 'f', 'i', 'l', 'e'});
    Start(LoaderScript("data.txt"));
    ServeUntilOne({"complete", "ioError"});
    // A file has no status to tell.
    EXPECT_EQ(Events(), (std::vector<std::string>{"open", "progress", "complete hi file"}));
}

TEST_F(NetClasses, LoadsTextFromAServerWithTheStatus) {
    // The body starts with the three bytes of a UTF-8 byte order mark. The loader must drop them
    // in text format: 12 bytes are served and the 9 characters "over http" are expected.
    LoopbackServer server({{"/t", Ok(std::string("\xEF\xBB\xBFover http"))}});
    ASSERT_NE(server.port(), 0);
    Start(LoaderScript(server.Url("/t")));
    ServeUntilOne({"complete", "ioError"});
    // For a URLLoader both status events come after the progress and before the completion,
    // httpStatus first.
    EXPECT_EQ(Events(), (std::vector<std::string>{"open", "progress", "httpStatus 200", "httpResponseStatus 200",
                                                  "complete over http"}));
}

TEST_F(NetClasses, BinaryFormat) {
    // The length is given because the body holds a zero byte. Without it the string would end
    // after the first two bytes and the served body would be too short.
    LoopbackServer server({{"/bin", Ok(std::string("\x01\xFE\x00\x07", 4))}});
    ASSERT_NE(server.port(), 0);
    Start(LoaderScript(server.Url("/bin"), "binary", "logBytes"));
    ServeUntilOne({"complete", "ioError"});
    // All 4 bytes arrived, the zero among them, and the first one reads as 1.
    EXPECT_EQ(traces.back(), "complete 4 1");
}

TEST_F(NetClasses, VariablesFormat) {
    // The escaped space checks that values are decoded: logVars reads b and must get "two words",
    // not "two%20words".
    LoopbackServer server({{"/vars", Ok(std::string("a=1&b=two%20words"))}});
    ASSERT_NE(server.port(), 0);
    Start(LoaderScript(server.Url("/vars"), "variables", "logVars"));
    ServeUntilOne({"complete", "ioError"});
    EXPECT_EQ(traces.back(), "complete two words");
}

// A 404 still reports its status to the script before the load fails, so the listener hears both
// the number and the stream error.
TEST_F(NetClasses, AMissingPageIsItsStatusThenAStreamError) {
    LoopbackServer server({});
    ASSERT_NE(server.port(), 0);
    Start(LoaderScript(server.Url("/gone")));
    ServeUntilOne({"complete", "ioError"});
    std::vector<std::string> events = Events();
    // The index of the third line from the end, used next, needs at least three lines. If there
    // were fewer, the subtraction would wrap around, so this has to be a fatal assertion.
    ASSERT_GE(events.size(), 3u);
    // The last three lines are httpStatus, one line that is not compared, and ioError. Counting
    // from the end leaves open which events come before them.
    EXPECT_EQ(events[events.size() - 3], "httpStatus 404");
    EXPECT_EQ(events.back(), "ioError 2032 Error #2032: Stream Error. URL: " + server.Url("/gone"));
}

TEST_F(NetClasses, ABodyCutShortIsAStreamError) {
    // The header promises 100 bytes and the body has 10 when the answer ends. Status 200 is not
    // enough for a completion: the missing 90 bytes turn the load into a stream error.
    LoopbackServer server({{"/cut", std::string("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b")}});
    ASSERT_NE(server.port(), 0);
    Start(LoaderScript(server.Url("/cut")));
    ServeUntilOne({"complete", "ioError"});
    EXPECT_EQ(traces.back(), "ioError 2032 Error #2032: Stream Error. URL: " + server.Url("/cut"));
}

TEST_F(NetClasses, MalformedVariablesEndInTheDecodingError) {
    // The second part, "junk", has no equals sign, so the text cannot be read as name and value
    // pairs.
    LoopbackServer server({{"/badvars", Ok(std::string("a=1&junk"))}});
    ASSERT_NE(server.port(), 0);
    Start(LoaderScript(server.Url("/badvars"), "variables", "logVars"));
    // The failure shows up as an error's own trace line, "Error: Error #2101", and not as an event
    // the loggers heard. The other two prefixes end the wait early if the load finishes in some
    // other way.
    ServeUntilOne({"Error: Error #2101", "complete", "ioError"});
    EXPECT_FALSE(SeenStart("complete")) << kestrel_api_test::Joined(traces);
}

TEST_F(NetClasses, AMissingFileIsAStreamError) {
    Start(LoaderScript("missing.txt"));
    ServeUntilOne({"complete", "ioError"});
    // The script asked for the bare name, but the message tells the full file URL it resolved to.
    // The path is joined before the prefix is put in front, as / binds tighter than +.
    EXPECT_EQ(traces.back(), "ioError 2032 Error #2032: Stream Error. URL: file://" + folder_ / "missing.txt");
}

TEST_F(NetClasses, AnUnheardIoErrorIsReportedAsUnhandled2044) {
    // With no listeners the ioError event has nobody to hear it. It then appears as error 2044,
    // which carries the text of the original 2032.
    Start(Listening("URLLoader", {}) + LoadUrl("missing.txt"));
    ServeUntilOne({"Error #2044"});
    EXPECT_TRUE(SeenStart("Error #2044: Unhandled IOErrorEvent:. text=Error #2032: Stream Error."))
        << kestrel_api_test::Joined(traces);
}

TEST_F(NetClasses, ARemoteMovieIsRefusedLocalFiles) {
    // The file exists and its text is well formed, so the load can fail only because of where the
    // movie counts as coming from.
    const std::string local = Write("data.txt", {'x', '=', '1'});
    const std::string movieUrl = "http://127.0.0.1:1/parent.swf";
    Start(LoaderScript(local), movieUrl);
    ServeUntilOne({"complete", "ioError", "securityError"});
    EXPECT_EQ(traces.back(), "securityError 2048 Error #2048: Security sandbox violation: " + movieUrl +
                                 " cannot load data from " + local + ".")
        << kestrel_api_test::Joined(traces);
}

// The usual form: the loader loads as it is made, and the listeners come after; a refusal
// found at once is still heard by them.
TEST_F(NetClasses, ListenersAddedAfterTheLoadHearARefusal) {
    // The request is passed to the URLLoader's constructor, which starts the load there and then.
    // The listener is added by the instructions after it, when the refusal has already been
    // decided.
    const std::string local = Write("data.txt", {'x', '=', '1'});
    Start("        findpropstrict \"kestrel.net\"::URLLoader\n        findpropstrict \"kestrel.net\"::URLRequest\n" +
              Str(local.c_str()) +
              "        constructprop \"kestrel.net\"::URLRequest, 1\n"
              "        constructprop \"kestrel.net\"::URLLoader, 1\n        coerce_a\n        setlocal1\n"
              "        getlocal1\n" +
              Str("securityError") +
              "        getlocal0\n        getproperty logError\n        callpropvoid addEventListener, 2\n",
          "http://127.0.0.1:1/parent.swf");
    // Start has run the whole constructor and nothing has been traced: the refusal is held back
    // for a later turn and not sent while the script is still running. Otherwise the event would
    // pass before the listener exists and be lost.
    EXPECT_TRUE(traces.empty()) << kestrel_api_test::Joined(traces);
    ServeUntilOne({"securityError", "Error"});
    EXPECT_EQ(Events(), (std::vector<std::string>{"securityError 2048 Error #2048: Security sandbox violation: "
                                                  "http://127.0.0.1:1/parent.swf cannot load data from " +
                                                  local + "."}));
}

TEST_F(NetClasses, ARemoteMovieReadsDataOfItsOwnHostOnly) {
    // One server answers both loads. Only the name it is reached by differs, so a difference in
    // the outcome comes from the comparison of hosts.
    LoopbackServer server({{"/t", Ok(std::string("text"))}});
    ASSERT_NE(server.port(), 0);
    const std::string movieUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/parent.swf";
    // The name localhost leads to the same machine and port as the movie's numeric host, yet it
    // counts as another host because the names are compared as written. The server has no policy
    // file that would grant access, so this load is refused.
    const std::string other = "http://localhost:" + std::to_string(server.port()) + "/t";
    // The second script takes register 1 over from the first, whose load has been started by then
    // and goes on.
    Start(LoaderScript(server.Url("/t")) + LoaderScript(other), movieUrl);
    // Neither load waits for the other, so both outcomes are awaited and no order is assumed.
    Serve([&] { return SeenStart("complete") && SeenStart("securityError"); });
    EXPECT_TRUE(SeenStart("complete text"));
    EXPECT_TRUE(SeenStart("securityError 2048 Error #2048: Security sandbox violation: " + movieUrl +
                          " cannot load data from " + other));
}

// Register 2 gets a request for `url` by `method` with the variables `variables` as its data
// and the header `header`: yes.
std::string RequestScript(const std::string& url, const char* method, const char* variables,
                          const char* header = "X-Test") {
    // The request goes into register 2 so that a Listening placed after it, which fills register
    // 1, leaves it alone. URLVariables gets the text in its encoded form and takes it apart; the
    // single header is wrapped in an array because requestHeaders takes a list.
    return "        findpropstrict \"kestrel.net\"::URLRequest\n" + Str(url.c_str()) +
           "        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal2\n"
           "        getlocal2\n" +
           Str(method) +
           "        setproperty method\n"
           "        getlocal2\n        findpropstrict \"kestrel.net\"::URLVariables\n" +
           Str(variables) +
           "        constructprop \"kestrel.net\"::URLVariables, 1\n        setproperty data\n"
           "        getlocal2\n        findpropstrict \"kestrel.net\"::URLRequestHeader\n" +
           Str(header) + Str("yes") +
           "        constructprop \"kestrel.net\"::URLRequestHeader, 2\n        newarray 1\n"
           "        setproperty requestHeaders\n";
}

TEST_F(NetClasses, APostCarriesItsVariablesAndHeaders) {
    LoopbackServer server({{"/p", Ok(std::string("got it"))}});
    ASSERT_NE(server.port(), 0);
    // The request is built before the loader, and load is then called with both registers. LoadUrl
    // does not fit here, as it makes a plain request of its own.
    Start(RequestScript(server.Url("/p"), "POST", "a=one%20two") +
          Listening("URLLoader", {{"complete", "logText"}, {"ioError", "logError"}}) +
          "        getlocal1\n        getlocal2\n        callpropvoid load, 1\n");
    ServeUntilOne({"complete", "ioError"});
    EXPECT_EQ(traces.back(), "complete got it");
    const std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The space after the path makes it the whole path: "POST /p HTTP/1.1" matches and "POST
    // /page" would not.
    EXPECT_EQ(requests[0].line.rfind("POST /p ", 0), 0u) << requests[0].line;
    // The variables were decoded when the script made them and are encoded again for the body. A
    // space must go out as %20, not as a plus sign.
    EXPECT_EQ(requests[0].body, "a=one%20two");
    EXPECT_NE(requests[0].headers.find("X-Test: yes"), std::string::npos) << requests[0].headers;
    // The script set no content type; the player adds the form type itself for a body of
    // variables.
    EXPECT_NE(requests[0].headers.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos)
        << requests[0].headers;
}

// Another domain whose policy file lets the movie read its data but grants only the header
// X-Granted: a post with that header goes out; one with another header is never sent, and its
// loader hears that the headers were refused.
TEST_F(NetClasses, CustomHeadersToAnotherDomainGoOutOnlyWhereItGrantsThem) {
    // The two grants are separate: the first lets the movie's host read data, the second lets it
    // send the one named header. The refused post passes the first and fails only on the second,
    // which is why its error is 2170 and not the 2048 of a refused read.
    const std::string policy =
        "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/>"
        "<allow-http-request-headers-from domain=\"127.0.0.1\" headers=\"X-Granted\"/></cross-domain-policy>";
    LoopbackServer server({{"/crossdomain.xml", Reply(200, "text/x-cross-domain-policy", policy)},
                           {"/granted", Ok(std::string("got it"))},
                           {"/refused", Ok(std::string("got it"))}});
    ASSERT_NE(server.port(), 0);
    // The movie's URL has the numeric host, so this name makes the server another domain and its
    // policy file is needed.
    const std::string at = "http://localhost:" + std::to_string(server.port());
    // Each call yields a complete block: request, loader, listeners and load. The next block
    // reuses registers 1 and 2, so the load must be the last step of its own block.
    auto post = [&](const std::string& path, const char* header) {
        return RequestScript(at + path, "POST", "a=1", header) +
               Listening("URLLoader",
                         {{"complete", "logText"}, {"ioError", "logError"}, {"securityError", "logError"}}) +
               "        getlocal1\n        getlocal2\n        callpropvoid load, 1\n";
    };
    const std::string movieUrl = "http://127.0.0.1:1/parent.swf";
    Start(post("/granted", "X-Granted") + post("/refused", "X-Refused"), movieUrl);
    Serve([&] { return SeenStart("complete") && SeenStart("securityError"); });
    // The two answers come in either order.
    std::vector<std::string> events = Events();
    // Sorting gives the two lines one fixed order, "complete" before "securityError", so that one
    // list can be compared.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{
                          "complete got it", "securityError 2170 Error #2170: Security sandbox violation: " + movieUrl +
                                                 " cannot send HTTP headers to " + at + "/refused."}));
    bool granted = false;
    // The server also records the request for the policy file, so the posts are looked for by
    // their path and not by their position. That no line names /refused shows that the post was
    // stopped before it was sent.
    for (const LoopbackServer::Request& r : server.Requests()) {
        EXPECT_EQ(r.line.find("/refused"), std::string::npos) << r.line;
        if (r.line.rfind("POST /granted ", 0) == 0) {
            granted = true;
            EXPECT_NE(r.headers.find("X-Granted: yes"), std::string::npos) << r.headers;
        }
    }
    EXPECT_TRUE(granted);
}

TEST_F(NetClasses, AGetCarriesItsVariablesInTheQuery) {
    // The server has no pages, so the load ends in ioError. That is enough here, because only the
    // request line matters.
    LoopbackServer server({});
    ASSERT_NE(server.port(), 0);
    Start(RequestScript(server.Url("/g?x=1"), "GET", "a=b") +
          Listening("URLLoader", {{"complete", "logText"}, {"ioError", "logError"}}) +
          "        getlocal1\n        getlocal2\n        callpropvoid load, 1\n");
    ServeUntilOne({"complete", "ioError"});
    const std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The URL already has a query, so the variables are joined to it with an ampersand: "/g?x=1"
    // and "a=b" become "/g?x=1&a=b".
    EXPECT_EQ(requests[0].line.rfind("GET /g?x=1&a=b ", 0), 0u) << requests[0].line;
}

TEST_F(NetClasses, AURLStreamReadsAChunkedAnswerAsItArrives) {
    // The handler runs beside the test and first reads up to the blank line that ends the
    // request's headers. They may come in several pieces, so it gathers them until the line is
    // found. A read of zero or less means the player has closed or the read failed, and the
    // handler gives up.
    OneConnectionServer server([](int fd, OneConnectionServer& self) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && self.Wait(fd)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        // A chunk starts with its length, here 6 for "hello " with its space. The headers and this
        // chunk are all the player has for now, so the script must be told of bytes while the
        // answer is still open.
        OneConnectionServer::Send(fd,
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                  "6\r\nhello \r\n");
        // The rest only once the script has read the first part.
        while (!self.release && !self.stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The last chunk has length 5, and the chunk of length 0 after it ends the answer.
        OneConnectionServer::Send(fd, "5\r\nworld\r\n0\r\n\r\n");
    });
    ASSERT_NE(server.port(), 0);
    // logStream takes every byte available at each progress event, so each line shows just what is
    // new: "hello " first, then "world".
    Start(Listening("URLStream", {{"open", "logPlain"},
                                  {"progress", "logStream"},
                                  {"httpStatus", "logStatus"},
                                  {"complete", "logPlain"},
                                  {"ioError", "logError"}}) +
          LoadUrl("http://127.0.0.1:" + std::to_string(server.port()) + "/slow"));
    ServeUntilOne({"progress hello", "ioError"});
    // Set only after the script has traced the first part. If the server sent both parts at once,
    // they could arrive in one progress event and the list below would not match.
    server.release = true;
    ServeUntilOne({"complete", "ioError"});
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"open", "progress hello ", "progress world", "httpStatus 200", "complete"}));
}

// The media engine's URL classes take its road (its transport names itself in the user agent):
// the stream sends the script's cookie header and tells the response's status as it comes,
// before the bytes.
TEST_F(NetClasses, AnEngineStreamSendsItsCookieAndTellsTheStatusAsItComes) {
    LoopbackServer server({{"/t", Ok(std::string("engine text"))}});
    ASSERT_NE(server.port(), 0);
    // The class is looked up in another package, so the package is passed explicitly. The cookie
    // is set before the load, and its doubled backslashes leave the line end as an escape for the
    // script's assembler to read.
    Start(Listening("AVURLStream",
                    {{"open", "logPlain"},
                     {"avHttpResponseStatus", "logStatus"},
                     {"progress", "logStream"},
                     {"httpStatus", "logStatus"},
                     {"complete", "logPlain"},
                     {"ioError", "logError"}},
                    "kestrel.media") +
          "        getlocal1\n" + Str("id=7\\r\\n") + "        setproperty cookieHeader\n" + LoadUrl(server.Url("/t")));
    ServeUntilOne({"complete", "ioError"});
    // avHttpResponseStatus comes ahead of the first bytes, while httpStatus keeps its usual place
    // after them and before the completion.
    EXPECT_EQ(Events(), (std::vector<std::string>{"open", "avHttpResponseStatus 200", "progress engine text",
                                                  "httpStatus 200", "complete"}));
    std::vector<LoopbackServer::Request> got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    // The line end in the script's value is not part of what is compared: the server must see one
    // ordinary Cookie line with id=7.
    EXPECT_TRUE(HasHeaderLine(got[0].headers, "Cookie: id=7")) << got[0].headers;
    EXPECT_TRUE(HasHeaderLine(got[0].headers, "User-Agent: Orvane Kestrel Player 32; Orvane Meridane/"))
        << got[0].headers;
}

TEST_F(NetClasses, AnEngineLoaderGathersTheAnswerOrTellsItsStreamError) {
    LoopbackServer server({{"/t", Ok(std::string("engine text"))}});
    ASSERT_NE(server.port(), 0);
    const std::vector<std::pair<std::string, std::string>> on = {{"complete", "logText"}, {"ioError", "logError"}};
    // The second Listening replaces the loader in register 1, but the first load is under way by
    // then. The path /gone is not served, so that loader is the one to fail.
    Start(Listening("AVURLLoader", on, "kestrel.media") + LoadUrl(server.Url("/t")) +
          Listening("AVURLLoader", on, "kestrel.media") + LoadUrl(server.Url("/gone")));
    Serve([&] { return SeenStart("complete") && SeenStart("ioError"); });
    // The whole lines are searched for in the traces, since the two loads may end in either order.
    EXPECT_TRUE(std::find(traces.begin(), traces.end(), "complete engine text") != traces.end());
    EXPECT_TRUE(std::find(traces.begin(), traces.end(),
                          "ioError 2032 Error #2032: Stream Error. URL: " + server.Url("/gone")) != traces.end());
    for (const LoopbackServer::Request& r : server.Requests())
        EXPECT_TRUE(HasHeaderLine(r.headers, "User-Agent: Orvane Kestrel Player 32; Orvane Meridane/")) << r.headers;
}

TEST_F(NetClasses, ASocketExchangesBytesWithAnEchoServerAndHearsItsClose) {
    // The server sends back what it reads until it has seen "bye". A message may be split over
    // several reads, so each piece is kept first and the search goes over all that was received.
    // Returning ends the connection, which the script hears as close.
    OneConnectionServer server([](int fd, OneConnectionServer& self) {
        char buffer[512];
        while (self.Wait(fd)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            const std::string got(buffer, size_t(n));
            self.Keep(got);
            // "bye" ends the exchange: the server closes.
            if (self.Received().find("bye") != std::string::npos) return;
            OneConnectionServer::Send(fd, got);
        }
    });
    ASSERT_NE(server.port(), 0);
    Start(Listening("Socket", {{"connect", "onConnect"},
                               {"socketData", "onSocketData"},
                               {"close", "logPlain"},
                               {"ioError", "logError"}}) +
          "        getlocal1\n" + Str("127.0.0.1") + "        pushint " + std::to_string(server.port()) +
          "\n        callpropvoid connect, 2\n");
    ServeUntilOne({"close", "ioError"});
    // The script writes "ping" and the byte 33, an exclamation mark, and then flushes. The echo
    // therefore reads "ping!", and the script's reply "bye" makes the server close.
    EXPECT_EQ(Events(), (std::vector<std::string>{"connect", "socketData ping!", "close"}));
    EXPECT_EQ(server.Received(), "ping!bye");
}

TEST_F(NetClasses, AnXMLSocketSendsAndHearsZeroTerminatedMessages) {
    OneConnectionServer server([](int fd, OneConnectionServer& self) {
        char buffer[512];
        while (self.Wait(fd)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            self.Keep(std::string(buffer, size_t(n)));
            // A message ends with a zero byte, so the server answers only after it has found one
            // and keeps reading until then.
            if (self.Received().find('\0') == std::string::npos) continue;
            // The length 14 is needed because the text contains zeros: 8 characters and a zero,
            // then 4 characters and a zero. Both messages go out in one send, and the socket must
            // take them apart into two data events.
            OneConnectionServer::Send(fd, std::string("<a>1</a>\0<b/>\0", 14));
            return;
        }
    });
    ASSERT_NE(server.port(), 0);
    Start(
        Listening("XMLSocket",
                  {{"connect", "onXmlConnect"}, {"data", "logData"}, {"close", "logPlain"}, {"ioError", "logError"}}) +
        "        getlocal1\n" + Str("127.0.0.1") + "        pushint " + std::to_string(server.port()) +
        "\n        callpropvoid connect, 2\n");
    ServeUntilOne({"close", "ioError"});
    EXPECT_EQ(Events(), (std::vector<std::string>{"connect", "data <a>1</a>", "data <b/>", "close"}));
    // The script sent "hello" without an end mark. The sixth byte is the zero that the socket
    // adds.
    EXPECT_EQ(server.Received(), std::string("hello\0", 6));
}

// Uses the socket in register 1, so it has to follow a Listening. The port is pushed as an
// integer, after the host and as the second argument.
std::string ConnectTo(int port) {
    return "        getlocal1\n" + Str("127.0.0.1") + "        pushint " + std::to_string(port) +
           "\n        callpropvoid connect, 2\n";
}

// For the cases where connecting is meant to fail. A connect event is listened for as well, so an
// unexpected success ends the wait and shows up in the traces.
const std::vector<std::pair<std::string, std::string>> kSocketFailureListeners = {
    {"connect", "logPlain"}, {"ioError", "logError"}, {"securityError", "logError"}};

TEST_F(NetClasses, ASocketToNothingListeningIsASocketError) {
    // A result of 0 would mean that no port was found, and the connection attempt would then say
    // nothing about a closed port.
    const int port = UnusedPort();
    ASSERT_NE(port, 0);
    Start(Listening("Socket", kSocketFailureListeners) + ConnectTo(port));
    ServeUntilOne({"connect", "ioError", "securityError"});
    // The message names the host alone, without the port.
    EXPECT_EQ(traces.back(), "ioError 2031 Error #2031: Socket Error. URL: 127.0.0.1");
}

TEST_F(NetClasses, ASocketThatNeverConnectsGivesUpAfterItsTimeout) {
    // A connection that never answers.
    class Silent final : public avm1::XMLSocketChannel {
    public:
        // This stays false and the class never calls a listener, so neither a connection nor a
        // failure is ever reported. The socket's own timeout is left as the one thing that can end
        // the attempt.
        bool Connected() const override { return false; }
        bool Send(const std::string&) override { return false; }
    };
    // The hook has to be replaced before Start, because the movie's constructor calls connect. It
    // ignores what it is given, so the port 1 used below is never contacted.
    scripts_.List().connectSocket = [](const SecurityContext*, const std::string&, int32_t,
                                       std::shared_ptr<avm1::XMLSocketListener>,
                                       bool*) { return std::unique_ptr<avm1::XMLSocketChannel>(new Silent); };
    // The timeout is set before connect is called, so that the attempt starts with it.
    Start(Listening("Socket", kSocketFailureListeners) + "        getlocal1\n        pushshort 300\n" +
          "        setproperty timeout\n" + ConnectTo(1));
    // Start has returned and nothing is traced, so the attempt was left pending and did not fail
    // at once. The error must come later, while Serve runs the player's timers.
    EXPECT_TRUE(traces.empty()) << kestrel_api_test::Joined(traces);
    ServeUntilOne({"ioError"});
    EXPECT_EQ(Events(), (std::vector<std::string>{"ioError 2031 Error #2031: Socket Error. URL: 127.0.0.1"}));
}

// A movie from the network reaches no port while no socket policy files are fetched.
TEST_F(NetClasses, ARemoteMovieConnectsToNothing) {
    // A server does listen on this port, with a handler that does nothing. The refusal therefore
    // cannot be mistaken for a port where nothing answers.
    OneConnectionServer server([](int, OneConnectionServer&) {});
    ASSERT_NE(server.port(), 0);
    Start(Listening("Socket", kSocketFailureListeners) + ConnectTo(server.port()), "http://127.0.0.1:1/parent.swf");
    ServeUntilOne({"connect", "ioError", "securityError"});
    EXPECT_EQ(traces.back(),
              "securityError 2048 Error #2048: Security sandbox violation: "
              "http://127.0.0.1:1/parent.swf cannot load data from 127.0.0.1:" +
                  std::to_string(server.port()) + ".");
}

// Register 1 gets a SecureSocket that connects to 127.0.0.1:port, and the trace says whether
// secure sockets are supported.
std::string SecureSocketTo(int port) {
    // isSupported is read from the class itself, so getlex pushes the class and no object is
    // needed. Its value is the first trace of each case that uses this script, ahead of every
    // socket event.
    return "        findpropstrict trace\n        getlex \"kestrel.net\"::SecureSocket\n"
           "        getproperty isSupported\n        callpropvoid trace, 1\n" +
           Listening("SecureSocket", {{"connect", "onSecureConnect"},
                                      {"socketData", "onSocketData"},
                                      {"close", "logPlain"},
                                      {"ioError", "logSecureError"},
                                      {"securityError", "logError"}}) +
           ConnectTo(port);
}

TEST_F(NetClasses, ASecureSocketExchangesBytesWithATrustedTlsServer) {
    kestrel::testing::ScratchFolder dir;
    // The certificate is issued for the IP address that ConnectTo uses, so the check of the
    // server's name passes and only its signer is left to decide.
    const tlstest::Certificate cert = tlstest::MakeCertificate(dir, "server", "IP:127.0.0.1");
    // The process's trusted roots are the case's own certificate.
    ::setenv("SSL_CERT_FILE", cert.cert.c_str(), 1);
    tlstest::TlsServer server(dir, cert);
    ASSERT_NE(server.port(), 0);
    Start(SecureSocketTo(server.port()));
    // onSecureConnect writes "ping!" as soon as it hears connect, so the server's output can be
    // awaited right after this.
    ServeUntilOne({"connect", "ioError", "securityError"});
    ASSERT_TRUE(server.WaitForOutput("ping!")) << server.Output();
    // Sent only after the greeting has arrived, so the order of the events is fixed: connect
    // first, then the data.
    server.Send("pong");
    ServeUntilOne({"socketData", "ioError", "close"});
    // The server's output adds up over the connection: "ping!" from connecting, then "bye" as the
    // reply to "pong".
    EXPECT_TRUE(server.WaitForOutput("ping!bye")) << server.Output();
    EXPECT_EQ(Events(), (std::vector<std::string>{"true", "connect trusted", "socketData pong"}));
}

TEST_F(NetClasses, ASecureSocketRefusesAServerItCannotTrust) {
    kestrel::testing::ScratchFolder dir;
    // Both certificates are valid for the address the script connects to. Only the first is among
    // the roots, and the server shows the second, so the signer is the only ground for refusing
    // it.
    const tlstest::Certificate trusted = tlstest::MakeCertificate(dir, "trusted", "IP:127.0.0.1");
    const tlstest::Certificate stranger = tlstest::MakeCertificate(dir, "stranger", "IP:127.0.0.1");
    ::setenv("SSL_CERT_FILE", trusted.cert.c_str(), 1);
    tlstest::TlsServer server(dir, stranger);
    ASSERT_NE(server.port(), 0);
    Start(SecureSocketTo(server.port()));
    ServeUntilOne({"connect", "ioError", "securityError"});
    // No connect event comes. The error is the ordinary socket error 2031, and the certificate
    // status is what tells the script the reason.
    EXPECT_EQ(Events(), (std::vector<std::string>{"true", "ioError 2031 untrustedSigners"}));
}

TEST_F(NetClasses, ASecureSocketOfARemoteMovieIsRefusedByTheSandbox) {
    kestrel::testing::ScratchFolder dir;
    // The server's certificate is the accepted root here, as in the case that succeeds, so the
    // movie's URL is what makes the difference.
    const tlstest::Certificate cert = tlstest::MakeCertificate(dir, "server", "IP:127.0.0.1");
    ::setenv("SSL_CERT_FILE", cert.cert.c_str(), 1);
    tlstest::TlsServer server(dir, cert);
    ASSERT_NE(server.port(), 0);
    Start(SecureSocketTo(server.port()), "http://127.0.0.1:1/parent.swf");
    ServeUntilOne({"connect", "ioError", "securityError"});
    EXPECT_EQ(traces.back(),
              "securityError 2048 Error #2048: Security sandbox violation: "
              "http://127.0.0.1:1/parent.swf cannot load data from 127.0.0.1:" +
                  std::to_string(server.port()) + ".");
}

// The server certificate's fields as a script reads them on connect, then again once the
// socket closed; and certificates a script adds for building the server's chain.
class SecureSocketCertificates : public NetClasses {
protected:
    // A self-signed certificate with every name part and a serial number of two bytes.
    tlstest::Certificate MakeNamed(const kestrel::testing::ScratchFolder& dir, const std::string& name) {
        // The files take their names from `name`, which is also the common name, so the subject
        // and the issuer both read as `name`. The serial number 0x01AB has a leading zero digit,
        // which the script must see kept, as "01ab". A failing openssl is recorded as a failure,
        // but the paths are returned all the same.
        tlstest::Certificate c{dir / (name + ".crt"), dir / (name + ".key")};
        EXPECT_EQ(0, tlstest::RunQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", c.key, "-out", c.cert,
                                        "-subj", "/C=NO/ST=Vestland/L=Bergen/O=Tallowick Tests/OU=Sockets/CN=" + name,
                                        "-addext", "subjectAltName=IP:127.0.0.1", "-set_serial", "0x01AB", "-days", "2"},
                                       dir / (name + ".log")));
        return c;
    }
    // What openssl says of the certificate: one "field=value" line each.
    std::string OpenSsl(const kestrel::testing::ScratchFolder& dir, const tlstest::Certificate& c,
                        const std::vector<std::string>& options) {
        // With -noout the certificate itself is left out, so the output holds only the fields that
        // `options` asks for.
        std::vector<std::string> args = {"openssl", "x509", "-in", c.cert, "-noout"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(0, tlstest::RunQuiet(args, dir / "x509.out"));
        std::ifstream in(dir / "x509.out");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Has openssl convert the certificate to its binary form and reads that back. If the
    // conversion left no file the result is empty, so a caller that needs the bytes has to check
    // for that.
    std::vector<uint8_t> Der(const kestrel::testing::ScratchFolder& dir, const tlstest::Certificate& c) {
        EXPECT_EQ(0, tlstest::RunQuiet({"openssl", "x509", "-in", c.cert, "-outform", "DER", "-out", dir / "cert.der"},
                                       dir / "der.log"));
        std::ifstream in(dir / "cert.der", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Traces "label value" for each property path of the certificate in register 2.
std::string TraceCertificate(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& reads) {
    // For each pair the script pushes the label and then the certificate, and follows the path one
    // step at a time. "subject.commonName" gives two getproperty lines, the second working on the
    // result of the first. The final add joins the value to the label, so a null value is traced
    // as the word null.
    std::string s;
    for (const auto& [label, path] : reads) {
        s += "        findpropstrict trace\n" + Str((prefix + label + " ").c_str()) + "        getlocal2\n";
        std::stringstream parts(path);
        for (std::string part; std::getline(parts, part, '.');)
            s += part == "toString()" ? "        callproperty toString, 0\n" : "        getproperty " + part + "\n";
        s += "        add\n        callpropvoid trace, 1\n";
    }
    return s;
}

TEST_F(SecureSocketCertificates, TheServersCertificateIsReadFromTheLiveConnection) {
    kestrel::testing::ScratchFolder dir;
    const tlstest::Certificate cert = MakeNamed(dir, "server");
    ::setenv("SSL_CERT_FILE", cert.cert.c_str(), 1);
    tlstest::TlsServer server(dir, cert);
    ASSERT_NE(server.port(), 0);
    // Each pair is the label to trace and the path to read. The order is the order of the expected
    // lines further down.
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"version", "version"},
        {"serial", "serialNumber"},
        {"cn", "subject.commonName"},
        {"o", "subject.organizationName"},
        {"ou", "subject.organizationalUnitName"},
        {"l", "subject.localityName"},
        {"st", "subject.stateOrProvinceName"},
        {"c", "subject.countryName"},
        {"issuer", "issuer.commonName"},
        {"keyAlgorithm", "subjectPublicKeyAlgorithmOID"},
        {"signatureAlgorithm", "signatureAlgorithmOID"},
        {"from", "validNotBefore.time"},
        {"until", "validNotAfter.time"},
        {"der", "encoded.length"},
        {"issuerID", "issuerUniqueID"},
    };
    // The handler keeps the certificate object in register 2, reads it, closes the socket and
    // reads the same object again. The second round shows whether the object still depends on the
    // connection. The last trace, "done", tells the case that both rounds are over.
    const std::string onConnect = "    method onCertConnect(e:*) : void {\n        getlocal0\n        pushscope\n"
                                  "        getlocal1\n        getproperty target\n        getproperty serverCertificate\n"
                                  "        coerce_a\n        setlocal2\n" +
                                  TraceCertificate("", reads) +
                                  "        getlocal1\n        getproperty target\n        callpropvoid close, 0\n" +
                                  TraceCertificate("closed ", {{"version", "version"}, {"issuer", "issuer"},
                                                               {"serial", "serialNumber"}, {"der", "encoded"}}) +
                                  "        findpropstrict trace\n" + Str("done") +
                                  "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    // Start can use only the members in kNetMembers, and this document needs one handler more. The
    // movie is therefore built here, and the steps of Start for a local movie follow by hand.
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        Listening("SecureSocket", {{"connect", "onCertConnect"}, {"ioError", "logSecureError"}}) +
            ConnectTo(server.port()),
        std::string(kNetMembers) + onConnect);
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", kestrel_api_test::BuildMovie(spec)), file_, 0));
    scripts_.FirstFrameDone();
    ServeUntilOne({"done", "ioError"});
    // Times as openssl reads them, in UTC.
    auto seconds = [&](const char* option) {
        // A single option gives a single line of the form name=date, so everything after the
        // equals sign is the date.
        std::string text = OpenSsl(dir, cert, {option});
        text = text.substr(text.find('=') + 1);
        std::tm when{};
        EXPECT_NE(nullptr, strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &when)) << text;
        // timegm takes the fields as UTC, where mktime would apply the machine's time zone. The
        // script's time counts milliseconds, hence the factor 1000.
        return std::to_string(int64_t(timegm(&when)) * 1000);
    };
    // Version 2 is how X.509 encodes a version 3 certificate. The issuer has the same name as the
    // subject because the certificate is signed by itself. After the close the same object reads
    // as empty: version 0 and null for the other fields.
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "version 2", "serial 01ab", "cn server", "o Tallowick Tests", "ou Sockets", "l Bergen",
                            "st Vestland", "c NO", "issuer server", "keyAlgorithm OID.1.2.840.10045.2.1",
                            "signatureAlgorithm OID.1.2.840.10045.4.3.2", "from " + seconds("-startdate"),
                            "until " + seconds("-enddate"), "der " + std::to_string(Der(dir, cert).size()),
                            "issuerID null", "closed version 0", "closed issuer null", "closed serial null",
                            "closed der null", "done"}));
}

// A script may trust a server whose certificate the system does not, by adding it; bytes that
// are no certificate are refused. An untrusted one only helps build a chain, and a self-signed
// one does not even that.
class AddedCertificates : public SecureSocketCertificates, public ::testing::WithParamInterface<bool> {};

// Runs once for each value of the parameter, which is passed on as the second argument when the
// server's certificate is added. With true the connection succeeds; with false the server stays
// refused.
TEST_P(AddedCertificates, TakePartInTheServersChain) {
    const bool trusted = GetParam();
    kestrel::testing::ScratchFolder dir;
    // This certificate is the root for the process and has no part in the server's, so without the
    // script's help the server would not be accepted.
    const tlstest::Certificate system = tlstest::MakeCertificate(dir, "system", "IP:127.0.0.1");
    const tlstest::Certificate own = MakeNamed(dir, "own");
    ::setenv("SSL_CERT_FILE", system.cert.c_str(), 1);
    const std::vector<uint8_t> der = Der(dir, own);
    // An empty array would be refused as no certificate, and the case would then fail for a reason
    // that has nothing to do with it.
    ASSERT_FALSE(der.empty());
    {
        tlstest::TlsServer server(dir, own);
        ASSERT_NE(server.port(), 0);
        // Register 2: a ByteArray of the certificate's DER.
        std::string bytes = "        findpropstrict \"kestrel.utils\"::ByteArray\n"
                            "        constructprop \"kestrel.utils\"::ByteArray, 0\n        coerce_a\n        setlocal2\n";
        // The script has no file to read, so the certificate is written into its constructor as
        // one writeByte call for each byte.
        for (uint8_t b : der) bytes += "        getlocal2\n        pushint " + std::to_string(b) + "\n        callpropvoid writeByte, 1\n";
        // An empty ByteArray is no certificate, so adding it must throw. It is added with true, so
        // the refusal is about the bytes and not about the second argument.
        std::string refused = "        getlocal1\n        findpropstrict \"kestrel.utils\"::ByteArray\n"
                              "        constructprop \"kestrel.utils\"::ByteArray, 0\n        pushtrue\n"
                              "        callpropvoid addBinaryChainBuildingCertificate, 2\n";
        // The labels s7 and e7 enclose the call that throws, and h7 catches it. The catch starts
        // with an empty scope stack and the error on the operand stack, so its errorID is stored
        // in register 3 before the scope is pushed again for trace. Without a throw the jump to d7
        // skips the handler and no number is traced.
        const std::string ctor =
            Listening("SecureSocket", {{"connect", "onSecureConnect"}, {"ioError", "logSecureError"}}) + bytes +
            "    s7:\n" + refused + "        jump d7\n    e7:\n    h7:\n        getproperty errorID\n        setlocal3\n"
            "        getlocal0\n        pushscope\n        findpropstrict trace\n        getlocal3\n"
            "        callpropvoid trace, 1\n    d7:\n        .try from s7 to e7 target h7\n" +
            "        getlocal1\n        getlocal2\n        " +
            (trusted ? "pushtrue" : "pushfalse") + "\n        callpropvoid addBinaryChainBuildingCertificate, 2\n" +
            ConnectTo(server.port());
        Start(ctor);
        ServeUntilOne({"connect", "ioError"});
        // The first line, 2004, is the refusal of the empty array, and the socket is still usable
        // after it. The second depends on the parameter: "connect trusted" for true, error 2031
        // with untrustedSigners for false.
        EXPECT_EQ(Events(), (std::vector<std::string>{"2004", trusted ? "connect trusted" : "ioError 2031 untrustedSigners"}));
    }
}

// Bool() supplies false and true, so both outcomes are run, each with a folder, certificates and
// server of its own.
INSTANTIATE_TEST_SUITE_P(AsAnchorOrNot, AddedCertificates, ::testing::Bool());

}  // namespace

