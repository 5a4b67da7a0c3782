/*
 * Decodes font metric tables through FontTableReader, at the fixed big-endian offsets of the
 * OpenType layouts. The header readers come first: the metric count from hhea or vhea is what
 * CreateMetrics needs to split its table into full records and trailing side bearings. Glyph
 * bounds need loca to find a glyph's place in glyf, while hdmx and VORG are searched by bisection.
 * The records made here borrow their readers, which must outlive them. Failures go to the status,
 * except for hdmx, where -1 stands for any missing width.
 */
#include "modules/text/engine/MetricsTables.h"

namespace fontengine {

namespace metricstables {
namespace {

// Numbers repeat because a status also carries its module: a site has to be unique only within the
// module it is reported with.
enum MetricsSite : int32_t {
    kSiteHeadVersion = 1,
    kSiteHeaderNull = 1,
    kSiteHeaderVersion = 2,
    kSiteLineNull = 3,
    kSiteLineVersion = 4,
    kSiteMetricsRecord = 1,
    kSiteBoundsArgument = 1,
    kSiteBoundsRecord = 2,
    kSiteBoundsNull = 3,
    kSiteVorgNull = 1,
    kSiteVorgVersion = 2,
};

constexpr uint32_t kMetricRecordSize = 4;

}  // namespace
}  // namespace metricstables

void ReadHeadMetrics(FontEngineAllocator*, EngineStatus* status, FontTableReader* head, HeadMetrics* out) {
    using namespace metricstables;
    if (status != nullptr && *status != 0) return;
    // The version test precedes the field reads, and a failed read that yields 0 is rejected by it
    // as well.
    if (head == nullptr || head->ReadU16(head, status, 0) != 1) {
        SetEngineStatus(status, MakeStatus(kSiteHeadVersion, kModuleHead, kKindMalformed));
        return;
    }
    // Filled locally and copied out at the end. A null table or wrong version leaves the output
    // untouched, but a failed read further on does not stop the copy, so callers must check the
    // status before using the values.
    HeadMetrics m;
    m.flags = head->ReadU16(head, status, 16);
    m.unitsPerEm = head->ReadU16(head, status, 18);
    m.box.xMin = head->ReadS16(head, status, 36);
    m.box.yMin = head->ReadS16(head, status, 38);
    m.box.xMax = head->ReadS16(head, status, 40);
    m.box.yMax = head->ReadS16(head, status, 42);
    m.macStyle = head->ReadU16(head, status, 44);
    m.indexToLocFormat = head->ReadU16(head, status, 50);
    *out = m;
}

uint32_t ReadNumberOfMetrics(FontEngineAllocator*, EngineStatus* status, FontTableReader* header) {
    using namespace metricstables;
    if (status != nullptr && *status != 0) return 0;
    if (header == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteHeaderNull, kModuleHhea, kKindBadArgument));
        return 0;
    }
    // Only the major half of the version is compared, so vhea versions 1.0 and 1.1 both pass. The
    // count sits at offset 34 in hhea and vhea alike, which lets one function serve both.
    if (header->ReadU16(header, status, 0) != 1) {
        SetEngineStatus(status, MakeStatus(kSiteHeaderVersion, kModuleHhea, kKindMalformed));
        return 0;
    }
    return header->ReadU16(header, status, 34);
}

LineMetrics ReadHheaLineMetrics(EngineStatus* status, FontTableReader* hhea) {
    using namespace metricstables;
    LineMetrics m;
    // Failures return the zero-initialized metrics, so zeros are meaningful only together with a
    // clear status.
    if (status != nullptr && *status != 0) return m;
    if (hhea == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteLineNull, kModuleHhea, kKindBadArgument));
        return m;
    }
    if (hhea->ReadU16(hhea, status, 0) != 1) {
        SetEngineStatus(status, MakeStatus(kSiteLineVersion, kModuleHhea, kKindMalformed));
        return m;
    }
    m.ascender = hhea->ReadS16(hhea, status, 4);
    m.descender = hhea->ReadS16(hhea, status, 6);
    m.lineGap = hhea->ReadS16(hhea, status, 8);
    return m;
}

