/*
 * Tests the parser for packed audio (ADTS, AC-3 and E-AC-3, with an optional leading ID3 tag) and
 * the dispatcher that picks a child parser from a segment's first bytes. Input is either encoded
 * on the spot or assembled byte by byte, then fed through a memory source, a status-only source or
 * a local file loader into a recording sink. The recorded frames are compared with ffprobe's
 * packets, with computed times or with a direct parse. Where a parser is driven by hand, source
 * and output are attached before Open, and the output is cleared before the parser is destroyed.
 * Several tests run both by Open and by parsing, because failures reach the open listener in one
 * case and the output in the other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/parsers/DemuxDispatcher.h"
#include "mediaengine/parsers/PackedAudioParser.h"
#include "mediaengine/tests/EngineFileTest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemorySource.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

class PackedAudioTest : public EngineFileTest {
protected:
    // Creates the file in the scratch directory and returns its bytes, so the same name can still
    // be probed on disk.
    std::vector<uint8_t> Make(const std::string& name, const std::string& args) {
        return ReadFile(MakeFile(name, args));
    }
};

// An ID3v2.4 tag of the given frames.
std::vector<uint8_t> Id3(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> body;
    for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
    // The tag size counts the body without the ten header bytes and is stored seven bits to a
    // byte, top bit clear. A body of 200 bytes is written as 0, 0, 1, 72, since 128 + 72 = 200.
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> tag = {'I',
                                'D',
                                '3',
                                4,
                                0,
                                0,
                                uint8_t(n >> 21 & 0x7F),
                                uint8_t(n >> 14 & 0x7F),
                                uint8_t(n >> 7 & 0x7F),
                                uint8_t(n & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

// Builds one PRIV frame: a ten-byte header, the owner as a zero-terminated string, then the data.
std::vector<uint8_t> Priv(const std::string& owner, const std::vector<uint8_t>& data) {
    // The frame size includes the owner's terminating zero but not the frame's header, and it uses
    // the same seven-bit coding as the tag.
    const uint32_t n = static_cast<uint32_t>(owner.size() + 1 + data.size());
    std::vector<uint8_t> f = {
        'P', 'R', 'I', 'V', uint8_t(n >> 21), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F), 0, 0};
    f.insert(f.end(), owner.begin(), owner.end());
    f.push_back(0);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> Timestamp(uint64_t ticks) {
    std::vector<uint8_t> v;
    // Eight bytes, the most significant first, as the shift runs from 56 down to 0.
    for (int shift = 56; shift >= 0; shift -= 8) v.push_back(uint8_t(ticks >> shift));
    return Priv("com.apple.streaming.transportStreamTimestamp", v);
}

TEST_F(PackedAudioTest, RawStreamsEqualFfprobe) {
    struct Case {
        const char* name;
        std::string args;
        // ADTS frames without a checksum carry a seven-byte header, which the comparison must
        // allow for; the AC-3 kinds have none to discount.
        int32_t headerBytes;
        // How many of the last probed packets the parser is not expected to deliver.
        size_t heldBack;
    } cases[] = {
        {"a.aac", "-f lavfi -i sine=sample_rate=44100 -t 2 -c:a aac -f adts", 7, 0},
        {"a48.aac", "-f lavfi -i sine=sample_rate=48000 -t 2 -c:a aac -f adts", 7, 0},
        {"a.ac3", "-f lavfi -i sine=sample_rate=48000 -t 2 -c:a ac3 -f ac3", 0, 0},
        // An E-AC-3 frame is taken only once a byte follows it: the last one waits
        // for a next segment that does not come.
        {"a.eac3", "-f lavfi -i sine=sample_rate=48000 -t 2 -c:a eac3 -f eac3", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = Make(c.name, c.args);
        auto probed = OfType(ProbePackets(dir.File(c.name)), "audio");
        // Shortens the reference list rather than the input, so the held-back frame is still in
        // the parsed bytes.
        probed.resize(probed.size() - c.heldBack);
        SampleRecorder sink(engine);
        // Buffers of 4000 bytes do not line up with frame boundaries, so frames have to be joined
        // across buffers.
        ParseBytes(engine, kPackedAudioParser, bytes, sink, 4000);
        FrameComparison how;
        how.headerBytes = c.headerBytes;
        how.tolerance = 1000;
        ExpectSameFrames(MediaFrames(sink.samples), probed, how, c.name);
        // Through the dispatcher the same.
        SampleRecorder viaDispatcher(engine);
        ParseBytes(engine, kDemuxDispatcher, bytes, viaDispatcher, 4000);
        ExpectSameFrames(MediaFrames(viaDispatcher.samples), probed, how, std::string(c.name) + " dispatcher");
    }
}

TEST_F(PackedAudioTest, TheLeadingTagTimesTheSegment) {
    auto adts = Make("a.aac", "-f lavfi -i sine=sample_rate=48000 -t 0.5 -c:a aac -f adts");
    // The stamp counts a 90 kHz clock: 900000 ticks are 10 seconds, or 10000000000 ns.
    auto bytes = Id3({Timestamp(900000)});
    bytes.insert(bytes.end(), adts.begin(), adts.end());
    // Seven bytes is less than the ten-byte tag header and 13 cuts inside the tag, so both small
    // sizes make the parser collect the tag over several buffers.
    for (int32_t chunk : {7, 13, 4096}) {
        SampleRecorder sink(engine, true);
        ParseBytes(engine, kPackedAudioParser, bytes, sink, chunk);
        auto frames = MediaFrames(sink.samples);
        ASSERT_GE(frames.size(), 2u) << chunk;
        EXPECT_EQ(frames[0].time, 10000000000) << chunk;
        // One AAC frame is 1024 samples; at 48 kHz that is 21333333 ns after the first.
        EXPECT_EQ(frames[1].time, 10021333333) << chunk;
        // The tag itself arrives as timed metadata with its time, after the open.
        int metadata = 0;
        for (const DeliveredSample& s : sink.samples) {
            if (s.type != kSampleTimedMetadata) continue;
            ++metadata;
            EXPECT_EQ(s.time, 10000000000);
            // The tag header is 10 bytes. The frame adds a 10-byte header, 44 characters of owner,
            // a zero and 8 bytes of stamp, which makes 63.
            EXPECT_EQ(s.size, 10 + 63);
        }
        EXPECT_EQ(metadata, 1) << chunk;
    }
}

TEST_F(PackedAudioTest, ATimeStampBeyondNanosecondsCountsAsNone) {
    // The stamp's 64 bits are all taken; one too large for nanoseconds (only a
    // damaged stamp is) times the segment as a tag without a stamp does.
    auto adts = Make("big.aac", "-f lavfi -i sine=sample_rate=48000 -t 0.2 -c:a aac -f adts");
    // A tick is about 11111 ns, so 2^62 ticks come to roughly 5.1e22 ns, far above the 9.2e18 that
    // a signed 64-bit value holds.
    auto bytes = Id3({Timestamp(uint64_t(1) << 62)});
    bytes.insert(bytes.end(), adts.begin(), adts.end());
    SampleRecorder sink(engine);
    ParseBytes(engine, kPackedAudioParser, bytes, sink);
    auto frames = MediaFrames(sink.samples);
    ASSERT_GE(frames.size(), 2u);
    // Timing falls back to zero and goes on by frame length from there.
    EXPECT_EQ(frames[0].time, 0);
    EXPECT_EQ(frames[1].time, 21333333);
}

TEST_F(PackedAudioTest, AnAudioDescriptionMarksFramesEncrypted) {
    auto adts = Make("a.aac", "-f lavfi -i sine=sample_rate=48000 -t 0.3 -c:a aac -f adts");
    // The description frame comes first and the stamp second, within a single tag, so the parser
    // has to go through both.
    auto bytes = Id3({Priv("com.apple.streaming.audioDescription", {'z', 'a', 'a', 'c', 0, 0, 0, 0}), Timestamp(0)});
    bytes.insert(bytes.end(), adts.begin(), adts.end());
    // Supplies the key for the samples and counts its references. It is declared before the sink
    // and outlives the parse.
    FixedKey context;
    SampleRecorder sink(engine);
    ParseBytes(engine, kPackedAudioParser, bytes, sink, INT32_MAX, &context);
    auto frames = MediaFrames(sink.samples);
    ASSERT_FALSE(frames.empty());
    for (const DeliveredSample& f : frames) {
        // A frame under 32 bytes has no whole 16-byte block after the 16 leading clear bytes, so
        // it is not flagged.
        if (f.size < 32) {
            EXPECT_EQ(f.flags, 0);
            continue;
        }
        EXPECT_EQ(f.flags, kSampleFlagEncrypted);
        ASSERT_EQ(f.ranges.size(), 2u);
        EXPECT_EQ(f.ranges[0], 16u);
        // The encrypted part is rounded down to whole blocks. A 100-byte frame leaves 84 after the
        // clear start, giving ranges 16 and 80, and its last 4 bytes stay clear.
        EXPECT_EQ(f.ranges[1], uint32_t((f.size - 16) & ~15));
    }
    // One reference is the context's own, so a higher count would mean that a sample kept the key.
    EXPECT_EQ(context.key.refs, 1) << "every sample gave back its key";
}

TEST_F(PackedAudioTest, AMalformedLeadingTagFailsTheOpen) {
    // The first size byte is 0x80, but size bytes in an ID3v2.4 header must have the top bit
    // clear, so the tag length cannot be read.
    std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0x80, 0, 0, 0};
    // Enough bytes follow for the open to judge the header rather than wait for more data.
    bytes.resize(200, 0xFF);
    auto* parser = static_cast<PackedAudioParser*>(engine->CreateComponent(kPackedAudioParser));
    MemorySourceHolder holder(bytes, parser);
    SampleRecorder sink(engine);
    parser->SetOutput(&sink);
    OpenRecorder listener;
    parser->Open(&listener);
    EXPECT_EQ(listener.opened, 0);
    // The listener must hear of the failure once, and of no success.
    ASSERT_EQ(listener.failures.size(), 1u);
    EXPECT_EQ(listener.failures[0], kParseError);
    EXPECT_EQ(parser->GetState(), kParserWrongFormat);
    // The sink is a local object, so the parser lets go of it before the source is released and
    // the parser destroyed.
    parser->SetOutput(nullptr);
    holder.Release();
    engine->DestroyComponent(parser);
}

TEST_F(PackedAudioTest, AdtsFramingRules) {
    // Makes a header of seven bytes and a payload of 0x22. The length covers both: a payload of 50
    // gives 57, stored as 57 >> 3 = 7 in one byte and the low bits, 1, at the top of the next
    // (0x3F). The two highest length bits are left zero, so lengths must stay below 2048.
    auto frame = [](int payload) {
        const int length = payload + 7;
        std::vector<uint8_t> f = {0xFF, 0xF1, 0x50, 0x80, uint8_t(length >> 3), uint8_t((length & 7) << 5 | 0x1F),
                                  0xFC};
        f.resize(static_cast<size_t>(length), 0x22);
        return f;
    };
    // 44.1 kHz frames with one stray byte after the first: the first is dropped.
    std::vector<uint8_t> bytes = frame(50);
    // After frame one the parser expects a sync word at once; the zero byte there makes it discard
    // that frame.
    bytes.push_back(0x00);
    for (int i = 0; i < 3; ++i) {
        auto f = frame(50);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    SampleRecorder sink(engine);
    ParseBytes(engine, kPackedAudioParser, bytes, sink);
    auto frames = MediaFrames(sink.samples);
    // Four frames go in and three come out.
    ASSERT_EQ(frames.size(), 3u);
    // 1024 samples at 44.1 kHz last 23219954.6 ns, cut to whole nanoseconds.
    EXPECT_EQ(frames[1].time - frames[0].time, 23219954);
    EXPECT_EQ(frames[0].time, 23219954) << "the dropped frame still took its time";
}

TEST(SniffTest, FirstBytesChooseTheChild) {
    // A transport stream is the answer when nothing else matches, so the rows for near misses
    // expect it too. The ADTS row starts with a stray 0x55, showing that the sync word may lie
    // past the first byte.
    struct Case {
        const char* label;
        // In the rows that begin 0x0B 0x77 the stream id is the top five bits of the sixth byte:
        // 0x40 gives 8 (AC-3), 0x80 gives 16 (E-AC-3) and 0x50 gives 10, which is accepted as
        // neither.
        std::vector<uint8_t> bytes;
        SniffedFormat expected;
    } cases[] = {
        {"moo in 7 bytes", {0, 0, 0, 8, 'm', 'o', 'o'}, SniffedFormat::kTransportStream},
        {"ftyp", {0, 0, 0, 8, 'f', 't', 'y', 'p'}, SniffedFormat::kMP4},
        {"ID3 then ftyp", {'I', 'D', '3', 0, 'f', 't', 'y', 'p'}, SniffedFormat::kMP4},
        {"ID3", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 1}, SniffedFormat::kPackedAudio},
        {"ADTS", {0x55, 0xFF, 0xF1, 0x50, 0x80, 0x10, 0x00, 0x00}, SniffedFormat::kPackedAudio},
        {"AC-3", {0x0B, 0x77, 0, 0, 0x10, 0x40, 0, 0}, SniffedFormat::kPackedAudio},
        {"E-AC-3", {0x0B, 0x77, 0, 0, 0x10, 0x80, 0, 0}, SniffedFormat::kPackedAudio},
        {"bit stream id 10 stops the scan", {0x0B, 0x77, 0, 0, 0, 0x50, 0, 0}, SniffedFormat::kTransportStream},
        {"WEBVTT alone", {'W', 'E', 'B', 'V', 'T', 'T'}, SniffedFormat::kWebVTT},
        {"BOM WEBVTT LF", {0xEF, 0xBB, 0xBF, 'W', 'E', 'B', 'V', 'T', 'T', '\n'}, SniffedFormat::kWebVTT},
        {"WEBVTTX", {'W', 'E', 'B', 'V', 'T', 'T', 'X'}, SniffedFormat::kTransportStream},
        {"sync byte", {0x47, 0x40, 0, 0x10, 0, 0, 0, 0, 0, 0}, SniffedFormat::kTransportStream},
    };
    // The length is passed along with the pointer, so a short input such as the 6-byte WEBVTT can
    // be matched at its end without reading on.
    for (const Case& c : cases)
        EXPECT_EQ(SniffContainer(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected) << c.label;
}

// A segment too short for the first request ends at its open: nothing of any format fits in
// it (the smallest ADTS frame is 11 bytes, an ID3 header 10, a transport packet 188, an MP4
// box its header and more, a WebVTT file under 10 bytes no cue). The smallest frame arrives.
TEST_F(PackedAudioTest, ASegmentShorterThanTheFirstRequestEndsAtItsOpen) {
    // ADTS, AAC LC, 44.1 kHz, stereo, 11 bytes with a 4-byte raw data block.
    const std::vector<uint8_t> frame = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0x21, 0x10, 0x04, 0x60};
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        // Whether the open succeeds; if not, the listener is expected to hear the end of the data.
        bool opens;
    } cases[] = {
        {"a WebVTT header", {'W', 'E', 'B', 'V', 'T', 'T', '\n', '\n'}, false},
        {"the start of an ID3 header", {'I', 'D', '3', 4, 0, 0, 0, 0, 0}, false},
        {"the start of an ADTS frame", std::vector<uint8_t>(frame.begin(), frame.begin() + 9), false},
        {"an MP4 box header", {0, 0, 0, 8, 's', 't', 'y', 'p'}, false},
        {"the smallest ADTS frame", frame, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.File("segment");
        {
            // The inner block closes the stream, so the bytes are written out before the loader
            // opens the path. Truncation matters because each case reuses the same file name.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        auto* loader = static_cast<LocalFileLoader*>(engine->CreateComponent(kLocalFileLoader));
        auto* d = static_cast<DemuxDispatcher*>(engine->CreateComponent(kDemuxDispatcher));
        loader->Attach(d);
        LoadRequest request;
        request.url = UTF8String(path.c_str());
        // The loader is opened before the dispatcher, which requests its first bytes from it
        // during its own Open.
        ASSERT_EQ(loader->Open(request, nullptr), kSuccess);
        SampleRecorder sink(engine);
        d->SetOutput(&sink);
        OpenRecorder opened;
        d->Open(&opened);
        EXPECT_EQ(opened.opened, c.opens ? 1 : 0);
        // Too little data is reported as kEof and not as a parse error, so a tiny segment looks
        // ended rather than damaged.
        EXPECT_EQ(opened.failures, c.opens ? std::vector<int32_t>{} : std::vector<int32_t>{kEof});
        if (c.opens) {
            // The open has chosen the child; this delivers the lone frame and then the end.
            d->ParseAll(false);
            EXPECT_EQ(MediaFrames(sink.samples).size(), 1u);
            EXPECT_EQ(sink.ends, 1);
        }
        // Holds for the refused cases as well: their failure goes to the listener and never to the
        // output.
        EXPECT_TRUE(sink.errors.empty());
        d->SetOutput(nullptr);
        engine->DestroyComponent(d);
        engine->DestroyComponent(loader);
    }
}

TEST_F(PackedAudioTest, TheDispatcherKeepsAnMP4ChoiceAcrossResets) {
    auto* d = static_cast<DemuxDispatcher*>(engine->CreateComponent(kDemuxDispatcher));
    MediaFormat f;
    // Before a child is chosen there is nobody to describe the media, so the dispatcher answers
    // this instead of an empty format.
    EXPECT_EQ(d->GetMediaFormat(f), kNotImplemented);
    EXPECT_TRUE(d->IsWaitingForFormat());
    // One complete 16-byte ftyp box, enough for the choice though it holds no media.
    std::vector<uint8_t> mp4 = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0};
    MemorySourceHolder holder(mp4, d);
    SampleRecorder sink(engine);
    d->SetOutput(&sink);
    // A paused run of zero duration is enough to make the first request and choose a child. The
    // result is not checked, since the box alone gives nothing to play.
    d->SetRunMode(kRunModePause);
    d->ParseFor(false, 0);
    // Children are addressed by index, and 1 is the MP4 one.
    EXPECT_EQ(d->Selected(), d->Child(1));
    d->Reset();
    // Reset prepares for new data but must not forget the choice, or the next MP4 segment would
    // have to be recognised anew.
    EXPECT_EQ(d->Selected(), d->Child(1));
    d->SetOutput(nullptr);
    holder.Release();
    engine->DestroyComponent(d);
}

}  // namespace

namespace {

// A source whose every request ends with the status it was given, pushing nothing.
class StatusSource : public MemorySource {
public:
    // The base gets no bytes; the data path is not used, since RequestData is overridden.
    explicit StatusSource(EngineStatus status) : MemorySource({}), status_(status) {}
    EngineStatus RequestData(int32_t) override { return status_; }

private:
    EngineStatus status_;
};

TEST_F(PackedAudioTest, TheDispatcherTellsWhatItsFirstRequestMet) {
    struct Case {
        const char* label;
        // False leaves the dispatcher unattached, and the request value of that row then plays no
        // part.
        bool hasSource;
        EngineStatus request;  // what the source answers
        EngineStatus status;   // what the dispatcher returns
        int32_t state;
        // Expected when parsing directly; through Open the output hears nothing in any row.
        bool outputToldOfEnd;
        bool outputToldOfError;
    } cases[] = {
        {"the end of the data", true, kEof, kEof, kParserEnded, true, false},
        {"an aborted source", true, kOperationAborted, kOperationAborted, kParserAborted, false, true},
        {"a failing source", true, kHttpTimeOut, kHttpTimeOut, kParserFailed, false, true},
        {"no source", false, kSuccess, kParseError, kParserFailed, false, true},
        // A request that succeeds without delivering selects no child: nothing is told.
        {"nothing delivered", true, kSuccess, kParseError, kParserIdle, false, false},
    };
    for (const Case& c : cases) {
        // Each row runs both ways, as the returned status and the state must agree while the one
        // who is told differs.
        for (bool viaOpen : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (viaOpen ? " (open)" : " (parse)"));
            auto* d = static_cast<DemuxDispatcher*>(engine->CreateComponent(kDemuxDispatcher));
            StatusSource source(c.request);
            // Attached before anything is asked, because the first request is made within Open or
            // ParseAll.
            if (c.hasSource) source.Attach(d);
            SampleRecorder sink(engine);
            ASSERT_TRUE(d->SetOutput(&sink));
            OpenRecorder open;
            EXPECT_EQ(viaOpen ? d->Open(&open) : d->ParseAll(false), c.status);
            EXPECT_EQ(d->GetState(), c.state);
            // With no bytes received there was nothing to sniff, so no child may have been picked.
            EXPECT_EQ(d->Selected(), nullptr);
            if (viaOpen) {
                // The listener hears of the failure; the output is not told.
                EXPECT_EQ(open.failures, std::vector<int32_t>{c.status});
                EXPECT_EQ(sink.ends, 0);
                EXPECT_TRUE(sink.errors.empty());
            } else {
                // An end and an error exclude each other: a row expects one of them or neither.
                EXPECT_EQ(sink.ends, c.outputToldOfEnd ? 1 : 0);
                EXPECT_EQ(sink.errors, c.outputToldOfError ? std::vector<int32_t>{c.status} : std::vector<int32_t>{});
            }
            d->SetOutput(nullptr);
            // Undone under the same condition as the attachment, and before the dispatcher goes.
            if (c.hasSource) source.Detach(d);
            engine->DestroyComponent(d);
        }
    }
}

}  // namespace

namespace {

// The same source answers given straight to the packed audio parser, without the dispatcher. A
// failing source differs here: the caller gets the source's code, kHttpTimeOut, while the listener
// or the output is told kParseError.
TEST_F(PackedAudioTest, WhatTheSourceAnswersSetsTheState) {
    struct Case {
        const char* label;
        EngineStatus request;
        int32_t state;
        int32_t openFailure;  // what the listener hears
        bool outputToldOfEnd;
        // Separate from the request code, since the two differ for a failing source. An end of
        // data is not an error and leaves this at zero.
        int32_t outputError;  // 0: none
    } cases[] = {
        {"the end of the data", kEof, kParserEnded, kEof, true, 0},
        {"an aborted source", kOperationAborted, kParserAborted, kOperationAborted, false, kOperationAborted},
        {"a failing source", kHttpTimeOut, kParserFailed, kParseError, false, kParseError},
    };
    for (const Case& c : cases) {
        for (bool viaOpen : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (viaOpen ? " (open)" : " (parse)"));
            auto* parser = static_cast<PackedAudioParser*>(engine->CreateComponent(kPackedAudioParser));
            StatusSource source(c.request);
            source.Attach(parser);
            SampleRecorder sink(engine);
            ASSERT_TRUE(parser->SetOutput(&sink));
            OpenRecorder open;
            // The source's own code is returned either way.
            EXPECT_EQ(viaOpen ? parser->Open(&open) : parser->ParseAll(false), c.request);
            // The state depends on the source's answer alone and is the same for both ways in.
            EXPECT_EQ(parser->GetState(), c.state);
            if (viaOpen) {
                EXPECT_EQ(open.failures, std::vector<int32_t>{c.openFailure});
                EXPECT_EQ(sink.ends, 0);
                EXPECT_TRUE(sink.errors.empty());
            } else {
                EXPECT_EQ(sink.ends, c.outputToldOfEnd ? 1 : 0);
                EXPECT_EQ(sink.errors, c.outputError ? std::vector<int32_t>{c.outputError} : std::vector<int32_t>{});
            }
            parser->SetOutput(nullptr);
            source.Detach(parser);
            engine->DestroyComponent(parser);
        }
    }
}

TEST_F(PackedAudioTest, FlushDropsWhatResetKeeps) {
    auto adts = Make("a.aac", "-f lavfi -i sine=sample_rate=48000 -t 0.3 -c:a aac -f adts");
    auto bytes = Id3({Timestamp(900000)});
    bytes.insert(bytes.end(), adts.begin(), adts.end());
    // The first round uses Reset and the second Flush on identical input, so any difference in the
    // expectations comes from the call.
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "reset");
        auto* parser = static_cast<PackedAudioParser*>(engine->CreateComponent(kPackedAudioParser));
        MemorySourceHolder holder(bytes, parser);
        SampleRecorder sink(engine);
        ASSERT_TRUE(parser->SetOutput(&sink));
        EXPECT_TRUE(parser->IsWaitingForFormat());
        OpenRecorder open;
        // The open reads the leading tag and finds the audio format, which is why the parser stops
        // waiting for one.
        ASSERT_EQ(parser->Open(&open), kSuccess);
        EXPECT_EQ(parser->GetState(), kParserParsing);
        EXPECT_FALSE(parser->IsWaitingForFormat());
        // The tag read during the open is held back until parsing starts.
        auto metadata = [&sink] {
            size_t n = 0;
            // The comparison adds 1 for a match and 0 otherwise.
            for (const DeliveredSample& s : sink.samples) n += s.type == kSampleTimedMetadata;
            return n;
        };
        EXPECT_EQ(metadata(), 0u);
        // Called while the tag is still pending, the point where the two differ: Reset keeps it
        // for the next parse and Flush discards it.
        if (flush) parser->Flush(false);
        else parser->Reset();
        // Both calls bring the parser back to opening with its running time at zero, even though
        // the tag had stamped it at 10 seconds.
        EXPECT_EQ(parser->GetState(), kParserOpening);
        EXPECT_TRUE(parser->IsWaitingForFormat());
        EXPECT_EQ(parser->RunningTime(), 0);
        parser->ParseAll(false);
        EXPECT_EQ(metadata(), flush ? 0u : 1u);
        // The configuration of the last frame.
        EXPECT_TRUE(parser->hasAacConfig);
        // A second call, now after frames were parsed, tests the AAC configuration: Reset retains
        // it and Flush clears it.
        if (flush) parser->Flush(false);
        else parser->Reset();
        EXPECT_EQ(parser->hasAacConfig, !flush);
        parser->SetOutput(nullptr);
        holder.Release();
        engine->DestroyComponent(parser);
    }
}

TEST_F(PackedAudioTest, ParseForStopsOnceTheDurationIsParsed) {
    const auto bytes = Make("a.ac3", "-f lavfi -i sine=sample_rate=44100 -t 2 -c:a ac3 -ac 2 -f ac3");
    auto* parser = static_cast<PackedAudioParser*>(engine->CreateComponent(kPackedAudioParser));
    MemorySourceHolder holder(bytes, parser);
    SampleRecorder sink(engine);
    ASSERT_TRUE(parser->SetOutput(&sink));
    ASSERT_EQ(parser->Open(nullptr), kSuccess);
    // Taken after the open, so the duration below is measured from where the segment starts and
    // not from an assumed zero.
    const int64_t start = parser->RunningTime();
    // The duration is 100 ms in nanoseconds. An AC-3 frame of 1536 samples lasts about 34.8 ms at
    // 44.1 kHz, so three frames, about 104.5 ms, are needed to reach it.
    EXPECT_EQ(parser->ParseFor(false, 100000000), kSuccess);
    EXPECT_GE(parser->RunningTime(), start + 100000000);
    EXPECT_EQ(sink.ends, 0);
    const size_t early = MediaFrames(sink.samples).size();
    // Parsing carries on from where ParseFor stopped, and the end is told once, by this call.
    EXPECT_EQ(parser->ParseAll(false), kEof);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_GT(MediaFrames(sink.samples).size(), early);
    // The description of the last frame; this parser reports no video codec at all.
    MediaFormat f;
    EXPECT_EQ(parser->GetMediaFormat(f), kSuccess);
    EXPECT_EQ(f.audioCodec, kCodecAC3);
    EXPECT_EQ(f.videoCodec, 0);
    // The rate and channel count match what the encoder was asked for, so they come from the
    // stream and not from defaults.
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.bytesPerSample, 2);
    parser->SetOutput(nullptr);
    holder.Release();
    engine->DestroyComponent(parser);
}

}  // namespace

namespace {

// A source may answer the first request in several buffers: the child must still read
// every byte once, from the first.
TEST_F(PackedAudioTest, TheDispatcherRewindsOverEveryByteOfItsFirstRequest) {
    struct Case {
        const char* name;
        std::string args;
        // The parser the dispatcher should end up choosing, used directly to obtain the reference
        // frames.
        int32_t type;
        std::vector<int32_t> chunks;  // the first buffer alone is sniffed: ADTS needs 7 bytes
    } cases[] = {
        {"a.aac", "-f lavfi -i sine=sample_rate=44100 -t 0.5 -c:a aac -f adts", kPackedAudioParser, {7, 9, 10, 4000}},
        {"a.ts", "-f lavfi -i sine=sample_rate=44100 -t 0.5 -c:a aac -f mpegts", kM2TSParser, {1, 4, 9, 10, 4000}},
    };
    for (const Case& c : cases) {
        const auto bytes = Make(c.name, c.args);
        // The reference run gets the bytes without a small piece size, so it does not depend on
        // the rewinding under test.
        SampleRecorder direct(engine);
        ParseBytes(engine, c.type, bytes, direct);
        const auto want = MediaFrames(direct.samples);
        ASSERT_FALSE(want.empty());
        // A one-byte first buffer works for the transport stream because that is the answer when
        // nothing else matches, while ADTS must show its whole header in the first piece.
        for (int32_t chunk : c.chunks) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(chunk));
            SampleRecorder sink(engine);
            ParseBytes(engine, kDemuxDispatcher, bytes, sink, chunk);
            const auto got = MediaFrames(sink.samples);
            // An assertion and not an expectation, because the loop indexes both lists. Bytes lost
            // or read twice at the start would change the frame count, a time or a size.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].time, want[i].time) << i;
                EXPECT_EQ(got[i].size, want[i].size) << i;
            }
        }
    }
}

}  // namespace
