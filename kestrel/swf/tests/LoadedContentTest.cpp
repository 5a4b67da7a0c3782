// Loaded images and MP3 files become small movies that play like any other.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/swf/MovieWriter.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/UrlVariables.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

// The body is a copy without the tag header, so it stays valid after the movie drops its buffer.
struct Tag {
    int code;
    std::vector<uint8_t> body;
};

// The tags of a movie's image, from its first tag to the End tag.
std::vector<Tag> TagsOf(const ScriptPlayer& movie)
{
    std::vector<Tag> tags;
    const uint8_t* b = movie.Buffer()->data;
    int64_t at = movie.tagsStart;
    const int64_t end = movie.fileLength;
    while (at + 2 <= end) {
        // The low six bits are the length and the rest is the code: 1673 is 26 x 64 + 9, code 26
        // with nine bytes. A length of 63 says that the real one follows in four bytes.
        const int word = b[at] | b[at + 1] << 8;
        at += 2;
        int64_t length = word & 63;
        if (length == 63) {
            if (at + 4 > end)
                break;
            // Widening before the shift keeps a top byte of 0x80 or more from turning the length
            // negative, which would get past the check against the end.
            length = int64_t(b[at]) | int64_t(b[at + 1]) << 8 | int64_t(b[at + 2]) << 16 | int64_t(b[at + 3]) << 24;
            at += 4;
        }
        // A body that runs past the end is left out, so a test looking for that tag fails at its
        // null check and nothing is read outside the image.
        if (at + length > end)
            break;
        tags.push_back({word >> 6, std::vector<uint8_t>(b + at, b + at + length)});
        at += length;
        if ((word >> 6) == 0)
            break;
    }
    return tags;
}

// Gives the first match, as a pointer into the vector: the caller must keep the vector alive and
// unchanged while using it.
const Tag* Find(const std::vector<Tag>& tags, int code)
{
    for (const Tag& t : tags)
        if (t.code == code)
            return &t;
    return nullptr;
}

// Bytes that pass the sniffing as the kind; their size comes from the host.
std::vector<uint8_t> Png() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}; }
std::vector<uint8_t> Jpeg() { return {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9}; }

// The host is declared first because both players take its address; members are destroyed in
// reverse order, so it also outlives them.
struct Converted {
    RecordingHost host;
    ScriptPlayer parent{&host};
    ScriptPlayer movie{&host};
    Converted(int32_t parentVersion, int32_t w, int32_t h)
    {
        // The parent's version and the image size must be in place before Load, since the
        // conversion takes them from the host while the bytes are taken in.
        parent.version = parentVersion;
        host.parentMovie = &parent;
        host.imageWidth = w;
        host.imageHeight = h;
    }
    void Load(const std::vector<uint8_t>& bytes)
    {
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
    }
};

// Offset of the byte after a shape's id and RECT.
size_t AfterRect(const std::vector<uint8_t>& body, size_t at)
{
    // The first five bits give the width of the four fields that follow. With 15 bits that is 65
    // bits, rounded up to 9 bytes, so a RECT at offset 2 ends at 11.
    const int bits = body[at] >> 3;
    return at + size_t((5 + 4 * bits + 7) / 8);
}

TEST(LoadedContent, APngInAVersion8ClipBecomesAOneFrameMovieWithAHardEdgedBitmapFill)
{
    Converted c(8, 100, 50);
    c.Load(Png());
    ASSERT_EQ(ScriptPlayer::kLoadPng, c.movie.loadKind);
    EXPECT_EQ(0, c.movie.error);
    EXPECT_EQ(8, c.movie.version);
    EXPECT_EQ(0, c.movie.frameRect.xmin);
    // Sizes are in twips, 20 to the pixel: 100 x 20 is 2000 and 50 x 20 is 1000.
    EXPECT_EQ(2000, c.movie.frameRect.xmax);
    EXPECT_EQ(1000, c.movie.frameRect.ymax);
    EXPECT_EQ(1, c.movie.frameCount);
    EXPECT_DOUBLE_EQ(12.0, c.movie.frameRate);
    const std::vector<Tag> tags = TagsOf(c.movie);
    const Tag* bits = Find(tags, 21);
    ASSERT_NE(nullptr, bits);
    // The image's own bytes follow the id, unchanged.
    EXPECT_EQ(Png(), std::vector<uint8_t>(bits->body.begin() + 2, bits->body.end()));
    const Tag* shape = Find(tags, 2);
    ASSERT_NE(nullptr, shape);
    const size_t styles = AfterRect(shape->body, 2);
    // Two fill styles of ten bytes each: a type byte, two id bytes and seven for the matrix. The
    // first has the id 0xFFFF, which names no bitmap; the second uses bitmap 1. Type 0x43 is a
    // clipped bitmap without smoothing.
    EXPECT_EQ(2, shape->body[styles]);
    EXPECT_EQ(0x43, shape->body[styles + 1]);
    EXPECT_EQ(0xFF, shape->body[styles + 2]);
    EXPECT_EQ(0x43, shape->body[styles + 1 + 10]);
    EXPECT_EQ(1, shape->body[styles + 2 + 10]);
    EXPECT_NE(std::string::npos, c.host.log.find("place d=1 id=2"));
    EXPECT_TRUE(c.movie.ImageComplete());
}

