// The script machine's telemetry sampler as a movie starts it: the movie's telemetry tag against
// the configured password, the samples of a busy script with the names of its methods, and the
// end of sampling when the receiver goes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/IdentifiedObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/debugger/telemetry/MemoryTelemetrySampler.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/TelemetrySampler.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/tests/TelemetryReceiver.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"

using namespace kestrel_api_test;

namespace {

// The tag code that puts a telemetry tag into the header of each movie built here; TagBody makes
// the body that goes with it.
constexpr uint16_t kEnableTelemetry = 93;
// Deeper than a sample keeps.
constexpr int kRecursion = 140;

// SHA-256 yields 32 bytes, exactly the array's size, so the length written to size needs no
// further use.
std::array<uint8_t, 32> Digest(const std::string& password) {
    std::array<uint8_t, 32> d{};
    unsigned size = 0;
    EVP_Digest(password.data(), password.size(), d.data(), &size, EVP_sha256(), nullptr);
    return d;
}

// The document class recurses kRecursion calls deep, then calls step for 150 ms of script time.
std::vector<uint8_t> BusyMovie(const std::vector<uint8_t>& telemetryTag) {
    // deep(140) calls itself with n - 1 until n is 0, so 141 frames of deep stand on the stack
    // when spin starts. spin stores the current timer plus 150 in local 1, then calls step and
    // reads the timer again until it reaches that value. The calls to step give the samples a
    // second method to catch at the bottom.
    const std::string members = R"(    method deep(n:int) : void {
        getlocal1
        pushbyte 0
        ifle bottom
        getlocal0
        getlocal1
        decrement_i
        callpropvoid deep, 1
        returnvoid
    bottom:
        getlocal0
        callpropvoid spin, 0
        returnvoid
    }
    method spin() : void {
        findpropstrict "kestrel.utils"::getTimer
        callproperty "kestrel.utils"::getTimer, 0
        pushint 150
        add_i
        setlocal1
    wait:
        label
        getlocal0
        callpropvoid step, 0
        findpropstrict "kestrel.utils"::getTimer
        callproperty "kestrel.utils"::getTimer, 0
        getlocal1
        iflt wait
        returnvoid
    }
    method step() : void {
        returnvoid
    }
)";
    // The first argument of DocumentSource is the code that starts the recursion with kRecursion,
    // the second the methods above. The header callback captures the tag by value, so it holds its
    // own bytes for as long as the spec keeps it.
    MovieSpec spec;
    spec.source = DocumentSource(
        "        getlocal0\n        pushint " + std::to_string(kRecursion) + "\n        callpropvoid deep, 1\n", members);
    spec.header = [telemetryTag](swftest::SwfBuilder& b) { b.Tag(kEnableTelemetry, telemetryTag); };
    return BuildMovie(spec);
}

// A null digest gives a body of 2 bytes, the reserved word alone; otherwise the body has 2 + 32 =
// 34 bytes, and digest must point at 32 readable ones.
std::vector<uint8_t> TagBody(const uint8_t* digest) {
    // The reserved word, then the digest.
    std::vector<uint8_t> body(digest ? 34 : 2, 0);
    if (digest) std::memcpy(body.data() + 2, digest, 32);
    return body;
}

