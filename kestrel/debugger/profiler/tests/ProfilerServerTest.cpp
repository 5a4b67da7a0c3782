/*
 * Drives a profiler server over a real loopback socket and checks the bytes that the tool's end
 * receives. In most tests one thread plays both ends: it writes commands, runs a tick, then reads
 * until the socket falls quiet, so replies are collected after the tick has returned. A pause
 * keeps the tick from returning, so those tests run it on a second thread. Screenshots and display
 * lists need three steps in order: a tick that takes the command, ServeFrameRequests, which makes
 * the answer, and a later tick that sends it. CoreProfiler and TheProfiler() hold state for the
 * whole process, so the tests lean on the fixture to quiet it.
 */
#include "kestrel/debugger/profiler/ProfilerServer.h"

#include "PngTestSupport.h"
#include "ProfilerTestSupport.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/SObject.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <string>

namespace {

using profilertest::ProfilerTest;

// A tool on 127.0.0.1 against a server of its own on an ephemeral port.
class ProfilerServerTest : public ProfilerTest {
protected:
    void SetUp() override {
        // The base puts the test clock and quiet log levels in place, so it has to run before the
        // server's first tick.
        ProfilerTest::SetUp();
        // Port 0 makes the system pick a free port, so parallel runs do not collide;
        // ListeningPort() then tells which one it was.
        CoreProfiler::SetServerPort(0);
        CoreProfiler::EnableServer();
        server_.Tick(nullptr);  // sets the listener up
        ASSERT_TRUE(server_.Listening());
        ConnectTool();
    }
    // The system completes the connection from the listener's backlog, so this returns without a
    // tick running; the server takes the client at its next tick. tool_ is overwritten, so a test
    // that reconnects closes the old descriptor first.
    void ConnectTool() {
        tool_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server_.ListeningPort()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(tool_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void TearDown() override {
        // tool_ stays -1 if SetUp stopped before ConnectTool, and then there is nothing to close.
        if (tool_ >= 0) ::close(tool_);
        ProfilerTest::TearDown();
    }
    // A failed ASSERT in a helper leaves the helper only; the test that called it goes on.
    void Write(const std::string& bytes) { ASSERT_EQ(::send(tool_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // What the server sent: everything waiting once a tick has returned.
    std::string Read() {
        // Returns an empty string if the server sent nothing.
        std::string out;
        char buffer[4096];
        pollfd fd{tool_, POLLIN, 0};
        // Waits up to two seconds for the first bytes, then takes 50 ms of silence as the end. A
        // read that finds nothing therefore costs the full two seconds.
        while (::poll(&fd, 1, out.empty() ? 2000 : 50) > 0) {
            const ssize_t n = ::recv(tool_, buffer, sizeof buffer, 0);
            // Zero means that the server closed its end; an error is treated the same way.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buffer, size_t(n));
        }
        return out;
    }
    // A tick, with the commands written before it, and what the tool then reads.
    std::string TickAndRead(const std::string& commands = "") {
        // With no commands the tick still runs, which is how tests collect answers prepared
        // earlier.
        if (!commands.empty()) Write(commands);
        server_.Tick(nullptr);
        return Read();
    }
    // The socket is already connected by ConnectTool; this is the tick in which the server accepts
    // it and greets the tool.
    std::string Connect() { return TickAndRead(); }
    // The tool pauses and asks for the log switch; the tick, on a thread of its own, answers
    // from inside the pause. `returned` is set when the tick ends.
    std::thread PausedTick(std::atomic<bool>& returned, std::string* reply) {
        // Both commands are written before the thread starts, so they are waiting when the tick
        // reads and the second is served while the first holds it.
        Write("<pause/><get-log/>");
        // The thread keeps a reference to `returned`, which must outlive it. The caller has to end
        // the pause and join, since destroying a joinable std::thread terminates the process.
        std::thread tick([this, &returned] {
            server_.Tick(nullptr);
            returned.store(true);
        });
        // The answer may come in several reads. An empty read, after two silent seconds, ends the
        // loop so that a missing answer fails the test and does not hang it here.
        while (reply->find("<log-state>") == std::string::npos) {
            const std::string more = Read();
            if (more.empty()) break;
            *reply += more;
        }
        return tick;
    }

    ProfilerServer server_;
    int tool_ = -1;
    // Set by Read when the connection ends and not cleared by ConnectTool, so it says nothing
    // about a second connection.
    bool closed_ = false;
};

TEST_F(ProfilerServerTest, ConnectingGivesTheGreetingAndTheFirstReport) {
    // The counter exists before the tool connects, so the first report has to list it.
    const int32_t id = CoreProfiler::NewCounterId();
    CoreProfiler::EnterCounter(id, "void Decode()");
    CoreProfiler::LeaveCounter(id);
    const std::string got = Connect();
    const std::string greeting =
        "<profiler><profiler-version>1.0</profiler-version><kestrel-version>32,0,0,371 - r0</kestrel-version></profiler>\n";
    // The greeting ends in a NUL byte, which is compared too. It is built with std::string(1,
    // '\0') because appending a literal would stop at the NUL.
    ASSERT_EQ(got.compare(0, greeting.size() + 1, greeting + std::string(1, '\0')), 0) << got;
    const std::string report = got.substr(greeting.size() + 1);
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(report.rfind("<profiler>\n<counters>\n", 0), 0u) << report;
    EXPECT_NE(report.find("<counter><id>" + std::to_string(id) + "</id><name>void Decode()</name></counter>\n"),
              std::string::npos);
    EXPECT_NE(report.find("</counters>\n<profile>\n"), std::string::npos);
    // The closing tag has 11 characters, and the line feed and the NUL make it 13.
    EXPECT_EQ(report.substr(report.size() - 13), std::string("</profiler>\n") + '\0');
    EXPECT_TRUE(server_.HasClient());
    EXPECT_TRUE(CoreProfiler::ClientConnected());
}

TEST_F(ProfilerServerTest, RequestsAreAnsweredInsideTheEnvelope) {
    Connect();
    // The first case reads this level back as 2. Later cases switch the same category off and on
    // again, so the order of the table matters.
    CoreProfiler::SetLogCategoryLevel(3, 2);
    struct Case {
        const char* command;
        const char* answer;  // empty: nothing is sent
    } cases[] = {
        {"<get-log id=\"3\"/>", "<log-item-state id=\"3\">2</log-item-state>"},
        {"<get-log id=\"18\"/>", ""},
        {"<get-counter id=\"-1\"/>", ""},
        {"<get-log/>", "<log-state>1</log-state>"},
        {"<disable-log id=\"3\"/><get-log id=\"3\"/>", "<log-item-state id=\"3\">-1</log-item-state>"},
        {"<enable-log id=\"3\" level=\"1\"/><get-log id=\"3\"/>", "<log-item-state id=\"3\">1</log-item-state>"},
        {"<enable-errors/><get-errors/>", "<log-errors>1</log-errors>"},
        {"<get-calibration/>",
         "<calibration><frequency>1000000</frequency><calls>0</calls><duration>2</duration><unique>0</unique>"
         "</calibration>\n"},
        {"<quit>", ""},
        {"garbage <bad$name/> <set fpsId = \"1\" />", ""},
    };
    // All cases share one connection, so a command that upset the parser or closed the socket
    // would also fail the cases after it.
    for (const Case& c : cases) {
        // The quit case has no closing slash: it gets no answer and, as the last check shows,
        // leaves the tool connected.
        const std::string got = TickAndRead(c.command);
        // Every tick reports its profile; the answer follows it.
        const std::string tail = got.substr(got.find("</profile>\n") + 11);
        const std::string closed = std::string("</profiler>\n") + '\0';
        // With an answer, the report's envelope is closed first and the answer follows in an
        // envelope of its own. Without one, only the closing of the report remains.
        EXPECT_EQ(tail, *c.answer ? closed + "<profiler>\n" + c.answer + closed : closed) << c.command;
    }
    // The set command in the last case took effect, although stray text and a malformed tag came
    // before it and spaces surround its equals sign.
    EXPECT_EQ(TheProfiler().frameCounterId.load(), 1);
    EXPECT_TRUE(server_.HasClient());
}

TEST_F(ProfilerServerTest, CommandsMayArriveInPiecesOrTogether) {
    Connect();
    // The cut falls inside an attribute name, so the parser has to keep its state from one tick to
    // the next.
    Write("<get-log i");
    server_.Tick(nullptr);
    std::string got = Read();
    EXPECT_EQ(got.find("log-item-state"), std::string::npos);
    got = TickAndRead("d=\"4\"/><get-log id=\"5\"/>");
    // Two commands in one packet are answered in order, side by side in one envelope. Both levels
    // read -1 because SetUp switched the categories off.
    EXPECT_NE(got.find("<log-item-state id=\"4\">-1</log-item-state><log-item-state id=\"5\">-1</log-item-state>"),
              std::string::npos)
        << got;
}

TEST(ProfilerCommandParserTest, ABackslashMakesTheNextCharacterLiteral) {
    // Past the C++ escapes, the value reads q, backslash, quote, backslash, backslash. The first
    // backslash keeps the quote from ending the value, and the second pair gives a single
    // backslash.
    const char* text = "<x a=\"q\\\"\\\\\"/>";
    std::string value;
    ProfilerCommandParser parser;
    // The value is copied inside the callback, so the test does not depend on how long the command
    // object lives.
    parser.Feed(text, std::strlen(text), [&](const ProfilerCommand& c) { value = c.attributeValues[0]; });
    EXPECT_EQ(value, "q\"\\");
}

TEST_F(ProfilerServerTest, MalformedOrOversizedCommandsAreDropped) {
    Connect();
    // These two commands mark the limit on attributes: sixteen get the command dropped, fifteen
    // are still served.
    std::string sixteen = "<get-log";
    for (int i = 0; i < 16; ++i) sixteen += " a" + std::to_string(i) + "=\"1\"";
    std::string got = TickAndRead(sixteen + "/>");
    EXPECT_EQ(got.find("log-state"), std::string::npos);
    std::string fifteen = "<get-errors";
    for (int i = 0; i < 15; ++i) fifteen += " a" + std::to_string(i) + "=\"1\"";
    got = TickAndRead(fifteen + "/>");
    EXPECT_NE(got.find("<log-errors>"), std::string::npos);
    // A value that fills the 1024-byte buffer abandons its command; the next one is served.
    got = TickAndRead("<get-log id=\"" + std::string(3000, '7') + "\"/><get-log/>");
    // Neither answer form may appear for the overlong value, while the plain request in the same
    // packet is still answered.
    EXPECT_EQ(got.find("log-item-state"), std::string::npos);
    EXPECT_NE(got.find("<log-state>1</log-state>"), std::string::npos);
    // The explicit length is needed because the text starts with a NUL: 7 stray bytes and the 10
    // of the command make 17. The unpaired quote just before the command must not swallow it.
    got = TickAndRead(std::string("\0\xff<\x01/>\"<get-log/>", 17));
    EXPECT_NE(got.find("<log-state>1</log-state>"), std::string::npos);
    EXPECT_TRUE(server_.HasClient());
}

TEST_F(ProfilerServerTest, GraphsAreEnabledByPositionUnderTheToolsId) {
    Connect();
    // The same two attributes in the other order do not enable the graph, although the names alone
    // would identify them.
    TickAndRead("<enable-graph pid=\"7\" id=\"2\"/>");
    EXPECT_FALSE(TheProfiler().graphs[kGraphValue].enabled.load());
    TickAndRead("<enable-graph id=\"2\" pid=\"7\"/><enable-graph id=\"6\" pid=\"1\"/>");
    EXPECT_TRUE(TheProfiler().graphs[kGraphValue].enabled.load());
    // The tool's own number, 7, is stored with the graph and labels its values in the report
    // below.
    EXPECT_EQ(TheProfiler().graphs[kGraphValue].pid, 7);
    // Nothing moves the test clock, so both values carry the same time. The report then holds a
    // single entry of 2.50, neither the earlier 1 nor the sum 3.50.
    TheProfiler().graphs[kGraphValue].Feed(1, CoreProfiler::Now());
    TheProfiler().graphs[kGraphValue].Feed(2.5, CoreProfiler::Now());
    EXPECT_NE(TickAndRead().find("<graph id=\"7\"><value_proc t=\"0\">2.50</value_proc></graph>\n"), std::string::npos);
    const std::string list = TickAndRead("<list-graphs/>");
    EXPECT_NE(list.find("<graphs>\n<graph id=\"0\"><name>fps</name><label>Frame Rate</label>"), std::string::npos);
}

TEST_F(ProfilerServerTest, LogEntriesAndInvalidCommandsReachTheTool) {
    Connect();
    // SetUp switched every category off, so the entry below would be lost without this.
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 0);
    // The less-than sign has to be escaped, or it would open a tag in the stream the tool parses.
    CoreProfiler::LogText(CoreProfiler::kTraceCategory, 0, "a<b");
    const std::string got = TickAndRead("<frobnicate level=\"9\"/>");
    EXPECT_NE(got.find("<log f=\"4\" t=\"0\" e=\"0\" fr_dt=\""), std::string::npos) << got;
    EXPECT_NE(got.find("\">a&lt;b</log>\n"), std::string::npos);
    // The search for the message starts from this position, so the match has to come after the -1
    // error mark.
    const size_t invalid = got.find("e=\"-1\"");
    ASSERT_NE(invalid, std::string::npos);
    EXPECT_NE(got.find(">Invalid profiler command: \"frobnicate\"</log>\n", invalid), std::string::npos);
    // The attributes of the unknown command are logged after it, numbered from 0.
    EXPECT_NE(got.find(">params</log>\n"), std::string::npos);
    EXPECT_NE(got.find("> 0 - level = \"9\"</log>\n"), std::string::npos);
}

// With the server on, the log file keeps the entries it would keep without it, and the tool
// gets them as well.
TEST_F(ProfilerServerTest, InLogToFileModeTheTicksWriteTheFileToo) {
    // The file and LogFile() must agree on the folder, or ReadFile below would return an empty
    // string.
    CoreProfiler::SetLogsFolder(logs_.c_str());
    CoreProfiler::SetLogToFile(true);
    Connect();
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 0);
    CoreProfiler::LogText(CoreProfiler::kTraceCategory, 0, "both ways");
    const std::string got = TickAndRead();
    // Written after the first read, so it shows that a tick which also serves a command writes the
    // file too.
    CoreProfiler::LogText(CoreProfiler::kTraceCategory, 0, "after a command");
    TickAndRead("<get-log/>");
    // The base TearDown does not reset the folder, so it is taken back here, before the checks.
    CoreProfiler::SetLogsFolder(nullptr);
    EXPECT_NE(got.find("\">both ways</log>\n"), std::string::npos) << got;
    // The test flushes nothing itself; whatever is in the file was put there by the ticks.
    const std::string file = profilertest::ReadFile(LogFile());
    EXPECT_NE(file.find("|ASOutpu.0|        |both ways\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("|ASOutpu.0|        |after a command\r\n"), std::string::npos) << file;
}

TEST_F(ProfilerServerTest, APauseHoldsTheTickButCommandsAreStillAnswered) {
    Connect();
    // Atomic, because the tick's thread sets it while this one reads it.
    std::atomic<bool> returned{false};
    std::string got;
    std::thread tick = PausedTick(returned, &got);
    EXPECT_NE(got.find("<log-state>1</log-state>"), std::string::npos);
    EXPECT_FALSE(returned.load());  // nothing but "continue" ends the wait
    Write("<continue/>");
    // join has no time limit: a pause that did not end would hang the test here.
    tick.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(server_.HasClient());
}

// The player's end lets a paused tick go, and the tool's connection closes with it.
TEST_F(ProfilerServerTest, ThePlayersEndReleasesAPause) {
    Connect();
    std::atomic<bool> returned{false};
    std::string got;
    std::thread tick = PausedTick(returned, &got);
    ASSERT_NE(got.find("<log-state>"), std::string::npos);
    EXPECT_FALSE(returned.load());
    // Called from this thread while the other is still inside Tick; no command from the tool is
    // involved.
    server_.ReleasePause();
    tick.join();
    // Asked after the join, when no other thread is using the server.
    EXPECT_FALSE(server_.HasClient());
    // Runs for its side effect: reaching the end of the stream sets closed_.
    Read();
    EXPECT_TRUE(closed_);
    // A release asked for while no tick waits closes at the next tick; it holds no later tool.
    ::close(tool_);
    ConnectTool();
    Connect();
    // No tick is waiting now, so the request is kept for the tick below, which closes the
    // connection.
    server_.ReleasePause();
    TickAndRead();
    EXPECT_FALSE(server_.HasClient());
    ::close(tool_);
    ConnectTool();
    // Two ticks with the third tool show that the request was used up by the one before and does
    // not close this connection as well.
    Connect();
    TickAndRead();
    EXPECT_TRUE(server_.HasClient());
}

TEST_F(ProfilerServerTest, ResetsEmptyTheLogAndTheCounters) {
    Connect();
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 0);
    const int32_t id = CoreProfiler::NewCounterId();
    // Entered once, so a count of 0 further down can only come from the reset.
    CoreProfiler::EnterCounter(id, "void Work()");
    CoreProfiler::LeaveCounter(id);
    // Commands run in the order written, so the counter is asked for after both resets. Its name
    // survives and only its figures go back to zero.
    std::string got = TickAndRead("<reset-log/><reset-counters/><get-counter id=\"" + std::to_string(id) + "\"/>");
    EXPECT_NE(got.find("e=\"1\""), std::string::npos) << got;
    EXPECT_NE(got.find(">Log time base reset</log>\n"), std::string::npos);
    EXPECT_NE(got.find("<counter id=\"" + std::to_string(id) + "\"><name>void Work()</name><count>0</count>"),
              std::string::npos);
}

TEST_F(ProfilerServerTest, QuitClosesAndAnotherToolMayConnect) {
    const int32_t id = CoreProfiler::NewCounterId();
    CoreProfiler::EnterCounter(id, "void Parse()");
    CoreProfiler::LeaveCounter(id);
    // Built once and looked for in both connections, so the two tools are held to the same text.
    const std::string listed = "<counter><id>" + std::to_string(id) + "</id><name>void Parse()</name></counter>\n";
    EXPECT_NE(Connect().find(listed), std::string::npos);
    TickAndRead("<quit/>");
    // Set by the read above, which ran into the end of the stream after the server closed.
    EXPECT_TRUE(closed_);
    EXPECT_FALSE(server_.HasClient());
    EXPECT_FALSE(CoreProfiler::ClientConnected());
    ::close(tool_);
    ConnectTool();
    // The second tool is told the counters too, though none was added since the first.
    const std::string again = Connect();
    EXPECT_EQ(again.rfind("<profiler><profiler-version>", 0), 0u);
    EXPECT_NE(again.find(listed), std::string::npos) << again;
}

// The source is a plain function pointer with no room for a context, so tests pass their canvas
// through this global. It points at a local of the test and has to be null again before that local
// goes.
Canvas* gStage = nullptr;
Canvas* StageOf(CorePlayer*) { return gStage; }

// Collects six bits per character and gives out a byte once eight are there. For qw== the values
// are 42 and 48: 42 * 64 + 48 = 2736, shifted right by 4 is 171, or 0xAB, and the 4 bits left over
// are dropped.
std::vector<uint8_t> FromBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;  // line feeds and padding
        bits = bits << 6 | uint32_t(v);
        if ((count += 6) >= 8) {
            count -= 8;
            // Older bits stay above the wanted byte in `bits`; the cast to uint8_t cuts them off.
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

// The screenshot is made by the player's thread after its next frame, and sent by the tick
// after that.
TEST_F(ProfilerServerTest, AGrabSendsTheStageAsABase64Png) {
    Connect();
    TickAndRead("<grab/>");
    // StageOf is not installed yet, so this serves the request without a picture.
    server_.ServeFrameRequests(nullptr);
    EXPECT_EQ(TickAndRead().find("<bitmap"), std::string::npos);  // no stage: nothing is sent
    CGBitmapCanvas stage(nullptr, 5, 4, kCanvasOpaque32, 0);
    ASSERT_TRUE(stage.CreateBacking());
    stage.LockBits(nullptr);
    // All four bytes of a pixel get the same value, 40 * y + x, so the check does not depend on
    // the order of the colour bytes. The largest is 40 * 3 + 4 = 124, which fits a byte.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) std::memset(stage.GetBits() + y * stage.GetRowBytes() + x * 4, 40 * y + x, 4);
    stage.UnlockBits(false);
    gStage = &stage;
    server_.SetScreenSource(&StageOf);
    EXPECT_EQ(TickAndRead("<grab/>").find("<bitmap"), std::string::npos);  // no frame drawn yet
    // The picture is made here, from the bits as they are now.
    server_.ServeFrameRequests(nullptr);
    // Cleared before the sending tick, which therefore cannot ask for the stage again.
    gStage = nullptr;
    const std::string got = TickAndRead();
    const std::string head = "<profiler>\n<bitmap width=\"5\" height=\"4\" encoding=\"base64\" mime=\"image/png\">\n";
    const size_t at = got.find(head);
    ASSERT_NE(at, std::string::npos) << got;
    const size_t end = got.find("\n</bitmap>\n", at);
    ASSERT_NE(end, std::string::npos);
    // The bitmap is the last thing sent; two NUL bytes follow its envelope.
    EXPECT_EQ(got.substr(end), std::string("\n</bitmap>\n</profiler>\n") + '\0' + '\0');
    const pngtest::DecodedPng png = pngtest::Decode(FromBase64(got.substr(at + head.size(), end - at - head.size())));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 5u);
    // Rows hold three bytes a pixel with no padding, so pixel 5 * 2 + 1 = 11 starts at byte 33. It
    // was filled with 40 * 2 + 1 = 81.
    EXPECT_EQ(png.rows[3 * (5 * 2 + 1)], 81);  // the red byte of (1, 2)
}

// Passes a test's root object to the source function, in the same way as gStage.
SObject* gRoot = nullptr;
const SObject* RootOf(CorePlayer*) { return gRoot; }

TEST_F(ProfilerServerTest, TheDisplayListIsDumpedIntoAnEnvelopeTheNextTickCloses) {
    Connect();
    SObject root;
    root.flags = SObject::kVisible;
    gRoot = &root;
    server_.SetDisplayRootSource(&RootOf);
    // The tick that reads the command only notes it; the dump is made by ServeFrameRequests.
    EXPECT_EQ(TickAndRead("<displaylist/>").find("<displaylist>"), std::string::npos);
    server_.ServeFrameRequests(nullptr);
    // The dump is already text by now, so the next tick has no need of the object.
    gRoot = nullptr;
    const std::string got = TickAndRead();
    const std::string dump = "<profiler>\n<displaylist><none></none>\n</displaylist>";
    ASSERT_GE(got.size(), dump.size());
    // Compared at the very end of the reply, which shows that no closing tag and no NUL follow the
    // dump.
    EXPECT_EQ(got.substr(got.size() - dump.size()), dump);
    const std::string next = TickAndRead();  // goes on in the open envelope and closes it
    // The report starts without an opening tag of its own because the envelope from the last tick
    // is still open.
    EXPECT_EQ(next.rfind("<profile>\n", 0), 0u) << next;
    EXPECT_EQ(next.substr(next.size() - 13), std::string("</profiler>\n") + '\0');
}

// Both sources are asked on the thread that serves the frame, never by the tick; an answer
// made for a tool that left meanwhile does not reach the next one.
std::atomic<std::thread::id> gAskedOn{};
const SObject* RootAskedOn(CorePlayer*) {
    gAskedOn.store(std::this_thread::get_id());
    return gRoot;
}

TEST_F(ProfilerServerTest, TheTreeIsReadOnThePlayersThreadForTheToolThatAsked) {
    Connect();
    SObject root;
    root.flags = SObject::kVisible;
    gRoot = &root;
    server_.SetDisplayRootSource(&RootAskedOn);
    TickAndRead("<displaylist/>");
    EXPECT_EQ(gAskedOn.load(), std::thread::id());
    std::thread player([&] { server_.ServeFrameRequests(nullptr); });
    // Taken before the join, because a joined std::thread gives back the default id.
    const std::thread::id playerThread = player.get_id();
    player.join();
    EXPECT_EQ(gAskedOn.load(), playerThread);
    EXPECT_NE(TickAndRead().find("<displaylist>"), std::string::npos);
    // Asked, answered, but the tool quits before the tick sends it.
    TickAndRead("<displaylist/>");
    // The dump is now ready but unsent, which is the state the quit below has to clear.
    server_.ServeFrameRequests(nullptr);
    TickAndRead("<quit/>");
    ::close(tool_);
    ConnectTool();
    const std::string next = Connect();
    // The dump was made for the first tool and must not come out in the second one's first report.
    EXPECT_EQ(next.find("<displaylist>"), std::string::npos) << next;
    server_.ServeFrameRequests(nullptr);  // nothing asked by this tool
    EXPECT_EQ(TickAndRead().find("<displaylist>"), std::string::npos);
    gRoot = nullptr;
}

TEST_F(ProfilerServerTest, ImageTextIsSentInLinesOf4068Characters) {
    Connect();
    // Only gives the image its header; the data is passed in by hand below and need not be a real
    // PNG.
    CGBitmapCanvas canvas(nullptr, 2, 2, kCanvasOpaque32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    // 3051 bytes are 1017 groups of three and fill a line of 1017 * 4 = 4068 characters exactly.
    // The one byte left over becomes qw== on a second line.
    const std::vector<uint8_t> bytes(3052, 0xAB);
    ASSERT_TRUE(server_.BeginImage(&canvas));
    ASSERT_TRUE(server_.WriteImageBytes(bytes.data(), bytes.size()));
    ASSERT_TRUE(server_.EndImage());
    // No tick runs here, so the finished image is sent by this call.
    server_.Flush();
    const std::string got = Read();
    // The searched text is 18 characters long, so `at` is where the image text begins. The 13 cut
    // off at the other end are the closing envelope and its NUL.
    const size_t at = got.find("mime=\"image/png\">\n") + 18;
    const std::string text = got.substr(at, got.size() - at - 13);
    // One full line, its line feed, four characters for the last byte, and 11 for the closing tag
    // with a line feed on each side.
    ASSERT_EQ(text.size(), 4068u + 1 + 4 + 11) << text.substr(4060);
    EXPECT_EQ(text[4068], '\n');
    EXPECT_EQ(text.substr(4069), "qw==\n</bitmap>\n");
    EXPECT_EQ(FromBase64(text.substr(0, 4069 + 4)), bytes);
}

TEST_F(ProfilerServerTest, OtherInterfacesOfTheMachineReachNoServer) {
    // Any IPv4 address of this machine that is not a loopback one.
    in_addr other{};
    bool found = false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // Stops at the first match. An entry may have no address at all, so the pointer is tested
        // before its family is read.
        for (ifaddrs* i = list; i && !found; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && !(i->ifa_flags & IFF_LOOPBACK)) {
                // Copied out, because the list is freed before the address is used.
                other = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
                found = true;
            }
        ::freeifaddrs(list);
    }
    if (!found) GTEST_SKIP() << "no interface but the loopback one";
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server_.ListeningPort()));
    address.sin_addr = other;
    // The port is the right one and only the address differs, so a server listening on every
    // interface would accept this and fail the test.
    EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
}

}  // namespace
