// The session against a transport that keeps what it is handed, with a clock
// the test moves.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include <openssl/evp.h>

#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/TlmMessages.h"
#include "kestrel/debugger/telemetry/TlmRegion.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"
#include "kestrel/debugger/telemetry/tests/TlmTestSupport.h"
#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Records = std::vector<std::string>;

using tlmtest::ClockedTelemetry;
using tlmtest::FakeTransport;

// Runs a telemetry session against an in-memory transport and compares the decoded stream with
// expected text records. SetUp opens the session and flushes it, so each test starts just after
// the opening header; reports then go through the session's writer and reach the transport on a
// flush. Requests go the other way, as bytes handed to the session, and their replies come back in
// the same outgoing stream. Time moves only when a test changes the session's clocks, so spans,
// deltas and flush intervals are exact. Derived fixtures add a player on top of the session and
// must drop it first.
class TelemetrySessionTest : public CoreHeapFixture {
protected:
    // The flush pushes the header out of the writer, so the record list and byte count taken here
    // are the baselines for After() and NothingSent(). Without it the header would show up among
    // the first test's records.
    void SetUp() override {
        CoreHeapFixture::SetUp();
        session = std::make_unique<ClockedTelemetry>(&transport);
        session->SetSessionOpen(true);
        session->Flush();
        header = transport.Received();
        headerBytes = transport.sent.size();
    }
    // The session goes while the base fixture is still set up. The transport it points to is a
    // member and outlives it.
    void TearDown() override {
        session.reset();
        CoreHeapFixture::TearDown();
    }
    // Records sent since the header (the receiver decodes the whole stream:
    // later records refer to the header's strings).
    Records After() const {
        // Decodes from the first byte every time, then cuts off the leading header.size() records:
        // with 3 header records and 5 reports it decodes 8 and returns 5.
        Records all = transport.Received();
        return Records(all.begin() + static_cast<long>(header.size()), all.end());
    }
    // The baseline does not move here, so a second call returns the earlier records again along
    // with the new ones.
    Records Flushed() {
        session->Flush();
        return After();
    }
    // Compares bytes, not records, and always against the opening header. A fixture that replaces
    // the header list does not move this baseline.
    bool NothingSent() const { return transport.sent.size() == headerBytes; }
    // The value is spliced in as given, so callers bring the quotes for text: "5" gives value=5,
    // "'5'" gives value='5'.
    static std::string Value(const std::string& name, const std::string& value) {
        return ".value{name='" + name + "',value=" + value + "}";
    }
    // A request as the receiver sends it, after its own earlier messages.
    void Command(const char* method, const Bytes& params, int32_t id) {
        // OnData only hands over the bytes; ProcessCommands runs the request at once instead of
        // leaving it to the next Pump(). The reply still has to be flushed before After() can see
        // it.
        Bytes b = tlmtest::RequestBytes(method, params, id);
        session->OnData(b.data(), static_cast<uint32_t>(b.size()));
        session->ProcessCommands();
    }
    // One text as the whole parameter list. The length takes a single byte, as twice the length
    // plus one: ".rend" has 5 characters and gives 11. Only short names fit this form.
    static Bytes StringParam(const char* text) {
        Bytes b = {0x09, 0x03, 0x01, 0x06, static_cast<uint8_t>(std::strlen(text) * 2 + 1)};
        b.insert(b.end(), text, text + std::strlen(text));
        return b;
    }
    static std::string Reply(const std::string& result, int32_t id) {
        return ".response{result=" + result + ",error=null,id=" + std::to_string(id) + "}";
    }
    // Adds the quotes around the message itself, unlike Value(). A reply carries either a result
    // or an error, with the other one null.
    static std::string ErrorReply(int32_t code, const std::string& message, int32_t id) {
        return ".response{result=null,error=.error{code=" + std::to_string(code) + ",message='" + message +
               "',data=null},id=" + std::to_string(id) + "}";
    }