Metrics* CreateMetrics(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* reader,
                       uint32_t numberOfMetrics) {
    using namespace metricstables;
    if (status != nullptr && *status != 0) return nullptr;
    auto* m = static_cast<Metrics*>(EngineAllocate(allocator, sizeof(Metrics)));
    if (m == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteMetricsRecord, kModuleMetrics, kKindNoMemory));
        return nullptr;
    }
    *m = Metrics{allocator, reader, numberOfMetrics, 0};
    // Reads the advance of the last full record, which later glyphs share. With 3 records that is
    // offset 4 * 3 - 4 = 8. The guard matters because a count of 0 would wrap the offset; the
    // shared advance then stays 0.
    if (numberOfMetrics > 0) m->lastAdvance = reader->ReadU16(reader, status, kMetricRecordSize * numberOfMetrics - 4);
    // A failed read means the table is shorter than its count claims, so the new record is freed
    // instead of returned.
    if (status != nullptr && *status != 0) {
        DestroyMetrics(m);
        return nullptr;
    }
    return m;
}

void DestroyMetrics(Metrics* metrics) {
    if (metrics != nullptr) EngineFree(metrics->allocator, metrics);
}

// Glyphs past the full records take the cached advance without a read: with 3 records, glyph 7
// gets the advance of glyph 2.
uint32_t GetMetricAdvance(EngineStatus* status, Metrics* metrics, uint32_t glyph) {
    if (metrics == nullptr) return 0;
    if (glyph < metrics->numberOfMetrics) return metrics->reader->ReadU16(metrics->reader, status, 4 * glyph);
    return metrics->lastAdvance;
}

// Full records hold the advance and then the bearing, 2 bytes each; after them come bare 2-byte
// bearings. With 3 records, glyph 1 reads offset 4 * 1 + 2 = 6, and glyph 5 reads 4 * 3 + 2 * (5 -
// 3) = 16.
int32_t GetMetricSideBearing(EngineStatus* status, Metrics* metrics, uint32_t glyph) {
    using namespace metricstables;
    if (metrics == nullptr) return 0;
    const uint32_t n = metrics->numberOfMetrics;
    const uint64_t at =
        glyph < n ? uint64_t(kMetricRecordSize) * glyph + 2 : uint64_t(kMetricRecordSize) * n + 2 * uint64_t(glyph - n);
    // Offsets past 32 bits lie outside any table: the read reports them.
    return metrics->reader->ReadS16(metrics->reader, status, at > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(at));
}

// Only the pointers are stored; neither table is read until bounds are asked for.
GlyphBounds* CreateGlyphBounds(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* loca,
                               FontTableReader* glyf) {
    using namespace metricstables;
    if (status != nullptr && *status != 0) return nullptr;
    if (allocator == nullptr || loca == nullptr || glyf == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteBoundsArgument, kModuleGlyphBounds, kKindBadArgument));
        return nullptr;
    }
    auto* b = static_cast<GlyphBounds*>(EngineAllocate(allocator, sizeof(GlyphBounds)));
    if (b == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteBoundsRecord, kModuleGlyphBounds, kKindNoMemory));
        return nullptr;
    }
    *b = GlyphBounds{allocator, glyf, loca};
    return b;
}

void DestroyGlyphBounds(GlyphBounds* bounds) {
    if (bounds != nullptr) EngineFree(bounds->allocator, bounds);
}

