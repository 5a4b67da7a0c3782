// Table sources over font bytes and the readers over their tables: directories of single
// fonts and collections, bounds of every read, locked ranges, the streamed reader's pages,
// and the built-in fallback font, which FreeType must read as we describe it.
#include <gtest/gtest.h>

#include <freetype/freetype.h>
#include <freetype/tttables.h>
#include <ft2build.h>
#include <cstring>

#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// Runs the source's own Destroy pointer instead of delete, also when an ASSERT leaves a test
// early. The tests declare the TestAllocator before the SourcePtr, and locals are destroyed in
// reverse order, so the source goes while its allocator still exists. Keep that order in new
// tests.
struct SourceDeleter {
    void operator()(FontTableSource* s) const {
        if (s != nullptr) s->Destroy(s);
    }
};
using SourcePtr = std::unique_ptr<FontTableSource, SourceDeleter>;

// Readers end through Release, not Destroy. A ReaderPtr is declared after the source it was opened
// from, so the reader is let go first.
struct ReaderDeleter {
    void operator()(FontTableReader* r) const {
        if (r != nullptr) r->Release(r);
    }
};
using ReaderPtr = std::unique_ptr<FontTableReader, ReaderDeleter>;

// The byte at offset i is i + 1, so a read from a wrong offset shows up as a wrong value. The
// values wrap after 255: offset 255 holds 0 and offset 298 holds 299 % 256 = 43.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i + 1);
    return v;
}

}  // namespace