    // Declared before the session, so it is built first and destroyed last; the session keeps a
    // pointer to it.
    FakeTransport transport;
    std::unique_ptr<ClockedTelemetry> session;
    // Only its size matters to After(). Replacing it with everything received so far moves the
    // point from which records count as new.
    Records header;
    size_t headerBytes = 0;
};

TEST_F(TelemetrySessionTest, OpeningWritesTheHeaderFirst) {
    ASSERT_EQ(3u, header.size());
    EXPECT_EQ(Value(".tlm.version", "'3,2'"), header[0]);
    EXPECT_EQ(Value(".tlm.meta", "d:0"), header[1]);
    // The starting value of the test's wall clock, so the date does not depend on the machine.
    EXPECT_EQ(Value(".tlm.date", "d:1700000000000"), header[2]);
    EXPECT_EQ(1, transport.connects);
}

TEST_F(TelemetrySessionTest, ReportsWaitInTheWriterUntilTheFlush) {
    session->WriteValue(".a", uint32_t(5));
    // The cast selects the text overload. Null text is still reported, as null, which differs from
    // the '' written for an empty text.
    session->WriteValue(".b", static_cast<const char*>(nullptr));
    session->WriteValue(".c", true);
    session->WriteValue(".d", int64_t(-2));
    const uint8_t raw[] = {1, 2};
    session->WriteValue(".e", raw, 2);
    EXPECT_TRUE(NothingSent());
    Records r = Flushed();
    ASSERT_EQ(5u, r.size());
    EXPECT_EQ(Value(".a", "5"), r[0]);
    EXPECT_EQ(Value(".b", "null"), r[1]);
    EXPECT_EQ(Value(".c", "true"), r[2]);
    EXPECT_EQ(Value(".d", "-2"), r[3]);
    EXPECT_EQ(Value(".e", "b'\\x01\\x02'"), r[4]);
}

TEST_F(TelemetrySessionTest, SpansBelowTheThresholdAreDroppedUnlessForced) {
    session->now = 100;
    session->WriteTime(".mark");  // delta 100 from session time 0
    session->now = 104;
    session->WriteSpan(".short", 100);  // 4 < 5: dropped, the last event stays at 100
    session->WriteValue(".v", int32_t(1));  // values do not move it either
    session->now = 110;
    // 110 - 106 = 4 is below the threshold of 5, but force writes it anyway. Its delta is 110 -
    // 100 = 10, counted from the mark, which shows that neither the dropped span nor the value
    // moved the last event.
    session->WriteSpan(".forced", 106, true);
    session->now = 120;
    // Unforced, but 120 - 110 = 10 passes the threshold. The delta is also 10, because the forced
    // span did move the last event to 110.
    session->WriteSpanValue(".sv", 110, uint32_t(9), false, false);
    Records r = Flushed();
    ASSERT_EQ(4u, r.size());
    EXPECT_EQ(".time{name='.mark',delta=100}", r[0]);
    EXPECT_EQ(Value(".v", "1"), r[1]);
    EXPECT_EQ(".span{name='.forced',span=4,delta=10}", r[2]);
    EXPECT_EQ(".spanValue{name='.sv',span=10,delta=10,value=9}", r[3]);
}