TEST(LoadedContent, BelowVersion8TheFillIsSmoothedAndTheMovieTakesVersion6)
{
    // A JPEG is recognised whatever the version.
    Converted c(5, 4, 3);
    c.Load(Jpeg());
    ASSERT_EQ(ScriptPlayer::kLoadJpeg, c.movie.loadKind);
    EXPECT_EQ(6, c.movie.version);
    const std::vector<Tag> tags = TagsOf(c.movie);
    const Tag* bits = Find(tags, 21);
    ASSERT_NE(nullptr, bits);
    // An end marker and a start marker stand between the id and the JPEG's own bytes; the PNG
    // above has no such prefix.
    const std::vector<uint8_t> prefix = {0xFF, 0xD9, 0xFF, 0xD8};
    EXPECT_EQ(prefix, std::vector<uint8_t>(bits->body.begin() + 2, bits->body.begin() + 6));
    const Tag* shape = Find(tags, 2);
    ASSERT_NE(nullptr, shape);
    // 0x41 is the clipped fill with smoothing; only the bit 0x02 sets it apart from 0x43.
    EXPECT_EQ(0x41, shape->body[AfterRect(shape->body, 2) + 1]);
}

TEST(LoadedContent, AJpegForAScriptLoaderIsAnAlphaOffsetBitmapPlacedAsAnImage)
{
    Converted c(10, 7, 9);
    // Both loader settings come before Load, because the tags are written during it.
    c.movie.script3Loader = true;
    c.movie.loaderDeblocking = 0.5;
    c.Load(Jpeg());
    EXPECT_EQ(10, c.movie.version);
    const std::vector<Tag> tags = TagsOf(c.movie);
    const Tag* attributes = Find(tags, 69);
    ASSERT_NE(nullptr, attributes);
    // The value 8 is the ActionScript 3 flag of the file attributes.
    EXPECT_EQ(8, attributes->body[0]);
    const Tag* bits = Find(tags, 90);
    ASSERT_NE(nullptr, bits);
    // After the two id bytes come four of alpha offset, two of deblocking and then the image data
    // at byte 8. The ten-byte JPEG gives an offset of 16.
    const uint32_t alphaOffset = bits->body[2] | bits->body[3] << 8 | bits->body[4] << 16 | uint32_t(bits->body[5]) << 24;
    EXPECT_EQ(Jpeg().size() + 6, alphaOffset);
    // Deblocking is 8.8 fixed point: 0.5 x 256 is 128.
    EXPECT_EQ(128, bits->body[6] | bits->body[7] << 8);
    EXPECT_EQ(0xFF, bits->body[8]);
    EXPECT_EQ(0xD9, bits->body[9]);
    const Tag* place = Find(tags, 85);
    ASSERT_NE(nullptr, place);
    EXPECT_EQ(1, place->body[0]);
    EXPECT_EQ(1, place->body[2]);
}