TEST(MemoryFontSource, FindsTablesOfASingleFont) {
    TestAllocator a;
    const auto font = MakeSfnt({{"abcd", Counting(10)}, {"wxyz", Counting(4)}});
    EngineStatus status = 0;
    uint32_t faces = 0;
    // The last argument receives the number of fonts; tests that don't need it pass null.
    SourcePtr source(CreateMemoryFontSource(a.get(), &status, font.data(), font.size(), &faces));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(faces, 1u);
    EXPECT_EQ(source->isCollection, 0);
    EXPECT_EQ(source->HasTable(&status, source.get(), 0, FontTag("abcd")), 1);
    EXPECT_EQ(source->HasTable(&status, source.get(), 0, FontTag("none")), 0);
    EXPECT_EQ(source->TableLength(&status, source.get(), 0, FontTag("abcd")), 10u);
    uint32_t length = 0;
    // The lock hands back a pointer to the table's first byte and its length, so index 3 of the
    // four bytes 1, 2, 3, 4 holds 4.
    const uint8_t* data = source->LockTableData(&status, source.get(), 0, FontTag("wxyz"), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(data[3], 4);
    // An absent table is an ordinary answer, not an error: the result is null and the status stays
    // 0. Callers therefore need the status to tell absence from a damaged font.
    EXPECT_EQ(source->LockTableData(&status, source.get(), 0, FontTag("none"), &length), nullptr);
    EXPECT_EQ(status, 0);
    // Opening a reader follows the same rule as locking: null without an error for a tag that
    // isn't there.
    EXPECT_EQ(source->OpenTable(a.get(), &status, source.get(), 0, FontTag("none")), nullptr);
    EXPECT_EQ(status, 0);
}

TEST(MemoryFontSource, CollectionsAndFaceIndexesPastTheirFonts) {
    TestAllocator a;
    // Each font has a table the other lacks, with different lengths, so an answer taken from the
    // wrong font's directory can't pass unnoticed.
    const auto font = MakeCollection({{{"aaaa", Counting(3)}}, {{"bbbb", Counting(5)}}});
    EngineStatus status = 0;
    uint32_t faces = 0;
    SourcePtr source(CreateMemoryFontSource(a.get(), &status, font.data(), font.size(), &faces));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(faces, 2u);
    EXPECT_EQ(source->isCollection, 1);
    EXPECT_EQ(source->TableLength(&status, source.get(), 0, FontTag("aaaa")), 3u);
    EXPECT_EQ(source->TableLength(&status, source.get(), 1, FontTag("bbbb")), 5u);
    EXPECT_EQ(source->HasTable(&status, source.get(), 1, FontTag("aaaa")), 0);
    // An index past the fonts reads the collection header as a directory: no tables.
    EXPECT_EQ(source->HasTable(&status, source.get(), 2, FontTag("aaaa")), 0);
    // Both tags are asked for at index 2: finding "aaaa" would mean a fallback to the first font,
    // finding "bbbb" one to the last.
    EXPECT_EQ(source->HasTable(&status, source.get(), 2, FontTag("bbbb")), 0);
}

TEST(MemoryFontSource, ACollectionWithoutFontsIsRefused) {
    TestAllocator a;
    Bytes b;
    // A collection header of 12 bytes: the tag, a version and a font count of 0. It is complete,
    // so the refusal comes from the count and not from a read past the end.
    b.Tag("ttcf").U32(0x00010000).U32(0);
    EngineStatus status = 0;
    EXPECT_EQ(CreateMemoryFontSource(a.get(), &status, b.v.data(), b.size(), nullptr), nullptr);
    // The first number tells failures of one module apart, so comparing the whole status pins down
    // which check refused the font, not just its kind.
    EXPECT_EQ(status, MakeStatus(2, kModuleMemorySource, kKindMalformed));
    // A refused font must leave no allocation behind, since the caller gets no source to destroy.
    EXPECT_EQ(a.live, 0);
}

TEST(MemoryFontSource, TheFirstOfTwoRecordsWithOneTagWins) {
    TestAllocator a;
    Bytes b;
    // The header takes 12 bytes and the two records 16 each, so table data starts at 12 + 2 * 16 =
    // 44. The first record points to bytes 1 and 2 at offset 44, the second to 3 and 4 at 46; a
    // first byte of 1 therefore proves that the first record was used.
    b.U32(0x00010000).U16(2).U16(0).U16(0).U16(0);
    b.Tag("dupe").U32(0).U32(44).U32(2);
    b.Tag("dupe").U32(0).U32(46).U32(2);
    b.U8(1).U8(2).U8(3).U8(4);
    EngineStatus status = 0;
    SourcePtr source(CreateMemoryFontSource(a.get(), &status, b.v.data(), b.size(), nullptr));
    uint32_t length = 0;
    const uint8_t* data = source->LockTableData(&status, source.get(), 0, FontTag("dupe"), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 1);
}

TEST(MemoryFontSource, RecordsMustLieInsideTheBytes) {
    // The offsets and lengths try the limits of a font that ends at 32. 28 + 4 = 32 just fits and
    // 28 + 5 = 33 is one byte too long. Offset 32 is refused even with length 0, because a table
    // may not start at the end. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a check on the
    // plain sum would take it for a range inside the font.
    struct Case {
        uint32_t offset, length;
        bool accepted;
    };
    // 28 bytes in all: the header and one record take 28, so tables lie at 28 or later.
    for (const Case& c : {Case{28, 4, true}, Case{28, 5, false}, Case{32, 0, false}, Case{0xFFFFFFF0, 0x20, false}}) {
        TestAllocator a;
        Bytes b;
        b.U32(0x00010000).U16(1).U16(0).U16(0).U16(0);
        b.Tag("test").U32(0).U32(c.offset).U32(c.length);
        // Four bytes of table data after the header and record, which bring the font to 32 bytes.
        b.U32(0xDEADBEEF);
        EngineStatus status = 0;
        SourcePtr source(CreateMemoryFontSource(a.get(), &status, b.v.data(), b.size(), nullptr));
        uint32_t length = 0;
        // The source is created even for a bad record; the record is checked when its table is
        // asked for, and the lock then yields null.
        const uint8_t* data = source->LockTableData(&status, source.get(), 0, FontTag("test"), &length);
        EXPECT_EQ(data != nullptr, c.accepted) << c.offset << "+" << c.length;
        // A record that points outside counts as a malformed font, not as a read outside, since
        // the range is refused before its bytes are touched.
        EXPECT_EQ(status, c.accepted ? 0 : MakeStatus(3, kModuleMemorySource, kKindMalformed));
    }
}

TEST(MemoryFontSource, HeaderReadsPastTheBytesFail) {
    TestAllocator a;
    // Three bytes can't hold the four-byte value that opens a font, so creation itself fails.
    const uint8_t truncated[3] = {0, 1, 0};
    EngineStatus status = 0;
    EXPECT_EQ(CreateMemoryFontSource(a.get(), &status, truncated, sizeof truncated, nullptr), nullptr);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
    // A directory that claims more records than the bytes hold finds nothing and says why.
    Bytes b;
    // 400 records would need 12 + 400 * 16 = 6412 bytes, but only the 12 of the header exist.
    b.U32(0x00010000).U16(400).U16(0).U16(0).U16(0);
    // Cleared so that the failure above, which is of the same kind, can't satisfy the check at the
    // end.
    status = 0;
    SourcePtr source(CreateMemoryFontSource(a.get(), &status, b.v.data(), b.size(), nullptr));
    // Creation doesn't compare the record count with the size; the shortfall comes out when a
    // lookup walks the directory.
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->HasTable(&status, source.get(), 0, FontTag("head")), 0);
    EXPECT_EQ(status, MakeStatus(4, kModuleMemorySource, kKindReadOutside));
}