// A player's telemetry over a real connection to a receiver the test listens as, and a movie
// whose script host reports to it.
class TelemetrySamplingTest : public ::testing::Test {
protected:
    void SetUp() override { TestHeap(); }
    // A receiver of its own for each movie.
    void Play(const std::string& password, const std::vector<uint8_t>& movie) {
        // The receiver comes first because the configuration and the transport need the port it
        // listens on.
        receiver = std::make_unique<tlmtest::Receiver>();
        ASSERT_NE(0, receiver->Port());
        TelemetryConfig config;
        config.host = "127.0.0.1";
        config.port = receiver->Port();
        config.samplerEnabled = true;
        // Both trace settings are read from the fixture here, so a test has to set them before it
        // calls Play. A threshold of 0 leaves the all-allocation traces off; 4096 turns them on
        // and is passed along as their threshold.
        config.scriptObjectAllocationTraces = allocationTraces;
        config.allGCAllocationTraces = allAllocationThreshold != 0;
        config.gcAllocationTracesThreshold = allAllocationThreshold;
        config.password.Assign(password.c_str());
        // Each object gets a raw pointer to the one made before it: the session to the transport,
        // the player's telemetry to the session. The transport then gets a pointer back to the
        // player's telemetry, which TearDown has to clear. The session is marked open by hand,
        // without waiting for the connection.
        transport = std::make_unique<TelemetryTransport>(nullptr, config.host.c_str(), config.port);
        session = std::make_unique<::Telemetry>(transport.get());
        session->SetSessionOpen(true);
        player = std::make_unique<PlayerTelemetry>(session.get(), config, PlayerTelemetry::StartInfo{});
        transport->AttachPlayerTelemetry(player.get());
        m = std::make_unique<Movie>();
        // The telemetry is attached before the movie loads, so that it is in place when the
        // header's telemetry tag is read.
        m->host.AttachTelemetry(player.get());
        m->Load(movie);
    }
    // Undoes Play in reverse: the host and the transport drop their raw pointers to the player's
    // telemetry before it is destroyed, and the session goes before the transport it was made on.
    // The null checks matter because one test calls this itself after each case and the framework
    // calls it once more at the end, when the movie and the transport are already gone.
    void TearDown() override {
        if (m) m->host.AttachTelemetry(nullptr);
        m.reset();
        if (transport) transport->AttachPlayerTelemetry(nullptr);
        player.reset();
        session.reset();
        transport.reset();
        registry.ClosePlayerObjects(nullptr);
        registry.Purge(nullptr);
        receiver.reset();
    }
    // Usable only between Play and TearDown, since it reads through m. The result is null while
    // the host has no core, and it is not the caller's to delete.
    TelemetrySampler* Sampler() { return m->host.core() ? m->host.core()->telemetrySampler() : nullptr; }
    // Ticks the player's telemetry until done() or two minutes pass: a guard against a hang, not
    // a speed requirement (with allocation traces on, a loaded machine took more than 20 s).
    bool Until(const std::function<bool()>& done) {
        // Sending and receiving both happen on this thread: the transport and session push data
        // out, then the receiver takes in what has arrived. At least one such round runs before
        // done() is first asked, and without these rounds no new record would show up.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            transport->Tick();
            session->Flush();
            receiver->Poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Decodes everything received since Play afresh on each call, so results only grow while a
    // movie plays, and a condition can also be met by an older record.
    std::vector<std::string> Records() { return tlmtest::DecodeRecords(receiver->received); }
    // Compares the whole text of the record, envelope included, unlike ValuesOf, which matches the
    // name only.
    bool Has(const std::string& record) {
        auto r = Records();
        return std::find(r.begin(), r.end(), record) != r.end();
    }
    // The values of the records of that name.
    std::vector<std::string> ValuesOf(const std::string& name) {
        std::vector<std::string> out;
        // The value is what lies between this head and the record's closing brace. For
        // .value{name='.tlm.category.start',value='alloctraces'} it is 'alloctraces' with its
        // quotes, since only the last character is cut off.
        const std::string head = ".value{name='" + name + "',value=";
        for (const std::string& r : Records())
            if (r.rfind(head, 0) == 0) out.push_back(r.substr(head.size(), r.size() - head.size() - 1));
        return out;
    }
    // The id of the last object of `type` whose creation went out; empty while none did.
    std::string CreatedObjectId(const std::string& type) {
        // Matches a value with its envelope already removed by ValuesOf. The id stays text, d: and
        // a number, so that later comparisons are exact and need no rounding. The loop below runs
        // to the end, so a later object of the type replaces an earlier one.
        static const std::regex form(R"(\.memory\.objectAllocation\{time=\d+,id=(d:[0-9.e+]+),size=(\d+),.*type='(.*)'\})");
        std::string id;
        for (const std::string& v : ValuesOf(".memory.newObject")) {
            std::smatch match;
            if (std::regex_match(v, match, form) && match[3] == type) id = match[1];
        }
        return id;
    }
    // Whether a new size of the object went out that `accept` (size, stack id) takes.
    bool SizeUpdated(const std::string& id, const std::function<bool(unsigned long, unsigned long)>& accept) {
        // Groups 2 and 3 are the size and the stack id handed to accept. One matching update is
        // enough, wherever it stands among the object's updates.
        static const std::regex form(R"(\.memory\.reallocation\{time=\d+,id=(d:[0-9.e+]+),size=(\d+),stackid=(\d+)\})");
        for (const std::string& v : ValuesOf(".memory.updateObject")) {
            std::smatch match;
            if (std::regex_match(v, match, form) && match[1] == id && accept(std::stoul(match[2]), std::stoul(match[3])))
                return true;
        }
        return false;
    }

    // The sizes that went out for the object, in order: at its creation, then each update.
    std::vector<unsigned long> SizesOf(const std::string& id) {
        // These patterns cover whole records, because creations and updates have to stay in the
        // order they were received; two separate ValuesOf lists would lose it. Both patterns put
        // the id in group 1 and the size in group 2, so the loop can read either match the same
        // way.
        static const std::regex created(R"(\.value\{name='\.memory\.newObject',value=\.memory\.objectAllocation\{time=\d+,id=(d:[0-9.e+]+),size=(\d+),.*\}\})");
        static const std::regex updated(R"(\.value\{name='\.memory\.updateObject',value=\.memory\.reallocation\{time=\d+,id=(d:[0-9.e+]+),size=(\d+),stackid=\d+\}\})");
        std::vector<unsigned long> sizes;
        for (const std::string& r : Records()) {
            std::smatch match;
            if ((std::regex_match(r, match, created) || std::regex_match(r, match, updated)) && match[1] == id)
                sizes.push_back(std::stoul(match[2]));
        }
        return sizes;
    }

    bool allocationTraces = false;
    uint32_t allAllocationThreshold = 0;  // 0: no all-allocation traces
    // The members from here to m are declared in the order Play creates them. Members are
    // destroyed in reverse, so the movie would go first and the receiver last even without
    // TearDown.
    std::unique_ptr<tlmtest::Receiver> receiver;
    IdentifiedObjectList registry;
    std::unique_ptr<TelemetryTransport> transport;
    std::unique_ptr<::Telemetry> session;
    std::unique_ptr<PlayerTelemetry> player;
    std::unique_ptr<Movie> m;
};

const char kStarted[] = ".value{name='.tlm.detailedMetrics.start',value=true}";
const char kWrongPassword[] = ".value{name='.tlm.detailedMetrics.error',value='Wrong password'}";

// A tag that carries a digest starts sampling only if it fits the configured password, while a tag
// without one starts it even when a password is configured. A refusal is reported to the receiver
// as an error record.
TEST_F(TelemetrySamplingTest, TheTagStartsSamplingOnlyWithTheConfiguredPassword) {
    // The digests are named locals because the cases keep raw pointers to their bytes, which must
    // stay alive through the loop.
    const auto secret = Digest("secret");
    const auto guess = Digest("guess");
    const auto empty = Digest("");
    const struct Case {
        const char* name;
        const char* configured;
        const uint8_t* digest;
        bool starts;
    } cases[] = {
        {"the right digest", "secret", secret.data(), true},
        {"no digest, a password configured", "secret", nullptr, true},
        {"a wrong digest", "secret", guess.data(), false},
        {"no password configured, the empty password's digest", "", empty.data(), true},
        {"no password configured, another digest", "", secret.data(), false},
    };
    for (const Case& c : cases) {
        // Each case has its own receiver, so the searches below see no records of an earlier case.
        Play(c.configured, BusyMovie(TagBody(c.digest)));
        // The sampler exists in the refused cases too; only its active state tells them apart.
        // That state is settled once Play returns, whereas the record needs rounds of Until to
        // arrive.
        ASSERT_NE(nullptr, Sampler()) << c.name;
        EXPECT_EQ(c.starts, Sampler()->IsActive()) << c.name;
        EXPECT_EQ(c.starts, player->DetailedMetricsStarted()) << c.name;
        ASSERT_TRUE(Until([&] { return Has(c.starts ? kStarted : kWrongPassword); })) << c.name;
        // The absence of sampling records is checked only after the error record has come in.
        // Before that, empty lists would merely mean that nothing had been received yet.
        if (!c.starts) {
            EXPECT_TRUE(ValuesOf(".tlm.category.start").empty()) << c.name;
            EXPECT_TRUE(ValuesOf(".sampler.sample").empty()) << c.name;
            EXPECT_FALSE(Has(kStarted)) << c.name;
        }
        // Takes this case's objects down in the proper order before the next Play, which would
        // otherwise replace the receiver first, under a transport still connected to it.
        TearDown();
    }
}

// What one ".sampler.sample" record says.
struct Sample {
    // ticks is the number of ticks the sample stands for, tickTimes how many times it lists, 0
    // where the list is null. stack holds method ids from the innermost frame outwards, and its
    // last entry may be the marker of a cut stack.
    uint32_t ticks = 0;
    uint32_t tickTimes = 0;
    std::vector<uint32_t> stack;
};

// A value that does not fit the form fails the test but is then skipped, so the remaining samples
// are still read.
std::vector<Sample> Samples(const std::vector<std::string>& values) {
    // Group 3, the list of times, takes part in the match only when the field is not null. Group 4
    // may be empty, which gives an empty stack.
    static const std::regex form(R"(Sampler_sample\{time=[^,]+,numticks=(\d+),ticktimes=(null|<Number fixed:([0-9,]+)>),callstack=<uint fixed:([0-9,]*)>\})");
    std::vector<Sample> out;
    for (const std::string& v : values) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(v, match, form)) << v;
        if (match.empty()) continue;
        Sample s;
        s.ticks = uint32_t(std::stoul(match[1]));
        const std::string times = match[3];
        // A list has one more entry than it has commas: 10,20,30 has two commas and counts as 3.
        s.tickTimes = match[3].matched ? uint32_t(std::count(times.begin(), times.end(), ',') + 1) : 0;
        std::string ids = match[4];
        // For 7,3,12 the start moves from 0 to 2 to 4. At the last id no comma is found, so substr
        // runs to the end of the text and the start is set to its size, which ends the loop.
        for (size_t at = 0; at < ids.size();) {
            size_t comma = ids.find(',', at);
            s.stack.push_back(uint32_t(std::stoul(ids.substr(at, comma - at))));
            at = comma == std::string::npos ? ids.size() : comma + 1;
        }
        out.push_back(s);
    }
    return out;
}

