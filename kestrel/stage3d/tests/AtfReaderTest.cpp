/*
 * Builds small texture files in memory with AtfWriter, has AtfReader transcode them, and checks
 * the answer, the 52-byte PVR header, the output size and the bytes of the levels. Files pass
 * through the fixture's Run, which keeps the bytes and the reader alive until the next Run or
 * TearDown, so level pointers are fetched again after a new transcode. A file carries the same
 * level in several compressed variants as consecutive sub-blocks, and the mode picks which one is
 * written out. Fill values differ between variants, so a wrong pick shows up in the first byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/stage3d/atf/AtfReader.h"
#include "kestrel/stage3d/tests/AtfWriter.h"

using namespace kestrel_stage3d;
using namespace atftest;

namespace {

// Puts the value together from single bytes, so it needs no alignment and gives the same result on
// any host: 34 00 00 00 in hex reads as 52.
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

class AtfReaderTest : public CoreHeapFixture {
protected:
    // Transcodes a copy of the file held by the test, so reads past it are caught.
    bool Run(const Bytes& file, int32_t mode, bool allowAlpha = true)
    {
        // The reader gets a raw pointer into held, so the bytes must stay in place as long as it
        // is used. Copying them here lets callers pass a temporary such as w.Finish().
        held = file;
        // On the first call this deletes null, which does nothing; later calls drop the previous
        // reader, so one test can run many files.
        delete reader;
        reader = new AtfReader(nullptr, held.data(), int64_t(held.size()), allowAlpha, 0);
        return reader->Transcode(mode);
    }
    void TearDown() override
    {
        // The reader goes before the base fixture is torn down, so whatever the base does in its
        // own TearDown happens with the reader already gone.
        delete reader;
        reader = nullptr;
        CoreHeapFixture::TearDown();
    }
    bool AllZero(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (p[i]) return false;
        return true;
    }
    Bytes held;
    AtfReader* reader = nullptr;
};

// One raw DXT1 / PVRTC / ETC1 / ETC2 level of 2 x 2 pixels.
Bytes RawDxt1Level2x2(uint8_t version = 3)
{
    // The sub-blocks come in the order of modes 0 to 3: DXT1, PVRTC, ETC1, ETC2. A 2 x 2 level
    // still takes a whole 8-byte block, and PVRTC takes at least 2 x 2 blocks, hence 4 * 8 = 32
    // bytes.
    AtfWriter w(3, 1, 1, 1, true, version);
    w.Sub(Fill(8, 0x10)).Sub(Fill(32, 0x40)).Sub(Fill(8, 0x80));
    // Files below version 3 have no ETC2 part, which is why mode 3 is refused for a version 2
    // file.
    if (version >= 3) w.Sub(Fill(8, 0xC0));
    return w.Finish();
}

struct HeaderCase {
    const char* name;
    Bytes file;
    int32_t mode;
    bool allowAlpha;
    bool ok;
};

// Works on its own copy, so the caller's file stays whole. n must not exceed the size, since
// resize would then add zero bytes instead of cutting.
Bytes Truncated(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

// The index is not checked, so at must lie inside the file.
Bytes WithByte(Bytes b, size_t at, uint8_t v)
{
    b[at] = v;
    return b;
}

// Extended header of version 0: UI24 length at offset 8, format at 11. The reader wants one
// byte more than the length counts after offset 11, so the writer's file carries a pad byte.
Bytes ExtendedVersion0()
{
    // One 1 x 1 level of 16-bit pixels, so its single sub-block is exactly two bytes.
    Bytes out = AtfWriter(9, 0, 0, 1, true, 0).Sub(Bytes{1, 2}).Finish();
    out.push_back(0);
    return out;
}

TEST_F(AtfReaderTest, HeaderChecksAcceptAndRefuseAsTheFormatSays)
{
    const Bytes good = RawDxt1Level2x2();
    const Bytes v0 = ExtendedVersion0();
    // Many cases come in pairs either side of a limit. A width of 4096 halves down to 1 in 13
    // levels, so 13 pass and 14 fail; a block-compressed 2048 x 2048 texture fails with one level
    // and passes with two. With compressed alpha disallowed, codes 4 and 5 are refused but 10, 11
    // and 13 are not. The Absent counts must match the sub-blocks the code and version call for,
    // or a case could fail for a reason other than the one it names.
    const std::vector<HeaderCase> cases = {
        {"raw DXT1 2x2", good, 0, true, true},
        {"seven bytes", Truncated(good, 7), 0, true, false},
        {"third byte not F", WithByte(good, 2, 'G'), 0, true, false},
        {"extended version 0", v0, 0, true, true},
        {"extended version 0 format at 11", WithByte(v0, 11, 14), 0, true, false},
        {"extended version 0 one byte short", Truncated(v0, v0.size() - 1), 0, true, false},
        {"mode 3 on version 2", RawDxt1Level2x2(2), 3, true, false},
        {"mode 3 on version 3", good, 3, true, true},
        {"mode out of range", good, 8, true, false},
        {"negative mode", good, -1, true, false},
        {"4096 x 1, 13 levels", AtfWriter(7, 12, 0, 13).Absent(13).Finish(), 0, true, true},
        {"14 levels", AtfWriter(7, 12, 0, 14).Absent(14).Finish(), 0, true, false},
        {"2 levels of 1 x 1", AtfWriter(7, 0, 0, 2).Absent(2).Finish(), 0, true, false},
        {"log2Width 13", AtfWriter(7, 13, 0, 1).Absent(1).Finish(), 0, true, false},
        {"no levels", AtfWriter(7, 2, 2, 0).Finish(), 0, true, false},
        {"block 2048 one level", AtfWriter(3, 11, 11, 1).Absent(4).Finish(), 0, true, false},
        {"block 2048 two levels", AtfWriter(3, 11, 11, 2).Absent(8).Finish(), 0, true, true},
        {"code 14 on version 3", AtfWriter(14, 2, 2, 1).Absent(4).Finish(), 0, true, false},
        {"code 12 on version 2", AtfWriter(12, 2, 2, 1, true, 2).Absent(11).Finish(), 0, true, false},
        {"code 4 without compressed alpha", AtfWriter(4, 2, 2, 1).Absent(19).Finish(), 0, false, false},
        {"code 5 without compressed alpha", AtfWriter(5, 2, 2, 1).Absent(4).Finish(), 0, false, false},
        {"code 10 without compressed alpha", AtfWriter(10, 2, 2, 1).Absent(19).Finish(), 0, false, true},
        {"code 11 without compressed alpha", AtfWriter(11, 2, 2, 1).Absent(4).Finish(), 0, false, true},
        {"code 13 without compressed alpha", AtfWriter(13, 2, 2, 1).Absent(20).Finish(), 0, false, true},
        {"header claims more than present", AtfWriter(9, 1, 1, 1).Absent().Finish(1000), 0, true, false},
        {"header claims 4 GB", AtfWriter(9, 1, 1, 1).Absent().Finish(0xFFFFFFFF), 0, true, false},
        {"sub-block runs past the data", AtfWriter(9, 1, 1, 1).Length(9).Raw(Bytes(8)).Finish(), 0, true, false},
        {"sub-block claims 4 GB", AtfWriter(9, 1, 1, 1).Length(0xFFFFFFFF).Finish(), 0, true, false},
        {"skipped variant runs past the data", AtfWriter(3, 1, 1, 1).Sub(Fill(8, 1)).Length(0x7FFFFFFF).Finish(), 0,
         true, false},
    };
    for (const HeaderCase& c : cases) {
        EXPECT_EQ(c.ok, Run(c.file, c.mode, c.allowAlpha)) << c.name;
    }
}

TEST_F(AtfReaderTest, EveryCutOfAGoodFileEndsInAnAnswer)
{
    // An 8 x 8 level and a 4 x 4 level, four variants each. The PVRTC part is 32 bytes in both,
    // because its grid does not shrink below 2 x 2 blocks.
    AtfWriter w(5, 3, 3, 2);
    w.Sub(Fill(4 * 16, 1)).Sub(Fill(4 * 8, 2)).Sub(Fill(8 * 8, 3)).Sub(Fill(4 * 16, 4));
    w.Sub(Fill(16, 5)).Sub(Fill(32, 6)).Sub(Fill(16, 7)).Sub(Fill(16, 8));
    const Bytes file = w.Finish();
    ASSERT_TRUE(Run(file, 0));
    // Every cut must fail in every mode, even when the wanted variant is complete: losing the last
    // byte harms only the ETC2 part of the second level, yet mode 0 must refuse too. A length of
    // zero is included.
    for (size_t n = 0; n < file.size(); ++n) {
        for (int32_t mode = 0; mode < 4; ++mode) {
            // A cut file must not read past its end; the sanitizer catches a read that does.
            EXPECT_FALSE(Run(Truncated(file, n), mode)) << n << " bytes, mode " << mode;
        }
    }
}

TEST_F(AtfReaderTest, RawVariantsOfATwoPixelLevelHaveTheirGrids)
{
    const Bytes file = RawDxt1Level2x2();
    struct Want {
        int32_t mode;
        size_t bytes;
        uint8_t first;
    };
    for (const Want& w : {Want{0, 8, 0x10}, Want{1, 32, 0x40}, Want{2, 8, 0x80}, Want{3, 8, 0xC0}}) {
        ASSERT_TRUE(Run(file, w.mode)) << w.mode;
        EXPECT_EQ(int64_t(AtfReader::kPvrHeaderSize + w.bytes), reader->outputSize) << w.mode;
        const uint8_t* level = reader->GetLevelData(0, 0);
        ASSERT_NE(nullptr, level);
        EXPECT_EQ(0, std::memcmp(level, Fill(w.bytes, w.first).data(), w.bytes)) << w.mode;
        EXPECT_EQ(0, reader->levelEmpty[0]);
    }
}

TEST_F(AtfReaderTest, WrongRawLengthFailsOnlyWhenThatVariantIsWanted)
{
    // The PVRTC part is one block short.
    const Bytes file = AtfWriter(3, 1, 1, 1).Sub(Fill(8, 1)).Sub(Fill(24, 2)).Sub(Fill(8, 3)).Sub(Fill(8, 4)).Finish();
    // The part has 24 bytes where 32 are needed, but its stated length agrees with the file, so
    // modes 2 and 3 can step over it to their own part. Only the mode that wants it checks its
    // size.
    EXPECT_TRUE(Run(file, 0));
    EXPECT_FALSE(Run(file, 1));
    EXPECT_TRUE(Run(file, 2));
    EXPECT_TRUE(Run(file, 3));
}

TEST_F(AtfReaderTest, PvrHeaderDescribesTheOutput)
{
    struct Case {
        uint8_t format;
        int32_t mode;
        uint32_t type, bits, masks[4];
        // Sub-blocks for one level of one face. The code 3 rows write 4 * 2 * 1 = 8 absent ones,
        // the cube map row 1 * 2 * 6 = 12.
        int absent;
    };
    const Case cases[] = {
        {3, 0, 0x20 | 0x100, 4, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, 4},
        {5, 0, 0x24 | 0x100, 8, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 4},
        {3, 1, 0x19 | 0x200 | 0x10000 | 0x100, 4, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, 4},
        {5, 2, 0x36 | 0x10000 | 0x100, 8, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 4},
        {3, 3, 0x37 | 0x10000 | 0x100, 4, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, 4},
        {11, 3, 0x38 | 0x10000 | 0x100 | 0x20000, 8, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 4},
        {7, 0, 0x10 | 0x10000 | 0x100, 16, {15, 15, 15, 15}, 1},
        {9, 2, 0x13 | 0x10000 | 0x100, 16, {31, 63, 31, 0}, 1},
        {0, 1, 0x15 | 0x100, 32, {255, 255, 255, 0}, 1},
        {1 | 0x80, 0, 0x12 | 0x100 | 0x1000, 32, {255, 255, 255, 255}, 1},
    };
    for (const Case& c : cases) {
        AtfWriter w(c.format, 3, 2, 2);
        // The top bit of the format byte marks a cube map, which repeats all levels for each of
        // its six faces.
        const int faces = (c.format & 0x80) ? 6 : 1;
        w.Absent(c.absent * 2 * faces);
        ASSERT_TRUE(Run(w.Finish(), c.mode)) << int(c.format) << " mode " << c.mode;
        const uint8_t* h = reader->output;
        EXPECT_EQ(52u, LE32(h + 0));
        // Height comes before width: log2 sizes 3 and 2 make the texture 8 wide and 4 high. The
        // field at 12 counts the levels below the first, so two levels give 1.
        EXPECT_EQ(4u, LE32(h + 4));
        EXPECT_EQ(8u, LE32(h + 8));
        EXPECT_EQ(1u, LE32(h + 12));
        EXPECT_EQ(c.type, LE32(h + 16)) << int(c.format) << " mode " << c.mode;
        // The data size leaves out the header. For code 7, levels of 8 x 4 and 4 x 2 at two bytes
        // a pixel give 64 + 16 = 80.
        EXPECT_EQ(uint32_t(reader->outputSize - 52), LE32(h + 20));
        EXPECT_EQ(c.bits, LE32(h + 24)) << int(c.format) << " mode " << c.mode;
        // For uncompressed formats these are the largest value of each channel, not masks shifted
        // into place: 31, 63, 31, 0 for the 5-6-5 row.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.masks[i], LE32(h + 28 + 4 * i)) << int(c.format) << " mask " << i;
        EXPECT_EQ(0, std::memcmp(h + 44, "PVR!", 4));
        EXPECT_EQ(1u, LE32(h + 48));
        EXPECT_EQ(1, reader->levelEmpty[0]);
    }
}

TEST_F(AtfReaderTest, CubeMapHoldsSixFacesAndLevelDataFindsEach)
{
    // 4 x 4, three levels (4, 2, 1) of raw 16-bit pixels, each level's bytes marking face and level.
    AtfWriter w(0x80 | 9, 2, 2, 3);
    // Faces are the outer loop because the file stores all levels of one face before the next
    // face.
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level) {
            const size_t n = size_t(4 >> level) * size_t(4 >> level) * 2;
            w.Sub(Bytes(n, uint8_t(face * 16 + level)));
        }
    ASSERT_TRUE(Run(w.Finish(), 0));
    EXPECT_EQ(int64_t(52 + 6 * (32 + 8 + 2)), reader->outputSize);
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level) {
            const uint8_t* p = reader->GetLevelData(level, face);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(uint8_t(face * 16 + level), p[0]);
        }
    // The output keeps the same order. A face takes 32 + 8 + 2 = 42 bytes, so face 5 starts at 52
    // + 210 = 262. A level or face past the end gives null.
    EXPECT_EQ(reader->output + 52 + 5 * 42, reader->GetLevelData(0, 5));
    EXPECT_EQ(nullptr, reader->GetLevelData(3, 0));
    EXPECT_EQ(nullptr, reader->GetLevelData(0, 6));
}

TEST_F(AtfReaderTest, RawSixteenBitLevelMustBeExactlyItsSize)
{
    // 2 x 2 pixels of two bytes make 8; one byte fewer and one byte more are both refused.
    EXPECT_TRUE(Run(AtfWriter(7, 1, 1, 1).Sub(Bytes(8, 1)).Finish(), 0));
    EXPECT_FALSE(Run(AtfWriter(7, 1, 1, 1).Sub(Bytes(7, 1)).Finish(), 0));
    EXPECT_FALSE(Run(AtfWriter(9, 1, 1, 1).Sub(Bytes(9, 1)).Finish(), 0));
}

TEST_F(AtfReaderTest, PlanarLevelWithEveryPartAbsentIsEmptyAndZero)
{
    // Code 2 on version 3: DXT 2, PVRTC 3, ETC1 3, ETC2 3 sub-blocks.
    const Bytes file = AtfWriter(2, 3, 3, 1).Absent(11).Finish();
    // An absent level is no error: the transcode succeeds, the space is still there as zeros, and
    // levelEmpty tells it apart from a level that has data.
    for (int32_t mode = 0; mode < 4; ++mode) {
        ASSERT_TRUE(Run(file, mode)) << mode;
        EXPECT_EQ(1, reader->levelEmpty[0]);
        EXPECT_TRUE(AllZero(reader->output + 52, size_t(reader->outputSize - 52)));
    }
}

TEST_F(AtfReaderTest, LzmaPlanesLandInTheirBlockBytes)
{
    // 8 x 8: a 2 x 2 grid of DXT1, ETC1 and ETC2 blocks and 2 x 2 PVRTC blocks.
    const Bytes indices = Fill(16, 0x21);
    // One byte a block: bit 0 goes to byte 4, bit 1 to the top bit of byte 5, bit 2 to the top bit
    // of byte 7. So 0x7 sets all three, and 0x2 gives 0, 0x80, 0.
    const Bytes flags = {0x7, 0x1, 0x2, 0x4};
    const Bytes control = {0x02, 0x01, 0x02, 0x00};
    AtfWriter w(2, 3, 3, 1);
    w.Sub(LzmaPlane(indices)).Absent();                     // DXT1: indices, no colour image
    w.Sub(LzmaPlane(flags)).Sub(LzmaPlane(indices)).Absent();  // PVRTC: flags, modulation
    w.Sub(LzmaPlane(control)).Sub(LzmaPlane(indices)).Absent();  // ETC1: control, indices
    w.Absent(3);                                                  // ETC2
    const Bytes file = w.Finish();

    ASSERT_TRUE(Run(file, 0));
    const uint8_t* dxt = reader->GetLevelData(0, 0);
    for (int b = 0; b < 4; ++b) {
        EXPECT_TRUE(AllZero(dxt + 8 * b, 4)) << b;
        EXPECT_EQ(0, std::memcmp(dxt + 8 * b + 4, indices.data() + 4 * b, 4)) << b;
    }
    // One plane that is present is enough for the level to count as not empty, though its colours
    // stay zero.
    EXPECT_EQ(0, reader->levelEmpty[0]);

    ASSERT_TRUE(Run(file, 1));
    const uint8_t* pvr = reader->GetLevelData(0, 0);
    // Flags give the mode bit and the two opacity bits; the modulation plane fills bytes 0-3.
    const uint8_t flagBytes[4][3] = {{1, 0x80, 0x80}, {1, 0, 0}, {0, 0x80, 0}, {0, 0, 0x80}};
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(0, std::memcmp(pvr + 8 * b, indices.data() + 4 * b, 4)) << b;
        EXPECT_EQ(flagBytes[b][0], pvr[8 * b + 4]) << b;
        EXPECT_EQ(flagBytes[b][1], pvr[8 * b + 5]) << b;
        EXPECT_EQ(0, pvr[8 * b + 6]) << b;
        EXPECT_EQ(flagBytes[b][2], pvr[8 * b + 7]) << b;
    }

    ASSERT_TRUE(Run(file, 2));
    const uint8_t* etc = reader->GetLevelData(0, 0);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(control[b], etc[8 * b + 3]) << b;
        EXPECT_EQ(0, std::memcmp(etc + 8 * b + 4, indices.data() + 4 * b, 4)) << b;
    }

    // Only the wanted variant decides the flag: the other three have data, but the ETC2 part is
    // wholly absent.
    ASSERT_TRUE(Run(file, 3));
    EXPECT_EQ(1, reader->levelEmpty[0]);
}

TEST_F(AtfReaderTest, LossyEtc2IndexPlaneLandsAfterTheCodingModes)
{
    // Code 12: ETC2 part is control, 2-bit modes, deferred indices, colour image.
    const Bytes indices = Fill(16, 0x40);
    AtfWriter w(12, 3, 3, 1);
    w.Absent(2).Absent(3).Absent(3);
    // Four blocks need one byte of 2-bit modes, and 0xE4 holds each of the values 0 to 3 once.
    w.Sub(LzmaPlane({1, 1, 1, 1})).Sub(LzmaPlane({0xE4})).Sub(LzmaPlane(indices)).Absent();
    ASSERT_TRUE(Run(w.Finish(), 3));
    const uint8_t* etc2 = reader->GetLevelData(0, 0);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(1, etc2[8 * b + 3]);
        // The index plane overwrites the coding mode kept in the last byte.
        EXPECT_EQ(0, std::memcmp(etc2 + 8 * b + 4, indices.data() + 4 * b, 4)) << b;
    }
    // The lossy output slot carries a quarter byte a block after the blocks.
    EXPECT_EQ(int64_t(52 + 4 * 8 + 1), reader->outputSize);
}

TEST_F(AtfReaderTest, BadLzmaPlanesFailTheTranscode)
{
    Bytes lying = LzmaPlane(Fill(16, 1));
    // A dictionary of 4 GB in the properties: the plane still unpacks within its own size.
    lying[1] = lying[2] = lying[3] = lying[4] = 0xFF;
    Bytes cut = LzmaPlane(Fill(16, 1));
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        Bytes plane;
        bool ok;
    };
    // Four blocks need 16 index bytes, so a plane that unpacks to 12 fails. LZMA properties take
    // five bytes, so four are too few, and five alone leave no stream. The first property byte can
    // be at most 224, which rules out 0xFF.
    const std::vector<Case> cases = {
        {"good", LzmaPlane(Fill(16, 1)), true},
        {"lying dictionary size", lying, true},
        {"four bytes", Bytes{0x5D, 0, 0, 1}, false},
        {"properties only", Bytes{0x5D, 0, 0, 1, 0}, false},
        {"too short a plane", LzmaPlane(Fill(12, 1)), false},
        {"cut stream", cut, false},
        {"bad properties", Bytes{0xFF, 0, 0, 1, 0, 1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        AtfWriter w(2, 3, 3, 1);
        // The plane stands as the DXT indices and the other ten sub-blocks are absent, so the
        // result hangs on the plane alone.
        w.Sub(c.plane).Absent().Absent(3).Absent(3).Absent(3);
        EXPECT_EQ(c.ok, Run(w.Finish(), 0)) << c.name;
    }
}

TEST_F(AtfReaderTest, EachTranscodeStartsAfresh)
{
    const Bytes file = RawDxt1Level2x2();
    ASSERT_TRUE(Run(file, 1));
    // Calls the same reader again without Run, so anything left from mode 1, such as its 32-byte
    // level, would show in the size or the first byte.
    ASSERT_TRUE(reader->Transcode(0));
    EXPECT_EQ(int64_t(52 + 8), reader->outputSize);
    EXPECT_EQ(0x10, reader->GetLevelData(0, 0)[0]);
    // A refused mode must also drop the earlier result: the level that was readable a moment ago
    // now gives null.
    EXPECT_FALSE(reader->Transcode(9));
    EXPECT_EQ(nullptr, reader->GetLevelData(0, 0));
}

}  // namespace