// The lower layers' span scopes fall under the span threshold like any other unforced span,
// and their texts are values, an empty one too.
TEST_F(TelemetrySessionTest, TheLowerLayersSpansAndValues) {
    // The same session seen through the interface the lower layers use. Its enabled field follows
    // the session: 1 while open, 0 after OnClosed().
    corvex::Telemetry* lower = session.get();
    EXPECT_EQ(1, lower->enabled);
    session->now = 50;
    {
        // The scope takes its start here and reports when it ends, so the clock has to move inside
        // the braces.
        corvex::TelemetrySpan span(lower, ".gc.Mark");
        EXPECT_EQ(1, session->SpanDepth());
        session->now = 51;  // 1 microsecond: below the threshold
        lower->WriteValue(".as.exception", "");
    }
    {
        // Runs from 51 to 58, which gives span 7. Its delta is 58, counted from session time 0,
        // since the dropped span and the value before it left the last event alone.
        corvex::TelemetrySpan span(lower, ".tlm.doplay");
        session->now = 58;
    }
    EXPECT_EQ(0, session->SpanDepth());
    EXPECT_EQ((Records{Value(".as.exception", "''"), ".span{name='.tlm.doplay',span=7,delta=58}"}), Flushed());
    session->OnClosed();
    EXPECT_EQ(0, lower->enabled);
}

// A span scope entered before the session opened has no start on the session's clock: it
// writes nothing, however long it lasts once the session is open.
TEST_F(TelemetrySessionTest, ASpanEnteredBeforeTheSessionOpensIsNotWritten) {
    // The fixture's session is already open, so this case needs one of its own that is still
    // closed when the scope begins.
    FakeTransport later;
    ClockedTelemetry fresh(&later);
    {
        corvex::TelemetrySpan span(&fresh, ".player.startup");
        fresh.now = 1000;
        fresh.SetSessionOpen(true);
        // Counted from 0 or from the opening, the span would last 2000 or 1000, far over the
        // threshold, so the threshold cannot be the reason it is missing.
        fresh.now = 2000;
    }
    // The depth returns to zero even though the span was not written.
    EXPECT_EQ(0, fresh.SpanDepth());
    fresh.Flush();
    Records r = later.Received();
    // Only the three header records.
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(Value(".tlm.version", "'3,2'"), r[0]);
}

TEST_F(TelemetrySessionTest, IdleSessionFlushesOncePerIntervalWithTransmitTime) {
    session->WriteValue(".x", int32_t(1));
    transport.transmitTime = 42;
    // One millisecond short of the interval; the next step makes it exactly 1000, which is enough.
    session->wallMs += 999;
    session->Pump();
    EXPECT_TRUE(NothingSent());
    session->wallMs += 1;
    session->Pump();
    // After() and not Flushed(), since a flush by the test would hide whether Pump() sent
    // anything.
    Records r = After();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(Value(".x", "1"), r[0]);
    EXPECT_EQ(Value(".tlm.txtime", "42"), r[1]);
    // Nothing spent sending since: no transmit record the next time.
    session->wallMs += 1000;
    // The transport's transmit time went back to zero when it was taken, so this interval adds
    // nothing and the count stays at 2.
    session->Pump();
    EXPECT_EQ(2u, After().size());
}

TEST_F(TelemetrySessionTest, SmallBufferFlushesOnEveryPump) {
    session->SetBufferLength(256);
    EXPECT_EQ(256u, session->GetBufferLength());
    session->Pump();
    EXPECT_TRUE(NothingSent());  // nothing waiting, interval not over
    // The wall clock has not moved, so it is the waiting record together with the small buffer
    // that makes the next Pump() send.
    session->WriteValue(".x", int32_t(1));
    session->Pump();
    EXPECT_EQ(Records{Value(".x", "1")}, After());
}

TEST_F(TelemetrySessionTest, FilterDropsDisabledFamilies) {
    session->SetMetricEnabled(".rend", false);
    session->WriteValue(".rend.tumulus.present", int32_t(1));
    session->WriteValue(".other", int32_t(2));
    // The answers come from the filter and not from the second argument: ".rend.text" is off under
    // ".rend" although true is passed, and ".other" is on although false is passed.
    EXPECT_FALSE(session->IsMetricEnabled(".rend.text", true));
    EXPECT_TRUE(session->IsMetricEnabled(".other", false));
    EXPECT_EQ(Records{Value(".other", "2")}, Flushed());
}