TEST_F(TelemetrySamplingTest, ABusyScriptIsSampledWithTheNamesOfItsMethods) {
    Play("", BusyMovie(TagBody(nullptr)));
    ASSERT_NE(nullptr, Sampler());
    ASSERT_TRUE(Sampler()->IsActive());
    // All checks below work on what had been received when this interval record arrived.
    ASSERT_TRUE(Until([&] { return !ValuesOf(".sampler.maxInterval").empty(); }));
    const std::vector<Sample> samples = Samples(ValuesOf(".sampler.sample"));
    ASSERT_FALSE(samples.empty());
    // The concatenated name maps give id k its k-th name, each method once.
    std::vector<std::string> names = {""};
    // A map prints as b'...', so 2 characters go at the front and 1 at the back, and a zero byte
    // shows as |. From b'A|B|' the text A|B| remains, which gives id 1 the name A and id 2 the
    // name B. The empty first entry keeps id 0 free, and the numbering runs on from one map to the
    // next.
    for (const std::string& map : ValuesOf(".sampler.methodNameMap")) {
        ASSERT_EQ("b'", map.substr(0, 2));
        std::string text = map.substr(2, map.size() - 3);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('|', at);
            ASSERT_NE(std::string::npos, end) << "each name ends with a zero byte";
            names.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    // Methods of the same display name (the scripts' initializers) have ids of their own.
    EXPECT_EQ(Sampler()->MethodIdCount() + 1, names.size());
    // deep has 141 frames on the stack at once, yet its name is sent a single time.
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Main/spin"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Main/deep"));
    // Ids outside the map, such as the marker of a cut stack, give a question mark instead of a
    // read past the end.
    auto named = [&](uint32_t id) { return id < names.size() ? names[id] : std::string("?"); };
    uint32_t ticks = 0;
    int belowTheRecursion = 0;
    for (const Sample& s : samples) {
        ticks += s.ticks;
        // numticks counts every tick of the sample, but the list of times stops at kMaxTickTimes.
        EXPECT_EQ(std::min(s.ticks, TelemetrySampler::kMaxTickTimes), s.tickTimes);
        ASSERT_FALSE(s.stack.empty());
        ASSERT_LE(s.stack.size(), TelemetrySampler::kMaxFrames);
        // The last entry is left out because it may be the marker, which is no method id; it is
        // checked separately below.
        for (size_t i = 0; i + 1 < s.stack.size(); i++) ASSERT_LT(s.stack[i], names.size());
        const std::string inner = named(s.stack[0]);
        // A tick may come at any depth on the way into the recursion and back out; the
        // spinning is always below it.
        const bool cut = s.stack.back() == TelemetrySampler::kTruncatedFrameId;
        // spin and step run only under all 141 frames of deep, more than a sample holds, so an
        // uncut stack here would mean lost frames.
        if (inner == "Main/spin" || inner == "Main/step") {
            ASSERT_TRUE(cut) << inner;
        }
        if (!cut) {
            ASSERT_LT(s.stack.back(), names.size()) << inner;
            // deep is exempt because a tick on the way through the recursion can find a stack that
            // fills the sample exactly without being cut.
            if (inner != "Main/deep") {
                EXPECT_LT(s.stack.size(), TelemetrySampler::kMaxFrames) << inner;
            }
            continue;
        }
        // Below the recursion the stack is cut to its 127 innermost frames and the marker.
        belowTheRecursion++;
        ASSERT_EQ(TelemetrySampler::kMaxFrames, s.stack.size()) << inner;
        // The last entry is the marker, so the outermost real frame is the one before it. With
        // step innermost, the 127 kept frames are step, spin and 125 of the 141 calls of deep, so
        // that frame must be deep.
        EXPECT_EQ("Main/deep", named(s.stack[TelemetrySampler::kMaxFrames - 2]));
    }
    // Without this, the test would pass even if no tick had come while the script was below the
    // recursion.
    EXPECT_GT(belowTheRecursion, 0);
    EXPECT_GT(ticks, 0u);
    EXPECT_FALSE(ValuesOf(".sampler.medianInterval").empty());
    EXPECT_FALSE(ValuesOf(".sampler.averageInterval").empty());
}

