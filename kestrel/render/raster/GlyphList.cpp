/*
 * Collects glyphs, finds those crossing a pixel row and blends their coverage onto runs of pixels.
 * Glyphs are added first, PrepareForPaint then sorts them by first row, and BeginRow gathers the
 * active set of a row; the fill procedures at the end reach the list through the fill's data
 * pointer and composite what ForEachOverlap hands them. Going down the rows is cheapest, as the
 * set is kept until a glyph starts or ends. Glyphs, row index and styles live in one block shared
 * with the lists made for bands, while the active set belongs to a single list.
 */
#include "kestrel/render/raster/GlyphList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "gc/SpinLock.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"

namespace {

uint8_t gDecode[256], gEncode[256];
uint8_t gCurves[7][256];
std::once_flag gGlyphTablesOnce;

// Values of each grey coverage curve at the coverages below; the curves run
// straight between them.
const int32_t kCurveAt[9] = {0, 1, 2, 8, 64, 128, 192, 254, 255};
const int32_t kCurveValues[7][9] = {
    {0, 1, 1, 4, 38, 82, 138, 243, 255},  {0, 1, 1, 5, 42, 90, 149, 247, 255},  {0, 1, 2, 7, 59, 120, 183, 253, 255},
    {0, 2, 3, 11, 73, 136, 197, 254, 255}, {0, 3, 5, 15, 82, 145, 202, 254, 255}, {0, 4, 7, 20, 92, 154, 207, 254, 255},
    {0, 7, 11, 26, 103, 162, 212, 254, 255},
};

// Called by each table accessor as well as the constructor, so the tables are ready even before a
// list exists, and call_once lets several threads arrive together.
void BuildGlyphTables() {
    std::call_once(gGlyphTablesOnce, [] {
        for (int i = 0; i < 256; ++i) {
            // 128 decodes to 74 and 74 encodes back to 128, but small values collapse: 5 decodes
            // to 0.
            gDecode[i] = uint8_t(std::lround(255.0 * std::pow(i / 255.0, 1.8)));
            gEncode[i] = uint8_t(std::lround(255.0 * std::pow(i / 255.0, 1.0 / 1.8)));
        }
        for (int k = 0; k < 7; ++k) {
            for (int s = 0; s < 8; ++s) {
                int32_t a = kCurveAt[s], b = kCurveAt[s + 1];
                // Both ends are included, so inner knots are written twice with the same value. On
                // the first curve coverage 36 lies between 8 and 64, giving 4 + 34 * 28 / 56 = 21.
                for (int32_t c = a; c <= b; ++c)
                    gCurves[k][c] = uint8_t(kCurveValues[k][s] + (kCurveValues[k][s + 1] - kCurveValues[k][s]) * (c - a) / (b - a));
            }
        }
    });
}

const GlyphStyle kDefaultStyle = [] {
    GlyphStyle s;
    const float v[7] = {16.0f, 0, 0.5f, -0.56f, 1.0f, 0, 0};
    std::memcpy(s.v, v, sizeof v);
    return s;
}();

}  // namespace

const uint8_t* GlyphGammaDecode() {
    BuildGlyphTables();
    return gDecode;
}
const uint8_t* GlyphGammaEncode() {
    BuildGlyphTables();
    return gEncode;
}
const uint8_t* GreyCoverageCurve(int32_t cls) {
    BuildGlyphTables();
    return gCurves[std::clamp(cls, 1, 7) - 1];
}

int32_t ColorClass(uint32_t c) {
    // The weights add up to 10, so the sum reaches 2550 at most. Grey 0x808080 gives 1280, which
    // is past 1275 and below 1530: class 4. Black is class 1 and white class 7, the range
    // GreyCoverageCurve takes.
    int32_t s = int32_t(c & 0xFF) + 6 * int32_t((c >> 8) & 0xFF) + 3 * int32_t((c >> 16) & 0xFF);
    const int32_t limits[6] = {255, 765, 1275, 1530, 1785, 2040};
    for (int i = 0; i < 6; ++i)
        if (s < limits[i]) return i + 1;
    return 7;
}

GlyphList::GlyphList() : shared_(new Shared), ownsShared_(true) {
    BuildGlyphTables();
    shared_->glyphs.reserve(32);
    shared_->rowIndex.reserve(32);
    // Indices 0 and 1 are valid from the start; a style equal to the default is found at 0.
    shared_->styles = {kDefaultStyle, kDefaultStyle};
    active_.reserve(8);
}

// Borrows the shared block, so the list that owns it must outlive this one.
GlyphList::GlyphList(const GlyphList& from, RasterContext* band)
    : context(band), textObject(from.textObject), cacheHook(from.cacheHook), shared_(from.shared_), ownsShared_(false) {
    active_.reserve(8);
}