TEST(MemoryTableReader, ReadsCheckTheTableBounds) {
    TestAllocator a;
    // The bytes are chosen for sign and order: 0x80 is 128 unsigned and -128 signed, 0xFFFE is
    // 65534 or -2, and the last four differ from one another so that a swapped order shows.
    const std::vector<uint8_t> table = {0x80, 0x01, 0xFF, 0xFE, 0x12, 0x34, 0x56, 0x78};
    const auto font = MakeSfnt({{"data", table}});
    EngineStatus status = 0;
    SourcePtr source(CreateMemoryFontSource(a.get(), &status, font.data(), font.size(), nullptr));
    ReaderPtr r(source->OpenTable(a.get(), &status, source.get(), 0, FontTag("data")));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Length(r.get()), 8u);
    EXPECT_EQ(r->ReadU8(r.get(), &status, 0), 0x80u);
    EXPECT_EQ(r->ReadS8(r.get(), &status, 0), -128);
    EXPECT_EQ(r->ReadU16(r.get(), &status, 2), 0xFFFEu);
    EXPECT_EQ(r->ReadS16(r.get(), &status, 2), -2);
    // Offset 5 plus 3 bytes ends exactly at the table's length of 8, as does the 32-bit read at 4
    // below; both must still succeed.
    EXPECT_EQ(r->ReadU24(r.get(), &status, 5), 0x345678u);
    EXPECT_EQ(r->ReadU32(r.get(), &status, 4), 0x12345678u);
    EXPECT_EQ(r->ReadS32(r.get(), &status, 0), int32_t(0x8001FFFE));
    EXPECT_EQ(status, 0);
    // Needs bytes 7 and 8, but the last one is 7. The result is 0, not the half-read 0x7800, and
    // the status is the only sign of failure.
    EXPECT_EQ(r->ReadU16(r.get(), &status, 7), 0u);
    EXPECT_EQ(status, MakeStatus(4, kModuleMemoryReader, kKindReadOutside));
    status = 0;
    // 0xFFFFFFFE + 4 wraps to 2 in 32 bits, so a bounds check that adds offset and width without
    // care would let this through.
    EXPECT_EQ(r->ReadU32(r.get(), &status, 0xFFFFFFFE), 0u);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
    status = 0;
    // One byte too far: 5 + 4 = 9 against a length of 8.
    r->ReadU32(r.get(), &status, 5);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
}

TEST(MemoryTableReader, LockedRangesAreClippedToTheTable) {
    TestAllocator a;
    const auto font = MakeSfnt({{"data", Counting(10)}});
    EngineStatus status = 0;
    SourcePtr source(CreateMemoryFontSource(a.get(), &status, font.data(), font.size(), nullptr));
    ReaderPtr r(source->OpenTable(a.get(), &status, source.get(), 0, FontTag("data")));
    // A range left at its defaults asks for the whole table.
    TableRange all;
    r->LockRange(r.get(), &status, &all);
    EXPECT_EQ(all.length, 10);
    EXPECT_EQ(all.owner, r.get());
    EXPECT_EQ(all.data[9], 10);
    // Only 2 of the 100 bytes asked for exist after offset 8. The length is cut to that without an
    // error, so callers must read it back after locking.
    TableRange tail;
    tail.start = 8;
    tail.length = 100;
    r->LockRange(r.get(), &status, &tail);
    EXPECT_EQ(tail.length, 2);
    // A start equal to the length is still valid and gives an empty range. It gets no owner, so
    // there is nothing to unlock.
    TableRange empty;
    empty.start = 10;
    r->LockRange(r.get(), &status, &empty);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.owner, nullptr);
    EXPECT_EQ(status, 0);
    // One past the end, where clipping stops and an error begins.
    TableRange beyond;
    beyond.start = 11;
    r->LockRange(r.get(), &status, &beyond);
    EXPECT_EQ(StatusKindOf(status), kKindReadOutside);
    r->UnlockRange(r.get(), &all);
    r->UnlockRange(r.get(), &tail);
    // Unlocking clears the owner, which marks the range as no longer held.
    EXPECT_EQ(all.owner, nullptr);
}