// Takes the glyph's start from loca and the next entry as its end, then reads the four box values
// that follow the 2-byte contour count in glyf. longOffsets must match the loca format of the
// font, since a wrong choice reads unrelated offsets.
FontBox GetGlyphBounds(EngineStatus* status, GlyphBounds* bounds, bool longOffsets, uint32_t glyph) {
    using namespace metricstables;
    FontBox box;
    if (bounds == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteBoundsNull, kModuleGlyphBounds, kKindBadArgument));
        return box;
    }
    FontTableReader* loca = bounds->loca;
    uint32_t start, end;
    if (longOffsets) {
        // Keeps 4 * glyph + 4 within 32 bits; at 0x3FFFFFFF it would wrap to 0. The short branch
        // has the same guard for 2 * glyph + 2. Such glyphs get the zero box with no status.
        if (glyph >= 0x3FFFFFFFu) return box;
        start = loca->ReadU32(loca, status, 4 * glyph);
        end = loca->ReadU32(loca, status, 4 * glyph + 4);
    } else {
        if (glyph >= 0x7FFFFFFFu) return box;
        // Short entries store half the real offset: a stored 50 means byte 100 of glyf.
        start = 2 * loca->ReadU16(loca, status, 2 * glyph);
        end = 2 * loca->ReadU16(loca, status, 2 * glyph + 2);
    }
    // Equal offsets mark a glyph without an outline, such as a space. Returning here matters
    // because the bytes at start belong to the next glyph or lie past the table.
    if (start == end) return box;
    FontTableReader* glyf = bounds->glyf;
    if (start > 0xFFFFFFF0u) start = 0xFFFFFFF0u;  // past any table: the reads report it
    box.xMin = glyf->ReadS16(glyf, status, start + 2);
    box.yMin = glyf->ReadS16(glyf, status, start + 4);
    box.xMax = glyf->ReadS16(glyf, status, start + 6);
    box.yMax = glyf->ReadS16(glyf, status, start + 8);
    return box;
}

// Bisects the device records, which must be sorted by ascending pixel size. A record holds its
// pixel size, a maximum width and then one byte per glyph. With recordSize 100, record 2 starts at
// 8 + 2 * 100 = 208 and the width of glyph 5 is at 208 + 2 + 5 = 215.
int32_t GetDeviceWidth(FontTableReader* hdmx, uint32_t glyph, uint32_t ppem) {
    if (hdmx == nullptr) return -1;
    EngineStatus own = 0;  // hdmx reads report into their own status
    if (hdmx->ReadU16(hdmx, &own, 0) != 0) return -1;
    const int32_t numRecords = hdmx->ReadS16(hdmx, &own, 2);
    const int32_t recordSize = hdmx->ReadS32(hdmx, &own, 4);
    // The two leading bytes of a record leave recordSize - 2 widths. A zero or negative size fails
    // for any glyph, so the unsigned cast in the loop sees only positive sizes.
    if (own != 0 || numRecords <= 0 || int64_t(glyph) >= int64_t(recordSize) - 2) return -1;
    int32_t lo = 0, hi = numRecords - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint64_t at = 8 + uint64_t(mid) * uint32_t(recordSize);
        // Rejects positions that the 32-bit reader offset cannot express, before the casts below
        // would truncate them.
        if (at + 2 + glyph > 0xFFFFFFFFu) return -1;
        const uint32_t pixelSize = hdmx->ReadU8(hdmx, &own, uint32_t(at));
        if (own != 0) return -1;
        if (pixelSize == ppem) {
            const uint32_t width = hdmx->ReadU8(hdmx, &own, uint32_t(at + 2 + glyph));
            return own != 0 ? -1 : int32_t(width);
        }
        if (pixelSize < ppem)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Bisects the 4-byte entries after the 8-byte header, which must be sorted by glyph; each holds a
// glyph and its vertical origin. Entry 3 is at 8 + 4 * 3 = 20 and its origin at 22. Glyphs without
// an entry get the table's default origin from offset 4.
int32_t GetVerticalOriginFromVORG(EngineStatus* status, FontTableReader* vorg, uint32_t glyph) {
    using namespace metricstables;
    if (vorg == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteVorgNull, kModuleVorg, kKindBadArgument));
        return 0;
    }
    if (vorg->ReadU16(vorg, status, 0) != 1)
        SetEngineStatus(status, MakeStatus(kSiteVorgVersion, kModuleVorg, kKindMalformed));
    const int32_t fallback = vorg->ReadS16(vorg, status, 4);
    // A count of 0 makes hi -1, so the loop is skipped and the default is returned.
    int32_t lo = 0, hi = int32_t(vorg->ReadU16(vorg, status, 6)) - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const uint32_t at = 8 + 4 * uint32_t(mid);
        const uint32_t g = vorg->ReadU16(vorg, status, at);
        if (g == glyph) return vorg->ReadS16(vorg, status, at + 2);
        if (g < glyph)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return fallback;
}

}  // namespace fontengine
