/*
 * Feeds built movies and other bytes to ScriptPlayer through a recording host and checks what the
 * intake makes of them: header, dictionary, frames, errors, messages and log. The usual path is to
 * build bytes with SwfBuilder, push them in one or more pieces, then finish and complete the
 * stream where a test needs the end of the load. Many tests repeat a load with several chunk
 * sizes, since the result must not depend on where the stream was cut. State that steers a load,
 * such as the URL, response headers, request flags or the host's session, has to be set before the
 * first push. The host's log keeps the order of events and is cleared where just the later ones
 * matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "gc/Telemetry.h"
#include "kestrel/swf/ScriptLoaderLink.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::Compression;
using swftest::SwfBuilder;
using swftest::Writer;

namespace {

// Everything a load should agree on, as text.
std::string Summary(const Loaded& l)
{
    // The text starts with the version, which one test swaps for another, and ends with the host's
    // log, so two loads agree when they placed, moved and removed the same things in the same
    // order. snprintf cuts long lines at the buffer's size.
    const ScriptPlayer& m = *l.movie;
    char head[200];
    std::snprintf(head, sizeof head, "v%d rect=[%d %d %d %d] rate=%g count=%d loaded=%d frame=%d error=%d halted=%d\n",
                  m.version, m.frameRect.xmin, m.frameRect.xmax, m.frameRect.ymin, m.frameRect.ymax, m.frameRate,
                  m.frameCount, m.framesLoaded, m.currentFrame, m.error, int(l.host.halted));
    std::string s = head;
    for (const CharacterDef* ch : m.Characters()) {
        char line[200];
        std::snprintf(line, sizeof line, "char %u kind=%d tag=%u bounds=[%d %d %d %d] data=%d+%d\n", ch->id, ch->type,
                      ch->tagCode, ch->bounds.xmin, ch->bounds.xmax, ch->bounds.ymin, ch->bounds.ymax, ch->dataOffset,
                      ch->dataLength);
        s += line;
    }
    return s + l.host.log;
}

SwfBuilder SampleMovie(uint8_t version = 10)
{
    SwfBuilder inner;
    inner.PlaceObject2(1, 1).ShowFrame().ShowFrame().End();
    // At 5000 bytes the blob is longer than the largest fixed chunk used below, 4096, so in an
    // uncompressed load its tag is split across pushes with each of those sizes. The values change
    // from byte to byte.
    std::vector<uint8_t> blob(5000);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = uint8_t(i * 7);
    swftest::Matrix m1;
    m1.tx = 200;
    m1.ty = -40;
    // Scales are 16.16 fixed point: 0x20000 is 2.0 and 0x8000 is 0.5. The log prints them as
    // 131072 and 32768, and an unscaled matrix as 65536.
    swftest::Matrix m2;
    m2.hasScale = true;
    m2.scaleX = 0x20000;
    m2.scaleY = 0x8000;
    m2.tx = 1;
    std::string name = "clip";
    SwfBuilder b(version);
    // The second frame's placement at depth 1 has the character -1 and the move flag set: it gives
    // the shape already there a new matrix. That and the later removal exercise the display list
    // beyond simple placing.
    b.FileAttributes(0)
        .SetBackgroundColor(10, 20, 30)
        .DefineShape(1, {0, 400, 0, 200})
        .DefineShape(2, {-20, 20, -20, 20}, 32)
        .DefineSprite(3, inner)
        .DefineBinaryData(4, blob)
        .PlaceObject2(1, 1, &m1)
        .FrameLabel("start")
        .ShowFrame()
        .PlaceObject2(2, 3, nullptr, &name)
        .PlaceObject2(1, -1, &m2, nullptr, true)
        .ShowFrame()
        .RemoveObject2(1)
        .PlaceObject(2, 5)
        .ShowFrame()
        .End();
    return b;
}

TEST(Intake, EveryChunkingAndCompressionGivesTheSameMovie)
{
    SwfBuilder b = SampleMovie();
    // The movie is loaded whole and advanced twice, from frame 0 to frame 2, so the log covers the
    // placements of all three frames. Its summary is what the other loads are measured against.
    auto reference = Load(b.Build(), 0, 2);
    std::string expected = Summary(*reference);
    // The movie itself: header, three frames played, the dictionary and every placement.
    EXPECT_EQ(reference->movie->frameCount, 3);
    EXPECT_EQ(reference->movie->currentFrame, 2);
    EXPECT_EQ(reference->movie->framesLoaded, ScriptPlayer::kAllFramesLoaded);
    EXPECT_EQ(reference->movie->Characters().size(), 5u); // four and the root character
    EXPECT_NE(expected.find("place d=1 id=1 m=[65536 0 0 65536 200 -40]"), std::string::npos) << expected;
    EXPECT_NE(expected.find("move d=1 id=-1 m=[131072 0 0 32768 1 0]"), std::string::npos) << expected;
    EXPECT_NE(expected.find("name=clip"), std::string::npos);
    EXPECT_NE(expected.find("remove d=1"), std::string::npos);
    EXPECT_NE(expected.find("place d=5 id=2"), std::string::npos);
    EXPECT_FALSE(reference->host.halted);

    // LZMA bodies need version 13; the version is the only difference in the summary.
    std::string expected13 = "v13" + expected.substr(3);
    // Both sides are compared as text. The expected summary for version 13 is the reference with
    // its first three characters, "v10", replaced.
    for (Compression c : {Compression::kNone, Compression::kZlib, Compression::kLzma}) {
        uint8_t version = c == Compression::kLzma ? 13 : 10;
        std::vector<uint8_t> bytes = SampleMovie(version).Build(c);
        // One byte at a time cuts through the file header, tag headers and compressed data alike;
        // 7 lands at changing places within them.
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096), size_t(0)}) {
            auto l = Load(bytes, chunk, 2);
            EXPECT_EQ(Summary(*l), version == 13 ? expected13 : expected) << "compression " << int(c) << " chunk " << chunk;
        }
    }
}

TEST(Intake, HeaderValues)
{
    // The rate is 8.8 fixed point: 0x0C80 is 12 + 128/256 = 12.5 frames a second, so a frame lasts
    // 1000 / 12.5 = 80 ms. A rate of 0 would divide by zero and gets an interval of 1 instead.
    struct Case {
        uint16_t rate;
        double fps;
        double interval;
    } cases[] = {{0x1800, 24.0, 1000.0 / 24.0}, {0, 0.0, 1.0}, {0x0C80, 12.5, 80.0}};
    for (auto& c : cases) {
        SwfBuilder b(8, {0, 11000, 0, 8000}, c.rate);
        b.ShowFrame().End();
        auto l = Load(b.Build(), 0);
        EXPECT_DOUBLE_EQ(l->movie->frameRate, c.fps);
        EXPECT_DOUBLE_EQ(l->movie->frameInterval, c.interval);
        // The frame rectangle is in twentieths of a pixel: 11000 / 20 = 550 and 8000 / 20 = 400.
        int32_t w = 0, h = 0;
        ASSERT_TRUE(l->movie->GetStageSize(&w, &h));
        EXPECT_EQ(w, 550);
        EXPECT_EQ(h, 400);
    }
}

TEST(Intake, MovieHeaderIsReadOnceItHasAllArrived)
{
    // A frame rectangle of 31-bit fields: the movie header ends at byte 29.
    SwfBuilder b(10, {0, 0x3FFFFFFF, 0, 8000}, 0x1E00);
    // The rectangle takes 5 + 4 * 31 = 129 bits, so 17 bytes. With the 8 bytes before it and 4 for
    // rate and count that makes 29. In pieces of 1 or 3 bytes the reader sees many incomplete
    // headers and must wait without halting.
    b.ShowFrame().ShowFrame().End();
    for (size_t chunk : {size_t(1), size_t(3), size_t(0)}) {
        auto l = Load(b.Build(), chunk);
        EXPECT_EQ(l->movie->frameCount, 2) << chunk;
        EXPECT_DOUBLE_EQ(l->movie->frameRate, 30.0) << chunk;
        EXPECT_EQ(l->movie->frameRect.xmax, 0x3FFFFFFF) << chunk;
        EXPECT_FALSE(l->host.halted) << chunk;
    }
}

TEST(Intake, FramesArePromisedAsTheyArrive)
{
    SwfBuilder b(10);
    b.ShowFrame().ShowFrame().ShowFrame().End();
    std::vector<uint8_t> bytes = b.Build();
    RecordingHost host;
    ScriptPlayer movie(&host);
    // Header plus the first two ShowFrame tags.
    size_t upTo = bytes.size() - 4;
    // The last four bytes are held back: a ShowFrame and an End tag, two bytes each. Two frames
    // are whole at this point, so the index reported is 1.
    movie.PushStreamData(bytes.data(), int32_t(upTo));
    EXPECT_EQ(movie.framesLoaded, 1); // index of the last complete frame
    movie.PushStreamData(bytes.data() + upTo, int32_t(bytes.size() - upTo));
    EXPECT_EQ(movie.framesLoaded, ScriptPlayer::kAllFramesLoaded);
}

// An all-ASCII zlib stream: header "x\x01", then a fixed-Huffman block whose literal-0 codes
// pack into the bytes 'b' then '`' repeated. It inflates without error to zeros.
std::vector<uint8_t> AsciiCompressedMovie(size_t bodyBytes)
{
    // The claimed length is 0x5000, whose bytes 00 50 00 00 stay below 0x80 like all the others,
    // since the check under test looks for data that could pass as text.
    Writer w;
    w.U8('C').U8('W').U8('S').U8(10).U32(0x00005000);
    // Bits are read from the low end. 'b' is 0x62: a 0 for "not the last block", 1 0 for the fixed
    // codes, then 0 0 1 1 0, the start of the code 00110000 for a zero byte. '`' is 0x60: its 0 0
    // 0 ends that code, and its 0 0 1 1 0 begins the next.
    w.U8('x').U8(0x01).U8('b');
    for (size_t i = 0; i < bodyBytes; ++i)
        w.U8('`');
    return w.bytes;
}

TEST(Intake, TextLikeCompressedMovieIsRefusedUnlessServedAsAMovie)
{
    std::vector<uint8_t> bytes = AsciiCompressedMovie(5000);
    // Guards the test itself: one byte of 0x80 or more would make the refusal below meaningless.
    ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c < 0x80; }));
    // The refusal halts the player but sets no error code, so callers cannot learn of it from
    // error alone.
    auto refused = Load(bytes, 512);
    EXPECT_TRUE(refused->host.halted);
    EXPECT_EQ(refused->movie->error, 0);
    // The header name, the letters of the type and a parameter after it all differ from the plain
    // form, and the type must still be recognised.
    auto served = Load(bytes, 512, 0, {{"content-type", "Application/X-Brimsurge-Kestrel; charset=binary"}});
    EXPECT_FALSE(served->host.halted);
    // A short body is not enough to call it text.
    auto shortBody = Load(AsciiCompressedMovie(1000), 0);
    EXPECT_FALSE(shortBody->host.halted);
}

// Writes an 8-byte file header with freely chosen, possibly false, fields in front of the given
// bytes. The length is stored as passed and is not worked out from rest.
std::vector<uint8_t> WithHeader(const char* sig, uint8_t version, uint32_t length, std::vector<uint8_t> rest = {})
{
    Writer w;
    w.U8(uint8_t(sig[0])).U8(uint8_t(sig[1])).U8(uint8_t(sig[2])).U8(version).U32(length).Raw(rest);
    return w.bytes;
}

TEST(Intake, BadInputGetsItsResultAndNeverCrashes)
{
    SwfBuilder good(10);
    good.ShowFrame().End();
    std::vector<uint8_t> goodBytes = good.Build();
    // The tags and movie header without the 8-byte file header, so that the cases below can put a
    // different one in front.
    std::vector<uint8_t> body(goodBytes.begin() + 8, goodBytes.end());

    SwfBuilder pastEnd(10);
    // A short tag header packs the code above six bits of length: 2 << 6 | 50 is tag 2 with 50
    // bytes.
    pastEnd.ShowFrame().Raw(Writer().U16(uint16_t(2 << 6 | 50)).U8(1).bytes); // 50 bytes claimed, 1 there
    SwfBuilder longCorrupt(10);
    // A length field of 0x3F says that a 32-bit length follows. 0x80000000 would be negative in a
    // signed 32-bit integer, so a reader that adds it to a position unchecked would go backwards.
    longCorrupt.ShowFrame().Raw(Writer().U16(uint16_t(2 << 6 | 0x3F)).U32(0x80000000u).U32(0).bytes);

    std::vector<uint8_t> lzma12 = good.Build(Compression::kLzma);
    // Byte 3 is the version. The LZMA body itself stays whole, so the version alone causes the
    // error.
    lzma12[3] = 12;
    std::vector<uint8_t> badZlib = good.Build(Compression::kZlib);
    // Starts at byte 12, which keeps the file header and the two-byte zlib header intact: the
    // failure comes from the compressed data and not from a signature check.
    for (size_t i = 12; i < badZlib.size(); ++i)
        badZlib[i] ^= 0x5A;

    // Three kinds of outcome: a bad file header sets an error without halting, damaged tags halt
    // without an error, and a body that cannot be unpacked does both. A header cut short does
    // neither, since the rest might still come.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int error;
        bool halted;
        bool headerParsed;
    } cases[] = {
        {"truncated header", {'F', 'W', 'S', 10, 0x20}, 0, false, false},
        {"wrong signature", WithHeader("XWS", 10, uint32_t(goodBytes.size()), body), ScriptPlayer::kErrorBadHeader, false, false},
        {"lower-case signature", WithHeader("fws", 10, uint32_t(goodBytes.size()), body), ScriptPlayer::kErrorBadHeader, false, false},
        {"version 0", WithHeader("FWS", 0, uint32_t(goodBytes.size()), body), ScriptPlayer::kErrorBadHeader, false, false},
        {"file length 7", WithHeader("FWS", 10, 7, body), ScriptPlayer::kErrorBadHeader, false, false},
        {"file length 4 GB", WithHeader("FWS", 10, 0xFFFFFFFFu, body), ScriptPlayer::kErrorBadHeader, false, false},
        {"file length 0x7FFFFFFF", WithHeader("FWS", 10, 0x7FFFFFFFu, body), ScriptPlayer::kErrorBadHeader, false, false},
        {"file length past 2 GB", WithHeader("CWS", 10, 0x80000010u, body), ScriptPlayer::kErrorBadHeader, false, false},
        {"tag past the end", pastEnd.Build(), 0, true, true},
        {"long tag length 0x80000000", longCorrupt.Build(), 0, true, true},
        {"LZMA below version 13", lzma12, ScriptPlayer::kErrorDecompress, true, false},
        {"corrupt zlib body", badZlib, ScriptPlayer::kErrorDecompress, true, false},
    };
    for (auto& c : cases) {
        for (size_t chunk : {size_t(1), size_t(0)}) {
            // The frames are also advanced, because a damaged tag behind a good first frame halts
            // the player when it is reached.
            auto l = Load(c.bytes, chunk, 3);
            EXPECT_EQ(l->movie->error, c.error) << c.name << " chunk " << chunk;
            EXPECT_EQ(l->host.halted, c.halted) << c.name << " chunk " << chunk;
            EXPECT_EQ(l->movie->headerParsed, c.headerParsed) << c.name << " chunk " << chunk;
        }
    }
}

TEST(Intake, ResponseHeadersThatRefuseAMovie)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).ShowFrame().End();
    std::vector<uint8_t> bytes = b.Build();
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // An attachment is refused with an error and aborts the load. A nosniff response halts
    // instead, without an error, unless the content type names a movie. The values are matched
    // without regard to case, and a disposition of "inline" changes nothing.
    struct Case {
        Headers headers;
        int error;
        bool halted;
        bool started;
    } cases[] = {
        {{}, 0, false, true},
        {{{"Content-Disposition", "Attachment; filename=m.swf"}}, ScriptPlayer::kErrorRefused, false, false},
        {{{"Content-Disposition", "inline"}}, 0, false, true},
        {{{"X-Content-Type-Options", "NoSniff"}}, 0, true, false},
        {{{"X-Content-Type-Options", "nosniff"}, {"Content-Type", "application/x-brimsurge-kestrel"}}, 0, false, true},
        {{{"X-Content-Type-Options", "nosniff"}, {"Content-Type", "text/plain"}}, 0, true, false},
    };
    for (auto& c : cases) {
        for (size_t chunk : {size_t(1), size_t(0)}) {
            auto l = Load(bytes, chunk, 0, c.headers);
            EXPECT_EQ(l->movie->error, c.error) << chunk;
            EXPECT_EQ(l->host.halted, c.halted) << chunk;
            EXPECT_EQ(l->movie->started, c.started) << chunk;
            EXPECT_EQ(l->movie->aborted, c.error == ScriptPlayer::kErrorRefused);
        }
    }
}

TEST(Intake, DebugInformationUrls)
{
    // A path that ends in .swf, in either case, has its last letter replaced, which is why SWF
    // becomes SWd. Any other path gets .swd added. Both happen before the question mark, so the
    // query stays at the end.
    struct Case {
        const char* url;
        const char* swd;
    } cases[] = {
        {"http://h/a/movie.swf?x=1&y=2", "http://h/a/movie.swd?x=1&y=2"},
        {"http://h/a/movie.php?id=3", "http://h/a/movie.php.swd?id=3"},
        {"file:///m/Movie.SWF", "file:///m/Movie.SWd"},
        {"http://h/plain", "http://h/plain.swd"},
    };
    for (auto& c : cases)
        EXPECT_EQ(ScriptPlayer::DebugInfoUrl(c.url), c.swd) << c.url;
}

TEST(Intake, UnknownVersionStillLoads)
{
    // A version far above the others used here is kept as it stands and does not stop the tags
    // from being read.
    SwfBuilder b(99);
    b.DefineShape(1, {0, 20, 0, 20}).ShowFrame().End();
    auto l = Load(b.Build(), 0);
    EXPECT_EQ(l->movie->version, 99);
    EXPECT_NE(l->movie->FindCharacter(1), nullptr);
    EXPECT_FALSE(l->host.halted);
}

TEST(Intake, ClaimedLengthIsNotAllocatedBeforeTheBytesArrive)
{
    // A header claiming almost 2 GB in front of a small body.
    SwfBuilder b(10);
    // There is no End tag, so the movie could go on as far as its header claims and the stream's
    // end has to settle it. The claim is just under the 0x7FFFFFFF that the header check above
    // refuses.
    b.ShowFrame();
    b.SetClaimedLength(0x7FFFFF00u);
    for (Compression c : {Compression::kNone, Compression::kZlib}) {
        auto l = Load(b.Build(c), 0);
        EXPECT_EQ(l->movie->error, 0);
        EXPECT_TRUE(l->movie->headerParsed);
        // Asserted first because the next line reads through the pointer. The limit of 64 KB is
        // far above the few bytes that came and far below the claim, so a buffer sized from the
        // header fails.
        ASSERT_NE(l->movie->Buffer(), nullptr);
        EXPECT_LE(l->movie->Buffer()->length, 64 * 1024);
        // The stream ended there: the movie is its one frame.
        EXPECT_TRUE(l->movie->endedEarly);
        EXPECT_EQ(l->movie->FramesArrived(), 1);
    }
}

TEST(Intake, LzmaDictionaryClaimIsNotAllocated)
{
    SwfBuilder b(13);
    b.DefineShape(1, {0, 20, 0, 20}).ShowFrame().End();
    // In an LZMA movie the 8-byte file header is followed by a 4-byte compressed length and one
    // properties byte, so the dictionary size fills bytes 13 to 16. Four times 0xFF claims almost
    // 4 GB.
    std::vector<uint8_t> bytes = b.Build(Compression::kLzma);
    // Dictionary size in the properties (after the u32 compressed length and the lc/lp/pb byte).
    for (int i = 0; i < 4; ++i)
        bytes[8 + 4 + 1 + i] = 0xFF;
    // The large claim is no error: the movie must still unpack and complete.
    auto l = Load(bytes, 0, 0);
    EXPECT_EQ(l->movie->error, 0);
    EXPECT_TRUE(l->movie->ImageComplete());
    EXPECT_NE(l->movie->FindCharacter(1), nullptr);
}

TEST(Intake, InflatedBodyLongerThanClaimedIsCut)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).ShowFrame().ShowFrame().End();
    std::vector<uint8_t> full = b.Build();
    // An End tag is two bytes, so the claimed length stops right after the second ShowFrame while
    // the compressed body still holds more.
    b.SetClaimedLength(uint32_t(full.size() - 2)); // drops the End tag
    // The same result however the body arrives.
    for (size_t chunk : {size_t(1), size_t(5)}) {
        // Small pieces of compressed input give the unpacker many chances to write past the
        // claimed length; the result has to match the load below that comes whole.
        auto c = Load(b.Build(Compression::kZlib), chunk, 1);
        EXPECT_EQ(c->movie->error, 0) << chunk;
        EXPECT_EQ(c->movie->currentFrame, 1) << chunk;
    }
    auto l = Load(b.Build(Compression::kZlib), 0, 1);
    EXPECT_EQ(l->movie->error, 0);
    EXPECT_TRUE(l->movie->ImageComplete());
    EXPECT_EQ(l->movie->currentFrame, 1);
    // Running out of data exactly at a tag boundary ends the timeline, which loops.
    l->movie->AdvanceFrame(1, false);
    EXPECT_EQ(l->movie->currentFrame, 0);
    EXPECT_FALSE(l->host.halted);
}

// Five frames, each placing one more shape, as movie writers lay them out.
SwfBuilder FiveFrames(int frames = 5, bool end = true)
{
    SwfBuilder b(10, {0, 2000, 0, 2000});
    b.DefineShape(1, {0, 200, 0, 200});
    // The shape is placed at depth f + 1 and 300 units further to the right in each frame, so
    // frames differ and a frame that was skipped or read twice leaves a trace.
    for (int f = 0; f < frames; ++f) {
        swftest::Matrix m;
        m.tx = 300 * f;
        b.PlaceObject2(uint16_t(f + 1), 1, &m).ShowFrame();
    }
    // Leaving out End gives a file that stops exactly after its last ShowFrame. The next test uses
    // the size of such a file to find where the fourth frame starts.
    if (end)
        b.End();
    return b;
}

// The header's file length and frame count as other writers fill them in: a length one too
// large or a placeholder, a count of 0 or a placeholder. With the End tag read the movie is
// whole; a stream that stops short keeps the frames that arrived whole, and nothing halts.
TEST(Intake, HeaderFieldsThatLieAndFilesCutShort)
{
    // The true length of the whole file. Rows that lie by one byte are built from it, so they stay
    // right if the sample changes.
    const size_t real = FiveFrames().Build().size();
    // Inside the fourth frame's placement: frames 1 to 3 are whole before it.
    const size_t cut = FiveFrames(3, false).Build().size() + 3;
    // The first columns say what the header claims and how much arrives, the last three what the
    // player should settle on. A count of 3 in front of five frames is kept as frameCount, yet all
    // five arrive and play, so settledCount and frames are checked apart.
    struct Case {
        const char* name;
        int64_t claimed; // -1: the real length
        int frameCount;  // -1: the ShowFrame count
        size_t keep;     // bytes of the file that arrive (0: all)
        bool endedEarly;
        int settledCount;
        int frames;      // whole frames in the image
    } cases[] = {
        {"true header", -1, -1, 0, false, 5, 5},
        {"length one too large", int64_t(real) + 1, -1, 0, false, 5, 5},
        {"placeholder length", 104857600, -1, 0, false, 5, 5},
        {"frame count 0", -1, 0, 0, false, 5, 5},
        {"placeholder frame count", -1, 6000, 0, false, 5, 5},
        {"both placeholders", 104857600, 0, 0, false, 5, 5},
        {"smaller frame count kept", -1, 3, 0, false, 3, 5},
        {"cut in the fourth frame", -1, -1, cut, true, 3, 3},
        {"cut with a placeholder count", -1, 6000, cut, true, 3, 3},
    };
    for (const Case& c : cases) {
        SwfBuilder b = FiveFrames();
        if (c.claimed >= 0)
            b.SetClaimedLength(uint32_t(c.claimed));
        if (c.frameCount >= 0)
            b.SetFrameCount(uint16_t(c.frameCount));
        // The same lies are told in each body format, with and without an LZMA end mark, since
        // each unpacker has its own way of noticing the end.
        for (Compression z :
             {Compression::kNone, Compression::kZlib, Compression::kLzma, Compression::kLzmaEndMark}) {
            std::vector<uint8_t> bytes = b.Build(z);
            if (c.keep) {
                // Cut the uncompressed file, then compress what is left as its writer would.
                std::vector<uint8_t> plain = b.Build();
                plain.resize(c.keep);
                if (z != Compression::kNone) {
                    // The file header stays uncompressed in all formats, so the body is split off
                    // after 8 bytes and packed alone. Cutting the packed bytes instead would end
                    // the movie at an unknown place, not in the fourth frame.
                    std::vector<uint8_t> body(plain.begin() + 8, plain.end());
                    bytes.assign(plain.begin(), plain.begin() + 8);
                    // The first byte names the compression and must agree with the packed body.
                    // The length field is left as it was, still claiming the uncut file.
                    bytes[0] = z == Compression::kZlib ? 'C' : 'Z';
                    if (z != Compression::kZlib)
                        bytes[3] = 13;
                    std::vector<uint8_t> packed = swftest::CompressBody(body, z);
                    bytes.insert(bytes.end(), packed.begin(), packed.end());
                } else {
                    bytes = plain;
                }
            }
            if (z == Compression::kLzma || z == Compression::kLzmaEndMark)
                bytes[3] = std::max<uint8_t>(bytes[3], 13);
            for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
                // Names the row, format and chunk size in each failure, since the loops run more
                // than a hundred loads.
                const std::string at = std::string(c.name) + " compression " + std::to_string(int(z)) + " chunk " +
                                       std::to_string(chunk);
                auto l = Load(bytes, chunk, 0);
                ScriptPlayer& m = *l->movie;
                EXPECT_EQ(m.error, 0) << at;
                EXPECT_FALSE(l->host.halted) << at;
                EXPECT_TRUE(m.ImageComplete()) << at;
                EXPECT_EQ(m.endedEarly, c.endedEarly) << at;
                EXPECT_EQ(m.frameCount, c.settledCount) << at;
                EXPECT_EQ(m.FramesArrived(), c.frames) << at;
                EXPECT_EQ(m.framesLoaded, ScriptPlayer::kAllFramesLoaded) << at;
                // Progress reports what the image holds, of as much.
                int32_t loaded = 0, total = 0;
                m.GetLoadProgress(&loaded, &total);
                EXPECT_EQ(loaded, total) << at;
                EXPECT_EQ(loaded, m.tagsEnd) << at;
                // Every frame plays and the timeline loops back to the first.
                for (int f = 1; f < c.frames; ++f) {
                    m.AdvanceFrame(1, false);
                    EXPECT_EQ(m.currentFrame, f) << at;
                }
                m.AdvanceFrame(1, false);
                EXPECT_EQ(m.currentFrame, 0) << at;
                EXPECT_FALSE(l->host.halted) << at;
            }
        }
    }
}

// The End tag completes the image as soon as it is read, so the rest of a load that claims
// more is not waited for; bytes after it are not part of the movie.
TEST(Intake, TheEndTagCompletesAMovieThatClaimsMore)
{
    SwfBuilder b = FiveFrames();
    std::vector<uint8_t> bytes = b.Build();
    const size_t real = bytes.size();
    b.SetClaimedLength(uint32_t(real + 100));
    bytes = b.Build();
    bytes.insert(bytes.end(), 40, 0xEE);
    RecordingHost host;
    ScriptPlayer movie(&host);
    // Holds back one byte, the second half of the End tag. All five frames are there, index 4
    // being the last, but half a tag header must not complete the image.
    movie.PushStreamData(bytes.data(), int32_t(real - 1));
    EXPECT_FALSE(movie.ImageComplete());
    EXPECT_EQ(movie.framesLoaded, 4);
    // The last byte of End and the 40 bytes of filler arrive in one push: size - real + 1 = 41.
    // tagsEnd must still be the real length, with none of the filler counted.
    movie.PushStreamData(bytes.data() + real - 1, int32_t(bytes.size() - real + 1));
    EXPECT_TRUE(movie.ImageComplete());
    EXPECT_EQ(movie.tagsEnd, int32_t(real));
    EXPECT_EQ(movie.framesLoaded, ScriptPlayer::kAllFramesLoaded);
    EXPECT_FALSE(movie.endedEarly);
}

// Damage is not a lie of the header: a tag whose length runs past the end of a file whose
// header length is true still halts when it is reached, and damage before the end keeps the
// header's frame count.
TEST(Intake, DamagedTagsStillHalt)
{
    SwfBuilder pastEnd(10);
    pastEnd.ShowFrame().ShowFrame().Raw(Writer().U16(uint16_t(2 << 6 | 50)).U8(1).bytes);
    // A count of 0 is one that the player replaces when it reads a movie to its end. Setting it
    // here shows whether damage is mistaken for such an end.
    pastEnd.SetFrameCount(0);
    SwfBuilder corrupt(10);
    corrupt.ShowFrame().Raw(Writer().U16(uint16_t(2 << 6 | 0x3F)).U32(0x80000000u).U32(0).bytes).ShowFrame().End();
    corrupt.SetFrameCount(0);
    for (SwfBuilder* b : {&pastEnd, &corrupt}) {
        // The movie is advanced three times, so playback reaches the damaged tag. endedEarly has
        // to stay false, as it means a stream that stopped short and not a bad tag.
        for (size_t chunk : {size_t(0), size_t(1)}) {
            auto l = Load(b->Build(), chunk, 3);
            EXPECT_TRUE(l->host.halted) << chunk;
            EXPECT_FALSE(l->movie->endedEarly) << chunk;
        }
    }
    // Loaded without advancing. The whole ShowFrame behind the damaged tag is not counted, and the
    // 0 of the header stays.
    auto whole = Load(corrupt.Build(), 0, 0);
    EXPECT_EQ(whole->movie->frameCount, 0);
}

TEST(Dictionary, ChainsAndIds)
{
    RecordingHost host;
    ScriptPlayer movie(&host);
    CharacterDef* five = movie.CreateCharacter(5);
    ASSERT_NE(five, nullptr);
    five->type = kCharShape;
    // 133 is 5 + 128. Sharing a chain makes a lookup compare ids and not stop at the first entry
    // it meets.
    CharacterDef* other = movie.CreateCharacter(133); // same chain as 5
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(movie.FindCharacter(5), five);
    EXPECT_EQ(movie.FindCharacter(133), other);
    // Ids are 16 bits wide, so the upper half of the argument is dropped: 0x10005 finds 5.
    EXPECT_EQ(movie.FindCharacter(0x10005), five);
    // An id that is taken gives null and leaves the first definition in place, so callers must
    // check the result.
    EXPECT_EQ(movie.CreateCharacter(5), nullptr);
    EXPECT_EQ(movie.FindCharacter(6), nullptr);
    EXPECT_TRUE(five->bounds.IsEmpty());
    // Until a tag sets it, the data length is the largest 32-bit value and not 0, so it must not
    // be used as a size on a character that was just created.
    EXPECT_EQ(five->dataLength, INT32_MAX);

    // Import aliases resolve to their final target, or to nothing.
    CharacterDef* a = movie.CreateCharacter(7);
    CharacterDef* b = movie.CreateCharacter(8);
    a->type = b->type = kCharExternal;
    // Aliases are followed through more than one step: 7 leads to 8 and that to 5. The caller gets
    // the shape and never sees the aliases between.
    a->target = b;
    b->target = five;
    EXPECT_EQ(movie.FindCharacter(7), five);
    b->target = nullptr;
    EXPECT_EQ(movie.FindCharacter(7), nullptr);
    // Now 7 and 8 point at each other. The lookup has to notice that it is going round and give up
    // with null rather than loop without end.
    b->target = a;
    EXPECT_EQ(movie.FindCharacter(7), nullptr);

    // An orphan leaves the dictionary but is not freed: the pointer is still read afterwards and
    // holds the orphan id. Character 133 in the same chain must survive the unlinking.
    movie.OrphanCharacter(5);
    EXPECT_EQ(movie.FindCharacter(5), nullptr);
    EXPECT_EQ(five->id, CharacterDef::kOrphanId);
    EXPECT_EQ(movie.FindCharacter(133), other);
}

TEST(Dictionary, KindNames)
{
    EXPECT_STREQ(CharacterKindName(kCharShape), "shape");
    EXPECT_STREQ(CharacterKindName(kCharNewText), "newText");
    EXPECT_STREQ(CharacterKindName(103), "Oprhaned");
    EXPECT_STREQ(CharacterKindName(114), "bitmapBug");
    // Numbers without a name give null, both in a gap among the kinds and behind the last one, so
    // a caller that prints the result has to check it. The same holds for tag codes.
    EXPECT_EQ(CharacterKindName(15), nullptr);
    EXPECT_EQ(CharacterKindName(115), nullptr);
    EXPECT_STREQ(SwfTagName(stagDefineFont4), "stagDefineFont4");
    EXPECT_STREQ(SwfTagName(44), "stagDefineButton2");
    EXPECT_EQ(SwfTagName(27), nullptr);
    EXPECT_EQ(SwfTagName(94), nullptr);
}

} // namespace

TEST(Intake, LoadKindFromTheFirstBytes)
{
    // Takes the length explicitly, because a signature may contain a zero byte that would end a
    // plain C string early.
    auto bytes = [](const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); };
    struct Case {
        const char* name;
        std::vector<uint8_t> first;
        int32_t parentVersion; // -1: none, so the load reports version 43
        int32_t kind;
    } cases[] = {
        {"movie", bytes("FWS", 3), -1, ScriptPlayer::kLoadMovie},
        {"jpeg", bytes("\xFF\xD8\xFF\xE0", 4), -1, ScriptPlayer::kLoadJpeg},
        {"png", bytes("\x89PNG\r\n\x1a\n", 8), -1, ScriptPlayer::kLoadPng},
        {"png for version 7", bytes("\x89PNG\r\n\x1a\n", 8), 7, ScriptPlayer::kLoadUnknown},
        {"gif87a", bytes("GIF87a", 6), -1, ScriptPlayer::kLoadGif},
        {"gif89a", bytes("GIF89a", 6), -1, ScriptPlayer::kLoadGif},
        {"gif88a", bytes("GIF88a", 6), -1, ScriptPlayer::kLoadUnknown},
        {"jpeg xr", bytes("\x49\x49\xBC\x01", 4), -1, ScriptPlayer::kLoadJpegXr},
        {"jpeg xr for version 6", bytes("\x49\x49\xBC\x01", 4), 6, ScriptPlayer::kLoadUnknown},
        {"texture container", bytes("ATF\0", 4), -1, ScriptPlayer::kLoadAtf},
        {"texture container, lower case", bytes("atf", 3), -1, ScriptPlayer::kLoadUnknown},
        {"two bytes", bytes("AT", 2), -1, ScriptPlayer::kLoadUnknown},
    };
    for (const Case& c : cases) {
        // One byte at a time means that the kind cannot be told from the first push; the player
        // has to hold the bytes until the signature is whole.
        for (int32_t chunk : {1, 64}) {
            RecordingHost host;
            ScriptPlayer parent(&host);
            parent.version = c.parentVersion;
            // Without a parent the host reports a recent version, which allows all formats. The
            // rows with version 6 and 7 show that an older parent turns the later image formats
            // into unknown content.
            if (c.parentVersion >= 0)
                host.parentMovie = &parent;
            ScriptPlayer movie(&host);
            movie.rootObject = reinterpret_cast<SObject*>(&movie); // an opaque token for the host
            movie.isRootMovie = false;
            std::vector<uint8_t> data = c.first;
            // Pads the short signatures with zeros to one common length. "AT" thus becomes "AT"
            // and a zero byte, which is not the texture signature.
            data.resize(64, 0);
            for (size_t at = 0; at < data.size(); at += size_t(chunk))
                movie.PushStreamData(data.data() + at, std::min<int32_t>(chunk, int32_t(data.size() - at)));
            EXPECT_EQ(movie.loadKind, c.kind) << c.name << " in chunks of " << chunk;
            // The token points at no real SObject, so it is taken back before the movie is
            // destroyed.
            movie.rootObject = nullptr;
        }
    }
}

TEST(Intake, SoundLoadsAreToldByTheirAudioFrames)
{
    // MPEG-1 Layer III, 128 kbit/s at 44.1 kHz: 417-byte frames.
    constexpr size_t kFrame = 417;
    auto frames = [](int count, const std::vector<uint8_t>& before = {}) {
        std::vector<uint8_t> b = before;
        for (int i = 0; i < count; ++i) {
            size_t at = b.size();
            b.resize(at + kFrame, 0);
            // Writes the four header bytes; the zeros that resize left are the frame's audio data,
            // which the recogniser has no need to decode.
            b[at] = 0xFF, b[at + 1] = 0xFB, b[at + 2] = 0x90, b[at + 3] = 0x00;
        }
        return b;
    };
    // The audio frames behind the four letters are valid, so the wave signature alone must decide
    // that this is no MP3 load.
    std::vector<uint8_t> riff = frames(2, {'R', 'I', 'F', 'F'});
    std::vector<uint8_t> broken = frames(1);
    broken.resize(broken.size() + 8, 0x11); // no second header where the first frame ends
    // The frame header alone is not enough. It has to be followed by another header or by the end
    // of the data, and the load must have been asked for as a sound. The row with leading bytes
    // ends them in 0xFF, so the search meets a false start one byte before the real frame.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t requestFlags;
        int32_t kind;
    } cases[] = {
        {"two frames", frames(2), ScriptPlayer::kRequestSound, ScriptPlayer::kLoadMp3},
        {"two frames, streamed", frames(2), ScriptPlayer::kRequestStreamSound, ScriptPlayer::kLoadMp3Streamed},
        {"after other bytes", frames(2, {0x49, 0x44, 0x33, 0, 0xFF}), ScriptPlayer::kRequestSound, ScriptPlayer::kLoadMp3},
        {"one frame that ends with the data", frames(1), ScriptPlayer::kRequestSound, ScriptPlayer::kLoadMp3},
        // Whole: a chunk that ended with the first frame would have read as one frame.
        {"a frame without a next one", broken, ScriptPlayer::kRequestSound, ScriptPlayer::kLoadUnknown},
        {"a wave file", riff, ScriptPlayer::kRequestSound, ScriptPlayer::kLoadUnknown},
        {"not a sound load", frames(2), 0, ScriptPlayer::kLoadUnknown},
    };
    for (const Case& c : cases) {
        // Marks the one row that cannot be cut up; sizes are compared first because that is
        // cheaper than comparing the bytes.
        const bool wholeOnly = c.bytes.size() == broken.size() && c.bytes == broken;
        for (size_t chunk : {size_t(1), size_t(100), c.bytes.size()}) {
            if (wholeOnly && chunk != c.bytes.size())
                continue;
            RecordingHost host;
            ScriptPlayer movie(&host);
            movie.requestFlags = c.requestFlags;
            int32_t chunks = 0;
            // Counts the pushes as it goes, since an unknown load is expected to send one message
            // for each of them.
            for (size_t at = 0; at < c.bytes.size(); at += chunk, ++chunks)
                movie.PushStreamData(c.bytes.data() + at, int32_t(std::min(chunk, c.bytes.size() - at)));
            EXPECT_EQ(movie.loadKind, c.kind) << c.name << " in chunks of " << chunk;
            // Every chunk of a load still unknown is reported.
            if (c.kind == ScriptPlayer::kLoadUnknown) {
                EXPECT_EQ(int32_t(host.messages.size()), chunks) << c.name;
                EXPECT_EQ(host.messages.back(), std::make_pair(ScriptPlayer::kMessageGroupLoad, ScriptPlayer::kMessageUnknownContent));
            }
        }
    }

    // A sound load that brings a movie takes it for no movie.
    SwfBuilder b(10);
    std::vector<uint8_t> movieBytes = b.ShowFrame().End().Build();
    RecordingHost host;
    ScriptPlayer movie(&host);
    movie.requestFlags = ScriptPlayer::kRequestSound;
    movie.PushStreamData(movieBytes.data(), int32_t(movieBytes.size()));
    // The signature still decides the kind, but the movie's header is not taken over: the file
    // length stays at -1 and no message is sent.
    EXPECT_EQ(movie.loadKind, ScriptPlayer::kLoadMovie);
    EXPECT_EQ(movie.fileLength, -1);
    EXPECT_TRUE(host.messages.empty());
}

TEST(Intake, EnableDebuggerTagsOfTheFirstFrameReachTheHostWithTheirPassword)
{
    // The body is a reserved 16-bit word and a password with a zero at its end. An empty password
    // is passed on, but one without its zero is not, so the reader must not run past the tag to
    // look for it.
    struct Case {
        const char* name;
        bool script3;
        bool root;
        uint16_t code;
        std::vector<uint8_t> body;
        const char* logged;
    } cases[] = {
        {"EnableDebugger2 after DebugID", false, true, stagEnableDebugger2, {0, 0, 'p', 'w', 0}, "enable debugger pw\n"},
        {"an empty password", false, true, stagEnableDebugger2, {0, 0, 0}, "enable debugger \n"},
        {"a loaded movie's", false, false, stagEnableDebugger2, {0, 0, 'p', 0}, ""},
        {"the older EnableDebugger tag is skipped", false, true, stagEnableDebugger, {'o', 'k', 0}, ""},
        {"a password without its end", false, true, stagEnableDebugger2, {0, 0, 'a', 'b'}, ""},
        {"no password", false, true, stagEnableDebugger2, {0, 0}, ""},
        {"an ActionScript 3 movie", true, true, stagEnableDebugger2, {0, 0, 'p', 0}, "enable debugger p\n"},
        // Under an ActionScript 3 root a loaded movie of its kind hands its password on too.
        {"a loaded movie under an ActionScript 3 root", true, false, stagEnableDebugger2, {0, 0, 'q', 0},
         "enable debugger q\n"},
    };
    for (const Case& c : cases) {
        SwfBuilder b(c.script3 ? 10 : 8);
        b.FileAttributes(c.script3 ? ScriptPlayer::kAttrActionScript3 : 0);
        // A short id: the rest of its 16 bytes is zero.
        std::vector<uint8_t> id(10, 0x77);
        id[0] = 0x5A;
        // The tag in the second frame has the password "x", which no row expects: the scan done
        // while data arrives has to stop at the first ShowFrame.
        b.Tag(stagDebugID, id).Tag(c.code, c.body).ShowFrame().Tag(stagEnableDebugger2, {0, 0, 'x', 0}).ShowFrame().End();
        const std::vector<uint8_t> bytes = b.Build();
        RecordingHost host;
        // A separate root movie for the rows in which m is a loaded one. For the root rows m takes
        // its place in the host's layers further down.
        ScriptPlayer root(&host);
        root.isRootMovie = true;
        root.isScript3 = c.script3;
        host.layers = {&root};
        // A loaded ActionScript 3 movie runs in its script loader's domain.
        host.scriptDomain = true;
        ScriptPlayer m(&host);
        m.url = "http://a.example/m.swf";
        m.isRootMovie = c.root;
        m.script3Loader = !c.root;
        if (c.root)
            host.layers = {&m};
        m.PushStreamData(bytes.data(), int32_t(bytes.size()));
        std::string logged;
        // Collects the matching lines from the log, each up to and including its line break, so
        // other events between them do not matter.
        for (size_t at = host.log.find("enable debugger"); at != std::string::npos; at = host.log.find("enable debugger", at + 1))
            logged += host.log.substr(at, host.log.find('\n', at) + 1 - at);
        EXPECT_EQ(logged, c.logged) << c.name;
        EXPECT_TRUE(m.hasDebugId) << c.name;
        EXPECT_EQ(m.debugId[0], 0x5A) << c.name;
        EXPECT_EQ(m.debugId[9], 0x77) << c.name;
        // The tag gave ten bytes, at index 0 to 9; the rest of the 16 must read as zero and not as
        // whatever the next tag holds.
        EXPECT_EQ(m.debugId[15], 0) << c.name;
        EXPECT_EQ(host.log.find("debug info") != std::string::npos, !c.script3) << c.name << ": asked once";
    }
}

// Debugger tags past the first frame take effect when their frame's tags are read; those of
// the first frame, which the scan read, do not a second time.
TEST(Intake, DebuggerTagsOfLaterFramesTakeEffectWhenTheirFrameIsRead)
{
    struct Case {
        const char* name;
        bool script3;
        int32_t session; // the player's kind before the load
        const char* logged;
        int32_t sessionAfter;
    } cases[] = {
        {"an undecided player", false, MovieHost::kDebugUndecided, "enable debugger first\nenable debugger late\n",
         MovieHost::kDebugAvm1},
        {"a player of the movie's kind", true, MovieHost::kDebugScript3,
         "enable debugger first\nenable debugger late\n", MovieHost::kDebugScript3},
        {"a player of the other kind", false, MovieHost::kDebugScript3, "", MovieHost::kDebugScript3},
    };
    for (const Case& c : cases) {
        // The first password stands in the first frame, where the early scan finds it. The id and
        // the second password stand in the next one, where that scan does not look.
        SwfBuilder b(c.script3 ? 10 : 8);
        b.FileAttributes(c.script3 ? ScriptPlayer::kAttrActionScript3 : 0);
        std::vector<uint8_t> id(16, 0);
        id[15] = 0x42;
        b.Tag(stagEnableDebugger2, {0, 0, 'f', 'i', 'r', 's', 't', 0}).ShowFrame();
        b.Tag(stagDebugID, id).Tag(stagEnableDebugger2, {0, 0, 'l', 'a', 't', 'e', 0}).ShowFrame().End();
        const std::vector<uint8_t> bytes = b.Build();
        RecordingHost host;
        // What the player already debugs decides whether the tags count. An undecided player takes
        // on the movie's kind, while one of the other kind keeps its own and ignores both
        // passwords.
        host.debugSessionKind = c.session;
        ScriptPlayer m(&host);
        m.url = "http://a.example/m.swf";
        m.isRootMovie = true;
        m.isScript3 = c.script3;
        host.layers = {&m};
        m.PushStreamData(bytes.data(), int32_t(bytes.size()));
        m.FinishStreamData();
        m.StreamComplete(true);
        m.StartMovie();
        // Starting the movie reads its first frame and no more, so the id of the second one is not
        // known yet.
        EXPECT_FALSE(m.hasDebugId) << c.name;
        // The second frame, then round to the first and the second again.
        for (int f = 0; f < 3; ++f)
            m.AdvanceFrame(1, false);
        // Three steps from frame 0 go to 1, 0 and 1. The second frame is entered twice and the
        // first one again, yet each password appears once in the log.
        EXPECT_EQ(m.currentFrame, 1) << c.name;
        std::string logged;
        for (size_t at = host.log.find("enable debugger"); at != std::string::npos; at = host.log.find("enable debugger", at + 1))
            logged += host.log.substr(at, host.log.find('\n', at) + 1 - at);
        EXPECT_EQ(logged, c.logged) << c.name;
        EXPECT_EQ(host.debugSessionKind, c.sessionAfter) << c.name;
        // The id is stored even when the player's session is of the other kind; that mismatch
        // holds back the passwords alone.
        EXPECT_TRUE(m.hasDebugId) << c.name;
        EXPECT_EQ(m.debugId[15], 0x42) << c.name;
        EXPECT_FALSE(host.halted) << c.name;
    }
}

// An active telemetry session is told of a movie's EnableDebugger2 tag of the player's kind.
TEST(Intake, EnableDebugger2IsToldToAnActiveTelemetrySession)
{
    // Keeps the one value under test and adds each report to the last, so a tag told twice would
    // read "11" and fail.
    struct Values : corvex::Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char*, uint64_t, uint64_t, uint64_t) override {}
        void WriteValue(const char* name, const char* text) override
        {
            if (std::string(name) == ".swf.debug")
                told += text;
        }
        std::string told;
    } session;
    // Set before the load, since a session that is not enabled is sent nothing.
    session.enabled = 1;
    SwfBuilder b(8);
    b.FileAttributes(0);
    b.Tag(stagEnableDebugger2, {0, 0, 'p', 0}).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    RecordingHost host;
    host.telemetry = &session;
    ScriptPlayer m(&host);
    m.url = "http://a.example/m.swf";
    m.isRootMovie = true;
    host.layers = {&m};
    m.PushStreamData(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(session.told, "1");
    EXPECT_NE(host.log.find("enable debugger p\n"), std::string::npos);
}

TEST(Intake, DebuggableMoviesAskForTheirDebugInformation)
{
    // Builds the movies of the table. A ShowFrame in front moves the id out of the first frame,
    // and the damaged tag stands before the id, so a scan that stops at damage never reaches it.
    auto movie = [](bool script3, bool tagInFirstFrame, bool corrupt = false) {
        SwfBuilder b(script3 ? 10 : 8);
        b.FileAttributes(script3 ? ScriptPlayer::kAttrActionScript3 : 0);
        if (!tagInFirstFrame)
            b.ShowFrame();
        if (corrupt)
            b.Raw(Writer().U16(uint16_t(2 << 6 | 0x3F)).U32(0x80000000u).bytes);
        b.Tag(stagDebugID, std::vector<uint8_t>(16, 0xAB)).ShowFrame().End();
        return b.Build();
    };
    // A null request means that nothing may be fetched. The player's session can still change
    // without a fetch: a movie without a URL, or one built in, is debuggable but has no address to
    // ask for.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string url;
        int32_t session; // the player's session kind before the load
        const char* requested;
        int32_t sessionAfter;
        bool halted;
    } cases[] = {
        {"an AVM1 movie with a query", movie(false, true), "http://a.example/m.swf?x=1", MovieHost::kDebugUndecided,
         "http://a.example/m.swd?x=1", MovieHost::kDebugAvm1, false},
        {"a debug tag after the first frame", movie(false, false), "http://a.example/m.swf", MovieHost::kDebugUndecided,
         nullptr, MovieHost::kDebugUndecided, false},
        {"an ActionScript 3 movie fetches nothing here", movie(true, true), "http://a.example/m.swf",
         MovieHost::kDebugUndecided, nullptr, MovieHost::kDebugScript3, false},
        {"a session of the other kind", movie(false, true), "http://a.example/m.swf", MovieHost::kDebugScript3, nullptr,
         MovieHost::kDebugScript3, false},
        {"a built-in resource", movie(false, true), "RES://resource_id_7", MovieHost::kDebugUndecided, nullptr,
         MovieHost::kDebugAvm1, false},
        {"no URL", movie(false, true), "", MovieHost::kDebugUndecided, nullptr, MovieHost::kDebugAvm1, false},
        {"a corrupt tag in the first frame", movie(false, true, true), "http://a.example/m.swf",
         MovieHost::kDebugUndecided, nullptr, MovieHost::kDebugUndecided, true},
    };
    for (const Case& c : cases) {
        // Byte by byte, the scan is resumed many times. The log must still hold a single request,
        // and the same one as for a whole load.
        for (size_t chunk : {size_t(1), c.bytes.size()}) {
            RecordingHost host;
            host.debugSessionKind = c.session;
            ScriptPlayer m(&host);
            m.url = c.url;
            for (size_t at = 0; at < c.bytes.size(); at += chunk)
                m.PushStreamData(c.bytes.data() + at, int32_t(std::min(chunk, c.bytes.size() - at)));
            const std::string expected = c.requested ? std::string("debug info ") + c.requested + "\n" : "";
            const size_t at = host.log.find("debug info");
            EXPECT_EQ(at == std::string::npos ? "" : host.log.substr(at, host.log.find('\n', at) + 1 - at), expected)
                << c.name << " in chunks of " << chunk;
            EXPECT_EQ(host.debugSessionKind, c.sessionAfter) << c.name;
            EXPECT_EQ(host.halted, c.halted) << c.name;
            // The scan is over once the first frame has been read. It stays pending only in the
            // row where a damaged tag halted the player first.
            EXPECT_EQ(m.debugScanPending, c.halted) << c.name;
        }
    }
    // The settings page is never debugged.
    RecordingHost host;
    // The movie is the one that made a request in the first row of the table, so its URL being the
    // settings page's is what stops the request here.
    host.settingsPageUrl = "https://settings.example/manager.swf";
    ScriptPlayer m(&host);
    m.url = host.settingsPageUrl;
    std::vector<uint8_t> bytes = movie(false, true);
    m.PushStreamData(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(host.log.find("debug info"), std::string::npos);
}

TEST(Intake, QueryVariablesAreSetOnceOrForEveryChunkOfAVersion8Movie)
{
    for (uint8_t version : {uint8_t(7), uint8_t(8), uint8_t(10)}) {
        SwfBuilder b(version);
        b.ShowFrame().ShowFrame().End();
        std::vector<uint8_t> bytes = b.Build();
        RecordingHost host;
        ScriptPlayer m(&host);
        m.url = "file:///movies/m.swf?a=1&b=two%20words";
        // Small enough that several pushes follow the one that brings the first tag, which is what
        // tells version 8 from the others.
        constexpr size_t kChunk = 4;
        size_t chunksAfterFirstTag = 0;
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            m.PushStreamData(bytes.data() + at, int32_t(std::min(kChunk, bytes.size() - at)));
            // firstTagChecked adds 1 once it is true, so this counts the pushes at whose end the
            // first tag had been seen.
            chunksAfterFirstTag += m.firstTagChecked;
        }
        size_t sets = 0;
        // Looks for both lines together, so a set counts when the variables came one after the
        // other, in the query's order and with %20 turned into a space.
        for (size_t at = host.log.find("var a=1\nvar b=two words\n"); at != std::string::npos;
             at = host.log.find("var a=1\nvar b=two words\n", at + 1))
            ++sets;
        EXPECT_EQ(sets, version == 8 ? chunksAfterFirstTag : 1u) << int(version);
    }
}

// The digest covers 16 KB doubled while the double stays below what has arrived, then the
// whole image; bytes that have not arrived are never part of it.
TEST(Intake, TheDigestCoversTheArrivedPrefixOfTheImage)
{
    // Adding i >> 8 makes one stretch of 256 bytes differ from the next, so a digest taken over
    // the right length at a wrong offset cannot match.
    std::vector<uint8_t> blob(100000);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = uint8_t(i * 31 + (i >> 8));
    SwfBuilder b(10);
    b.FileAttributes(0).DefineBinaryData(1, blob).ShowFrame().End();
    for (Compression c : {Compression::kNone, Compression::kZlib}) {
        const std::vector<uint8_t> bytes = b.Build(c);
        const std::vector<uint8_t> plain = b.Build(Compression::kNone);
        RecordingHost host;
        ScriptPlayer movie(&host);
        // Has to be set before the first push, as the digest is taken while the data comes in.
        movie.digestRequested = true;
        // The reference is computed over the uncompressed file in both rounds. A compressed movie
        // must therefore give the same digest as its plain form, the signature bytes included.
        auto sha = [&](int32_t n) {
            std::vector<uint8_t> d(32);
            unsigned int size = 0;
            EVP_Digest(plain.data(), size_t(n), d.data(), &size, EVP_sha256(), nullptr);
            return d;
        };
        auto digest = [&] { return std::vector<uint8_t>(movie.digest, movie.digest + 32); };
        // (bytes fed so far, covered prefix expected); compressed input arrives unevenly, so its
        // table checks only what the image holds.
        size_t fed = 0;
        int32_t seen = 0;
        // With 4000 bytes held there is no digest yet. With 20000 it covers 16384, because 32768
        // is not below 20000, and the same is true at 30000. The last step takes in the rest.
        for (size_t step : {size_t(4000), size_t(20000), size_t(30000), size_t(bytes.size())}) {
            const size_t to = std::min(step, bytes.size());
            // The compressed file can be shorter than a step; nothing is pushed then, and the
            // checks run on the same state again.
            if (to > fed) {
                movie.PushStreamData(bytes.data() + fed, int32_t(to - fed));
                fed = to;
            }
            int32_t expected = 0;
            if (movie.ImageComplete())
                expected = movie.tagsEnd;
            else if (movie.tagsEnd > 0x4000) {
                expected = 0x4000;
                // The comparison is strict: the covered length doubles while the double stays
                // below what is held. 70000 bytes would give 65536, and 65536 bytes just 32768.
                while (expected * 2 < movie.tagsEnd)
                    expected *= 2;
            }
            if (expected == 0) {
                EXPECT_EQ(movie.digestLength, 0) << "fed " << fed;
                continue;
            }
            EXPECT_EQ(movie.digestLength, expected) << "fed " << fed;
            EXPECT_EQ(digest(), sha(expected)) << "fed " << fed;
            // The covered length may grow or stay but not shrink, so a digest once read remains
            // that of a true prefix.
            EXPECT_GE(movie.digestLength, seen);
            seen = movie.digestLength;
        }
        EXPECT_EQ(movie.digestLength, int32_t(plain.size())) << "compression " << int(c);
    }
}

TEST(Intake, LoadEventOnceTheFramesAreKnownAndOnlyForCompleteLoads)
{
    SwfBuilder b(8);
    b.DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    // Counts the places where the line occurs, moving on one character after each find.
    auto count = [](const std::string& log, const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    // Event 0 is the load event. It is sent during the pushes when the movie has started and a
    // later push finds its frames counted, and otherwise on completion. A root movie that arrives
    // in one push has no later push, so it waits for the completion.
    struct Case {
        const char* name;
        bool root;
        size_t chunk;
        bool success;
        bool suppressed;
        size_t loadEvents;
        bool sentBeforeCompletion;
    } cases[] = {
        {"root, whole", true, 0, true, false, 1, false},
        // Started by the first chunks; the next one finds the frames counted.
        {"root, in pieces", true, 7, true, false, 1, true},
        {"clip content, in pieces", false, 7, true, false, 1, true},
        {"clip content, whole", false, 0, true, false, 1, true},
        {"failed load", true, 0, false, false, 0, false},
        {"suppressed", false, 7, true, true, 0, false},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        // The host has to offer a handler for the data event, or the checks for event 8 would have
        // nothing to see.
        host.handlers = kClipData;
        ScriptPlayer movie(&host);
        movie.isRootMovie = c.root;
        if (c.suppressed)
            movie.flags |= ScriptThread::kNoLoadEvent;
        const size_t chunk = c.chunk ? c.chunk : bytes.size();
        for (size_t at = 0; at < bytes.size(); at += chunk)
            movie.PushStreamData(bytes.data() + at, int32_t(std::min(chunk, bytes.size() - at)));
        movie.FinishStreamData();
        EXPECT_EQ(count(host.log, "clip event 0\n"), c.sentBeforeCompletion ? 1u : 0u) << c.name << "\n" << host.log;
        // The first part of the log has been counted, so what StreamComplete adds can be told
        // apart; the next check sums the two.
        host.log.clear();
        movie.StreamComplete(c.success);
        EXPECT_EQ(count(host.log, "clip event 0\n") + (c.sentBeforeCompletion ? 1 : 0), c.loadEvents) << c.name;
        // A completed load tells its clip that data arrived (once a frame: a load in pieces
        // told it as its frames arrived); a failed one tells nothing.
        if (c.chunk == 0) {
            EXPECT_EQ(count(host.log, "clip event 8\n"), c.success ? 1u : 0u) << c.name << "\n" << host.log;
        }
        EXPECT_EQ(movie.loadComplete, c.success) << c.name;
    }
}

TEST(Intake, ALayerReadsTheDefinitionsOfAllItsFramesWhenItsLoadCompletes)
{
    SwfBuilder b(8);
    b.ShowFrame().DefineShape(2, {0, 20, 0, 20}).ShowFrame().DefineShape(3, {0, 20, 0, 20}).ShowFrame().End();
    RecordingHost host;
    ScriptPlayer movie(&host);
    movie.isLayer = true;
    movie.isRootMovie = false;
    // No frame is advanced after this, so shapes 2 and 3, defined in the second and third frames,
    // can be in the dictionary only if completing the load read on past the first frame.
    const std::vector<uint8_t> bytes = b.Build();
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie.FinishStreamData();
    movie.StreamComplete(true);
    EXPECT_NE(movie.FindCharacter(2), nullptr);
    EXPECT_NE(movie.FindCharacter(3), nullptr);
    EXPECT_FALSE(host.halted);
}

TEST(Intake, AMovieServedAsAnAttachmentIsReportedOnce)
{
    SwfBuilder b(10);
    b.ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    for (size_t chunk : {size_t(1), size_t(0)}) {
        auto l = Load(bytes, chunk, 0, {{"Content-Disposition", "attachment"}});
        const auto& m = l->host.messages;
        // Counts one particular pair of message group and number. When the file comes byte by
        // byte, many pushes follow the refusal, and none of them may report it again.
        EXPECT_EQ(std::count(m.begin(), m.end(), std::make_pair(int32_t(3), int32_t(100))), 1) << chunk;
        EXPECT_EQ(l->movie->error, ScriptPlayer::kErrorRefused);
    }
}

namespace {

// Stands in for a script loader's side of the link and records each refusal as the message id and
// its first text. It leaves out the second text, so the tests make no claim about that one.
class RefusalLog : public ScriptLoaderLink {
public:
    bool AllowsCodeImport() override { return true; }
    const SecurityContext* RequesterContext() override { return nullptr; }
    void RefuseContent(int32_t id, const std::string& first, const std::string&) override
    {
        refusals.push_back(std::to_string(id) + " " + first);
    }
    std::vector<std::string> refusals;
};

} // namespace

// A script loader's movie that a redirect brought from elsewhere: its refusals name the URL the
// loader asked for, never where the redirect led.
TEST(Intake, RefusalsOfALoadersMovieNameTheUrlItAskedFor)
{
    SwfBuilder b(10);
    b.ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    for (bool linked : {true, false}) {
        RecordingHost host;
        RefusalLog link;
        ScriptPlayer movie(&host);
        // The two URLs differ, as after a redirect. Both tests of the loop expect loaderUrl, and
        // the address in url must appear in neither list.
        movie.script3Loader = true;
        movie.url = "http://elsewhere.example/hidden.swf";
        movie.loaderUrl = "http://asked.example/a.swf";
        if (linked)
            movie.scriptLoaderLink = &link;
        movie.responseHeaders = {{"Content-Disposition", "attachment"}};
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(movie.error, ScriptPlayer::kErrorRefused);
        // A linked loader gets the refusal itself and the host hears nothing. Without a link the
        // host's message carries the text instead, so a refusal is reported in one place.
        if (linked) {
            EXPECT_EQ(link.refusals, std::vector<std::string>{"2190 http://asked.example/a.swf"});
            EXPECT_TRUE(host.messageTexts.empty());
        } else {
            EXPECT_EQ(host.messageTexts, std::vector<std::string>{"http://asked.example/a.swf"});
        }
    }
    // A movie no script loader loads names its own URL.
    RecordingHost host;
    // script3Loader is left at its default here. loaderUrl is set all the same, to show that a
    // filled field does not by itself change which URL is named.
    ScriptPlayer movie(&host);
    movie.url = "http://h.example/m.swf";
    movie.loaderUrl = "http://asked.example/a.swf";
    movie.responseHeaders = {{"Content-Disposition", "attachment"}};
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(host.messageTexts, std::vector<std::string>{"http://h.example/m.swf"});
}

namespace {

// Records names and values and drops the times, which differ from run to run, so that whole lists
// can be compared.
class IntakeTelemetryLog : public corvex::Telemetry {
public:
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override {
        events.push_back(std::string("span ") + name);
    }
    void WriteValue(const char* name, const char* text) override { events.push_back(std::string(name) + "=" + text); }
    std::vector<std::string> events;
};

struct IntakeTelemetryHost : RecordingHost {
    corvex::Telemetry* TelemetrySession() override { return session; }
    // Copies the digest at once, because the pointer is good for the call alone as far as this
    // host knows. It reads exactly 32 bytes, so a digest must be that long; null is recorded as
    // "none".
    void StartDetailedMetrics(const uint8_t* digest) override {
        starts.push_back(digest ? std::string(reinterpret_cast<const char*>(digest), 32) : "none");
    }
    corvex::Telemetry* session = nullptr;
    std::vector<std::string> starts;
};

TEST(Intake, TheTelemetryTagOfTheRootMovieReachesThePlayerAndAChildsIsReported) {
    const std::string digest(32, 'd');
    // The reserved word, then the digest.
    std::vector<uint8_t> withDigest(34, uint8_t('d'));
    withDigest[0] = withDigest[1] = 0;
    // A body with just the reserved word starts the metrics without a digest. After the word there
    // must be exactly 32 bytes: with 16 or 33 nothing starts and nothing is reported. A loaded
    // movie's tag starts nothing either, but leaves an error value in the session.
    const struct Case {
        const char* name;
        bool root;
        std::vector<uint8_t> body;
        std::vector<std::string> starts;
        std::vector<std::string> events;
    } cases[] = {
        {"no digest", true, {0, 0}, {"none"}, {}},
        {"a digest", true, withDigest, {digest}, {}},
        {"16 bytes after the reserved word", true, std::vector<uint8_t>(18, 1), {}, {}},
        {"33 bytes after the reserved word", true, std::vector<uint8_t>(35, 1), {}, {}},
        {"a child's", false, withDigest, {}, {".tlm.detailedMetrics.error=EnableTelemetry tag on child SWF was ignored"}},
    };
    for (const Case& c : cases) {
        IntakeTelemetryLog log;
        log.enabled = 1;
        IntakeTelemetryHost host;
        host.session = &log;
        SwfBuilder b(19);
        b.FileAttributes(0x8).Tag(stagEnableTelemetry, c.body).ShowFrame().End();
        const std::vector<uint8_t> bytes = b.Build();
        ScriptPlayer movie(&host);
        movie.isRootMovie = c.root;
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        movie.StartMovie();
        EXPECT_EQ(c.starts, host.starts) << c.name;
        std::vector<std::string> values;
        // The session also gets the spans and values of the load itself, so the list is narrowed
        // to names that begin with ".tlm." before it is compared.
        for (const std::string& e : log.events)
            if (e.rfind(".tlm.", 0) == 0) values.push_back(e);
        EXPECT_EQ(c.events, values) << c.name;
        EXPECT_FALSE(host.halted) << c.name;
    }
}

TEST(Intake, TheIntakeReportsItsSpansAndValuesToTheTelemetrySession) {
    IntakeTelemetryLog log;
    log.enabled = 1;
    IntakeTelemetryHost host;
    host.session = &log;
    // The page's variables are reported as one text, unsplit, right after the file's size.
    host.pageVariables = "a=1&b=two";
    const std::vector<uint8_t> bytes = SampleMovie().Build(Compression::kZlib);
    {
        ScriptPlayer movie(&host);
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        const int32_t length = movie.fileLength;
        // The list is compared in order: the two values come first, then the parse span, and the
        // span for receiving the bytes last.
        EXPECT_EQ(log.events,
                  (std::vector<std::string>{".swf.size=" + std::to_string(length), ".swf.kestrelvars=a=1&b=two",
                                            "span .swf.parse", "span .network.swf.received"}));
    }
    // Bytes that are not a movie are kept aside under their own span.
    log.events.clear();
    {
        ScriptPlayer image(&host);
        // A root movie has no use for an image, so the player is made a loaded one before the JPEG
        // signature is pushed.
        image.isRootMovie = false;
        const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
        image.PushStreamData(jpeg, 4);
        EXPECT_EQ(log.events, std::vector<std::string>{"span .network.image.received"});
    }
    // A session that is not enabled is sent nothing.
    log.events.clear();
    log.enabled = 0;
    // The variables are offered once and the first movie used them. Taking the mark back gives the
    // last movie something to report, so the empty log is due to the session being off.
    host.pageVariablesUsed = false;
    {
        ScriptPlayer movie(&host);
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    }
    EXPECT_TRUE(log.events.empty());
    // Spans opened inside one another have to be closed again, also when the session was switched
    // off in between.
    EXPECT_EQ(log.nestingDepth, 0);
}

}  // namespace

namespace {

// Joins the parameters in the order the movie holds them, so the test checks the order as well as
// the names and values.
std::string IntakeParameterNames(const ScriptPlayer& movie) {
    std::string names;
    for (const auto& p : movie.parameters) names += p.first + "=" + p.second + ";";
    return names;
}

TEST(Intake, TheQueryOfAnActionScript3MovieNamesNoResourceModules) {
    SwfBuilder b(10);
    b.FileAttributes(0x8).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    RecordingHost host;
    host.pageVariables = "fromPage=1";
    ScriptPlayer movie(&host);
    // The parameter that names resource modules stands between two others, so dropping it must not
    // take its neighbours along. The page's variables follow those of the query.
    movie.url = "file:///movies/m.swf?a=1&resourceModuleURLs=http://elsewhere/r.swf&b=2";
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    ASSERT_TRUE(movie.isScript3);
    EXPECT_EQ(IntakeParameterNames(movie), "a=1;b=2;fromPage=1;");
    // A preload movie takes the query but not the page's variables.
    host.pageVariablesUsed = false;
    ScriptPlayer preload(&host);
    preload.requestFlags = ScriptPlayer::kRequestPreload;
    preload.url = "file:///movies/p.swf?c=3";
    preload.PushStreamData(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(IntakeParameterNames(preload), "c=3;");
    EXPECT_FALSE(host.pageVariablesUsed);
}

}  // namespace

namespace {

// Reports itself as a player that another player made; everything else is the ordinary recording
// host.
struct SecondaryPlayerHost : RecordingHost {
    bool IsSecondaryPlayer() const override { return true; }
};

TEST(Intake, APlayerMadeByAnotherPlaysActionScript3MoviesOnly) {
    struct Row {
        uint32_t attributes;
        bool halts;
    };
    // 0x8 is the ActionScript 3 attribute. The row with 0x1 shows that having some attribute set
    // is not enough.
    for (const Row& row : {Row{0x8, false}, Row{0x0, true}, Row{0x1, true}}) {
        SwfBuilder b(10);
        b.FileAttributes(row.attributes).ShowFrame().End();
        const std::vector<uint8_t> bytes = b.Build();
        SecondaryPlayerHost secondary;
        ScriptPlayer movie(&secondary);
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(secondary.halted, row.halts) << row.attributes;
        // The root player takes either.
        RecordingHost root;
        // The same bytes go to an ordinary host, so a halt in the other player can come from
        // nothing but its being secondary.
        ScriptPlayer same(&root);
        same.PushStreamData(bytes.data(), int32_t(bytes.size()));
        EXPECT_FALSE(root.halted) << row.attributes;
    }
}

// The root movie's file attributes ask the player for its presentation: the GPU's, then the
// direct one, which wins when both are asked; a loaded movie asks nothing.
TEST(Intake, TheRootMoviesFileAttributesAskThePlayerForItsPresentation) {
    // The modes are expected as an ordered list: when both are asked for, the direct one comes
    // last and so overrides the GPU's. The last row sets an attribute that counts for a root movie
    // and expects no request from a loaded one.
    struct Row {
        uint32_t attributes;
        bool root;
        std::vector<int32_t> asked;
    };
    const Row rows[] = {
        {0x08, true, {}},
        {0x08 | ScriptPlayer::kAttrUseGpu, true, {ScriptPlayer::kRenderModeGpu}},
        {0x08 | ScriptPlayer::kAttrUseDirectBlit, true, {ScriptPlayer::kRenderModeDirect}},
        {0x08 | ScriptPlayer::kAttrUseGpu | ScriptPlayer::kAttrUseDirectBlit, true,
         {ScriptPlayer::kRenderModeGpu, ScriptPlayer::kRenderModeDirect}},
        {0x08 | ScriptPlayer::kAttrUseDirectBlit, false, {}},
    };
    for (const Row& row : rows) {
        SwfBuilder b(10);
        b.FileAttributes(row.attributes).ShowFrame().End();
        const std::vector<uint8_t> bytes = b.Build();
        RecordingHost host;
        std::vector<int32_t> asked;
        // Set before the push, because the request is made while the attributes tag is read.
        host.playerRenderRequest = [&](int32_t mode) { asked.push_back(mode); };
        ScriptPlayer movie(&host);
        movie.isRootMovie = row.root;
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(asked, row.asked) << row.attributes << (row.root ? " root" : " loaded");
        // The attributes are marked as looked at in all rows, also where nothing was asked of the
        // player.
        EXPECT_TRUE(movie.fileAttributes & ScriptPlayer::kAttrChecked);
    }
}

}  // namespace
