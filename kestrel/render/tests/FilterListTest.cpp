/*
 * Feeds hand-built SWF filter lists to FilterList::ReadFromStream and checks which filters come
 * out, with what field values, and where the reading position ends up. FilterBytes assembles the
 * records, Read runs the parser over them, and Parsed keeps the outcome for the checks. The later
 * tests leave the parser out and create filters directly, to cover copying and comparing lists,
 * class identity, and how Apply treats null canvases and empty rectangles.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/ConvolutionFilter.h"
#include "kestrel/render/filters/GradientFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/swf/SParser.h"

namespace {

// Little-endian record bytes.
struct FilterBytes {
    std::vector<uint8_t> b;
    // Keeps just the low eight bits, so the wider writers can pass shifted values unmasked.
    // Returning the object lets a record be written as one chain in stream order.
    FilterBytes& U8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    FilterBytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    FilterBytes& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    // Signed 16.16: 2.5 becomes 0x00028000, written 00 80 02 00. The step through int32_t matters
    // for negative values, because converting a negative double straight to unsigned is undefined;
    // -0.5 becomes 0xFFFF8000.
    FilterBytes& Fixed(double v) { return U32(uint32_t(int32_t(v * 65536.0))); }
    FilterBytes& Float(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return U32(u);
    }
    // Takes ARGB, the layout the filters' colour fields are compared in, but writes red, green,
    // blue, alpha: 0x80FF0000 goes out as FF 00 00 80.
    FilterBytes& Rgba(uint32_t argb) { return U8(argb >> 16).U8(argb >> 8).U8(argb).U8(argb >> 24); }
};

struct Parsed {
    FilterList list;
    // Position after the last byte consumed, or 0 when the data ends before the next announced
    // filter.
    int32_t end = 0;
    bool eof = false;
};

void Read(const std::vector<uint8_t>& bytes, Parsed* out) {
    SParser p;
    p.Attach(bytes.data(), 0, int32_t(bytes.size()));
    // The whole buffer stands for one tag's body, so running off the buffer and running off the
    // tag happen at the same byte.
    p.tagEnd = int32_t(bytes.size());
    out->end = out->list.ReadFromStream(p);
    out->eof = p.eof;
}

// Ten bytes: id, two 16.16 radii, and a last byte with the quality in its upper five bits, so
// quality 2 is written as 0x10.
FilterBytes BlurRecord(double x, double y, int32_t quality) {
    FilterBytes b;
    b.U8(kFilterBlur).Fixed(x).Fixed(y).U8(uint32_t(quality) << 3);
    return b;
}

// Sixteen bytes. The last one, 0xA3, sets inner (0x80) and composite (0x20), leaves knockout
// (0x40) clear and holds quality 3 in its low five bits.
FilterBytes GlowRecord() {
    FilterBytes b;
    b.U8(kFilterGlow).Rgba(0x80FF0000u).Fixed(6).Fixed(6).U16(512).U8(0x80 | 0x20 | 3);
    return b;
}

// Null when the filter is of another class, so an ASSERT_TRUE on the result both checks the type
// and stops the test before a bad dereference.
template <typename T>
T* As(NativeFilter* f) {
    return dynamic_cast<T*>(f);
}

}  // namespace

TEST(FilterList, ReadsEveryRecordKind) {
    FilterBytes b;
    b.U8(8);
    // Drop shadow: blurX 256.0 is limited to 255; inner, knockout, composite, 5-bit quality.
    b.U8(kFilterDropShadow).Rgba(0xFF112233u).U32(0x01000000).Fixed(2.5).Fixed(-0.5).Fixed(7).U16(300).U8(0xA0 | 31);
    const FilterBytes blurRecord = BlurRecord(3, 5, 2), glowRecord = GlowRecord();
    b.b.insert(b.b.end(), blurRecord.b.begin(), blurRecord.b.end());
    b.b.insert(b.b.end(), glowRecord.b.begin(), glowRecord.b.end());
    // Bevel: the highlight first, then the shadow colour; full and a 4-bit quality.
    b.U8(kFilterBevel).Rgba(0xFFFFFFFFu).Rgba(0xFF000010u).Fixed(1).Fixed(2).Fixed(1).Fixed(3).U16(256).U8(0x10 | 0x20 | 9);
    // Gradient glow with 20 stops: all consumed, 16 kept.
    b.U8(kFilterGradientGlow).U8(20);
    // All colours come before all ratios. Stop i has blue i and ratio 10 * i, so the last stop
    // kept, 15, is recognisable as 0xFF00000F with ratio 150.
    for (int i = 0; i < 20; ++i) b.Rgba(0xFF000000u | uint32_t(i));
    for (int i = 0; i < 20; ++i) b.U8(uint32_t(i * 10));
    b.Fixed(4).Fixed(4).Fixed(0).Fixed(0).U16(256).U8(0x20 | 1);
    // Convolution 2 x 1, then colour and flags (clamp only).
    b.U8(kFilterConvolution).U8(2).U8(1).Float(2).Float(1).Float(1).Float(1).Rgba(0x40102030u).U8(0xFE);
    b.U8(kFilterColorMatrix);
    // Indices 0, 6, 12 and 18 are the diagonal of four rows of five, which makes this the
    // identity.
    for (int i = 0; i < 20; ++i) b.Float(i % 6 == 0 ? 1.0f : 0.0f);
    b.U8(kFilterGradientBevel).U8(1).Rgba(0xFF00FF00u).U8(128).Fixed(4).Fixed(4).Fixed(0).Fixed(4).U16(256).U8(1);
    Parsed r;
    Read(b.b, &r);
    // Must hold before the walk below, which follows next seven times without testing for the end
    // of the list.
    ASSERT_EQ(r.list.count, 8);
    EXPECT_EQ(r.end, int32_t(b.b.size()));
    EXPECT_FALSE(r.eof);
    NativeFilter* f = r.list.head;
    auto* drop = As<NativeDropShadowFilter>(f);
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->color, 0xFF112233u);
    EXPECT_EQ(drop->blurX, 255.0);
    EXPECT_EQ(drop->blurY, 2.5);
    EXPECT_EQ(drop->angle, -0.5);
    EXPECT_EQ(drop->distance, 7.0);
    EXPECT_EQ(drop->strength, 300);
    EXPECT_TRUE(drop->inner);
    EXPECT_FALSE(drop->knockout);
    EXPECT_TRUE(drop->compositeSource);
    EXPECT_EQ(drop->quality, 31);
    // The assignment inside the call moves the cursor on, so these blocks have to stay in record
    // order.
    auto* blur = As<NativeBlurFilter>(f = f->next);
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->blurY, 5.0);
    EXPECT_EQ(blur->quality, 2);
    auto* glow = As<NativeGlowFilter>(f = f->next);
    ASSERT_TRUE(glow);
    EXPECT_EQ(glow->color, 0x80FF0000u);
    EXPECT_EQ(glow->strength, 512);
    EXPECT_TRUE(glow->inner && !glow->knockout && glow->compositeSource);
    EXPECT_EQ(glow->distance, 0.0);
    auto* bevel = As<NativeBevelFilter>(f = f->next);
    ASSERT_TRUE(bevel);
    EXPECT_EQ(bevel->color, 0xFFFFFFFFu);
    EXPECT_EQ(bevel->shadowColor, 0xFF000010u);
    EXPECT_TRUE(bevel->full && bevel->bevel && bevel->compositeSource && !bevel->inner);
    EXPECT_EQ(bevel->quality, 9);
    auto* gglow = As<NativeGradientFilter>(f = f->next);
    ASSERT_TRUE(gglow);
    EXPECT_EQ(gglow->GetFileId(), kFilterGradientGlow);
    EXPECT_EQ(gglow->gradient.count, 16);
    EXPECT_EQ(gglow->gradient.colours[15], 0xFF00000Fu);
    EXPECT_EQ(gglow->gradient.ratios[15], 150);
    EXPECT_EQ(gglow->blurX, 4.0);
    // The first stop has ratio 0 and is opaque black; the ramp already starts with it after
    // reading, before any Apply.
    EXPECT_EQ(gglow->ramp[0], 0xFF000000u);
    auto* conv = As<NativeConvolutionFilter>(f = f->next);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->matrix, (std::vector<float>{1, 1}));
    EXPECT_EQ(conv->color, 0x40102030u);
    // Of flags 0xFE, bit 1 gives clamp and the clear bit 0 leaves preserveAlpha off; the six set
    // bits above them must not disturb either.
    EXPECT_TRUE(conv->clamp);
    EXPECT_FALSE(conv->preserveAlpha);
    auto* cm = As<NativeColorMatrixFilter>(f = f->next);
    ASSERT_TRUE(cm);
    EXPECT_TRUE(cm->alphaOnly);  // the identity
    auto* gbevel = As<NativeGradientFilter>(f = f->next);
    ASSERT_TRUE(gbevel);
    // Both gradient records produce the same class, so the cast cannot tell glow from bevel; the
    // id and kind do.
    EXPECT_EQ(gbevel->GetFileId(), kFilterGradientBevel);
    EXPECT_EQ(gbevel->GetKind(), 33);
}

TEST(FilterList, UnknownIdsAndShortListsAsTheFormatSays) {
    // An unknown id uses up one announced entry and only its own byte.
    FilterBytes unknown;
    // Two entries announced: id 9 takes the first, the blur the second, and the glow behind them
    // is left unread. The end is therefore 2 + 10 = 12.
    unknown.U8(2).U8(9);
    FilterBytes blur = BlurRecord(2, 2, 1), glow = GlowRecord();
    unknown.b.insert(unknown.b.end(), blur.b.begin(), blur.b.end());
    unknown.b.insert(unknown.b.end(), glow.b.begin(), glow.b.end());
    Parsed r;
    Read(unknown.b, &r);
    ASSERT_EQ(r.list.count, 1);
    EXPECT_EQ(r.list.head->GetFileId(), kFilterBlur);
    EXPECT_EQ(r.end, 2 + int32_t(blur.b.size()));
    // No filters: the position after the count.
    Parsed none;
    Read({0, 7, 7}, &none);
    EXPECT_EQ(none.list.count, 0);
    EXPECT_EQ(none.end, 1);
    // Three announced, one present: what was read stays, the result is 0.
    FilterBytes shortList;
    shortList.U8(3);
    shortList.b.insert(shortList.b.end(), blur.b.begin(), blur.b.end());
    Parsed cut;
    Read(shortList.b, &cut);
    EXPECT_EQ(cut.list.count, 1);
    EXPECT_EQ(cut.end, 0);
    // A record cut short is still built, with zeros for what is missing.
    Parsed halfRecord;
    // A 3 x 3 matrix is announced but the data stops right after its size, so the divisor reads as
    // 0 and eof is set.
    Read({1, kFilterConvolution, 3, 3}, &halfRecord);
    ASSERT_EQ(halfRecord.list.count, 1);
    auto* conv = As<NativeConvolutionFilter>(halfRecord.list.head);
    EXPECT_EQ(conv->divisor, 0.0f);
    EXPECT_TRUE(halfRecord.eof);
}

TEST(FilterList, CopiesAndComparesInOrder) {
    FilterList a, b, empty;
    auto* blur = new NativeBlurFilter;
    blur->blurX = 7;
    a.Append(blur);
    a.Append(new NativeGlowFilter);
    b.AssignFrom(a);
    ASSERT_EQ(b.count, 2);
    // Different nodes with equal contents: the copy is deep, which the edit of b further down
    // relies on.
    EXPECT_NE(b.head, a.head);
    EXPECT_TRUE(FilterList::Equals(a, b));
    a.AssignFrom(a);
    EXPECT_EQ(a.count, 2);
    // Assigning a list to itself must keep its nodes; freeing them first would leave blur dangling
    // for the lines below.
    EXPECT_EQ(a.head, blur);
    // The same filters in another order differ.
    FilterList c;
    c.Append(new NativeGlowFilter);
    // A clone, because filters are linked through their own next member and blur is already a node
    // of a.
    c.Append(blur->Clone());
    EXPECT_FALSE(FilterList::Equals(a, c));
    // The cast is valid since b's head was copied from a blur. The lists were equal until now, so
    // this one field (7 against 8) decides the result.
    static_cast<NativeBlurFilter*>(b.head)->blurX = 8;
    EXPECT_FALSE(FilterList::Equals(a, b));
    b.AssignFrom(empty);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.head, nullptr);
}

// Kind and file id are separate numberings: they run in step up to 32 and 4, then gradient bevel
// pairs 33 with 7 while convolution pairs 34 with 5.
TEST(FilterList, ClassesReportTheirKindsAndNames) {
    struct Case {
        NativeFilter* f;
        int32_t kind, id;
        const char* name;
    } cases[] = {
        {new NativeDropShadowFilter, 28, 0, "kestrel.filters.DropShadowFilter"},
        {new NativeBlurFilter, 29, 1, "kestrel.filters.BlurFilter"},
        {new NativeGlowFilter, 30, 2, "kestrel.filters.GlowFilter"},
        {new NativeBevelFilter, 31, 3, "kestrel.filters.BevelFilter"},
        {new NativeGradientFilter(false), 32, 4, "kestrel.filters.GradientGlowFilter"},
        {new NativeGradientFilter(true), 33, 7, "kestrel.filters.GradientBevelFilter"},
        {new NativeConvolutionFilter, 34, 5, "kestrel.filters.ConvolutionFilter"},
        {new NativeColorMatrixFilter, 35, 6, "kestrel.filters.ColorMatrixFilter"},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(t.f->GetKind(), t.kind);
        EXPECT_EQ(t.f->GetFileId(), t.id);
        EXPECT_STREQ(t.f->GetClassName(), t.name);
        std::unique_ptr<NativeFilter> clone(t.f->Clone());
        EXPECT_TRUE(clone->Equals(*t.f)) << t.name;
        // The gradient class serves two ids, so a clone has to carry over which of them it is.
        EXPECT_EQ(clone->GetFileId(), t.id);
        // The table holds raw pointers; the checks above are EXPECTs, so a failed one still
        // reaches this delete.
        delete t.f;
    }
}

TEST(FilterList, EveryFilterRefusesEmptyAndMissingInputCleanly) {
    bmptest::Host host;
    auto canvas = bmptest::MakeCanvas(8, 8, true);
    bmptest::Fill(canvas.get(), std::vector<uint32_t>(64, 0x11223344u));
    NativeFilter* filters[] = {new NativeDropShadowFilter, new NativeBlurFilter,        new NativeGlowFilter,
                               new NativeBevelFilter,      new NativeGradientFilter(true), new NativeConvolutionFilter,
                               new NativeColorMatrixFilter};
    const SRECT whole = SRECT::Make(0, 8, 0, 8);
    for (NativeFilter* f : filters) {
        SRECT out;
        ASSERT_TRUE(f->GetOutputRect(whole, SRECT(), &out, 1, {})) << f->GetClassName();
        // An empty rectangle is reported through the output, not the return value, which is true
        // here; callers have to test both, as RunFilter does.
        EXPECT_TRUE(out.IsEmpty()) << f->GetClassName();
        EXPECT_FALSE(f->Apply(host.host, nullptr, whole, canvas.get(), whole, whole, {})) << f->GetClassName();
        EXPECT_FALSE(f->Apply(host.host, canvas.get(), whole, nullptr, whole, whole, {})) << f->GetClassName();
        // An empty source rectangle writes nothing.
        f->Apply(host.host, canvas.get(), SRECT(), canvas.get(), SRECT(), whole, {});
        // Also empty, but positioned inside the canvas, unlike the default rectangle above.
        f->Apply(host.host, canvas.get(), SRECT::Make(3, 3, 3, 3), canvas.get(), SRECT::Make(3, 3, 3, 3), whole, {});
        // Source and destination are the same non-zero canvas, so any pixel written or cleared by
        // the calls above would show up here.
        EXPECT_EQ(bmptest::Pixels(canvas.get()), std::vector<uint32_t>(64, 0x11223344u)) << f->GetClassName();
        delete f;
    }
}