TEST_F(TelemetrySessionTest, BuiltinCommandsAnswerWithTheirIds) {
    Command(".metric.disable", StringParam(".rend"), 1);
    Command(".metric.isEnabled", StringParam(".rend.tumulus.present"), 2);
    // Turns one branch of a disabled family back on: ".rend.tumulus.present" is enabled again
    // while its sibling ".rend.text" stays off.
    Command(".metric.enable", StringParam(".rend.tumulus"), 3);
    Command(".metric.isEnabled", StringParam(".rend.tumulus.present"), 4);
    Command(".metric.isEnabled", StringParam(".rend.text"), 5);
    // Refused although 2048 would be a usable length: the parameter arrives as a floating-point
    // number.
    Command(".bufferLength.set", {0x09, 0x03, 0x01, 0x05, 0x40, 0xA0, 0, 0, 0, 0, 0, 0}, 6);  // 2048.0
    // Accepted, but raised to the minimum of 256, as the next request reads back.
    Command(".bufferLength.set", {0x09, 0x03, 0x01, 0x04, 0x64}, 7);  // 100
    Command(".bufferLength.get", {0x01}, 8);
    Command(".unknown", {0x01}, 9);
    // A request with id -1 gets no reply, not even an error, so twelve commands give eleven
    // records.
    Command(".unknown", {0x01}, -1);
    Command(".metric.enable", {0x01}, 10);
    Command(".spanThreshold.set", {0x09, 0x03, 0x01, 0x04, 0x0A}, 11);
    Records expected = {Reply("true", 1),
                        Reply("false", 2),
                        Reply("true", 3),
                        Reply("true", 4),
                        Reply("false", 5),
                        ErrorReply(-3, "Invalid parameters", 6),
                        Reply("true", 7),
                        Reply("256", 8),
                        ErrorReply(-2, "Invalid method", 9),
                        ErrorReply(-3, "Invalid parameters", 10),
                        Reply("true", 11)};
    EXPECT_EQ(expected, Flushed());
    EXPECT_EQ(256u, session->GetBufferLength());
    EXPECT_EQ(10u, session->SpanThreshold());
}

TEST_F(TelemetrySessionTest, CommandHandlersByName) {
    // Answers with the id of the request it was given, which is how the receiver matches a reply
    // to its request. The reply is a local, so SendResponse must be done with it before returning.
    struct Zoom : TelemetryCommandHandler {
        bool Handle(TelemetryCommand* command) override {
            calls++;
            TlmResponse reply = TlmResponse::Uint(77, command->request->Id());
            command->reply->SendResponse(&reply);
            return true;
        }
        int calls = 0;
    } zoom;
    // Built-in names are taken from the start and cannot be replaced; a name added by a test can
    // be registered once until it is removed.
    EXPECT_FALSE(session->AddCommandHandler(".metric.enable", &zoom));
    EXPECT_TRUE(session->AddCommandHandler("zoom", &zoom));
    EXPECT_FALSE(session->AddCommandHandler("zoom", &zoom));
    Command("zoom", {0x01}, 4);
    Command("Zoom", {0x01}, 5);  // names are case-sensitive
    // The session holds a pointer to a local object, so the handler has to be removed before this
    // test returns.
    EXPECT_TRUE(session->RemoveCommandHandler("zoom"));
    EXPECT_FALSE(session->RemoveCommandHandler("zoom"));
    Command("zoom", {0x01}, 6);
    // Only id 4 reached the handler; the other spelling and the request after the removal were
    // answered as unknown methods.
    EXPECT_EQ(1, zoom.calls);
    EXPECT_EQ((Records{Reply("77", 4), ErrorReply(-2, "Invalid method", 5), ErrorReply(-2, "Invalid method", 6)}),
              Flushed());
}