GlyphList::~GlyphList() {
    if (ownsShared_) delete shared_;
}

void GlyphList::Reserve(int32_t n) {
    if (n <= 0) return;
    size_t want = shared_->glyphs.size() + size_t(n);
    shared_->glyphs.reserve(want);
    shared_->rowIndex.reserve(want);
}

void GlyphList::AddGlyphWithStyle(const GlyphRecord& g, const GlyphStyle& style) {
    auto& styles = shared_->styles;
    auto it = std::find(styles.begin(), styles.end(), style);
    uint16_t index;
    if (it != styles.end()) {
        index = uint16_t(it - styles.begin());
    } else {
        // Indices are 16 bits wide: once 65535 styles are kept, a glyph with a new style is left
        // out, while known styles are still accepted.
        if (styles.size() >= 0xFFFF) return;
        styles.push_back(style);
        index = uint16_t(styles.size() - 1);
    }
    AddGlyph(g, index);
}

void GlyphList::AddGlyph(const GlyphRecord& g, uint16_t styleIndex) {
    // The first glyph added after a paint starts a new list. Until then the old glyphs stay, so
    // they can be painted again without being added again; styles are kept throughout.
    if (shared_->painted) {
        shared_->glyphs.clear();
        shared_->rowIndex.clear();
        shared_->painted = false;
    }
    GlyphRecord r = g;
    r.styleIndex = styleIndex;
    shared_->glyphs.push_back(r);
    shared_->rowIndex.push_back({r.firstRow, int32_t(shared_->glyphs.size() - 1)});
}