TEST(MemoryTableReader, NotMadeForStreamedSourcesNorNegativeBuffers) {
    TestAllocator a;
    // Only the streamed flag is set here, and it alone must be enough for the refusal.
    FontTableSource streamed{};
    streamed.streamed = 1;
    EngineStatus status = 0;
    EXPECT_EQ(CreateMemoryTableReader(a.get(), &status, &streamed, 0, FontTag("head")), nullptr);
    EXPECT_EQ(status, MakeStatus(1, kModuleMemoryReader, kKindBadArgument));
    status = 0;
    EXPECT_EQ(CreateBufferTableReader(a.get(), &status, nullptr, -1), nullptr);
    EXPECT_EQ(status, MakeStatus(6, kModuleMemoryReader, kKindBadArgument));
    // With 0 no allocation succeeds. Elsewhere failAfter is set to the allocations made so far
    // plus n, which lets n more through, and -1 switches the failures off.
    a.failAfter = 0;
    status = 0;
    const uint8_t bytes[2] = {};
    EXPECT_EQ(CreateBufferTableReader(a.get(), &status, bytes, 2), nullptr);
    EXPECT_EQ(StatusKindOf(status), kKindNoMemory);
}

namespace {

// A streamed source over a map of tables, counting its copies.
struct FakeStreamedSource {
    // Must stay the first member: Of casts a pointer to base straight to the enclosing struct, so
    // with anything before it the callbacks would work on the wrong memory.
    FontTableSource base{};
    std::map<uint32_t, std::vector<uint8_t>> tables;
    // Counts calls that bring a buffer, failed ones included; questions about the size alone don't
    // count.
    int copies = 0;
    // Makes copies deliver 0 bytes while the size is still reported, so a table can be opened and
    // then fail on its first read.
    bool failCopies = false;

    static FakeStreamedSource* Of(FontTableSource* s) { return reinterpret_cast<FakeStreamedSource*>(s); }
    FakeStreamedSource() {
        base.isSystemFont = 1;
        base.streamed = 1;
        // The slots are plain function pointers, which only lambdas without captures convert to.
        // State is therefore reached through the source argument.
        base.BeginAccess = [](EngineStatus*, FontTableSource*) { return 1; };
        base.EndAccess = [](EngineStatus*, FontTableSource*) {};
        // One function with two uses. Without a buffer it stores the table's size in length, 0 if
        // there is no such table. With a buffer, length holds the room on entry and the bytes
        // copied on return, where 0 means failure.
        base.ReadTableBytes = [](EngineStatus*, FontTableSource* s, uint32_t, uint32_t tag, uint32_t offset,
                                 uint32_t* length, uint8_t* buffer) {
            FakeStreamedSource* self = Of(s);
            auto it = self->tables.find(tag);
            const uint32_t size = it == self->tables.end() ? 0 : uint32_t(it->second.size());
            if (buffer == nullptr) {
                *length = size;
                return;
            }
            ++self->copies;
            // This test has to come before the copy. It keeps size - offset from wrapping below
            // zero, and since an absent table has size 0, it also stops the end iterator from
            // being dereferenced.
            if (self->failCopies || offset >= size) {
                *length = 0;
                return;
            }
            // The last page may be short: 16 bytes asked for at offset 96 of a 100-byte table give
            // min(16, 4) = 4.
            const uint32_t n = std::min(*length, size - offset);
            std::memcpy(buffer, it->second.data() + offset, n);
            *length = n;
        };
        base.OpenTable = OpenStreamedTable;
    }
};

}  // namespace