TEST_F(TelemetrySamplingTest, ALostConnectionStopsSampling) {
    Play("", BusyMovie(TagBody(nullptr)));
    // Play marks the session open before any connection is known, so the test waits until both
    // ends see one; only then is there a connection to lose.
    ASSERT_TRUE(Until([&] { return receiver->Accepted() && transport->IsConnected(); }));
    ASSERT_NE(nullptr, Sampler());
    ASSERT_TRUE(Sampler()->IsActive());
    receiver->Hangup();
    // The loss is noticed while Until keeps ticking the transport, and closing the session is what
    // stops the sampler.
    ASSERT_TRUE(Until([&] { return !session->IsSessionOpen(); }));
    EXPECT_FALSE(Sampler()->IsActive());
    EXPECT_EQ(nullptr, Sampler()->Samples());
    // The flags stay as they were.
    EXPECT_TRUE(player->samplerActive());
    EXPECT_FALSE(m->host.core()->sampleCheck());
}

TEST_F(TelemetrySamplingTest, AllocationTracesNameTheObjectsAMovieMakesAndTheStacksThatMadeThem) {
    allocationTraces = true;
    allAllocationThreshold = 4096;
    MovieSpec spec;
    spec.source = DocumentSource(NestedSprites(3));
    spec.header = [](swftest::SwfBuilder& b) { b.Tag(kEnableTelemetry, TagBody(nullptr)); };
    Play("", BuildMovie(spec));
    // The cast gives null unless the sampler is of the kind that traces memory, so the assertion
    // below also checks which kind was made.
    auto* memory = dynamic_cast<MemoryTelemetrySampler*>(Sampler());
    ASSERT_NE(nullptr, memory);
    ASSERT_TRUE(memory->AllocationTracesActive());
    EXPECT_TRUE(memory->AllGCTracesActive());
    EXPECT_EQ(4096u, memory->Threshold());
    auto sprites = [&] {
        std::vector<uint32_t> stacks;
        // Requires the stack id right after the size and the exact type text, so allocations of
        // other types are passed over.
        static const std::regex form(R"(\.memory\.objectAllocation\{time=\d+,id=d:[0-9.e+]+,size=(\d+),stackid=(\d+),type='\[object Sprite\]'\})");
        for (const std::string& v : ValuesOf(".memory.newObject")) {
            std::smatch match;
            if (!std::regex_match(v, match, form)) continue;
            EXPECT_GT(std::stoul(match[1]), 0u) << v;
            stacks.push_back(uint32_t(std::stoul(match[2])));
        }
        return stacks;
    };
    // The count must be exactly 3: a fourth sprite record would let the wait run out. The stack
    // map is awaited too, since the ids are checked against it below.
    ASSERT_TRUE(Until([&] { return sprites().size() == 3 && !ValuesOf(".memory.stackIdMap").empty(); }));
    EXPECT_TRUE(Has(".value{name='.tlm.category.start',value='alloctraces'}"));
    // Each stack in the maps is its count and its method ids; stack k is the k-th.
    uint32_t stored = 0;
    for (const std::string& map : ValuesOf(".memory.stackIdMap")) {
        std::vector<uint32_t> words;
        static const std::regex number(R"(\d+)");
        for (auto it = std::sregex_iterator(map.begin(), map.end(), number); it != std::sregex_iterator(); ++it)
            words.push_back(uint32_t(std::stoul(it->str())));
        // Each stack is stepped over by its count plus one. For the words 2 5 7 1 5 the start goes
        // from 0 to 3 to 5, which counts two stacks.
        for (size_t at = 0; at < words.size(); at += words[at] + 1) stored++;
    }
    // Stack ids start at 1, so 0 would mean that no stack was recorded, and an id above stored
    // would name a stack no map has described.
    for (uint32_t stack : sprites()) {
        EXPECT_GT(stack, 0u);
        EXPECT_LE(stack, stored);
    }
    receiver->Hangup();
    ASSERT_TRUE(Until([&] { return !session->IsSessionOpen(); }));
    // The movie is still loaded, so memory remains valid. The sampler's tracing ends with the
    // session, while the player's own flag stays set.
    EXPECT_FALSE(memory->AllocationTracesActive());
    EXPECT_FALSE(memory->AllGCTracesActive());
    EXPECT_TRUE(player->allocationTracesActive());
}