TEST_F(TelemetrySessionTest, RepliesOnlyForResponsesAndOnlyWhileOpen) {
    TlmRect rect(0, 0, 0, 0);
    // A message that is not a response is dropped here without a record.
    session->SendResponse(&rect);
    EXPECT_TRUE(Flushed().empty());
    session->OnClosed();
    TlmResponse reply = TlmResponse::Bool(true, 1);
    session->SendResponse(&reply);
    session->WriteValue(".x", int32_t(1));
    EXPECT_FALSE(session->IsSessionOpen());
    EXPECT_FALSE(session->IsMetricEnabled(".x", true));
    // A closed session reports no buffer at all, not the length it last had.
    EXPECT_EQ(0u, session->GetBufferLength());
    session->Flush();
    session->Pump();
    EXPECT_TRUE(NothingSent());
    // Flushing and pumping after the end do not close the transport a second time.
    EXPECT_EQ(1, transport.closes);
}

TEST_F(TelemetrySessionTest, MalformedCommandStopsDecodingButNotTheSession) {
    const uint8_t bad[] = {0x12, 0x0A, 0x0B, 0x01, 0x01};
    session->OnData(bad, sizeof bad);
    session->Pump();
    EXPECT_TRUE(session->IsSessionOpen());
    Command(".bufferLength.get", {0x01}, 1);  // the broken stream decodes nothing more
    session->WriteValue(".still", int32_t(1));
    // The two directions are independent: after the broken bytes a well-formed request gets no
    // answer, yet reports still go out. Only ".still" arrives, with no reply for id 1.
    EXPECT_EQ(Records{Value(".still", "1")}, Flushed());
}

TEST_F(TelemetrySessionTest, ReportsFromSeveralThreadsStayWhole) {
    auto writeMany = [&](const char* name) {
        for (int32_t i = 0; i < 500; i++) session->WriteValue(name, i);
    };
    std::thread a(writeMany, ".thread.a"), b(writeMany, ".thread.b");
    a.join();
    b.join();
    Records r = Flushed();
    ASSERT_EQ(1000u, r.size());
    int32_t nextA = 0, nextB = 0;
    // The threads may interleave in any way, but each one's values must arrive in order. Every
    // record therefore has to be the next one of a or of b; a torn, lost or swapped record fails.
    for (const std::string& record : r) {
        if (record == Value(".thread.a", std::to_string(nextA)))
            nextA++;
        else if (record == Value(".thread.b", std::to_string(nextB)))
            nextB++;
        else
            ADD_FAILURE() << record;
    }
    EXPECT_EQ(500, nextA);
    EXPECT_EQ(500, nextB);
}

TEST_F(TelemetrySessionTest, MemoryUseCountsTablesAndTransport) {
    uint64_t transportBytes = 0;
    uint64_t bytes = session->MemoryUse(&transportBytes);
    EXPECT_EQ(100u, transportBytes);
    // The total includes the transport's fixed 100 bytes, so more than 2048 must come from the
    // session itself.
    EXPECT_GT(bytes, 1024u + 1024u + 100u);
}

// The movie's telemetry tag against the configured password.
class DetailedMetricsTest : public TelemetrySessionTest {
protected:
    // The player uses the session, so it goes before the base fixture destroys the session.
    void TearDown() override {
        player.reset();
        TelemetrySessionTest::TearDown();
    }
    // SHA-256 over the password's characters without a terminating zero. The digest is always 32
    // bytes, so the returned size is not needed.
    static std::array<uint8_t, 32> Digest(const std::string& password) {
        std::array<uint8_t, 32> d{};
        unsigned size = 0;
        EVP_Digest(password.data(), password.size(), d.data(), &size, EVP_sha256(), nullptr);
        return d;
    }
    // The records the tag wrote, after the player's start records.
    Records Start(const std::string& configured, const uint8_t* digest) {
        // With the sampler on, an accepted tag writes three records: the customMetrics category,
        // the sampler category and the start mark. The tests that expect a size of 3 count these.
        TelemetryConfig config;
        config.password.Assign(configured.c_str());
        config.samplerEnabled = true;
        return StartWith(config, digest);
    }
    Records StartWith(const TelemetryConfig& config, const uint8_t* digest) {
        // The old player must leave the session before the next one joins. Assignment alone would
        // construct the new one while the old still exists.
        player.reset();
        player = std::make_unique<PlayerTelemetry>(session.get(), config, PlayerTelemetry::StartInfo{});
        // Counts everything since the header, including earlier calls and the new player's start
        // records, so that only what the tag wrote is returned.
        size_t before = Flushed().size();
        player->StartDetailedMetrics(digest);
        Records all = Flushed();
        return Records(all.begin() + static_cast<long>(before), all.end());
    }
    std::unique_ptr<PlayerTelemetry> player;
};

