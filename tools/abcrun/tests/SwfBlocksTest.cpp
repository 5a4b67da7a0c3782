// The runner's walk over SWF files: plain, zlib- and LZMA-compressed movies give their
// DoABC and DoABC2 blocks in order; damaged files give a message and no crash.
#include "tools/abcrun/SwfBlocks.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tools/abcasm/SwfWriter.h"

namespace abcrun {
namespace {

using Bytes = std::vector<uint8_t>;

// A movie with a DoABC block "A", a DoABC2 block "BC" and a frame between.
Bytes plainMovie() {
    abcasm::SwfWriter w(10, 0, 0, 24 << 8, 1);
    w.tag(72, {'A'});
    w.tag(abcasm::SwfWriter::ShowFrame, {});
    w.tag(abcasm::SwfWriter::DoABC2, {1, 0, 0, 0, 'n', 0, 'B', 'C'});
    w.tag(abcasm::SwfWriter::End, {});
    return w.finish();
}

Bytes zlibMovie(const Bytes& plain) {
    uLongf size = compressBound(uLong(plain.size() - 8));
    Bytes out(plain.begin(), plain.begin() + 8);
    out[0] = 'C';
    Bytes body(size);
    EXPECT_EQ(compress(body.data(), &size, plain.data() + 8, uLong(plain.size() - 8)), Z_OK);
    out.insert(out.end(), body.begin(), body.begin() + long(size));
    return out;
}

// The LZMA form: the compressed length, five property bytes, then the raw stream.
Bytes lzmaMovie(const Bytes& plain) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    lzma_stream z = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&z, &opt), LZMA_OK);
    Bytes alone(plain.size() + 1024);
    z.next_in = plain.data() + 8;
    z.avail_in = plain.size() - 8;
    z.next_out = alone.data();
    z.avail_out = alone.size();
    EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
    alone.resize(alone.size() - z.avail_out);
    lzma_end(&z);
    Bytes out(plain.begin(), plain.begin() + 8);
    out[0] = 'Z';
    const uint32_t packed = uint32_t(alone.size() - 13);
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(packed >> (8 * i)));
    out.insert(out.end(), alone.begin(), alone.begin() + 5);    // properties
    out.insert(out.end(), alone.begin() + 13, alone.end());     // after the 64-bit size
    return out;
}

TEST(SwfBlocksTest, EveryFormGivesTheBlocksInOrder) {
    const Bytes plain = plainMovie();
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {{"plain", plain}, {"zlib", zlibMovie(plain)}, {"lzma", lzmaMovie(plain)}};
    for (const auto& c : cases) {
        std::vector<Bytes> blocks;
        std::string error;
        ASSERT_TRUE(looksLikeSwf(c.file)) << c.what;
        ASSERT_TRUE(extractAbcBlocks(c.file, &blocks, &error)) << c.what << ": " << error;
        EXPECT_EQ(blocks, (std::vector<Bytes>{{'A'}, {'B', 'C'}})) << c.what;
    }
}

TEST(SwfBlocksTest, DamagedFilesAreRefused) {
    const Bytes plain = plainMovie();
    const auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
    // Where the first tag starts: after the frame rectangle, rate and count.
    const size_t tags = 8 + (5 + 4 * size_t(plain[8] >> 3) + 7) / 8 + 4;
    Bytes zlibDamaged = zlibMovie(plain);
    zlibDamaged.resize(zlibDamaged.size() - 4);
    zlibDamaged[12] ^= 0xFF;
    Bytes lzmaCut = lzmaMovie(plain);
    lzmaCut.resize(20);
    // A tag that claims 2^31 bytes, in a long header.
    Bytes huge = cut(plain, tags);
    huge.insert(huge.end(), {uint8_t((72 << 6) | 0x3F), uint8_t(72 >> 2), 0, 0, 0, 0x80, 'A'});
    Bytes abc2NoName = cut(plain, tags);
    abc2NoName.insert(abc2NoName.end(), {uint8_t((82 << 6) | 6), uint8_t(82 >> 2), 1, 0, 0, 0, 'n', 'o'});
    Bytes abc2Short = cut(plain, tags);
    abc2Short.insert(abc2Short.end(), {uint8_t((82 << 6) | 2), uint8_t(82 >> 2), 1, 0});
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"not a movie", {'A', 'B', 'C', 1, 2, 3, 4, 5, 6}},
        {"header cut", cut(plain, 5)},
        {"frame fields cut", cut(plain, 10)},
        {"damaged zlib body", zlibDamaged},
        {"cut lzma body", lzmaCut},
        {"a tag longer than the file", huge},
        {"a DoABC2 name without its end", abc2NoName},
        {"a DoABC2 shorter than its flags", abc2Short},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> blocks;
        std::string error;
        EXPECT_FALSE(extractAbcBlocks(c.file, &blocks, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(SwfBlocksTest, ADeclaredLengthBeyondTheLimitIsNotAllocated) {
    // A zlib movie whose header claims 4 GB: the body is read only as far as it goes.
    Bytes file = zlibMovie(plainMovie());
    file[4] = file[5] = file[6] = file[7] = 0xFF;
    std::vector<Bytes> blocks;
    std::string error;
    ASSERT_TRUE(extractAbcBlocks(file, &blocks, &error, 1 << 20)) << error;
    EXPECT_EQ(blocks.size(), 2u);
}

}  // namespace
}  // namespace abcrun