TEST_F(TelemetrySamplingTest, AByteArrayWhoseStorageGrowsIsUpdatedWithItsNewSize) {
    allocationTraces = true;
    MovieSpec spec;
    // The document class keeps a new ByteArray in bytes and registers grow for enterFrame, so the
    // storage grows only when the test runs a frame.
    spec.source = DocumentSource(R"(        getlocal0
        findpropstrict "kestrel.utils"::ByteArray
        constructprop "kestrel.utils"::ByteArray, 0
        setproperty bytes
        getlocal0
        pushstring "enterFrame"
        getlocal0
        getproperty grow
        callpropvoid addEventListener, 2
)",
                                 R"(    var bytes
    method grow(e:*) : void {
        getlocal0
        getproperty bytes
        pushint 65536
        setproperty length
        returnvoid
    }
)");
    spec.header = [](swftest::SwfBuilder& b) { b.Tag(kEnableTelemetry, TagBody(nullptr)); };
    Play("", BuildMovie(spec));
    // Its creation goes out at the next tick, which also takes its storage as its own.
    std::string id;
    ASSERT_TRUE(Until([&] { return !(id = CreatedObjectId("[object ByteArray]")).empty(); }));
    // The frame runs only after the creation has been received, so the growth has to appear as an
    // update and cannot be part of the first size. The update must also carry a stack id above 0,
    // that is, the stack that caused the growth.
    m->Frame();
    ASSERT_TRUE(Until([&] {
        return SizeUpdated(id, [](unsigned long size, unsigned long stack) { return size >= 65536 && stack > 0; });
    }));
}