TEST_F(DetailedMetricsTest, ATagWithoutADigestStartsWhateverThePassword) {
    Records expected = {Value(".tlm.category.start", "'customMetrics'"), Value(".tlm.category.start", "'sampler'"),
                        Value(".tlm.detailedMetrics.start", "true")};
    // A password is configured, but with no digest to compare the tag is accepted.
    EXPECT_EQ(expected, Start("secret", nullptr));
    EXPECT_TRUE(player->DetailedMetricsStarted());
    EXPECT_TRUE(player->samplerActive());
}

TEST_F(DetailedMetricsTest, TheRightDigestStarts) {
    auto d = Digest("secret");
    EXPECT_EQ(3u, Start("secret", d.data()).size());
    EXPECT_TRUE(player->DetailedMetricsStarted());
}

TEST_F(DetailedMetricsTest, WithoutAPasswordOnlyTheEmptyPasswordsDigestStarts) {
    auto empty = Digest("");
    EXPECT_EQ(3u, Start("", empty.data()).size());
}

TEST_F(DetailedMetricsTest, AWrongDigestWritesOneErrorAndStartsNothing) {
    auto d = Digest("guess");
    EXPECT_EQ(Records{Value(".tlm.detailedMetrics.error", "'Wrong password'")}, Start("secret", d.data()));
    EXPECT_FALSE(player->DetailedMetricsStarted());
    // The sampler is enabled in the configuration, so its being inactive shows that the refusal
    // stopped it.
    EXPECT_FALSE(player->samplerActive());
}

TEST_F(DetailedMetricsTest, OnlyTheRequestedCategoriesStartAndInTheirOrder) {
    // The started names follow the order of the records, not that of the flags: the sampler comes
    // before 3D. The last case shows that tracing all allocations does not also start
    // "alloctraces".
    const struct Case {
        const char* name;
        bool stage3D, displayObjects, sampler, allocationTraces, allAllocationTraces;
        std::vector<const char*> started;  // after "customMetrics"
    } cases[] = {
        {"none", false, false, false, false, false, {}},
        {"all", true, true, true, true, true, {"sampler", "3D", "displayobjects", "alloctraces", "allalloctraces"}},
        {"3D and display objects", true, true, false, false, false, {"3D", "displayobjects"}},
        {"all-allocation traces", false, false, false, false, true, {"allalloctraces"}},
    };
    for (const Case& c : cases) {
        TelemetryConfig config;
        config.stage3DCapture = c.stage3D;
        config.displayObjectCapture = c.displayObjects;
        config.samplerEnabled = c.sampler;
        config.scriptObjectAllocationTraces = c.allocationTraces;
        config.allGCAllocationTraces = c.allAllocationTraces;
        // Written first in each case, even when no capture is configured; the start mark always
        // closes the list.
        Records expected = {Value(".tlm.category.start", "'customMetrics'")};
        for (const char* name : c.started) expected.push_back(Value(".tlm.category.start", std::string("'") + name + "'"));
        expected.push_back(Value(".tlm.detailedMetrics.start", "true"));
        EXPECT_EQ(expected, StartWith(config, nullptr)) << c.name;
        EXPECT_EQ(c.stage3D, player->stage3DActive()) << c.name;
        EXPECT_EQ(c.displayObjects, player->displayObjectsActive()) << c.name;
        EXPECT_EQ(c.sampler, player->samplerActive()) << c.name;
        EXPECT_EQ(c.allocationTraces, player->allocationTracesActive()) << c.name;
        EXPECT_EQ(c.allAllocationTraces, player->allAllocationTracesActive()) << c.name;
    }
}