TEST(StreamedTableReader, CopiesTheTableOnceAndServesReadsFromIt) {
    TestAllocator a;
    FakeStreamedSource source;
    source.tables[FontTag("data")] = Counting(300);
    EngineStatus status = 0;
    ReaderPtr r(source.base.OpenTable(a.get(), &status, &source.base, 0, FontTag("data")));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Length(r.get()), 300u);
    EXPECT_EQ(r->ReadU8(r.get(), &status, 0), 1u);
    // Offsets 298 and 299 hold 43 and 44, so the big-endian value is 0x2B2C.
    EXPECT_EQ(r->ReadU16(r.get(), &status, 298), uint32_t(299 % 256) << 8 | (300 % 256));
    // Reads at both ends of the 300 bytes cost one copy, so with the default paging a single page
    // holds the whole table.
    EXPECT_EQ(source.copies, 1);
    EXPECT_EQ(r->ReadU16(r.get(), &status, 299), 0u);
    EXPECT_EQ(status, MakeStatus(6, kModuleStreamedReader, kKindReadOutside));
    // A range is a copy of its own, freed when unlocked.
    status = 0;
    TableRange range;
    range.start = 100;
    range.length = 10;
    r->LockRange(r.get(), &status, &range);
    ASSERT_EQ(range.length, 10);
    EXPECT_EQ(range.data[0], 101);
    // Taken while the range is locked, so that the drop by exactly one below is the range's own
    // buffer.
    const int live = a.live;
    r->UnlockRange(r.get(), &range);
    EXPECT_EQ(a.live, live - 1);
    // Purging drops the page; the next read copies again.
    r->Purge(r.get());
    EXPECT_EQ(r->ReadU8(r.get(), &status, 5), 6u);
    // The count went from 1 to 2 over the lock and the read after the purge, so the locked range
    // was filled from the cached page.
    EXPECT_EQ(source.copies, 2);
}

TEST(StreamedTableReader, SmallPagesAreReusedLeastRecentFirst) {
    TestAllocator a;
    FakeStreamedSource source;
    source.tables[FontTag("data")] = Counting(100);
    EngineStatus status = 0;
    // Pages of 16 bytes, at most 2 kept. An offset belongs to the page at the multiple of 16 below
    // it: 40 to page 32, 70 to page 64.
    ReaderPtr r(CreateStreamedTableReader(a.get(), &status, &source.base, 0, FontTag("data"), 16, 2));
    EXPECT_EQ(r->ReadU8(r.get(), &status, 0), 1u);    // page 0
    EXPECT_EQ(r->ReadU8(r.get(), &status, 40), 41u);  // page 32
    EXPECT_EQ(r->ReadU8(r.get(), &status, 1), 2u);    // page 0 again: cached
    EXPECT_EQ(source.copies, 2);
    EXPECT_EQ(r->ReadU8(r.get(), &status, 70), 71u);  // replaces page 32
    // The read at offset 1 made page 0 the more recently used one, so page 32 had to go. Dropping
    // the oldest loaded page instead would have lost page 0 and raised the count to 4.
    EXPECT_EQ(r->ReadU8(r.get(), &status, 2), 3u);    // page 0 still cached
    EXPECT_EQ(source.copies, 3);
    // A read across two pages, and a range spanning several.
    EXPECT_EQ(r->ReadU32(r.get(), &status, 14), 0x0F101112u);
    TableRange range;
    // Bytes 10 to 59 lie on pages 0, 16, 32 and 48, twice as many as the reader keeps, so the
    // range has to be put together while pages are being replaced.
    range.start = 10;
    range.length = 50;
    r->LockRange(r.get(), &status, &range);
    ASSERT_EQ(range.length, 50);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(range.data[i], uint8_t(11 + i));
    r->UnlockRange(r.get(), &range);
    EXPECT_EQ(status, 0);
}

TEST(StreamedTableReader, AbsentTablesAndFailedCopies) {
    TestAllocator a;
    FakeStreamedSource source;
    source.tables[FontTag("data")] = Counting(8);
    EngineStatus status = 0;
    EXPECT_EQ(source.base.OpenTable(a.get(), &status, &source.base, 0, FontTag("none")), nullptr);
    EXPECT_EQ(status, 0);
    ReaderPtr r(source.base.OpenTable(a.get(), &status, &source.base, 0, FontTag("data")));
    // Set after opening, because this is about a read that fails on a table known to exist. It
    // ends in the same kind as a read past the end, but with number 5 instead of 6.
    source.failCopies = true;
    EXPECT_EQ(r->ReadU8(r.get(), &status, 0), 0u);
    EXPECT_EQ(status, MakeStatus(5, kModuleStreamedReader, kKindReadOutside));
    // Not for a memory source.
    const auto font = MakeSfnt({{"data", Counting(4)}});
    status = 0;
    // A memory source doesn't set the streamed flag, the mirror image of the memory reader's
    // refusal of streamed ones.
    SourcePtr memory(CreateMemoryFontSource(a.get(), &status, font.data(), font.size(), nullptr));
    EXPECT_EQ(OpenStreamedTable(a.get(), &status, memory.get(), 0, FontTag("data")), nullptr);
    EXPECT_EQ(status, MakeStatus(1, kModuleStreamedReader, kKindBadArgument));
}

