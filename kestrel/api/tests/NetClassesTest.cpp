// The kestrel.net classes without a network: URL variables in and out of their encoded form,
// the errors of requests, streams and sockets used wrongly, and loads of a player that
// fetches nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

namespace {

// Turns a constructor body into a whole movie and returns the lines it leaves. Building the Movie
// already plays the first frame, which runs the body. Frame() is not called here, so a test sees
// what happens during that first frame and nothing that needs a later one.
std::vector<std::string> PlayNet(const std::string& ctor) {
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    Movie m(BuildMovie(spec));
    return m.lines;
}

// Register 1 holds new URLVariables(text).
std::string Variables(const char* text) {
    // The stack is empty again after setlocal1, so this piece can stand before or after any other
    // complete piece. A second use overwrites register 1, so whatever the test wants from the
    // first object has to be traced before it.
    return std::string("        findpropstrict \"kestrel.net\"::URLVariables\n") + Str(text) +
           "        constructprop \"kestrel.net\"::URLVariables, 1\n        coerce_a\n        setlocal1\n";
}

// Both %20 and + become a space, so x%20y+z reads "x y z". The repeated name a collects its values
// in order into an array, which traces as "1,2". The empty pair between the two ampersands is
// skipped without an error, and the two escaped bytes of c are read as one UTF-8 character.
TEST(NetClasses, URLVariablesDecodeTheirForm) {
    const std::vector<std::string> lines = PlayNet(
        Variables("a=1&b=x%20y+z&a=2&&c=%C3%A9") + Trace("        getlocal1\n        getproperty b\n") +
        Trace("        getlocal1\n        getproperty a\n") + Trace("        getlocal1\n        getproperty c\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"x y z", "1,2", "\xC3\xA9"})) << Joined(lines);
}

// A space is written as %20 and not as +, and the & and = inside a value are escaped so that they
// cannot split it into further pairs. The accented letter gives one escape for each of its UTF-8
// bytes. In the second half a name decoded into two values is written as two pairs again, not as
// one joined value.
TEST(NetClasses, URLVariablesEncodeTheirProperties) {
    const std::vector<std::string> lines = PlayNet(
        "        findpropstrict \"kestrel.net\"::URLVariables\n"
        "        constructprop \"kestrel.net\"::URLVariables, 0\n        coerce_a\n        setlocal1\n"
        "        getlocal1\n" +
        Str("J M&x=\xC3\xA9") + "        setproperty name\n" +
        Trace("        getlocal1\n        callproperty toString, 0\n") + Variables("n=1&n=2") +
        Trace("        getlocal1\n        callproperty toString, 0\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"name=J%20M%26x%3D%C3%A9", "n=1&n=2"})) << Joined(lines);
}

// A request for http://x.example/ with one header, in register 1.
std::string RequestWithHeader(const char* name, const char* value) {
    // The request is pushed before its header is built and waits beneath it on the stack; newarray
    // 1 then wraps the header, because requestHeaders takes an array, and setproperty uses up
    // both.
    return std::string("        findpropstrict \"kestrel.net\"::URLRequest\n") + Str("http://x.example/") +
           "        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal1\n"
           "        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequestHeader\n" +
           Str(name) + Str(value) +
           "        constructprop \"kestrel.net\"::URLRequestHeader, 2\n        newarray 1\n"
           "        setproperty requestHeaders\n"
           "        getlocal1\n" +
           Str("POST") + "        setproperty method\n";
}

// Takes its argument from register 1, so it must follow code that put a request there.
const char kLoadRequest[] =
    "        findpropstrict \"kestrel.net\"::URLLoader\n"
    "        constructprop \"kestrel.net\"::URLLoader, 0\n"
    "        getlocal1\n        callpropvoid load, 1\n";

// Leaves the new stream on the stack; the code added after it must supply the arguments and the
// call, or the property set, that uses it up.
const char kNewAVURLStream[] =
    "        findpropstrict \"kestrel.media\"::AVURLStream\n"
    "        constructprop \"kestrel.media\"::AVURLStream, 0\n";

TEST(NetClasses, MisuseThrowsTheErrorsMoviesExpect) {
    struct Case {
        std::string code;
        const char* error;
    };
    // Port 70000 is above 65535, the highest a port can be. The sockets were never connected and
    // the loaders never opened, so writing, sending, closing or reading is the misuse itself.
    // Error 2096 is reached by the names Cookie and Sec-Thing and by a tab in a value; X-Fine with
    // a plain value gets past that check and fails only at the load, with 2032. In the last case
    // dup keeps the stream for a second setproperty.
    const Case cases[] = {
        {Variables("a=1&bad"), "Error #2101"},
        {"        findpropstrict \"kestrel.net\"::Socket\n        constructprop \"kestrel.net\"::Socket, 0\n" +
             Str("localhost") + "        pushint 70000\n        callpropvoid connect, 2\n",
         "SecurityError: Error #2003"},
        {"        findpropstrict \"kestrel.net\"::Socket\n        constructprop \"kestrel.net\"::Socket, 0\n"
         "        pushbyte 1\n        callpropvoid writeByte, 1\n",
         "Error #2002"},
        {"        findpropstrict \"kestrel.net\"::Socket\n        constructprop \"kestrel.net\"::Socket, 0\n"
         "        callpropvoid close, 0\n",
         "Error #2002"},
        {"        findpropstrict \"kestrel.net\"::XMLSocket\n        constructprop \"kestrel.net\"::XMLSocket, 0\n" +
             Str("hi") + "        callpropvoid send, 1\n",
         "Error #2002"},
        {"        findpropstrict \"kestrel.net\"::URLStream\n        constructprop \"kestrel.net\"::URLStream, 0\n"
         "        callpropvoid close, 0\n",
         "Error #2029"},
        {"        findpropstrict \"kestrel.net\"::URLLoader\n        constructprop \"kestrel.net\"::URLLoader, 0\n"
         "        callpropvoid close, 0\n",
         "Error #2029"},
        {"        findpropstrict \"kestrel.net\"::URLStream\n        constructprop \"kestrel.net\"::URLStream, 0\n"
         "        callpropvoid readByte, 0\n",
         "Error #2030"},
        {RequestWithHeader("Cookie", "a=b") + kLoadRequest, "ArgumentError: Error #2096"},
        {RequestWithHeader("Sec-Thing", "a") + kLoadRequest, "ArgumentError: Error #2096"},
        {RequestWithHeader("X-Fine", "tab\there") + kLoadRequest, "ArgumentError: Error #2096"},
        // A player that fetches nothing opens no stream.
        {RequestWithHeader("X-Fine", "ok") + kLoadRequest, "IOError: Error #2032"},
        {kNewAVURLStream + std::string("        pushnull\n        callpropvoid load, 1\n"), "TypeError: Error #2007"},
        {RequestWithHeader("X-Fine", "ok") + kNewAVURLStream + "        getlocal1\n        callpropvoid load, 1\n",
         "IOError: Error #2029"},
        // A cookie header may end in one line break, never carry another header.
        {kNewAVURLStream + std::string("        dup\n") + Str("id=7\\r\\n") + "        setproperty cookieHeader\n" +
             Str("id=7\\r\\nX-Other: 1") + "        setproperty cookieHeader\n",
         "ArgumentError: Error #2004"},
    };
    // Each case needs a movie of its own, since an uncaught error ends the constructor. The trace
    // appended after the code runs only if the code did not throw.
    for (const Case& c : cases) ExpectThrewBeforeTheEnd(PlayNet(c.code + kTraceNotReached), c.error, c.code);
}

// The event's fourth argument is the one read back, after type and two flags. The last two lines
// are the state of new objects: a socket not yet connected, and a loader whose format is text
// until it is set.
TEST(NetClasses, ConstantsAndEvents) {
    const std::vector<std::string> lines = PlayNet(
        Trace("        getlex \"kestrel.net\"::URLLoaderDataFormat\n        getproperty VARIABLES\n") +
        Trace("        getlex \"kestrel.net\"::URLRequestMethod\n        getproperty POST\n") +
        Trace("        getlex \"kestrel.events\"::SecurityErrorEvent\n        getproperty SECURITY_ERROR\n") +
        Trace("        findpropstrict \"kestrel.events\"::DataEvent\n" + Str("data") +
              "        pushfalse\n        pushfalse\n" + Str("<a/>") +
              "        constructprop \"kestrel.events\"::DataEvent, 4\n        getproperty data\n") +
        Trace("        findpropstrict \"kestrel.net\"::Socket\n        constructprop \"kestrel.net\"::Socket, 0\n"
              "        getproperty connected\n") +
        Trace("        findpropstrict \"kestrel.net\"::URLLoader\n        constructprop \"kestrel.net\"::URLLoader, 0\n"
              "        getproperty dataFormat\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"variables", "POST", "securityError", "<a/>", "false", "text"}))
        << Joined(lines);
}

// Register 1 holds a NetConnection connected to null (the one of progressive play).
const char* const kNullConnection =
    "        findpropstrict \"kestrel.net\"::NetConnection\n        constructprop \"kestrel.net\"::NetConnection, 0\n"
    "        coerce_a\n        setlocal1\n        getlocal1\n        pushnull\n        callpropvoid connect, 1\n";

// Reading these properties must not throw on such a connection; the nonces trace as null, unlike
// the two IDs.
TEST(NetClasses, PeerIdentitiesOfAConnectionThatIsNoRtmfpOne) {
    const std::vector<std::string> lines = PlayNet(
        std::string(kNullConnection) + Trace("        getlocal1\n        getproperty nearID\n") +
        Trace("        getlocal1\n        getproperty farID\n") + Trace("        getlocal1\n        getproperty nearNonce\n") +
        Trace("        getlocal1\n        getproperty farNonce\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"", "", "null", "null"})) << Joined(lines);
}

// Reading length also shows that the property gives an object: on null it would throw, and no "0"
// would be traced.
TEST(NetClasses, AConnectionWithoutFarSubscribersHasNoUnconnectedPeerStreams) {
    const std::vector<std::string> lines =
        PlayNet(std::string(kNullConnection) +
                Trace("        getlocal1\n        getproperty unconnectedPeerStreams\n        getproperty length\n"));
    EXPECT_EQ(lines, std::vector<std::string>{"0"}) << Joined(lines);
}

}  // namespace