// What the renderer redrew, as region records of the pass.
class RegionRecordsTest : public TelemetrySessionTest {
protected:
    void SetUp() override {
        TelemetrySessionTest::SetUp();
        player = std::make_unique<PlayerTelemetry>(session.get(), TelemetryConfig{}, PlayerTelemetry::StartInfo{});
        // Sends the player's start records, so that the new baseline on the next line covers them
        // and After() begins with the test's own.
        Flushed();
        header = transport.Received();
    }
    // The player's side leaves the session's handlers before the session goes.
    void TearDown() override {
        player.reset();
        TelemetrySessionTest::TearDown();
    }
    // The values of the region records written since the last call.
    Records Regions() {
        Records values;
        for (const std::string& r : Flushed()) {
            // Keeps only region values and skips the rest. Adding 6 steps over "value=", and the
            // length leaves out the closing brace of the surrounding value record. The record's
            // name is lost, so these tests compare regions only.
            const size_t at = r.find("value=.region{");
            if (at != std::string::npos) values.push_back(r.substr(at + 6, r.size() - at - 7));
        }
        // Moves the baseline to the end of the stream, so the next call returns later regions
        // only.
        header = transport.Received();
        return values;
    }
    static TlmTwipsRect Twips(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
        return TlmTwipsRect{xmin, xmax, ymin, ymax};
    }
    static std::string Region(const std::string& rect, const std::string& names, bool modified) {
        return ".region{" + rect + "," + names + ",modified=" + (modified ? "true" : "false") + "}";
    }
    std::unique_ptr<PlayerTelemetry> player;
};

TEST_F(RegionRecordsTest, BoundsArePixelsOfTheSurfaceDrawnInto) {
    TlmRegionObject object;
    object.name = "clip";
    object.symbolName = "Ball";
    session->now = 100;
    player->BeginRegionPass();
    // At 20 twips to the pixel, -30 gives -1 (from -1.5), 10 gives 0, 40 gives 2 and 61 gives 3.
    player->WriteRegion(".rend.update.object", object, Twips(-30, 10, 40, 61), 90);
    player->PushRegionOffset(200, 100);
    // The offset is in twips and is added before the division: x runs from 200 to 220, giving 10
    // to 11, and y from 100 to 120, giving 5 to 6.
    player->WriteRegion(".rend.update.object", object, Twips(0, 20, 0, 20), 95);
    player->PopRegionOffset();
    player->PopRegionOffset();  // nothing left: no effect
    object.name = nullptr;
    object.symbolName = "";
    object.twipsPerPixel = 0;  // a raster without a divisor counts twips
    player->WriteRegion(".rend.update.object.text", object, Twips(0, 7, 0, 3), 96);
    player->EndRegionPass();
    const Records expected = {
        // Truncated toward zero.
        Region("xmin=-1,xmax=0,ymin=2,ymax=3", "name='clip',symbolname='Ball'", false),
        Region("xmin=10,xmax=11,ymin=5,ymax=6", "name='clip',symbolname='Ball'", false),
        Region("xmin=0,xmax=7,ymin=0,ymax=3", "name=null,symbolname=''", false),
    };
    EXPECT_EQ(expected, Regions());
}

