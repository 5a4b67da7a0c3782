/*
 * Checks the MPEG transport stream parser from two sides. One group has FFmpeg write real files
 * and compares the delivered frames with the packets ffprobe reports; the other builds 188-byte
 * packets by hand, so that a single counter, length or descriptor can be bent. In both, a
 * SampleRecorder collects what the parser delivers, and the tests look at the frames' times, bytes
 * and number. Hand-made bytes go from TsWriter through a scratch file and a loader into the
 * parser, except in the stop test, which reads from memory. Data still buffered after the parse
 * comes out at a final flush, and a parser is detached from its sink before it is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/parsers/M2TSParser.h"
#include "mediaengine/tests/EngineFileTest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemorySource.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

constexpr int64_t kTick = 11112;             // one 90 kHz tick, rounded up, in ns
constexpr int64_t kWrapNs = 95443717688888;  // 2^33 ticks
const char* const kVideoSource = "-f lavfi -i testsrc=size=160x120:rate=25 ";
const char* const kAudioSource = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

// Base for both groups of tests: it makes a file, parses it and compares the result with ffprobe's
// view of the same file, so the expected values are not written down by hand.
class TransportStreamTest : public EngineFileTest {
protected:
    // The container is fixed here, so a test that needs a raw elementary stream has to call
    // MakeFile itself.
    std::string Make(const std::string& name, const std::string& args) { return MakeFile(name, args + " -f mpegts"); }
    // Parses the file and holds our audio and video frames against ffprobe's
    // packets of the given streams (all streams when empty).
    void ExpectMatchesProbe(const std::string& file, const std::string& label, const std::vector<int>& streams = {},
                            int32_t parserType = kM2TSParser, bool viaThread = false, int64_t audioTolerance = kTick) {
        auto probed = ProbePackets(file, "", true);
        // The outer loop walks the packets, so those kept stay in file order. A stream number
        // listed twice in the argument would keep its packets twice.
        if (!streams.empty()) {
            std::vector<ProbedPacket> kept;
            for (const ProbedPacket& p : probed) {
                for (int s : streams) {
                    if (p.stream == s) kept.push_back(p);
                }
            }
            probed = kept;
        }
        SampleRecorder sink(engine, true);
        ParseFile(engine, parserType, file, sink, viaThread);
        FrameComparison video;
        video.tolerance = kTick;
        video.annexB = true;
        // The pts-wrap case needs the wrap length: it starts about 0.7 s before the largest 33-bit
        // time stamp, so some 1.3 of its 2 seconds lie beyond it.
        video.wrapNs = kWrapNs;
        ExpectSameFrames(MediaFrames(sink.samples, kMediaVideo), OfType(probed, "video"), video, label + " video");
        auto audio = OfType(probed, "audio");
        FrameComparison audioHow;
        audioHow.tolerance = audioTolerance;
        audioHow.wrapNs = kWrapNs;
        // Our AAC frames come without their ADTS header; AC-3 frames are whole.
        const auto ours = MediaFrames(sink.samples, kMediaAudio);
        // Seven bytes is the size of an ADTS header without a CRC. The codec is read from the
        // first frame, so the test for an empty list must come first; with no frames at all the
        // comparison gets a header size of 0.
        audioHow.headerBytes = !ours.empty() && ours[0].audioCodec == kCodecAAC ? 7 : 0;
        ExpectSameFrames(ours, audio, audioHow, label + " audio");
        // A whole file gives exactly one end mark and no error, also when the parse runs on its
        // own thread.
        EXPECT_EQ(sink.ends, 1) << label;
        EXPECT_TRUE(sink.errors.empty()) << label;
    }
};

TEST_F(TransportStreamTest, PacketsEqualFfprobeOverATableOfStreams) {
    // AC-3 frames at 44.1 kHz last 34.83 ms here and 3134 ticks (34.8222 ms) in ffprobe,
    // against 3134.69 in truth; both go back to the stream's time at every PES, after
    // at most seven frames.
    constexpr int64_t kAc3At44k = 8 * kTick;
    struct Case {
        const char* name;
        std::string args;
        // One tick suits streams whose frame length converts cleanly. At 44.1 kHz an AC-3 frame
        // drifts by about 7.8 microseconds against ffprobe, so seven frames add up to about 54,
        // within the 89 microseconds that eight ticks allow.
        int64_t audioTolerance = kTick;
    } cases[] = {
        {"audio-only", std::string(kAudioSource) + "-t 2 -c:a aac"},
        {"video-only-bframes", std::string(kVideoSource) + "-t 2 -c:v libx264 -g 12 -bf 2"},
        {"both", std::string(kVideoSource) + kAudioSource + "-t 2 -c:v libx264 -g 25 -bf 1 -c:a aac"},
        {"hevc-ac3", std::string(kVideoSource) + kAudioSource +
                         "-t 2 -c:v libx265 -x265-params log-level=error:keyint=10 -c:a ac3 -b:a 96k"},
        {"eac3-44k", "-f lavfi -i sine=frequency=300:sample_rate=44100 -t 2 -c:a eac3", kAc3At44k},
        {"ac3-44k", "-f lavfi -i sine=frequency=300:sample_rate=44100 -t 2 -c:a ac3", kAc3At44k},
        {"aac-44k", "-f lavfi -i sine=frequency=300:sample_rate=44100 -t 2 -c:a aac"},
        // Starts 0.7 s before the 33-bit time stamps wrap.
        {"pts-wrap",
         std::string(kVideoSource) + kAudioSource + "-t 2 -c:v libx264 -g 25 -bf 0 -c:a aac -output_ts_offset 95443.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name as well, so names must differ from each other and be
        // usable in a path.
        ExpectMatchesProbe(Make(std::string(c.name) + ".ts", c.args), c.name, {}, kM2TSParser, false, c.audioTolerance);
    }
}

TEST_F(TransportStreamTest, SeveralProgramsParseTheLastProgramOfTheTable) {
    const std::string f =
        Make("programs.ts", std::string(kVideoSource) + kAudioSource +
                                "-t 1 -map 0:v -map 1:a -map 0:v -map 1:a -c:v libx264 -bf 0 -c:a aac "
                                "-program title=A:st=0:st=1 -program title=B:st=2:st=3");
    // The four mapped streams are numbered 0 to 3 and title B owns 2 and 3. Passing those two
    // makes the test fail if frames of the first program are delivered instead.
    ExpectMatchesProbe(f, "programs", {2, 3});
}

TEST_F(TransportStreamTest, ConcatenatedStreamsParseAcrossTheDiscontinuity) {
    // The two halves have the same content settings and differ in the 50 s offset, so the time
    // stamps jump at the join.
    const std::string a = Make("a.ts", std::string(kVideoSource) + kAudioSource + "-t 1 -c:v libx264 -bf 0 -c:a aac");
    const std::string b = Make(
        "b.ts", std::string(kVideoSource) + kAudioSource + "-t 1 -c:v libx264 -bf 0 -c:a aac -output_ts_offset 50");
    const std::string joined = dir.File("joined.ts");
    int status = 0;
    RunCommand("cat '" + a + "' '" + b + "' > '" + joined + "'", &status);
    // Without this stop a failed shell command would leave a missing or short file, and the
    // comparison below would report misleading differences.
    ASSERT_EQ(status, 0);
    // ffprobe reads the join as one stream too; its packets are those of both halves.
    auto first = ProbePackets(a, "", true), second = ProbePackets(b, "", true);
    SampleRecorder sink(engine, true);
    ParseFile(engine, kM2TSParser, joined, sink);
    // The expected list is the first half's packets followed by the second's. OfType later picks
    // one kind out of it, so audio and video being mixed within each half does no harm.
    first.insert(first.end(), second.begin(), second.end());
    FrameComparison how;
    how.tolerance = kTick;
    how.annexB = true;
    ExpectSameFrames(MediaFrames(sink.samples, kMediaVideo), OfType(first, "video"), how, "joined video");
    FrameComparison audio;
    audio.tolerance = kTick;
    // Set directly rather than derived from the first frame, because both halves are encoded as
    // AAC here.
    audio.headerBytes = 7;
    ExpectSameFrames(MediaFrames(sink.samples, kMediaAudio), OfType(first, "audio"), audio, "joined audio");
}

TEST_F(TransportStreamTest, DispatcherAndParseThreadGiveTheSamePackets) {
    const std::string f =
        Make("both.ts", std::string(kVideoSource) + kAudioSource + "-t 1 -c:v libx264 -bf 0 -c:a aac");
    // The same file is compared with ffprobe twice: once through the dispatcher component and once
    // with the transport stream parser on its thread. Neither route is compared with the other
    // directly; they agree because both must match the same packets.
    ExpectMatchesProbe(f, "dispatcher", {}, kDemuxDispatcher);
    ExpectMatchesProbe(f, "thread", {}, kM2TSParser, true);
}

// ---- Hand-made streams ----

// Builds transport stream packets.
struct TsWriter {
    std::vector<uint8_t> out;
    // Next continuity counter of each PID, starting at 0 on first use. Tests set an entry
    // beforehand when one writer has to carry on where another left off.
    std::map<int, int> cc;
    // Appends one 188-byte packet. A payload shorter than 184 bytes is pushed to the packet's end
    // by an adaptation field, and anything beyond 184 bytes is cut off, so longer data must be
    // split by the caller. A value of 0 or more for adaptationLength overrides the computed
    // stuffing and may be impossible on purpose.
    void Packet(int pid, bool unitStart, const std::vector<uint8_t>& payload, int adaptationLength = -1) {
        uint8_t p[188];
        memset(p, 0xFF, sizeof p);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<uint8_t>(pid);
        const int room = 184;
        int at = 4;
        const int n = static_cast<int>(payload.size()) < room ? static_cast<int>(payload.size()) : room;
        // Stuffing counts the adaptation field's length byte too. A 100-byte payload leaves 84:
        // the length byte says 83, a zero flags byte and 82 bytes of 0xFF follow, and the payload
        // starts at offset 88.
        int stuffing = room - n;
        if (adaptationLength >= 0) stuffing = adaptationLength + 1;
        // 0x30 announces an adaptation field and a payload, 0x10 a payload alone. The counter is
        // four bits wide and is masked on output, so 15 is followed by 0.
        p[3] = static_cast<uint8_t>((stuffing > 0 ? 0x30 : 0x10) | (cc[pid]++ & 0xF));
        if (stuffing > 0) {
            p[4] = static_cast<uint8_t>(stuffing - 1);
            // With one byte of stuffing the length byte is 0 and there is no flags byte; writing
            // one would overwrite the first payload position.
            if (stuffing > 1) p[5] = 0;
            at = 4 + stuffing;
        }
        // The bound on the packet end matters with a forced adaptation length: 183 gives a start
        // of 188 and 200 a start of 205, so in both cases no payload byte is written.
        for (int i = 0; i < n && at < 188; ++i) p[at++] = payload[i];
        out.insert(out.end(), p, p + 188);
    }
    // Wraps a table section into a single packet. The pointer field of 0 says that the section
    // starts right after it. The section, that byte and the four CRC bytes have to fit in 184
    // bytes, since the packet would cut off the rest.
    void Section(int pid, std::vector<uint8_t> section) {
        section.insert(section.begin(), 0);                // pointer field
        for (int i = 0; i < 4; ++i) section.push_back(0);  // CRC, not checked
        Packet(pid, true, section);
    }
    void Pat(const std::vector<std::pair<int, int>>& programs) {
        // Table id 0, then the length byte that is filled in below, the stream id 1, version 0
        // marked as current, and section 0 of 0.
        std::vector<uint8_t> s = {0, 0xB0, 0, 0, 1, 0xC1, 0, 0};
        for (auto [program, pid] : programs) {
            s.push_back(static_cast<uint8_t>(program >> 8));
            s.push_back(static_cast<uint8_t>(program));
            s.push_back(static_cast<uint8_t>(0xE0 | pid >> 8));
            s.push_back(static_cast<uint8_t>(pid));
        }
        // The section length counts what follows the length field, hence minus 3, and includes the
        // CRC that Section adds, hence plus 4. One program makes 12 bytes, so 13 is written. One
        // byte of length is patched, so the count must stay below 256.
        s[2] = static_cast<uint8_t>(s.size() - 3 + 4);
        Section(0, s);
    }
    struct Stream {
        int type, pid;
        std::vector<uint8_t> descriptors;
    };
    // Writes a program map with the streams in the order given, which is also the order in which
    // the parser reports and numbers its audio tracks. The header names PID 0x100 for the clock
    // and has no program descriptors.
    void Pmt(int pid, const std::vector<Stream>& streams) {
        std::vector<uint8_t> s = {2, 0xB0, 0, 0, 1, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0};
        for (const Stream& st : streams) {
            s.push_back(static_cast<uint8_t>(st.type));
            s.push_back(static_cast<uint8_t>(0xE0 | st.pid >> 8));
            s.push_back(static_cast<uint8_t>(st.pid));
            s.push_back(static_cast<uint8_t>(0xF0 | st.descriptors.size() >> 8));
            s.push_back(static_cast<uint8_t>(st.descriptors.size()));
            s.insert(s.end(), st.descriptors.begin(), st.descriptors.end());
        }
        s[2] = static_cast<uint8_t>(s.size() - 3 + 4);
        Section(pid, s);
    }
    // Spreads a 33-bit time over five bytes as 3, 15 and 15 bits, each group followed by a marker
    // bit of 1; the prefix fills the top four bits. With prefix 2, 90000 becomes 21 00 05 BF 21 in
    // hex.
    static void Timestamp(std::vector<uint8_t>& v, int prefix, int64_t t) {
        v.push_back(static_cast<uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1));
        v.push_back(static_cast<uint8_t>(t >> 22));
        v.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
        v.push_back(static_cast<uint8_t>(t >> 7));
        v.push_back(static_cast<uint8_t>((t << 1) | 1));
    }
    // One PES (split over packets) with a PTS; length 0 writes an unbounded PES.
    void Pes(int pid, int streamId, int64_t pts, const std::vector<uint8_t>& payload, bool boundedLength = true,
             int firstPtsByte = -1) {
        std::vector<uint8_t> h = {0, 0, 1, static_cast<uint8_t>(streamId), 0, 0, 0x80, 0x80, 5};
        Timestamp(h, 2, pts);
        // Switches the header to PTS plus DTS: both flags set, ten bytes of time stamps, and the
        // same time written again as DTS with prefix 1. The replacement byte also holds the top
        // three bits of the PTS, so the values 0x31 and 0x21 suit times below 2^30 ticks.
        if (firstPtsByte >= 0) {
            h[7] = 0xC0;
            h[8] = 10;
            h[9] = static_cast<uint8_t>(firstPtsByte);
            Timestamp(h, 1, pts);
        }
        h.insert(h.end(), payload.begin(), payload.end());
        // The length counts everything after the six bytes that end with the length field. A
        // 20-byte AAC payload gives 27 bytes of ADTS frame and 41 in all, so 35 is written. The
        // field has 16 bits, so larger data needs the unbounded form.
        const size_t length = boundedLength ? h.size() - 6 : 0;
        h[4] = static_cast<uint8_t>(length >> 8);
        h[5] = static_cast<uint8_t>(length);
        // Only the first packet carries the unit start flag; the last, shorter piece is padded by
        // Packet.
        for (size_t at = 0; at < h.size(); at += 184)
            Packet(pid, at == 0,
                   std::vector<uint8_t>(h.begin() + static_cast<long>(at),
                                        h.begin() + static_cast<long>(std::min(h.size(), at + 184))));
    }
};

// Builds an AAC-LC frame with a 7-byte header, without CRC, at 48 kHz by default. The payload
// counts upwards from 0x11 and wraps from 0xFF to 0x00, so it contains neither an ADTS sync word
// nor a start code.
std::vector<uint8_t> AdtsFrame(int payload, int frequencyIndex = 3) {
    // The frame length includes the header. A payload of 400 gives 407, stored as 0x32 and the top
    // three bits of 0xFF. The two highest bits of the 13-bit field are left at zero, so the total
    // must stay below 2048.
    const int length = payload + 7;
    std::vector<uint8_t> f = {0xFF,
                              0xF1,
                              static_cast<uint8_t>(0x40 | frequencyIndex << 2),
                              0x80,
                              static_cast<uint8_t>(length >> 3),
                              static_cast<uint8_t>((length & 7) << 5 | 0x1F),
                              0xFC};
    for (int i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(0x11 + i));
    return f;
}

// Hands the parser one set of track preferences and records the audio tracks it announces. An
// empty string or a PID of 0 stands for no preference.
struct PreferenceListener : ITrackListener {
    const char* name = "";
    const char* language = "";
    int32_t pid = 0;
    std::vector<std::pair<int32_t, std::string>> tracks;
    const char* GetPreferredTrackName() override { return name; }
    const char* GetPreferredLanguage() override { return language; }
    int32_t GetPreferredPid() override { return pid; }
    void OnAudioTrack(int32_t p, const char* lang, int32_t, const char*) override {
        // Copies exactly three bytes of the language, so the result does not depend on a
        // terminator after the code.
        tracks.push_back({p, lang ? std::string(lang, 3) : ""});
    }
};

// Adds a way to parse bytes built in memory and holds what must outlive a call: the recorders
// until TearDown, and the loaders of parsers that a test keeps.
class HandMadeStreamTest : public TransportStreamTest {
protected:
    // Parses the bytes as one segment through a file loader.
    SampleRecorder* Parse(const std::vector<uint8_t>& bytes, ITrackListener* listener = nullptr,
                          M2TSParser** keep = nullptr, ParserContext* keys = nullptr, bool finalFlush = true) {
        // The running number gives each call its own file, so a loop over cases does not write
        // over an earlier one.
        const std::string f = dir.File("hand" + std::to_string(files++) + ".ts");
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Recorders are held by pointer, so one returned earlier stays valid when the vector
        // grows.
        sinks.push_back(std::make_unique<SampleRecorder>(engine, true));
        auto* loader = static_cast<LocalFileLoader*>(engine->CreateComponent(kLocalFileLoader));
        auto* parser = static_cast<M2TSParser*>(engine->CreateComponent(kM2TSParser));
        parser->SetTrackListener(listener);
        // The keys are passed as a plain pointer, so the caller's object must live at least until
        // the parse and its flush are over.
        if (keys) parser->SetDecryptionContext(keys, 0);
        loader->Attach(parser);
        LoadRequest r;
        r.url = UTF8String(f.c_str());
        EXPECT_EQ(loader->Open(r, nullptr), kSuccess);
        parser->SetOutput(sinks.back().get());
        parser->ParseAll(false);
        // Without this flush a test can look at what the parser holds back at the end of a segment
        // before forcing it out.
        if (finalFlush) parser->FlushAllStreams(true);
        // A kept parser passes to the caller, who detaches and destroys it. Its loader stays alive
        // beside it in keptLoaders and is destroyed by the test after the parser.
        if (keep) {
            *keep = parser;
            keptLoaders.push_back(loader);
        } else {
            parser->SetOutput(nullptr);
            engine->DestroyComponent(parser);
            engine->DestroyComponent(loader);
        }
        return sinks.back().get();
    }
    void TearDown() override {
        // The recorders were built on the engine, so they go before the base class tears down.
        sinks.clear();
        TransportStreamTest::TearDown();
    }
    std::vector<std::unique_ptr<SampleRecorder>> sinks;
    std::vector<LocalFileLoader*> keptLoaders;
    int files = 0;
};

TEST_F(HandMadeStreamTest, ProgramTablesChooseTheProgramAndTheAudioTrack) {
    // A language descriptor: tag 0x0A, four bytes of body, the three-letter code and an audio type
    // of 0.
    const std::vector<uint8_t> eng = {0x0A, 4, 'e', 'n', 'g', 0};
    const std::vector<uint8_t> fre = {0x0A, 4, 'f', 'r', 'e', 0};
    // French, then a component name descriptor: the name's length at offset 9, the name at 10.
    std::vector<uint8_t> named = fre;
    named.insert(named.end(), {0xA3, 16, 0, 0, 0, 0, 0, 0, 0, 8, 'D', 'i', 'r', 'e', 'c', 't', 'o', 'r'});
    struct Case {
        const char* label;
        const char* language;
        const char* name;
        int32_t pid;
        int32_t expectedPid;
    } cases[] = {
        {"lowest pid without a preference", "", "", 0, 0x101},
        {"language prefix", "english", "", 0, 0x102},
        {"preferred pid", "", "", 0x103, 0x103},
        {"track name", "", "Director", 0, 0x103},
        {"a name that is only a prefix", "", "Direct", 0, 0x101},
    };
    for (const Case& c : cases) {
        TsWriter w;
        // Two programs: the second one's map is used.
        w.Pat({{1, 0x1000}, {2, 0x1001}});
        w.Pmt(0x1000, {{0x0F, 0x200, {}}});
        // The PIDs are out of order on purpose: 0x101 stands second, so choosing the lowest PID
        // differs from choosing the first entry. In the language case the preference "english"
        // matches because it begins with the track's code "eng".
        w.Pmt(0x1001, {{0x0F, 0x103, named}, {0x0F, 0x101, fre}, {0x0F, 0x102, eng}});
        // The time is derived from the PID, so the one delivered frame shows which track it came
        // from: PID 0x101 is stamped with 9000 * 257 = 2313000 ticks.
        for (int pid : {0x101, 0x102, 0x103}) w.Pes(pid, 0xC0, 9000 * pid, AdtsFrame(20));
        PreferenceListener l;
        l.language = c.language;
        l.name = c.name;
        l.pid = c.pid;
        M2TSParser* parser = nullptr;
        SampleRecorder* sink = Parse(w.out, &l, &parser);
        EXPECT_EQ(parser->ProgramMapPid(), 0x1001) << c.label;
        EXPECT_EQ(parser->SelectedAudioPid(), c.expectedPid) << c.label;
        ASSERT_EQ(l.tracks.size(), 3u) << c.label;
        EXPECT_EQ(l.tracks[2].second, "eng");
        auto frames = MediaFrames(sink->samples, kMediaAudio);
        ASSERT_EQ(frames.size(), 1u) << c.label;
        EXPECT_EQ(frames[0].time, TsTicksToNs(9000 * c.expectedPid)) << c.label;
        // Tracks are numbered from 0 in map order, not by PID, so index 2 is the English track on
        // 0x102. With three tracks, index 3 is the first one out of range.
        EXPECT_EQ(parser->SelectAudioTrack(2), kSuccess);
        EXPECT_EQ(parser->SelectedAudioPid(), 0x102);
        EXPECT_EQ(parser->SelectAudioTrack(3), kRangeError);
        parser->SetOutput(nullptr);
        // The parser goes here, before the next case, while its loader waits in keptLoaders until
        // after the loop.
        engine->DestroyComponent(parser);
    }
    for (LocalFileLoader* l : keptLoaders) engine->DestroyComponent(l);
}

TEST_F(HandMadeStreamTest, PesHeadersAndTimeStamps) {
    struct Case {
        const char* label;
        int64_t pts;
        int firstPtsByte;  // -1: PTS only
        bool bounded;
        size_t frames;
    } cases[] = {
        {"largest PTS", (int64_t(1) << 33) - 1, -1, true, 1},
        {"PTS and DTS", 90000, 0x31, true, 1},
        {"PTS and DTS with a bad marker nibble", 90000, 0x21, true, 0},
        {"unbounded audio PES is taken at the final flush", 180000, -1, false, 1},
    };
    for (const Case& c : cases) {
        TsWriter w;
        w.Pat({{1, 0x1000}});
        w.Pmt(0x1000, {{0x0F, 0x101, {}}});
        w.Pes(0x101, 0xC0, c.pts, AdtsFrame(30), c.bounded, c.firstPtsByte);
        SampleRecorder* sink = Parse(w.out);
        auto frames = MediaFrames(sink->samples, kMediaAudio);
        ASSERT_EQ(frames.size(), c.frames) << c.label;
        if (c.frames) EXPECT_EQ(frames[0].time, TsTicksToNs(c.pts)) << c.label;
    }
    // 8589934591 ticks are 95443717677777.78 ns; the expected value pins down that the conversion
    // rounds down and does not overflow on the way.
    EXPECT_EQ(TsTicksToNs((int64_t(1) << 33) - 1), 95443717677777);
}

TEST_F(HandMadeStreamTest, ContinuityBreaksDropThePesAndThePartialFrame) {
    TsWriter w;
    w.Pat({{1, 0x1000}});
    w.Pmt(0x1000, {{0x0F, 0x101, {}}});
    // A 407-byte frame and 14 bytes of PES header make 421 bytes, sent as 184, 184 and 53.
    w.Pes(0x101, 0xC0, 90000, AdtsFrame(400));  // three packets
    w.Pes(0x101, 0xC0, 180000, AdtsFrame(400));
    w.Pes(0x101, 0xC0, 270000, AdtsFrame(400));
    // Drop the middle packet of the second PES: its counter jumps.
    std::vector<uint8_t> cut;
    const size_t drop = (4 - 1 + 4) * 188;  // PAT, PMT, three of the first PES, then the second's second packet
    // Counted from 0, packets 0 and 1 are the tables, 2 to 4 the first PES, 5 to 7 the second and
    // 8 to 10 the third. Index 7 is left out, so the counter on PID 0x101 goes from 4 to 6 just
    // where the third PES begins.
    for (size_t at = 0; at < w.out.size(); at += 188) {
        if (at != drop)
            cut.insert(cut.end(), w.out.begin() + static_cast<long>(at), w.out.begin() + static_cast<long>(at) + 188);
    }
    SampleRecorder* sink = Parse(cut);
    auto frames = MediaFrames(sink->samples, kMediaAudio);
    // The broken PES is lost as a whole, while the third survives because its own unit start lets
    // the parser begin afresh.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].time, TsTicksToNs(90000));
    EXPECT_EQ(frames[1].time, TsTicksToNs(270000));
}

// One exact repeat of a packet is ignored. A second repeat, or a packet with the same counter but
// other bytes, counts as a break in continuity and costs the PES it falls in.
TEST_F(HandMadeStreamTest, APacketSentTwiceIsTakenOnce) {
    struct Case {
        const char* name;
        int frame;      // payload bytes of each of the three frames
        size_t packet;  // the packet sent again
        int copies;
        bool altered;  // the copy differs in one byte
        std::vector<int64_t> ticks;
    } cases[] = {
        {"inside a PES", 400, 6, 1, false, {90000, 180000, 270000}},
        {"a PES of one packet", 20, 3, 1, false, {90000, 180000, 270000}},
        {"sent three times", 400, 6, 2, false, {90000, 270000}},
        {"another packet with the same counter", 400, 6, 1, true, {90000, 270000}},
    };
    for (const Case& c : cases) {
        TsWriter w;
        w.Pat({{1, 0x1000}});
        w.Pmt(0x1000, {{0x0F, 0x101, {}}});
        for (int64_t t : {90000, 180000, 270000}) w.Pes(0x101, 0xC0, t, AdtsFrame(c.frame));
        std::vector<uint8_t> bytes;
        for (size_t at = 0; at < w.out.size(); at += 188) {
            const auto packet = w.out.begin() + static_cast<long>(at);
            bytes.insert(bytes.end(), packet, packet + 188);
            // The position test sits in the loop condition, so the body runs for the chosen packet
            // alone and adds its copies right behind it.
            for (int k = 0; at == c.packet * 188 && k < c.copies; ++k) {
                bytes.insert(bytes.end(), packet, packet + 188);
                // Flips a bit in the copy's last byte, which is payload. The header and its
                // counter stay equal, so the difference shows only when contents are compared.
                if (c.altered) bytes[bytes.size() - 1] ^= 1;
            }
        }
        SampleRecorder* sink = Parse(bytes);
        std::vector<int64_t> times;
        for (const DeliveredSample& f : MediaFrames(sink->samples, kMediaAudio)) times.push_back(f.time);
        std::vector<int64_t> want;
        for (int64_t t : c.ticks) want.push_back(TsTicksToNs(t));
        EXPECT_EQ(times, want) << c.name;
    }
}

TEST_F(HandMadeStreamTest, WithoutDelimitersEachTimedPesIsAnAccessUnit) {
    // A raw H.264 stream has no access unit delimiters (the TS muxer would add them);
    // ffprobe splits it into the access units, which go one to a PES here.
    const std::string raw = MakeFile("clip.h264", std::string(kVideoSource) + "-t 1 -c:v libx264 -g 10 -bf 0 -f h264");
    auto units = ProbePackets(raw, "", true);
    ASSERT_GT(units.size(), 2u);
    TsWriter w;
    w.Pat({{1, 0x1000}});
    w.Pmt(0x1000, {{0x1B, 0x100, {}}});
    for (size_t i = 0; i < units.size(); ++i) {
        // 3600 ticks are 40 ms, one frame at the source's 25 frames per second.
        const int64_t ticks = 90000 + 3600 * static_cast<int64_t>(i);
        // Sent unbounded, so a large key frame cannot exceed the 16-bit length. The next unit
        // start ends each PES, and the last one ends with the stream.
        w.Pes(0x100, 0xE0, ticks, units[i].data, false);
        // A raw stream has no time stamps of its own to compare, so the expected times are
        // replaced by those written into the PES headers.
        units[i].ptsNs = units[i].dtsNs = TsTicksToNs(ticks);
    }
    SampleRecorder* sink = Parse(w.out);
    FrameComparison how;
    how.annexB = true;
    ExpectSameFrames(MediaFrames(sink->samples, kMediaVideo), units, how, "without delimiters");
    size_t configurations = 0;
    for (const DeliveredSample& s : sink->samples) configurations += s.type == kSampleAVCConfig;
    EXPECT_GT(configurations, 0u);
}

TEST_F(HandMadeStreamTest, PacketsWithoutSyncAndAdaptationFieldsThatDoNotFitAreSkipped) {
    TsWriter w;
    w.Pat({{1, 0x1000}});
    w.Pmt(0x1000, {{0x0F, 0x101, {}}});
    w.Pes(0x101, 0xC0, 90000, AdtsFrame(20));
    std::vector<uint8_t> bytes(w.out);
    // Garbage without sync bytes, then a packet whose adaptation field claims 200 bytes,
    // then one with an adaptation field of 183 bytes and a payload flag (skipped whole).
    std::vector<uint8_t> junk(1000, 0x11);
    // Byte 376 is just behind the two table packets. 1000 is no multiple of 188, so the parser has
    // to search for the next sync byte; stepping on by whole packets would miss it.
    bytes.insert(bytes.begin() + 376, junk.begin(), junk.end());
    TsWriter bad;
    // The good PES used counter 0, the two odd packets take 1 and 2, and the tail goes on with 3.
    // The counters therefore run on without a gap, and the second frame cannot be lost to a
    // continuity break.
    bad.cc[0x101] = 1;
    bad.Packet(0x101, false, std::vector<uint8_t>(10, 0x47), 200);
    bad.Packet(0x101, false, {0x47, 0x47}, 183);
    bytes.insert(bytes.end(), bad.out.begin(), bad.out.end());
    TsWriter tail;
    tail.cc[0x101] = 3;
    tail.Pes(0x101, 0xC0, 180000, AdtsFrame(20));
    bytes.insert(bytes.end(), tail.out.begin(), tail.out.end());
    SampleRecorder* sink = Parse(bytes);
    auto frames = MediaFrames(sink->samples, kMediaAudio);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].time, TsTicksToNs(180000));
}

TEST_F(HandMadeStreamTest, PesLengthPastTheDataIsDroppedAtTheFinalFlush) {
    TsWriter w;
    w.Pat({{1, 0x1000}});
    w.Pmt(0x1000, {{0x0F, 0x101, {}}});
    w.Pes(0x101, 0xC0, 90000, AdtsFrame(20));
    // The PES says it is 60,000 bytes long.
    const uint8_t start[4] = {0, 0, 1, 0xC0};
    // The search needs all four bytes, stream id included: the tables also contain a 0 and a 1
    // next to each other, but 0xC1 follows there.
    auto at = std::search(w.out.begin(), w.out.end(), start, start + 4);
    ASSERT_NE(at, w.out.end());
    at[4] = 0xEA;
    at[5] = 0x60;
    SampleRecorder* sink = Parse(w.out);
    EXPECT_TRUE(MediaFrames(sink->samples, kMediaAudio).empty());
}

TEST_F(HandMadeStreamTest, AnUnfinishedPesIsPendingUntilTheFinalFlush) {
    struct Case {
        const char* label;
        bool truncated;  // the PES header announces more bytes than the segment holds
        bool bounded;
        bool pending;
    } cases[] = {
        {"complete bounded PES", false, true, false},
        {"PES cut by the segment end", true, true, true},
        {"unbounded PES is read at the segment end", false, false, false},
    };
    for (const Case& c : cases) {
        TsWriter w;
        w.Pat({{1, 0x1000}});
        w.Pmt(0x1000, {{0x0F, 0x101, {}}});
        w.Pes(0x101, 0xC0, 90000, AdtsFrame(20), c.bounded);
        if (c.truncated) {
            const uint8_t start[4] = {0, 0, 1, 0xC0};
            auto at = std::search(w.out.begin(), w.out.end(), start, start + 4);
            ASSERT_NE(at, w.out.end());
            at[4] = 0x01;  // 256 more bytes than were written
        }
        M2TSParser* parser = nullptr;
        // No final flush here, so the state checked next is the one at the end of the segment.
        Parse(w.out, nullptr, &parser, nullptr, false);
        ASSERT_NE(parser, nullptr);
        // A bounded PES that lacks bytes may still be continued by a following segment, so it is
        // held. One without a length cannot be told to be incomplete and is read at once.
        EXPECT_EQ(parser->HasPendingData(), c.pending) << c.label;
        // The final flush must empty the parser in every case, whether the PES was delivered or
        // dropped.
        parser->FlushAllStreams(true);
        EXPECT_FALSE(parser->HasPendingData()) << c.label;
        parser->SetOutput(nullptr);
        engine->DestroyComponent(parser);
    }
    for (LocalFileLoader* l : keptLoaders) engine->DestroyComponent(l);
}

// For the encrypted stream types the descriptor decides whether frames come out at all. AAC passes
// with either of two descriptor forms and fails with none; H.264 fails when the indicator body has
// five bytes instead of four, even though its first four letters are right.
TEST_F(HandMadeStreamTest, SampleAesDescriptorsAreCheckedBeforeFraming) {
    struct Case {
        const char* label;
        int type;
        std::vector<uint8_t> descriptor;
        bool framed;
    } cases[] = {
        {"aac with its private data indicator", 0xCF, {0x0F, 4, 'a', 'a', 'c', 'd'}, true},
        {"aac with a registration descriptor",
         0xCF,
         {0x05, 12, 'a', 'p', 'a', 'd', 0, 0, 0, 0, 'z', 'a', 'a', 'c'},
         true},
        {"aac without a descriptor", 0xCF, {}, false},
        {"h264 whose indicator body is 5 bytes", 0xDB, {0x0F, 5, 'z', 'a', 'v', 'c', 0}, false},
    };
    for (const Case& c : cases) {
        TsWriter w;
        w.Pat({{1, 0x1000}});
        w.Pmt(0x1000, {{c.type, 0x101, c.descriptor}});
        // The stream id and payload follow the type: a delimiter and an IDR slice for H.264, an
        // ADTS frame for AAC. No keys are given, so framing is tested without decryption.
        w.Pes(0x101, c.type == 0xDB ? 0xE0 : 0xC0, 90000,
              c.type == 0xDB ? std::vector<uint8_t>{0, 0, 0, 1, 9, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 1, 2, 3}
                             : AdtsFrame(40));
        SampleRecorder* sink = Parse(w.out);
        EXPECT_EQ(!MediaFrames(sink->samples).empty(), c.framed) << c.label;
    }
}

// Annex B bytes of NAL units, each after a four-byte start code.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Length-prefixed NAL units, as an access unit sample carries them.
std::vector<uint8_t> Prefixed(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (const auto& u : units) {
        const uint32_t n = static_cast<uint32_t>(u.size());
        // The length is big-endian and leaves itself out: the unit 09 F0 becomes 00 00 00 02 09
        // F0.
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST_F(HandMadeStreamTest, AccessUnitsBeginAtDelimiters) {
    using Units = std::vector<std::vector<uint8_t>>;
    struct Case {
        const char* label;
        int streamType;
        Units first, second;  // one PES each, at 90,000 and 93,600 ticks
        int32_t configType;
        Units key, frame;  // what the two samples carry
        size_t captions;
    } cases[] = {
        {"h264",
         0x1B,
         {{0x09, 0xF0},
          {0x67, 0x42, 0x00, 0x1E, 0xAB},
          {0x68, 0xCE, 0x38, 0x80},
          {0x06, 0x04, 0x01, 0xAA, 0x80},
          {0x65, 0x88, 0x84, 0x21, 0xA0}},
         {{0x09, 0xF0}, {0x41, 0x9A, 0x02, 0x03}},
         kSampleAVCConfig,
         {{0x09, 0xF0},
          {0x67, 0x42, 0x00, 0x1E, 0xAB},
          {0x68, 0xCE, 0x38, 0x80},
          {0x06, 0x04, 0x01, 0xAA, 0x80},
          {0x65, 0x88, 0x84, 0x21, 0xA0}},
         {{0x09, 0xF0}, {0x41, 0x9A, 0x02, 0x03}},
         1},
        // Type 9 (a RASL slice) is no delimiter here; the IDR slice's first byte, 0x26, would
        // read as an H.264 SEI unit, and HEVC units are not handed to the caption extractor.
        {"hevc",
         0x24,
         {{0x46, 0x01, 0x50},
          {0x40, 0x01, 0x0C, 0x01, 0xFF},
          {0x42, 0x01, 0x01, 0x01, 0x60},
          {0x44, 0x01, 0xC1, 0x72},
          {0x26, 0x01, 0xAF, 0x06, 0xB8}},
         {{0x46, 0x01, 0x50}, {0x12, 0x01, 0xD0, 0x44}, {0x02, 0x01, 0xD0, 0x55}},
         kSampleHEVCConfig,
         {{0x46, 0x01, 0x50},
          {0x40, 0x01, 0x0C, 0x01, 0xFF},
          {0x42, 0x01, 0x01, 0x01, 0x60},
          {0x44, 0x01, 0xC1, 0x72},
          {0x26, 0x01, 0xAF, 0x06, 0xB8}},
         {{0x46, 0x01, 0x50}, {0x12, 0x01, 0xD0, 0x44}, {0x02, 0x01, 0xD0, 0x55}},
         0},
    };
    for (const Case& c : cases) {
        // Both forms must give equal samples, although a bounded PES ends by its length and an
        // unbounded one at the next unit start or at the end of the stream.
        for (bool bounded : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (bounded ? "" : " unbounded"));
            TsWriter w;
            w.Pat({{1, 0x1000}});
            w.Pmt(0x1000, {{c.streamType, 0x100, {}}});
            std::vector<uint8_t> first = AnnexB(c.first);
            // Zero bytes before the next start code belong to no unit.
            first.insert(first.end(), {0, 0, 0, 0});
            // A video PES of length 0 is taken at the next unit start on its PID.
            w.Pes(0x100, 0xE0, 90000, first, bounded);
            w.Pes(0x100, 0xE0, 93600, AnnexB(c.second), bounded);
            SampleRecorder* sink = Parse(w.out);
            std::vector<DeliveredSample> video;
            size_t captions = 0;
            for (const DeliveredSample& s : sink->samples) {
                if (s.kind == kMediaVideo) video.push_back(s);
                if (s.type == kSampleCaptionData) ++captions;
            }
            // The parameter sets produce a configuration sample with the key frame's time ahead of
            // the key frame, and they also remain inside the key frame's own bytes. The second
            // delimiter then starts the third sample.
            ASSERT_EQ(video.size(), 3u);
            EXPECT_EQ(video[0].type, c.configType);
            EXPECT_EQ(video[0].time, TsTicksToNs(90000));
            EXPECT_EQ(video[1].type, kSampleKeyFrame);
            EXPECT_EQ(video[1].time, TsTicksToNs(90000));
            EXPECT_EQ(video[1].bytes, Prefixed(c.key));
            EXPECT_EQ(video[2].type, kSampleFrame);
            EXPECT_EQ(video[2].time, TsTicksToNs(93600));
            EXPECT_EQ(video[2].bytes, Prefixed(c.frame));
            EXPECT_EQ(captions, c.captions);
        }
    }
}

// In an encrypted H.264 slice the first 32 bytes are clear, then 16 of every 160 are encrypted. A
// block needs more than 16 bytes left: with 208 bytes the place at 192 has exactly 16, so it stays
// clear and one range remains. Slices of up to 48 bytes are not encrypted and keep their escape
// bytes.
TEST_F(HandMadeStreamTest, SampleAesSlicesListTheirEncryptedBlocks) {
    struct Case {
        const char* label;
        int size;
        std::vector<int> escapes;           // offsets of 00 00 03 in the slice
        bool unescaped;                     // whether the sample has the 03 bytes removed
        std::vector<uint32_t> rangeStarts;  // from the slice's first byte in the sample
    } cases[] = {
        {"400 bytes after two removals", 402, {100, 300}, true, {32, 192, 352}},
        {"208 bytes", 208, {}, true, {32}},
        {"48 bytes keep their escape", 48, {20}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> slice(static_cast<size_t>(c.size), 0x11);
        slice[0] = 0x65;
        for (int at : c.escapes) {
            slice[static_cast<size_t>(at)] = 0;
            slice[static_cast<size_t>(at) + 1] = 0;
            slice[static_cast<size_t>(at) + 2] = 3;
        }
        std::vector<uint8_t> delivered;
        for (size_t i = 0; i < slice.size(); ++i) {
            // Works out the expected bytes by dropping each 03 that follows two zeros. It matters
            // to the ranges as well, since they count in the shortened slice: 402 bytes less two
            // escapes are 400.
            const bool escape = c.unescaped && i >= 2 && slice[i] == 3 && slice[i - 1] == 0 && slice[i - 2] == 0;
            if (!escape) delivered.push_back(slice[i]);
        }
        TsWriter w;
        w.Pat({{1, 0x1000}});
        w.Pmt(0x1000, {{0xDB, 0x100, {0x0F, 4, 'z', 'a', 'v', 'c'}}});
        w.Pes(0x100, 0xE0, 90000, AnnexB({{0x09, 0xF0}, slice}));
        FixedKey keys;
        // The slice is the stream's last unit: only the final flush, after the PES was read,
        // completes it, and it stays encrypted.
        SampleRecorder* sink = Parse(w.out, nullptr, nullptr, &keys);
        auto frames = MediaFrames(sink->samples, kMediaVideo);
        ASSERT_EQ(frames.size(), 1u);
        const DeliveredSample& f = frames[0];
        EXPECT_EQ(f.bytes, Prefixed({{0x09, 0xF0}, delivered}));
        // The delimiter (4 + 2 bytes), then the slice's length: the slice starts at 10.
        constexpr uint32_t kSliceAt = 10;
        std::vector<uint32_t> ranges;
        // Ranges are a flat list of offset and length pairs. For the first case this gives 42, 16,
        // 202, 16, 362, 16, counted from the start of the sample.
        for (uint32_t start : c.rangeStarts) ranges.insert(ranges.end(), {kSliceAt + start, 16});
        EXPECT_EQ(f.ranges, ranges);
        // With no encrypted block the sample must look like a clear one, with neither flag nor IV,
        // even though keys were set and the stream type is the encrypted one.
        EXPECT_EQ(f.flags, c.rangeStarts.empty() ? 0 : kSampleFlagEncrypted);
        EXPECT_EQ(f.iv.empty(), c.rangeStarts.empty());
    }
}

// Stops the parser it feeds at its first sample.
struct StoppingSink : SampleRecorder {
    using SampleRecorder::SampleRecorder;
    int32_t OnSample(MediaSample* sample, int32_t x) override {
        // Stop is called from inside the parser's own delivery, before the sample is recorded, so
        // the sample that triggers it is still counted. Without a parser the sink is a plain
        // recorder.
        if (parser) parser->Stop();
        return SampleRecorder::OnSample(sample, x);
    }
    M2TSParser* parser = nullptr;
};

TEST_F(HandMadeStreamTest, StopEndsTheParseLoop) {
    TsWriter w;
    w.Pat({{1, 0x1000}});
    w.Pmt(0x1000, {{0x0F, 0x101, {}}});
    // Far more than one step of 20 packets.
    for (int i = 0; i < 100; ++i) w.Pes(0x101, 0xC0, 90000 + 1920 * i, AdtsFrame(100));
    auto* parser = static_cast<M2TSParser*>(engine->CreateComponent(kM2TSParser));
    MemorySourceHolder holder(w.out, parser);
    StoppingSink sink(engine);
    sink.parser = parser;
    ASSERT_TRUE(parser->SetOutput(&sink));
    EXPECT_TRUE(parser->IsWaitingForFormat());
    // Being stopped is not a failure: the call returns success, and the state and the absent end
    // mark show that the stream was not read through.
    EXPECT_EQ(parser->ParseAll(false), kSuccess);
    EXPECT_FALSE(parser->IsWaitingForFormat());
    EXPECT_EQ(parser->GetState(), kParserStopped);
    EXPECT_EQ(sink.ends, 0);
    const size_t frames = MediaFrames(sink.samples).size();
    EXPECT_GE(frames, 1u);
    // The upper bound proves the early end. The exact number is left open, because frames already
    // gathered in the current step may still arrive.
    EXPECT_LT(frames, 100u);
    // The sink lives on this function's stack and the holder feeds the parser, so both are taken
    // away before the parser is destroyed.
    parser->SetOutput(nullptr);
    holder.Release();
    engine->DestroyComponent(parser);
}

}  // namespace
