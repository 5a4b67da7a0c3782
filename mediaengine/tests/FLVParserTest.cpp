/*
 * Runs the two FLV parsers and compares the samples and end signals that reach a recorder with
 * ffprobe's packets or with hand-built expectations. The threaded parser reads a plain file with
 * its header, the other one reads tags wrapped in an mdat box. Tests on files leave the run to
 * ParseFile. Tests that step through the passes attach a memory source, set the output, open, and
 * call ParseAll themselves, then undo this in the order output, source, parser. Tag and FlvFile
 * build the byte streams for the hand-made cases.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/parsers/FLVParser.h"
#include "mediaengine/tests/EngineFileTest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemorySource.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

class FLVParserTest : public EngineFileTest {
protected:
    // The format option goes last, right before the file name that MakeFile adds, so it applies to
    // the output and not to an input.
    std::string Make(const std::string& name, const std::string& args) { return MakeFile(name, args + " -f flv"); }
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before a parser opens the file. An existing file of that name is replaced, which lets the
    // table tests reuse one name.
    void Write(const std::string& f, const std::vector<uint8_t>& bytes) {
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(FLVParserTest, PacketsEqualFfprobeOverATableOfFiles) {
    // The late case starts at 16,777,000 ms, 216 ms before 2^24 = 16,777,216, so its one second
    // has tags on both sides of the limit.
    struct Case {
        const char* name;
        std::string args;
        bool audio, video;
    } cases[] = {
        {"both",
         "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v libx264 "
         "-g 25 -bf 2 -c:a aac",
         true, true},
        {"audio", "-f lavfi -i sine=sample_rate=44100 -t 2 -c:a aac", true, false},
        {"video", "-f lavfi -i testsrc=size=160x120:rate=30 -t 2 -c:v libx264 -bf 0", false, true},
        // Crosses 2^24 ms, where the tag times go on in the extension byte.
        {"late",
         "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 -bf 0 "
         "-c:a aac -output_ts_offset 16777",
         true, true},
        // MP3 audio is not passed on.
        {"mp3",
         "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 "
         "-c:a libmp3lame",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = Make(std::string(c.name) + ".flv", c.args);
        auto probed = ProbePackets(f);
        SampleRecorder sink(engine);
        ParseFile(engine, kThreadedFLVParser, f, sink, true);
        // FLV tags carry the decoding time; the composition offset is not read.
        FrameComparison how;
        // With B-frames, as in the first case, decoding and presentation times differ, so the
        // samples have to be matched against ffprobe's decoding times.
        how.timeIsDts = true;
        how.checkDecodeTime = true;
        // An unwanted track is compared with an empty list and not skipped, so a single stray
        // sample fails. For the MP3 file ffprobe does list audio packets, and they must not count
        // here.
        ExpectSameFrames(MediaFrames(sink.samples, kMediaVideo),
                         c.video ? OfType(probed, "video") : std::vector<ProbedPacket>{}, how,
                         std::string(c.name) + " video");
        ExpectSameFrames(MediaFrames(sink.samples, kMediaAudio),
                         c.audio ? OfType(probed, "audio") : std::vector<ProbedPacket>{}, how,
                         std::string(c.name) + " audio");
        EXPECT_EQ(sink.ends, 1);
        // The decoder configurations come as their own samples, each before the first frame.
        if (c.video)
            EXPECT_EQ(sink.samples[1].type == kSampleAVCConfig || sink.samples[2].type == kSampleAVCConfig, true);
    }
}

TEST_F(FLVParserTest, TagsInsideAnMdatBoxParseAsTheFileDoes) {
    const std::string flv = Make("both.flv",
                                 "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine -t 1 "
                                 "-c:v libx264 -bf 0 -c:a aac");
    // The plain parse of the same file is the reference, so the box test needs no expected values
    // of its own.
    SampleRecorder plain(engine);
    ParseFile(engine, kThreadedFLVParser, flv, plain, true);
    std::vector<uint8_t> bytes = ReadFile(flv);
    // The data offset stands big-endian in header bytes 5 to 8. The 4 added below passes the first
    // previous-tag size, so the copy begins with the type byte of a tag.
    const uint32_t offset = uint32_t(bytes[5]) << 24 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 8 | bytes[8];
    std::vector<uint8_t> tags(bytes.begin() + offset + 4, bytes.end());
    // A skipped box of size 24, then an mdat with a 64-bit size.
    std::vector<uint8_t> boxed = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
    // The size of 24 includes the 8 bytes of size and type, which leaves 16 bytes of content to
    // skip.
    boxed.resize(24, 0);
    // The mdat header takes 16 bytes: 4 for the size field, 4 for the type and 8 for the long
    // size. A size field of 1 says that the long size follows the type.
    const uint64_t size = tags.size() + 16;
    std::vector<uint8_t> mdat = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    for (int shift = 56; shift >= 0; shift -= 8) mdat.push_back(static_cast<uint8_t>(size >> shift));
    boxed.insert(boxed.end(), mdat.begin(), mdat.end());
    boxed.insert(boxed.end(), tags.begin(), tags.end());
    const std::string f = dir.File("boxed.mp4");
    Write(f, boxed);
    SampleRecorder inBox(engine);
    ParseFile(engine, kFLVParser, f, inBox);
    // An assertion that stops the test, because the loop below uses one index for both lists.
    ASSERT_EQ(inBox.samples.size(), plain.samples.size());
    for (size_t i = 0; i < plain.samples.size(); ++i) {
        EXPECT_EQ(inBox.samples[i].type, plain.samples[i].type) << i;
        EXPECT_EQ(inBox.samples[i].time, plain.samples[i].time) << i;
        EXPECT_EQ(inBox.samples[i].size, plain.samples[i].size) << i;
    }
    EXPECT_EQ(inBox.ends, 1);
}

// One FLV tag of the given type byte and body, with its previous-tag size after it.
std::vector<uint8_t> Tag(uint8_t type, uint32_t timeMs, std::vector<uint8_t> body, uint8_t timeExtension = 1) {
    // The tag has room for 24 bits of body size, so the body must stay below 16 MiB.
    const uint32_t n = static_cast<uint32_t>(body.size());
    // The layout is type, body size, low 24 bits of the time, high byte of the time and a
    // three-byte stream id of 0. The high byte is 1 unless given, so tests that want small times
    // must pass 0.
    std::vector<uint8_t> t = {type,
                              uint8_t(n >> 16),
                              uint8_t(n >> 8),
                              uint8_t(n),
                              uint8_t(timeMs >> 16),
                              uint8_t(timeMs >> 8),
                              uint8_t(timeMs),
                              timeExtension,
                              0,
                              0,
                              0};
    t.insert(t.end(), body.begin(), body.end());
    // The trailing size counts the 11 header bytes and the body but not its own four bytes: a body
    // of 4 gives 15.
    const uint32_t previous = n + 11;
    for (int shift = 24; shift >= 0; shift -= 8) t.push_back(uint8_t(previous >> shift));
    return t;
}

TEST_F(FLVParserTest, TagKindsAndFlags) {
    // The sizes leave out the codec prefix: 2 bytes for AAC and 5 for video, so the key frame of 7
    // bytes gives 2, while script data is passed on whole. Type bit 0x20 marks a filtered tag:
    // 0x29 is video (9) and 0x32 is script data (18).
    struct Case {
        const char* label;
        uint8_t type;
        std::vector<uint8_t> body;
        int32_t sampleType;  // -1: no sample
        int32_t flags;
        int32_t size;
    } cases[] = {
        {"AAC configuration", 8, {0xAF, 0x00, 0x12, 0x10}, kSampleAACConfig, 0, 2},
        {"MP3 audio", 8, {0x2F, 0x01, 1, 2}, -1, 0, 0},
        {"H.264 key frame", 9, {0x17, 0x01, 0, 0, 0, 9, 9}, kSampleKeyFrame, 0, 2},
        {"H.264 frame", 9, {0x27, 0x01, 0, 0, 0, 9}, kSampleFrame, 0, 1},
        {"H.264 configuration", 9, {0x17, 0x00, 0, 0, 0, 1}, kSampleAVCConfig, 0, 1},
        {"HEVC configuration", 9, {0x18, 0x00, 0, 0, 0, 1}, kSampleHEVCConfig, 0, 1},
        {"end of sequence", 9, {0x17, 0x02, 0, 0, 0}, kSampleEndOfSequence, 0, 0},
        {"another codec", 9, {0x12, 0x01, 0, 0, 0, 1}, -1, 0, 0},
        {"filtered video", 0x29, {0x17, 0x01, 0, 0, 0, 5, 5, 5}, kSampleKeyFrame, kSampleFlagEncrypted, 3},
        {"filtered script data", 0x32, {2, 0, 1, 'x'}, -1, 0, 0},
        {"script data", 18, {2, 0, 1, 'x'}, kSampleScriptData, 0, 4},
    };
    for (const Case& c : cases) {
        // The header gives a data offset of 9, its own length, and the four zeros behind it are
        // the first previous-tag size.
        std::vector<uint8_t> file = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
        auto tag = Tag(c.type, 0xFFFFFF, c.body);
        file.insert(file.end(), tag.begin(), tag.end());
        const std::string f = dir.File("tag.flv");
        Write(f, file);
        SampleRecorder sink(engine);
        ParseFile(engine, kThreadedFLVParser, f, sink, true);
        // For these kinds nothing at all may arrive, not even an empty sample.
        if (c.sampleType < 0) {
            EXPECT_TRUE(sink.samples.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(sink.samples.size(), 1u) << c.label;
        EXPECT_EQ(sink.samples[0].type, c.sampleType) << c.label;
        EXPECT_EQ(sink.samples[0].flags, c.flags) << c.label;
        // The end of sequence is the one sample here with size 0: its body is the 5-byte prefix
        // and nothing else.
        EXPECT_EQ(sink.samples[0].size, c.size) << c.label;
        // The extension byte (1) is the time's high byte.
        EXPECT_EQ(sink.samples[0].time, int64_t(0x1FFFFFF) * 1000000) << c.label;
    }
}

TEST_F(FLVParserTest, AFileThatIsNotFlvStopsWithoutOutput) {
    const std::string f = dir.File("not.flv");
    // Long enough for a whole file header, so the parser stops at the wrong signature and not for
    // want of data.
    Write(f, std::vector<uint8_t>(100, 'A'));
    SampleRecorder sink(engine);
    ParseFile(engine, kThreadedFLVParser, f, sink, true);
    EXPECT_TRUE(sink.samples.empty());
    EXPECT_EQ(sink.ends, 0) << "the end of a stream that never began is not told";
}

// A file header of the given data offset, the bytes it skips, and the tags.
std::vector<uint8_t> FlvFile(uint32_t dataOffset, const std::vector<std::vector<uint8_t>>& tags) {
    std::vector<uint8_t> file = {'F', 'L', 'V', 1, 5, uint8_t(dataOffset >> 24), uint8_t(dataOffset >> 16),
                                 uint8_t(dataOffset >> 8), uint8_t(dataOffset)};
    // The part behind the 9 header bytes has offset + 4 - 9 bytes: 4 for an offset of 9, none for
    // 5. An offset of 4 cuts the last header byte off, so that the first tag begins in its place.
    file.resize(dataOffset + 4, 0);
    for (const auto& t : tags) file.insert(file.end(), t.begin(), t.end());
    return file;
}

// Script data reaches the output without a prefix taken off, so a tag with this body gives a
// sample of 4 bytes.
const std::vector<uint8_t> kScript = {2, 0, 1, 'x'};

TEST_F(FLVParserTest, TheDataOffsetSaysWhereTheTagsBegin) {
    // 65545 is 65536 + 9. A reader that used just the low 16 bits of the offset would see 9 and
    // look for tags in the zero filling.
    for (uint32_t offset : {9u, 65545u}) {
        SCOPED_TRACE(offset);
        auto* parser = static_cast<ThreadedFLVParser*>(engine->CreateComponent(kThreadedFLVParser));
        MemorySourceHolder holder(FlvFile(offset, {Tag(18, 40, kScript, 0)}), parser);
        SampleRecorder sink(engine);
        ASSERT_TRUE(parser->SetOutput(&sink));
        OpenRecorder opened;
        parser->Open(&opened);
        // The first ParseAll ends the thread (paused after the file header): the second parses here.
        parser->ParseAll(false);
        parser->SetRunMode(kRunModeRun);
        parser->ParseAll(false);
        // The listener is told once, although two ParseAll calls ran and the second one did the
        // reading.
        EXPECT_EQ(opened.opened, 1);
        ASSERT_EQ(sink.samples.size(), 1u);
        EXPECT_EQ(sink.samples[0].time, 40 * 1000000);
        EXPECT_EQ(sink.ends, 1);
        // The parser holds a pointer to the local recorder, so the output is taken away before the
        // recorder goes out of scope, then the source, and the parser goes last.
        parser->SetOutput(nullptr);
        holder.Release();
        engine->DestroyComponent(parser);
    }
}

TEST_F(FLVParserTest, EachParseAllLetsTwoMoreSecondsThrough) {
    auto* parser = static_cast<ThreadedFLVParser*>(engine->CreateComponent(kThreadedFLVParser));
    MemorySourceHolder holder(
        FlvFile(9, {Tag(18, 0, kScript, 0), Tag(18, 1000, kScript, 0), Tag(18, 3000, kScript, 0), Tag(18, 5000, kScript, 0)}),
        parser);
    SampleRecorder sink(engine);
    ASSERT_TRUE(parser->SetOutput(&sink));
    parser->Open(nullptr);
    // Paused: the limit grows, nothing is read.
    EXPECT_EQ(parser->ParseAll(false), kSuccess);
    // One call, one step of 2 seconds in nanoseconds. The step is taken even while paused, so the
    // first pass that reads already has a limit of 4 seconds.
    EXPECT_EQ(parser->TimeLimit(), 2000000000);
    EXPECT_TRUE(sink.samples.empty());
    parser->SetRunMode(kRunModeRun);
    // With tags at 0, 1, 3 and 5 seconds, the limit of 4 lets three through and holds the last one
    // back, so the end is not told yet. The limit of 6 lets it through and the end follows.
    struct Pass {
        int64_t limit;
        size_t samples;
        int32_t ends;
    } passes[] = {{4000000000, 3, 0}, {6000000000, 4, 1}};
    for (const Pass& p : passes) {
        SCOPED_TRACE(p.limit);
        EXPECT_EQ(parser->ParseAll(false), kSuccess);
        EXPECT_EQ(parser->TimeLimit(), p.limit);
        EXPECT_EQ(sink.samples.size(), p.samples);
        EXPECT_EQ(sink.ends, p.ends);
    }
    // The refused tag's body was read by the next pass.
    EXPECT_EQ(sink.samples.back().time, int64_t(5000) * 1000000);
    // The full 4 bytes show that stopping between a tag's header and its body lost nothing of the
    // body.
    EXPECT_EQ(sink.samples.back().size, 4);
    parser->SetOutput(nullptr);
    holder.Release();
    engine->DestroyComponent(parser);
}

// Sizes that cannot be read as they say end the stream, or are passed over, instead of
// asking for no bytes (which would never move on) or for a skip below zero.
TEST_F(FLVParserTest, SizesThatCannotHoldEndTheStreamOrArePassedOver) {
    // A box size counts its own 8-byte header, so 4 would leave -4 bytes to skip.
    std::vector<uint8_t> box4 = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
    // The size field of 1 refers to the long size, which is 8 here although this kind of header
    // alone takes 16 bytes.
    std::vector<uint8_t> large8 = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 8};
    struct Case {
        const char* label;
        int32_t parserType;
        std::vector<uint8_t> bytes;
        size_t samples;
    } cases[] = {
        {"a data offset of 5 skips nothing", kThreadedFLVParser, FlvFile(5, {Tag(18, 0, kScript, 0)}), 1},
        {"a data offset of 4", kThreadedFLVParser, FlvFile(4, {Tag(18, 0, kScript, 0)}), 0},
        {"a tag without a body", kThreadedFLVParser, FlvFile(9, {Tag(18, 0, {}, 0), Tag(18, 1, kScript, 0)}), 1},
        {"a box smaller than its header", kFLVParser, box4, 0},
        {"a 64-bit box size smaller than its header", kFLVParser, large8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The threaded parser is used through FLVParser here, so one loop can serve both kinds.
        auto* parser = static_cast<FLVParser*>(engine->CreateComponent(c.parserType));
        MemorySourceHolder holder(c.bytes, parser);
        SampleRecorder sink(engine);
        ASSERT_TRUE(parser->SetOutput(&sink));
        parser->Open(nullptr);
        if (c.parserType == kThreadedFLVParser) {
            // Ends the paused thread, so that the next call parses here.
            parser->ParseAll(false);
            parser->SetRunMode(kRunModeRun);
        }
        parser->ParseAll(false);
        EXPECT_EQ(sink.samples.size(), c.samples);
        // The end is told once in each case, also where the sizes stop the parse early. A file
        // with a wrong signature, tested above, gets none.
        EXPECT_EQ(sink.ends, 1);
        parser->SetOutput(nullptr);
        holder.Release();
        engine->DestroyComponent(parser);
    }
}

TEST_F(FLVParserTest, ABoxModeOpenNeedsItsFirstFourBytes) {
    struct Case {
        const char* label;
        bool source;
        std::vector<uint8_t> bytes;
        EngineStatus status;
    } cases[] = {
        {"no source", false, {}, kParseError},
        {"two bytes", true, {0, 0}, kParseError},
        {"a box size", true, {0, 0, 0, 8, 'f', 'r', 'e', 'e'}, kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* parser = static_cast<FLVParser*>(engine->CreateComponent(kFLVParser));
        MemorySource source(c.bytes);
        // Without the attachment the parser has no source at all, which must be reported like one
        // that is too short.
        if (c.source) source.Attach(parser);
        OpenRecorder opened;
        EXPECT_EQ(parser->Open(&opened), c.status);
        EXPECT_EQ(opened.opened, c.status == kSuccess ? 1 : 0);
        // A failed Open is told by its return value alone: the listener gets neither an opening
        // nor a failure.
        EXPECT_TRUE(opened.failures.empty());
        // The description is fixed whatever the stream holds; the other fields stay the caller's.
        MediaFormat f;
        // A marker value that shows whether the parser clears or overwrites fields it does not
        // describe.
        f.reserved = 77;
        // Succeeds after a failed Open too, as the answer does not depend on data that was read.
        EXPECT_EQ(parser->GetMediaFormat(f), kSuccess);
        EXPECT_EQ(f.audioCodec, kCodecAAC);
        EXPECT_EQ(f.videoCodec, kCodecH264);
        EXPECT_EQ(f.sampleRate, 44100);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.bytesPerSample, 2);
        EXPECT_EQ(f.reserved, 77);
        // The source is local to this round of the loop and the parser refers to it, so they are
        // separated while both still exist.
        if (c.source) source.Detach(parser);
        engine->DestroyComponent(parser);
    }
}

}  // namespace