TEST_F(RegionRecordsTest, EmptyBoundsAreWrittenOnlyAfterALaterRegion) {
    TlmRegionObject object;
    session->now = 100;
    player->WriteRegion(".rend.update.object", object, TlmTwipsRect{}, 50);
    EXPECT_TRUE(Regions().empty());
    player->WriteRegion(".rend.update.object", object, Twips(0, 20, 0, 20), 60);
    // The same empty bounds that were dropped above now come out: a region has been written in
    // between, and its last argument, 60, is above the 55 given here.
    player->WriteRegion(".rend.update.surface", object, TlmTwipsRect{}, 55);
    EXPECT_EQ((Records{Region("xmin=0,xmax=1,ymin=0,ymax=1", "name=null,symbolname=''", false),
                       Region("xmin=0,xmax=0,ymin=0,ymax=0", "name=null,symbolname=''", false)}),
              Regions());
}

TEST_F(RegionRecordsTest, AnObjectIsModifiedUntilTheEndOfThePassItWasReportedIn) {
    // The extra bit stands for flags that belong to others; the end of the pass must clear only
    // the modified bit and leave 1.
    uint32_t flags = PlayerTelemetry::kRegionModified | 1u;
    uint32_t record = 0;
    TlmRegionObject object;
    object.flags = &flags;
    object.recordFlags = &record;
    const std::string rect = "xmin=0,xmax=1,ymin=0,ymax=1", names = "name=null,symbolname=''";
    session->now = 10;
    player->BeginRegionPass();
    player->WriteRegion(".rend.update.object", object, Twips(0, 20, 0, 20), 1);
    // Reported twice in one pass, the object is modified both times, because writing a region does
    // not clear the bit.
    player->WriteRegion(".rend.update.object", object, Twips(0, 20, 0, 20), 2);
    EXPECT_EQ(flags, PlayerTelemetry::kRegionModified | 1u);
    // Clears the bit through the pointers given with the object, so both flag words must live at
    // least until here.
    player->EndRegionPass();
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ((Records{Region(rect, names, true), Region(rect, names, true)}), Regions());
    // The next pass: unchanged, unless its record says so.
    player->BeginRegionPass();
    player->WriteRegion(".rend.update.object", object, Twips(0, 20, 0, 20), 3);
    // Either word is enough: the object's own flags are clear by now, and the record's bit alone
    // makes the region modified.
    record = PlayerTelemetry::kRegionModified;
    player->WriteRegion(".rend.update.object", object, Twips(0, 20, 0, 20), 4);
    player->EndRegionPass();
    EXPECT_EQ(record, 0u);
    EXPECT_EQ((Records{Region(rect, names, false), Region(rect, names, true)}), Regions());
}

TEST_F(RegionRecordsTest, NothingIsRecordedWithTheSessionClosed) {
    uint32_t flags = PlayerTelemetry::kRegionModified;
    TlmRegionObject object;
    object.flags = &flags;
    session->SetSessionOpen(false);
    player->BeginRegionPass();
    player->WriteRegion(".rend.update.object", object, Twips(0, 20, 0, 20), 1);
    player->EndRegionPass();
    // The mark is kept: a pass that recorded nothing must not use up a change that was never
    // reported.
    EXPECT_EQ(flags, PlayerTelemetry::kRegionModified);
}

TEST_F(RegionRecordsTest, BitmapRegionsCarryTheirBitmapsId) {
    const uint32_t id = player->NextBitmapDataId();
    // Each call hands out a new id, so the first one is kept for the record below.
    EXPECT_NE(id, player->NextBitmapDataId());
    TlmBitmapDataRegion made(0, 64, 0, 32, id);
    session->WriteValue(".player.bitmapdata", &made, false);
    // Read with Flushed(), because Regions() looks for plain region values and would skip this
    // type.
    EXPECT_EQ(Records{Value(".player.bitmapdata", ".bitmapDataRegion{xmin=0,xmax=64,ymin=0,ymax=32,id=" +
                                                       std::to_string(id) + "}")},
              Flushed());
}

}  // namespace
