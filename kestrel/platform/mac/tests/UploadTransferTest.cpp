// File uploads against a loopback server that records what it receives: the multipart body
// arrives byte for byte with its announced type and length; the answer's status decides the
// outcome, redirects are not followed; a file that is not there, or a URL whose authority parsers
// would read apart, fails before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/testing/LoopbackServer.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/net/MultipartBody.h"
#include "kestrel/platform/mac/UploadTransfer.h"

namespace {

using kestrel::testing::ScratchFolder;

// Guards against a hang only.
UploadTransfer::State Finish(UploadTransfer& t, bool* sawOpen = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    UploadTransfer::State s;
    // The state is polled at least once, so s is set whatever the clock says. After 60 seconds the
    // last state comes back with done still false, which is why callers check done or the status
    // themselves.
    do {
        s = t.Poll();
        // The flag gathers over all polls and is never cleared here, so the caller must start it
        // at false.
        if (sawOpen && s.opened) *sawOpen = true;
        if (s.done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return s;
}

// Returns the value of the first match, or an empty string if there is none. The search is a
// plain, case-sensitive one. For "Connection: Close" at position 0 the value starts at 0 + 10 + 2
// = 12 and runs to the line break at 17, giving "Close".
std::string Header(const LoopbackServer::Request& r, const std::string& name) {
    const size_t at = r.headers.find(name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 2;
    return r.headers.substr(from, r.headers.find("\r\n", from) - from);
}

TEST(UploadTransfer, TheBodyArrivesByteForByte) {
    ScratchFolder scratch;
    std::string data;
    // The product alone repeats every 256 bytes; i / 977 shifts the pattern by one every 977
    // bytes, so that neighbouring blocks differ. Byte 0 is 0, and byte 1024 is 1 where the product
    // alone would give 0 again.
    for (size_t i = 0; i < 300000; ++i) data += char(i * 31 + i / 977);
    const std::string path = scratch / "upload.bin";
    std::ofstream(path, std::ios::binary) << data;
    LoopbackServer server({{"/upload", Ok("thanks")}});
    UploadTransfer t;
    // The closing 7 must be the number given to MakeBoundary below, or the expected content type
    // and body would not match what was sent.
    UploadTransfer::Request request{server.Url("/upload"), path, "upload \"one\".bin", "a=1&b=x+y&skip", "Filedata", 7};
    ASSERT_TRUE(t.Start(request));
    bool opened = false;
    const UploadTransfer::State s = Finish(t, &opened);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(s.done);
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(200, s.status);
    EXPECT_EQ("thanks", s.response);
    // The total counts the file's bytes alone, while the Content-Length checked further down also
    // covers the multipart text around them.
    EXPECT_EQ(data.size(), s.bytesTotal);
    EXPECT_LE(s.bytesSent, s.bytesTotal);

    // The expectation comes from the builder itself, so this case shows that the transfer sends
    // what the builder makes. Whether that is well-formed multipart is left to the case with
    // Python's reader.
    MultipartBodyBuilder expected;
    expected.MakeBoundary(7);
    expected.Build("upload \"one\".bin", "a=1&b=x+y&skip", "Filedata");
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST /upload HTTP/1.1", requests[0].line);
    EXPECT_EQ(expected.contentType(), Header(requests[0], "Content-Type"));
    // The player names itself, and asks for a text answer on a connection of its own.
    EXPECT_EQ("Close", Header(requests[0], "Connection"));
    EXPECT_EQ("Orvane Kestrel Player 32", Header(requests[0], "User-Agent"));
    EXPECT_EQ("32,0,0,371", Header(requests[0], "x-kestrel-version"));
    EXPECT_EQ("text/*", Header(requests[0], "Accept-Types"));
    EXPECT_EQ(std::to_string(expected.BodyLength(data.size())), Header(requests[0], "Content-Length"));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing some 300000 bytes of binary
    // data.
    EXPECT_TRUE(requests[0].body == expected.head() + data + expected.tail()) << "the body differs";
    // A second upload may start once the first has ended.
    EXPECT_TRUE(t.Start(request));
    // The upload just started has not been polled to its end, so another Start is refused, and the
    // refusal must not disturb it: it still ends with 200.
    EXPECT_FALSE(t.Start(request));
    EXPECT_EQ(200, Finish(t).status);
}

// Python's own MIME parser reads a received body, one line a part: its field name, file name
// ("-" for none), type, and its text, or for a file part whether it holds the file's bytes.
constexpr const char* kMultipartReader = R"(import sys, email.parser, email.policy
content_type, body, original = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b'Content-Type: ' + content_type.encode() + b'\r\n\r\n' + body)
if not message.is_multipart() or message.defects:
    sys.exit('unreadable: %s' % message.defects)
for part in message.iter_parts():
    name = part.get_param('name', header='content-disposition')
    filename = part.get_param('filename', header='content-disposition')
    payload = part.get_payload(decode=True)
    text = ('same' if payload == original else 'differs') if filename else payload.decode('utf-8')
    print(name, filename or '-', part.get_content_type(), text, 'defects' if part.defects else '')
)";

// Only standard output is collected and the exit status is not looked at. If the reader cannot run
// or gives up, the text comes back empty or short and the caller's comparison fails.
std::string RunMultipartReader(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

TEST(UploadTransfer, AStandardMultipartReaderReadsTheBody) {
    ScratchFolder scratch;
    // Every byte value, line breaks and a boundary's dashes among them.
    std::string data;
    for (size_t i = 0; i < 100000; ++i) data += char(i * 31 + i / 977);
    data.insert(5000, "\r\n--\r\n");
    const std::string path = scratch / "photo.bin";
    std::ofstream(path, std::ios::binary) << data;
    LoopbackServer server({{"/upload", Ok("")}});
    UploadTransfer t;
    // The variables are sent decoded: the plus in b arrives as a space, and each %C3%A9 as the two
    // UTF-8 bytes it spells. The boundary number is free here, since the reader learns the
    // boundary from the Content-Type header.
    ASSERT_TRUE(t.Start({server.Url("/upload"), path, "photo one.bin", "a=1&b=x+y&c=%C3%A9t%C3%A9", "userfile", 12345}));
    ASSERT_EQ(200, Finish(t).status);
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    // Each unnamed stream is closed at the end of its statement, so both files are complete before
    // python3 opens them.
    std::ofstream(scratch / "body", std::ios::binary) << requests[0].body;
    std::ofstream(scratch / "reader.py") << kMultipartReader;
    // The single quotes keep the shell from splitting the content type at its semicolon and space.
    // The / binds tighter than the +, so each path is joined before it is added to the command.
    const std::string out = RunMultipartReader("python3 '" + scratch / "reader.py" + "' '" + Header(requests[0], "Content-Type") + "' '" +
                                scratch / "body" + "' '" + path + "'");
    // The space ending each line belongs to the output: print puts one before its last item, which
    // is empty when a part has no defects. The order counts too: file name, variables, the file,
    // then the submit field.
    EXPECT_EQ(out,
              "Filename - text/plain photo one.bin \n"
              "a - text/plain 1 \n"
              "b - text/plain x y \n"
              "c - text/plain \xC3\xA9t\xC3\xA9 \n"
              "userfile photo one.bin application/octet-stream same \n"
              "Upload - text/plain Submit Query \n");
}

TEST(UploadTransfer, TheAnswersStatusDecidesAndRedirectsAreNotFollowed) {
    ScratchFolder scratch;
    const std::string path = scratch / "f";
    std::ofstream(path) << "content";
    LoopbackServer server({{"/moved", Reply(302, "", "", "Location: /elsewhere\r\n")}, {"/empty", Ok("")}});
    const struct {
        const char* what;
        const char* path;
        int32_t status;
        bool failed;
        const char* response;
    } cases[] = {{"not there", "/missing", 404, true, "not found"},
                 {"moved", "/moved", 302, true, ""},
                 {"empty answer", "/empty", 200, false, ""}};
    // An error status still delivers its answer's text, as the 404 case shows, and an empty answer
    // with 200 is a success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UploadTransfer t;
        ASSERT_TRUE(t.Start({server.Url(c.path), path, "f", "", "Filedata", 0}));
        const UploadTransfer::State s = Finish(t);
        EXPECT_TRUE(s.done);
        EXPECT_EQ(c.status, s.status);
        EXPECT_EQ(c.failed, s.failed);
        EXPECT_EQ(c.response, s.response);
        if (c.status == 302) {
            EXPECT_EQ("/elsewhere", s.location);
        }
    }
    // A followed redirect would show here as a request, although the server has no answer set up
    // for that path.
    EXPECT_EQ(0u, server.CountFor("/elsewhere"));
}

TEST(UploadTransfer, FailuresBeforeOrWithoutAnAnswer) {
    ScratchFolder scratch;
    LoopbackServer server({{"/upload", Ok("")}});
    // No file, a folder, and a server that is not there.
    const std::string file = scratch / "f";
    std::ofstream(file) << "x";
    int unused = 0;
    {
        // The server lives only for this block, which yields a port number that nobody listens on
        // once the block ends.
        LoopbackServer gone({});
        unused = gone.port();
    }
    const struct {
        const char* what;
        std::string url, path;
    } cases[] = {{"no file", server.Url("/upload"), scratch / "missing"},
                 {"a folder", server.Url("/upload"), scratch.path()},
                 {"nobody listens", "http://127.0.0.1:" + std::to_string(unused) + "/upload", file},
                 {"another scheme", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/upload", file},
                 {"an escaped separator in the authority",
                  "http://u%2Fx@127.0.0.1:" + std::to_string(server.port()) + "/upload", file}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UploadTransfer t;
        // Start accepts even these requests; the failure is reported through Poll, with -1 as the
        // status because no answer came.
        ASSERT_TRUE(t.Start({c.url, c.path, "f", "", "Filedata", 0}));
        const UploadTransfer::State s = Finish(t);
        EXPECT_TRUE(s.done);
        EXPECT_TRUE(s.failed);
        EXPECT_EQ(-1, s.status);
    }
    // Apart from the one where nobody listens, the cases aim at this live server's port, so
    // anything they sent would be recorded. In the last one, decoding %2F before splitting the URL
    // would make the host "u" instead of 127.0.0.1.
    EXPECT_EQ(0u, server.Requests().size());
}

}  // namespace