TEST(LoadedContent, AnImageWithoutAReadableHeaderMakesNoMovie)
{
    // A size of zero stands for a header the host cannot read. The kind is still known, as it
    // comes from the first bytes, and the failed conversion sets no error.
    Converted c(8, 0, 0);
    c.Load(Png());
    EXPECT_EQ(ScriptPlayer::kLoadPng, c.movie.loadKind);
    EXPECT_FALSE(c.movie.headerParsed);
    EXPECT_EQ(0, c.movie.error);
    EXPECT_EQ(std::string::npos, c.host.log.find("place"));
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames of 1152 samples.
std::vector<uint8_t> Mp3Frames(int count)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> frame(417, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        // Bit rate index 9 is 128 kbit/s, rate index 0 is 44.1 kHz, and there is no padding: 144 x
        // 128000 / 44100 rounds down to 417.
        frame[2] = 0x90;
        frame[3] = 0x00;
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(LoadedContent, AnMp3WithLeadingJunkStartsAtItsFirstFrame)
{
    RecordingHost host;
    ScriptPlayer movie(&host);
    // Set before the first push, since the kind is already settled before FinishStreamData.
    movie.requestFlags = ScriptPlayer::kRequestSound;
    // The 0xFF is a decoy: a frame needs eleven set bits in a row, and 'k' (0x6B) does not start
    // with three.
    std::vector<uint8_t> bytes = {'j', 'u', 0xFF, 'k'};
    const std::vector<uint8_t> frames = Mp3Frames(3);
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(ScriptPlayer::kLoadMp3, movie.loadKind);
    movie.FinishStreamData();
    ASSERT_TRUE(movie.ImageComplete());
    const std::vector<Tag> tags = TagsOf(movie);
    const Tag* sound = Find(tags, 1022);
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ(1, sound->body[0]);
    // 0x2F reads as format 2 (MP3), rate 3 (44.1 kHz), 16-bit samples and stereo.
    EXPECT_EQ(0x2F, sound->body[2]);
    const uint32_t samples = sound->body[3] | sound->body[4] << 8 | sound->body[5] << 16 | uint32_t(sound->body[6]) << 24;
    EXPECT_EQ(3u * 1152u, samples);
    // The sound data starts at byte 9, and equality with the frames shows that the four junk bytes
    // are gone.
    EXPECT_EQ(frames, std::vector<uint8_t>(sound->body.begin() + 9, sound->body.end()));
}

// The player's memory statistics count a movie's image under the kind of what was loaded, as
// large as the file once all of it is there, until the movie lets it go.
TEST(LoadedContent, TheImageCountsInTheMemoryStatisticsByTheKindOfWhatWasLoaded)
{
    using Counted = std::vector<std::pair<int32_t, int64_t>>;
    // Drops the host's numbers and keeps the pairs of kind and size, so the checks do not depend
    // on how entries are numbered.
    const auto counted = [](const RecordingHost& host) {
        Counted out;
        for (const auto& [number, entry] : host.liveMemory)
            out.push_back(entry);
        return out;
    };
    swftest::SwfBuilder b(10);
    b.ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    // One byte at a time and whole: the count must not depend on how the bytes arrive.
    for (size_t chunk : {size_t(1), size_t(0)}) {
        auto l = ::Load(bytes, chunk);
        EXPECT_EQ(counted(l->host), (Counted{{0xF, int64_t(bytes.size())}})) << chunk;
        l->movie->Destroy(false);
        EXPECT_TRUE(l->host.liveMemory.empty());
    }

    Converted image(8, 100, 50);
    image.Load(Png());
    // The size counted is that of the movie made from the PNG, not of the PNG itself.
    EXPECT_EQ(counted(image.host), (Counted{{0x11, image.movie.fileLength}}));

    RecordingHost host;
    ScriptPlayer sound(&host);
    sound.requestFlags = ScriptPlayer::kRequestSound;
    const std::vector<uint8_t> frames = Mp3Frames(3);
    sound.PushStreamData(frames.data(), int32_t(frames.size()));
    sound.FinishStreamData();
    EXPECT_EQ(counted(host), (Counted{{0x12, sound.fileLength}}));
    sound.ClearMovie();
    EXPECT_TRUE(host.liveMemory.empty());

    // The bytes of a data load are no image.
    RecordingHost dataHost;
    ScriptPlayer data(&dataHost);
    // The same bytes counted as kind 0xF above; this flag alone keeps them out of the statistics.
    data.dataLoad = true;
    data.PushStreamData(bytes.data(), int32_t(bytes.size()));
    EXPECT_TRUE(dataHost.liveMemory.empty());
}

TEST(MovieWriter, SmallRectsTakeFifteenBitFieldsAndLongEdgesSplit)
{
    MovieWriter w;
    w.Rect(0, 20, 0, 20);
    // 5 + 4 x 15 bits: 9 bytes, the field width first.
    ASSERT_EQ(9u, w.Length());
    EXPECT_EQ(15, w.Data()[0] >> 3);

    // The steps are 32767, 32767 and 70000 - 65534 = 4466. Their 70 bits end inside a byte, so
    // Flush must come before Length, which is then 9.
    MovieWriter edges;
    edges.StraightEdge(70000, false);
    edges.Flush();
    // 32767, 32767 and 4466: 8 bits of flags and width each, then 16, 16 and 14 delta bits.
    EXPECT_EQ(size_t((24 + 24 + 22 + 7) / 8), edges.Length());
}

TEST(MovieWriter, TagHeadersTakeTheFormChosenWhenOpened)
{
    // The flag chooses the long form, even for a one-byte body: 2 + 1 bytes for the first tag, 2 +
    // 4 + 1 for the second. The length is only known at CloseTag, so the form has to be settled on
    // opening.
    MovieWriter w;
    w.OpenTag(26, false);
    w.U8(2);
    w.CloseTag();
    w.OpenTag(2, true);
    w.U8(7);
    w.CloseTag();
    ASSERT_EQ(3u + 7u, w.Length());
    EXPECT_EQ(26 * 64 + 1, w.Data()[0] | w.Data()[1] << 8);
    EXPECT_EQ(2 * 64 + 63, w.Data()[3] | w.Data()[4] << 8);
    EXPECT_EQ(1, w.Data()[5]);
}

} // namespace

namespace {

// The chunk must be above zero: unlike Load, this loop does not take 0 as the whole, and would not
// advance.
std::string LoadedText(const std::vector<uint8_t>& bytes, size_t chunk)
{
    RecordingHost host;
    ScriptPlayer data(&host);
    data.dataLoad = true;
    for (size_t at = 0; at < bytes.size(); at += chunk)
        data.PushStreamData(bytes.data() + at, int32_t(std::min(chunk, bytes.size() - at)));
    data.FinishStreamData();
    data.StreamComplete(true);
    EXPECT_EQ(0, data.error);
    EXPECT_FALSE(data.headerParsed);
    return data.GetLoadedText();
}

TEST(DataLoad, TheBytesAreKeptAsTheyArriveAndReadAsText)
{
    // Chunks of one and three bytes split the marks and the UTF-16 pairs. The odd last byte 'z'
    // makes no character and is dropped. The movie-like text is given its length because it holds
    // zero bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {"plain", {'a', '=', '1'}, "a=1"},
        {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 'x', '=', 0xC3, 0xA9}, "x=\xC3\xA9"},
        {"UTF-16 big-endian", {0xFE, 0xFF, 0, 'a', 0, '=', 0x00, 0xE9}, "a=\xC3\xA9"},
        {"UTF-16 little-endian, odd length", {0xFF, 0xFE, 'a', 0, '=', 0, 0xE9, 0x00, 'z'}, "a=\xC3\xA9"},
        {"looks like a movie", {'F', 'W', 'S', 8, 1, 0, 0, 0}, std::string("FWS\x08\x01\0\0\0", 8)},
    };
    for (const Case& c : cases)
        for (size_t chunk : {size_t(1), size_t(3), size_t(4096)})
            EXPECT_EQ(c.text, LoadedText(c.bytes, chunk)) << c.name << " in chunks of " << chunk;
    // Larger than any growth step, a byte at a time.
    std::vector<uint8_t> big(0x5000, 'q');
    EXPECT_EQ(std::string(big.begin(), big.end()), LoadedText(big, 1));
}

TEST(DataLoad, VariablesAreUrlEncodedPairs)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pairs are split before they are decoded, so %3D ends up as a plain = in the value of d. A
    // pair without a name is skipped, and a name without = gets an empty value.
    EXPECT_EQ((Pairs{{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", "=e"}}),
              DecodeUrlVariables("a=1&b=x%20y+z&=skip&c&d=%3De&&", VariablesDecoding()));
    VariablesDecoding before6;
    // Below version 6 an escape is one character of a single-byte set, so %E9 alone is é and comes
    // out as two UTF-8 bytes.
    before6.version = 5;
    EXPECT_EQ((Pairs{{"n", "\xC3\xA9"}}), DecodeUrlVariables("n=%E9", before6));
}

} // namespace