TEST(StreamedTableReader, AllocationFailuresAreReported) {
    TestAllocator a;
    FakeStreamedSource source;
    source.tables[FontTag("data")] = Counting(8);
    EngineStatus status = 0;
    ReaderPtr r(source.base.OpenTable(a.get(), &status, &source.base, 0, FontTag("data")));
    // The next allocation fails, which the first read reports as number 3. With one more allowed
    // below, that step succeeds and the following one fails as number 4, so a first read needs at
    // least two allocations.
    a.failAfter = a.allocations;
    EXPECT_EQ(r->ReadU8(r.get(), &status, 0), 0u);
    EXPECT_EQ(status, MakeStatus(3, kModuleStreamedReader, kKindNoMemory));
    a.failAfter = a.allocations + 1;
    status = 0;
    // The same reader is used again: a failed read must leave it able to try once more.
    EXPECT_EQ(r->ReadU8(r.get(), &status, 0), 0u);
    EXPECT_EQ(status, MakeStatus(4, kModuleStreamedReader, kKindNoMemory));
}

TEST(BuiltinFont, FreeTypeReadsTheValuesItIsDescribedBy) {
    size_t size = 0;
    const uint8_t* bytes = BuiltinFontBytes(&size);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    // FreeType doesn't copy memory passed this way, so the bytes must outlive the face.
    ASSERT_EQ(FT_New_Memory_Face(library, bytes, FT_Long(size), 0, &face), 0);
    EXPECT_EQ(face->num_glyphs, 1);
    EXPECT_EQ(face->units_per_EM, 1000);
    EXPECT_EQ(face->bbox.xMin, 0);
    EXPECT_EQ(face->bbox.yMax, 700);
    // The table belongs to the face, so the pointer is valid only until FT_Done_Face.
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    ASSERT_NE(os2, nullptr);
    // Ascender and descender together span 678 + 322 = 1000, exactly the em.
    EXPECT_EQ(os2->sTypoAscender, 678);
    EXPECT_EQ(os2->sTypoDescender, -322);
    EXPECT_EQ(os2->sTypoLineGap, 200);
    EXPECT_EQ(os2->sxHeight, 395);
    EXPECT_EQ(os2->sCapHeight, 615);
    EXPECT_EQ(os2->usWeightClass, 400);
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    EXPECT_EQ(post->underlinePosition, -75);
    EXPECT_EQ(post->underlineThickness, 50);
    // Index 0 is the missing glyph, the only one in this font, so a character without a mapping
    // ends there.
    EXPECT_EQ(FT_Get_Char_Index(face, 'A'), 0u);
    // Without scaling the metrics stay in font units and no size has to be set first; the advance
    // of 500 is half the em.
    ASSERT_EQ(FT_Load_Glyph(face, 0, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    EXPECT_EQ(face->glyph->metrics.horiAdvance, 500);
    EXPECT_EQ(face->glyph->outline.n_contours, 2);
    EXPECT_EQ(face->glyph->outline.n_points, 8);
    // The face goes before its library, since closing the library would destroy the face with it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    TestAllocator a;
    EngineStatus status = 0;
    SourcePtr source(CreateBuiltinFontSource(a.get(), &status));
    ASSERT_NE(source, nullptr);
    // The same font seen through the engine's own source. The tags include the vertical tables,
    // and the space in "CFF " is part of the tag.
    for (const char* tag : {"CFF ", "OS/2", "VORG", "cmap", "head", "hhea", "hmtx", "maxp", "post", "vhea", "vmtx"}) {
        char t[5] = {tag[0], tag[1], tag[2], tag[3], 0};
        // The first character goes into the highest byte, as tags are stored in a font: "CFF "
        // becomes 0x43464620.
        EXPECT_EQ(source->HasTable(
                      &status, source.get(), 0,
                      uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(uint8_t(t[3]))),
                  1)
            << tag;
    }
}