TEST_F(TelemetrySamplingTest, ABitmapDataIsUpdatedWithTheSizeOfItsPixels) {
    allocationTraces = true;
    MovieSpec spec;
    // The BitmapData is made at the start, but its pixels are given up only in drop, which waits
    // for a frame.
    spec.source = DocumentSource(R"(        getlocal0
        findpropstrict "kestrel.display"::BitmapData
        pushint 256
        pushint 256
        constructprop "kestrel.display"::BitmapData, 2
        setproperty bits
        getlocal0
        pushstring "enterFrame"
        getlocal0
        getproperty drop
        callpropvoid addEventListener, 2
)",
                                 R"(    var bits
    method drop(e:*) : void {
        getlocal0
        getproperty bits
        callpropvoid dispose, 0
        returnvoid
    }
)");
    spec.header = [](swftest::SwfBuilder& b) { b.Tag(kEnableTelemetry, TagBody(nullptr)); };
    Play("", BuildMovie(spec));
    // Its size counts its pixels: at its creation, or, where the buffered creation went out
    // before the pixels were made (a collection step in between flushes the buffer), in the
    // update that follows. Disposing of them sends the smaller size.
    constexpr unsigned long kPixelBytes = 256 * 256 * 4;
    std::string id;
    ASSERT_TRUE(Until([&] {
        id = CreatedObjectId("[object BitmapData]");
        // The order of the conditions matters: once an id is known, its creation record supplies
        // at least one size, so back() has an element to read.
        return !id.empty() && SizesOf(id).back() >= kPixelBytes;
    })) << ::testing::PrintToString(SizesOf(id));
    // dispose runs in this frame, after the full size of at least 262144 bytes was seen, so a
    // smaller last size must come from a later update.
    m->Frame();
    ASSERT_TRUE(Until([&] { return SizesOf(id).back() < kPixelBytes; })) << ::testing::PrintToString(SizesOf(id));
}

}  // namespace