void GlyphList::PrepareForPaint() {
    // Only the index is sorted. The glyphs stay where they are, so the positions held in it remain
    // valid.
    std::stable_sort(shared_->rowIndex.begin(), shared_->rowIndex.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    shared_->painted = true;
    // An empty stable range and the highest row number make the next BeginRow start from the first
    // glyph.
    stableFrom_ = stableTo_ = -32767;
    firstCandidate_ = 0;
    currentRow_ = 32767;
    active_.clear();
}

int32_t GlyphList::BeginRow(int32_t y) {
    // firstCandidate_ only moves forward past ended glyphs, so going back up has to start again or
    // those glyphs would be missed.
    if (y < currentRow_) {
        stableFrom_ = stableTo_ = -32767;
        firstCandidate_ = 0;
    }
    currentRow_ = y;
    // lastRow is exclusive. With glyphs on rows 10 to 20 and 15 to 18, the set built at 10 holds
    // until 15, the one built at 15 until 18, and the one built at 18 until 20. ReleaseImages
    // empties active_ to force a rebuild.
    if (!(y >= stableFrom_ && y < stableTo_) || active_.empty()) {
        active_.clear();
        auto& idx = shared_->rowIndex;
        auto& glyphs = shared_->glyphs;
        int32_t n = int32_t(idx.size());
        while (firstCandidate_ < n && glyphs[size_t(idx[size_t(firstCandidate_)].second)].lastRow <= y) ++firstCandidate_;
        stableTo_ = 32767;
        stableFrom_ = y;
        for (int32_t i = firstCandidate_; i < n; ++i) {
            GlyphRecord& g = glyphs[size_t(idx[size_t(i)].second)];
            if (g.firstRow > y) {
                stableTo_ = g.firstRow;
                break;
            }
            if (g.lastRow <= y) continue;  // ended above this row, behind a longer one
            if (g.renderingState != 1 && !g.image && cacheHook.renderImage) {
                if (cacheHook.lock) cacheHook.lock->lock();
                // Tested again under the lock, because another list sharing the glyphs may have
                // had the image made while this one waited.
                if (!g.image) cacheHook.renderImage(cacheHook.cache, &g);
                if (cacheHook.lock) cacheHook.lock->unlock();
            }
            // Left edge in the high half, right edge in the low: 2 and 9 give 0x00020009, so the
            // sort goes by left edge first, negative ones in front. A glyph still without an image
            // is not drawn.
            if (g.image) active_.push_back({int32_t(uint32_t(g.leftX) << 16 | (uint32_t(g.rightX) & 0xFFFF)), idx[size_t(i)].second});
        }
        // Later glyphs that end earlier make the set change sooner: keep
        // the set only until the first of them ends.
        for (const ActiveEntry& a : active_) stableTo_ = std::min(stableTo_, glyphs[size_t(a.glyph)].lastRow);
        std::sort(active_.begin(), active_.end(), [](const ActiveEntry& a, const ActiveEntry& b) { return a.key < b.key; });
        // Added after the sort so that it stays last whatever the other keys are; -1 is no glyph.
        // It also keeps active_ from being empty, so rows without glyphs are not searched again,
        // and it is included in the count returned.
        active_.push_back({32767, -1});
        resumeIndex_ = -1;
    }
    return int32_t(active_.size());
}

void GlyphList::ReleaseImages() {
    // The text code owns the images; the list only forgets them.
    for (GlyphRecord& g : shared_->glyphs)
        if (g.renderingState != 1) g.image = nullptr;
    active_.clear();
}

// --- compositors -------------------------------------------------------

namespace {

// Moves the decoded value cov / 256 of the way to T, then encodes it. The shift rounds down: at
// coverage 255, going from 0 to 255 gives 254, but from 255 to 0 gives 0.
inline int32_t Lcd(int32_t d, int32_t cov, int32_t T, const uint8_t* G, const uint8_t* Ginv) {
    int32_t gd = G[d & 255];
    return Ginv[std::clamp(gd + ((cov * (T - gd)) >> 8), 0, 255)];
}

inline uint16_t Sat16(int32_t v) { return uint16_t(std::clamp(v, -32768, 32767)); }

// Composites one pixel of coverages (r, g, b) of glyph colour col onto d.
void LcdPixel(RunPixel& d, int32_t cr, int32_t cg, int32_t cb, uint32_t col, bool gamma) {
    int32_t alpha = int32_t(col >> 24);
    int32_t c[3] = {int32_t(col & 0xFF), int32_t((col >> 8) & 0xFF), int32_t((col >> 16) & 0xFF)};
    // Lanes run from the colour's lowest byte up, so the coverages are taken in reverse order.
    int32_t cov[3] = {cb, cg, cr};
    if (gamma) {
        const uint8_t* G = GlyphGammaDecode();
        const uint8_t* Gi = GlyphGammaEncode();
        for (int l = 0; l < 3; ++l) {
            // Through the tables and back is no identity for dark values: a channel the glyph
            // does not cover keeps its value.
            if (cov[l] == 0) continue;
            int32_t dl = d.Lane(l) & 0xFF;
            // The target is what full coverage would leave, with the colour already multiplied by
            // alpha: colour 64 at alpha 128 over 200 gives 64 + 100 = 164, which is then decoded.
            int32_t T = alpha == 255 ? G[c[l]] : G[(c[l] + ((dl * (256 - alpha)) >> 8)) & 255];
            d.Lane(l) = uint16_t(Lcd(dl, cov[l], T, G, Gi));
        }
    } else {
        for (int l = 0; l < 3; ++l) {
            int32_t dl = int16_t(d.Lane(l));
            // Source-over scaled by coverage: 64 at alpha 128 over 200 differs by 64 - 100 = -36,
            // so coverage 128 adds -18 and leaves 182.
            d.Lane(l) = Sat16(dl + ((cov[l] * (c[l] - ((dl * alpha) >> 8))) >> 8));
        }
    }
}

void GreyPixel(RunPixel& d, int32_t cov, const GlyphRecord& g) {
    uint32_t col = g.colour;
    int32_t alpha = int32_t(col >> 24);
    int32_t c[4] = {int32_t(col & 0xFF), int32_t((col >> 8) & 0xFF), int32_t((col >> 16) & 0xFF), alpha};
    // LcdPixel writes the three colour lanes only, so the alpha stays 255.
    if (g.gamma && d.a == 255) {
        LcdPixel(d, cov, cov, cov, col, true);
    } else if (g.gamma) {
        int32_t X = GreyCoverageCurve(g.colourClass)[cov];
        int32_t a = d.a;
        d.a = uint16_t(a + (((alpha - ((a * alpha) >> 8)) * X) >> 8));
        for (int l = 0; l < 3; ++l) {
            int32_t dl = d.Lane(l);
            int32_t t = X * (c[l] - ((dl * alpha) >> 8));
            // Both branches round down without shifting a negative number: -1 and -256 give -1,
            // -257 gives -2.
            d.Lane(l) = uint16_t(dl + (t >= 0 ? t / 256 : -((-t + 255) / 256)));
        }
    } else {
        for (int l = 0; l < 4; ++l) {
            int32_t dl = int16_t(d.Lane(l));
            d.Lane(l) = Sat16(dl + ((cov * (c[l] - ((dl * alpha) >> 8))) >> 8));
        }
    }
}

GlyphList* ListOf(RFillStyle* fill) { return static_cast<GlyphList*>(fill->data); }

int32_t RowOf(RFillStyle* fill) { return fill->context ? fill->context->pixelRow : 0; }

// One image row's LCD values as coverage triples, transparent stretches
// expanded to zero.
void DecodeLcdRow(const GlyphRecord& g, int32_t imageRow, std::vector<uint32_t>& out) {
    int32_t w = g.image->width;
    out.assign(size_t(w), 0);
    const uint8_t* row = g.image->pixels + size_t(imageRow) * size_t(w) * 4;
    for (int32_t i = 0; i < w;) {
        uint32_t v;
        std::memcpy(&v, row + size_t(i) * 4, 4);
        // A non-zero top byte marks a transparent stretch of that many pixels plus one: 3 skips
        // four. The skipped places still take room in the row, so i indexes image and output
        // alike.
        if (v >> 24) {
            i += int32_t(v >> 24) + 1;
            continue;
        }
        out[size_t(i)] = v;
        ++i;
    }
}

void CompositeLcd(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    GlyphList* list = ListOf(fill);
    if (!list) return;
    // Keeps its memory from call to call, and each painting thread has its own.
    thread_local std::vector<uint32_t> cov;
    list->ForEachOverlap(RowOf(fill), x0, x1, [&](const GlyphRecord& g, int32_t o, int32_t c, int32_t n, int32_t imageRow,
                                                   int32_t runWidth) {
        DecodeLcdRow(g, imageRow, cov);
        // Sub-pixel shifts belong to the gamma-corrected form; without it every pixel takes its
        // own three coverages.
        int32_t w = g.image->width, shift = g.gamma ? g.subpixelShift : 0;
        // With a shift the glyph spills into one more pixel.
        int32_t last = std::min(runWidth - o, w + (shift ? 1 : 0) - c);
        (void)n;
        for (int32_t i = 0; i < last; ++i) {
            int32_t col = c + i;
            // In the spill pixel, where col equals w, cur is 0 and only prev contributes.
            uint32_t cur = col < w ? cov[size_t(col)] : 0, prev = col > 0 && col - 1 < w ? cov[size_t(col - 1)] : 0;
            int32_t r, gg, b;
            // Each shift moves the coverages one third of a pixel to the right. With prev 0x605040
            // and cur 0x302010, shift 1 gives 40, 30, 20 and shift 2 gives 50, 40, 30 in
            // hexadecimal.
            if (shift == 1) {
                r = int32_t(prev & 0xFF), gg = int32_t((cur >> 16) & 0xFF), b = int32_t((cur >> 8) & 0xFF);
            } else if (shift == 2) {
                r = int32_t((prev >> 8) & 0xFF), gg = int32_t(prev & 0xFF), b = int32_t((cur >> 16) & 0xFF);
            } else {
                r = int32_t((cur >> 16) & 0xFF), gg = int32_t((cur >> 8) & 0xFF), b = int32_t(cur & 0xFF);
            }
            if (r == 0 && gg == 0 && b == 0) continue;
            LcdPixel(run[o + i], r, gg, b, g.colour, g.gamma != 0);
        }
    });
}

void CompositeGrey(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    GlyphList* list = ListOf(fill);
    if (!list) return;
    list->ForEachOverlap(RowOf(fill), x0, x1, [&](const GlyphRecord& g, int32_t o, int32_t c, int32_t n, int32_t imageRow,
                                                   int32_t) {
        const uint8_t* row = g.image->pixels + size_t(imageRow) * g.image->width;
        for (int32_t i = 0; i < n; ++i) {
            int32_t cv = row[c + i];
            if (cv) GreyPixel(run[o + i], cv, g);
        }
    });
}

}  // namespace

void LcdGlyphBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) { CompositeLcd(fill, x0, x1, run); }

// Blends onto the colour already in the fill, which therefore has to hold the backdrop;
// GreyGlyphSample clears it first and yields the glyphs alone.
void LcdGlyphSample(RFillStyle* fill, int32_t x) { CompositeLcd(fill, x, x + 1, &fill->colour); }

void GreyGlyphBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    if (fill->compositeMode < 2) {
        CompositeGrey(fill, x0, x1, run);
        return;
    }
    // In the other modes the glyphs gather on transparent pixels first, so that overlapping ones
    // are merged before CompositeScratch combines them with the run. Gamma glyphs start at alpha 0
    // there and so use the coverage curves.
    RunPixel scratch[kRunChunk];
    int32_t n = std::min(kRunChunk, x1 - x0);
    std::fill(scratch, scratch + n, RunPixel{});
    CompositeGrey(fill, x0, x0 + n, scratch);
    CompositeScratch(fill, scratch, run, n, false);
}

void GreyGlyphSample(RFillStyle* fill, int32_t x) {
    fill->colour = RunPixel{};
    CompositeGrey(fill, x, x + 1, &fill->colour);
}
