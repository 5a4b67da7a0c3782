/*
 * Lays out runs of UTF-16 text with fonts from a provider and draws them into premultiplied
 * pixels. SetContent keeps pointers to the runs and calls Layout, which fills the lines with glyph
 * positions in layout pixels; Draw can then be called repeatedly, scaling and shifting those
 * positions and painting each line's background, edges, glyphs and underlines in that order. Glyph
 * scalers are cached per face for the life of a layout, and one bitmap is reused for its glyphs,
 * so two threads must not draw with one layout at once. The factory is counted under a lock of its
 * own.
 */
#include "mediaengine/captions/CaptionTextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/GlyphScaler.h"

namespace fe = fontengine;

namespace {

// How far an oblique face leans: x moves by this much per unit of height.
constexpr double kObliqueSlant = 0.2126;  // tan 12°
constexpr int32_t kMaxDrawExtent = 8192;

fe::FontEngineAllocator* Allocator() {
    static fe::FontEngineAllocator allocator = fe::MallocEngineAllocator();
    return &allocator;
}

int32_t ToFixed(double v) { return int32_t(std::lround(v * 65536.0)); }

// Code points of UTF-16 text; a lone surrogate becomes U+FFFD.
std::vector<uint32_t> CodePoints(const std::u16string& text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t c = text[i];
        // A high surrogate counts as a pair only with a low one right after it: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600, and both units are used up.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Alpha is scaled with the colours, so the result stays premultiplied. A channel of 200 at
// coverage 128 becomes (25600 + 127) / 255 = 100.
uint32_t ScaleColour(uint32_t premultiplied, uint32_t coverage) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ch = premultiplied >> shift & 0xFF;
        out |= ((ch * coverage + 127) / 255) << shift;
    }
    return out;
}

void Grow(TextBox* box, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    if (x0 >= x1 || y0 >= y1) return;
    // An empty box is replaced, not joined; otherwise its corner at 0, 0 would stretch the result
    // to the origin.
    if (box->x0 == box->x1 || box->y0 == box->y1) {
        *box = {x0, y0, x1, y1};
        return;
    }
    box->x0 = std::min(box->x0, x0);
    box->y0 = std::min(box->y0, y0);
    box->x1 = std::max(box->x1, x1);
    box->y1 = std::max(box->y1, y1);
}

void FillRect(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, double fx0, double fy0, double fx1,
              double fy1, uint32_t colour, TextBox* box) {
    if ((colour >> 24) == 0 && (colour & 0xFFFFFF) == 0) return;
    // Both edges round the same way, so neighbouring rectangles that share an edge at 10.4 meet at
    // pixel 10 without a gap or double blending.
    const int32_t x0 = std::max(0, int32_t(std::lround(fx0))), x1 = std::min(width, int32_t(std::lround(fx1)));
    const int32_t y0 = std::max(0, int32_t(std::lround(fy0))), y1 = std::min(height, int32_t(std::lround(fy1)));
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(stride));
        for (int32_t x = x0; x < x1; ++x) row[x] = BlendPremultiplied(colour, row[x]);
    }
    Grow(box, x0, y0, x1, y1, width, height);
}

// Built on first use. It lives outside the factory so that Release can still unlock it after
// deleting the factory.
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}
TextLayoutFactory* sharedFactory = nullptr;

}  // namespace

uint32_t BlendPremultiplied(uint32_t s, uint32_t d) {
    const uint32_t as = s >> 24;
    if (as == 255) return s;
    const uint32_t ad = d >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t cs = s >> shift & 0xFF, cd = d >> shift & 0xFF;
        out |= std::min<uint32_t>(255, cs + cd * ad * (255 - as) / 65025) << shift;
    }
    return out | std::min<uint32_t>(255, as + ad * (255 - as) / 255) << 24;
}

uint32_t Premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) out |= ((argb >> shift & 0xFF) * a + 127) / 255 << shift;
    return out;
}

void CreateTextRun(TextRun* storage, const TextFormat& format, const std::u16string& text) {
    storage->format = format;
    storage->text = text;
}

void CreateTextBlock(TextBlock* storage, const TextFormat& format) {
    storage->format = format;
    storage->runs.clear();
    storage->length = 0;
}

// The run must come from new and be appended only once, since the block's unique_ptr deletes it.
// If either pointer is null nothing is taken and the run stays with the caller.
void AppendRun(TextBlock* block, TextRun* run) {
    if (!block || !run) return;
    block->length += run->text.size();
    block->runs.emplace_back(run);
}

// Holds the coverage image handed to each glyph request; its data is released with free, matching
// the malloc allocator the scalers are made with.
struct TextLayout::Bitmap {
    fe::GlyphBitmap image{};
    ~Bitmap() { std::free(image.data); }
};

TextLayout::TextLayout(FontProvider* provider) : provider_(provider), bitmap_(std::make_unique<Bitmap>()) {}

TextLayout::~TextLayout() {
    for (auto& entry : scalers_) fe::DestroyGlyphScaler(entry.second);
}

TextLayout* TextLayout::SetContent(const TextRun* run) {
    // With block_ false, Draw paints each run's own background and ignores a blockFormat_ left by
    // an earlier block.
    block_ = false;
    runs_.clear();
    if (run) runs_.push_back(run);
    TextFormat unwrapped;
    unwrapped.wrapWidth = 0;
    Layout(runs_, unwrapped);
    return this;
}

TextLayout* TextLayout::SetContent(const TextBlock* block) {
    block_ = block != nullptr;
    runs_.clear();
    if (block) {
        for (const auto& r : block->runs) runs_.push_back(r.get());
        blockFormat_ = block->format;
        Layout(runs_, block->format);
    } else {
        Layout(runs_, TextFormat());
    }
    return this;
}

// Works in two passes: first each run's characters become items with advances and kerning in
// pixels, then the items are gathered into words and the words into lines. Ascent and descent are
// kept per item, so a line of mixed sizes is as tall as its largest parts.
void TextLayout::Layout(const std::vector<const TextRun*>& runs, const TextFormat& block) {
    lines_.clear();
    width_ = height_ = 0;
    // Glyphs in order, with where a line may break after them.
    struct Item {
        Glyph glyph;
        bool space, newline;
        double ascent, descent;
    };
    std::vector<Item> items;
    for (size_t r = 0; r < runs.size(); ++r) {
        const TextRun& run = *runs[r];
        fe::FontFace* face = provider_ ? provider_->GetFont(run.format.italic) : nullptr;
        if (!face) continue;
        fe::EngineStatus status = 0;
        // At least 1, so the division holds. At size 24 and 2048 units per em, an advance of 1024
        // units is 12 pixels.
        const double upem = std::max<uint32_t>(1, fe::GetUnitsPerEm(&status, face));
        const double scale = run.format.size / upem;
        const fe::LineMetrics metrics = fe::GetLineMetrics(&status, face);
        const double ascent = std::max(0, metrics.ascender) * scale;
        const double descent = std::max(0, -metrics.descender) * scale;
        uint32_t previous = 0;
        for (uint32_t c : CodePoints(run.text)) {
            if (c == '\n' || c == 0x2028) {
                // A break carries the run's ascent and descent, which gives a blank line its
                // height; resetting previous stops kerning across it.
                items.push_back({{face, 0, 0, 0, r, false}, false, true, ascent, descent});
                previous = 0;
                continue;
            }
            status = 0;
            const uint32_t glyph = fe::GetGlyphForChar(&status, face, c);
            double advance = fe::GetAdvanceWidth(&status, face, glyph) * scale;
            if (previous != 0) {
                int32_t kern = 0, unused = 0;
                fe::GetKerning(&status, face, previous, glyph, &kern, &unused);
                // The pair's kerning is known only once the second glyph is, so it goes onto the
                // advance of the glyph already stored. previous starts at 0 in each run, so
                // items.back() belongs to the same run.
                if (status == 0 && kern != 0 && !items.empty()) items.back().glyph.advance += kern * scale;
            }
            previous = glyph;
            const bool space = c == ' ' || c == 0xA0;
            items.push_back({{face, glyph, 0, advance, r, space}, space, false, ascent, descent});
        }
    }
    const double wrap = block.wrapWidth;
    Line line;
    double pen = 0;
    auto finish = [&](Line& l) {
        // Trailing spaces of a wrapped line take no room on it.
        double w = 0;
        for (const Glyph& g : l.glyphs) w = std::max(w, g.x + g.advance);
        // Steps back over the trailing spaces and takes the x of the first of them as the width.
        // Unwrapped lines keep their spaces.
        for (auto it = l.glyphs.rbegin(); wrap > 0 && it != l.glyphs.rend() && it->space; ++it) w = it->x;
        l.width = w;
        l.top = height_;
        height_ += l.ascent + l.descent;
        width_ = std::max(width_, l.width);
        lines_.push_back(std::move(l));
        l = Line();
        pen = 0;
    };
    for (size_t i = 0; i < items.size();) {
        if (items[i].newline) {
            line.ascent = std::max(line.ascent, items[i].ascent);
            line.descent = std::max(line.descent, items[i].descent);
            finish(line);
            ++i;
            continue;
        }
        // One word: everything up to and with the spaces that follow it.
        size_t end = i;
        while (end < items.size() && !items[end].newline && !items[end].space) ++end;
        double wordWidth = 0;
        for (size_t k = i; k < end; ++k) wordWidth += items[k].glyph.advance;
        while (end < items.size() && items[end].space) ++end;
        // The word's trailing spaces aren't counted: at wrap 100 with pen at 60, a word of 40
        // stays and its space hangs over. A word wider than the wrap width gets a line of its own
        // and isn't split.
        if (wrap > 0 && !line.glyphs.empty() && pen + wordWidth > wrap) finish(line);
        for (size_t k = i; k < end; ++k) {
            Glyph g = items[k].glyph;
            g.x = pen;
            pen += g.advance;
            line.ascent = std::max(line.ascent, items[k].ascent);
            line.descent = std::max(line.descent, items[k].descent);
            line.glyphs.push_back(g);
        }
        i = end;
    }
    // A last newline adds no blank line after it, but lines_ never ends up empty: no text at all
    // gives one line.
    if (!line.glyphs.empty() || lines_.empty()) {
        if (line.glyphs.empty() && !items.empty()) {
            line.ascent = items.back().ascent;
            line.descent = items.back().descent;
        }
        finish(line);
    }
}

fe::GlyphScaler* TextLayout::ScalerFor(fe::FontFace* face) {
    for (auto& entry : scalers_)
        if (entry.first == face) return entry.second;
    fe::EngineStatus status = 0;
    fe::GlyphScaler* scaler = fe::CreateGlyphScaler(Allocator(), &status, face, Allocator(), fe::kRenderGray, 0);
    if (status != 0 && scaler) {
        fe::DestroyGlyphScaler(scaler);
        scaler = nullptr;
    }
    // A failed scaler is stored as null too, so the face isn't tried again for each glyph.
    scalers_.emplace_back(face, scaler);
    return scaler;
}

// Draws one line's glyphs, in *colour if given, else in each run's own. dx and dy are added after
// scaling, so they are buffer pixels.
void TextLayout::DrawGlyphs(const Line& line, uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                            const TextTransform& t, double dx, double dy, const uint32_t* colour, TextBox* box) {
    // Right-to-left lines end at the widest line's edge, not at the wrap width: with width_ 200 a
    // line of 150 starts at 50.
    const double lineX = blockFormat_.rightToLeft && block_ ? width_ - line.width : 0;
    const double baseline = line.top + line.ascent;
    for (const Glyph& g : line.glyphs) {
        if (g.index == 0 && g.advance == 0) continue;
        const TextFormat& f = runs_[g.run]->format;
        const uint32_t c = colour ? *colour : f.colour;
        if ((c >> 24) == 0) continue;
        fe::GlyphScaler* scaler = ScalerFor(g.face);
        if (!scaler) continue;
        fe::EngineStatus status = 0;
        const double sx = f.size * t.a, sy = f.size * t.d;
        const double slant = fe::IsSyntheticOblique(&status, g.face) ? kObliqueSlant * sx : 0;
        const double ox = t.a * (lineX + g.x) + t.tx + dx, oy = t.d * baseline + t.ty + dy;
        // Keeps ToFixed in range: 20000 * 65536 is 1310720000, below the 32-bit limit.
        if (std::fabs(ox) > 20000 || std::fabs(oy) > 20000) continue;
        const fe::GlyphRequest request{ToFixed(sx), 0, ToFixed(slant), ToFixed(-sy), ToFixed(ox), ToFixed(oy)};
        fe::GlyphBitmap& image = bitmap_->image;
        status = 0;
        fe::GetGlyphBitmap(scaler, &status, g.index, request, &image);
        if (status != 0 || image.width <= 0 || image.rows <= 0 || !image.data) continue;
        for (int32_t row = 0; row < image.rows; ++row) {
            const int32_t y = image.top + row;
            if (y < 0 || y >= height) continue;
            uint32_t* out = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(stride));
            const uint8_t* cover = image.data + size_t(row) * size_t(image.rowBytes);
            for (int32_t col = 0; col < image.width; ++col) {
                const int32_t x = image.left + col;
                if (x < 0 || x >= width || cover[col] == 0) continue;
                out[x] = BlendPremultiplied(ScaleColour(c, cover[col]), out[x]);
            }
        }
        Grow(box, image.left, image.top, image.left + image.width, image.top + image.rows, width, height);
    }
}

bool TextLayout::Draw(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, const TextTransform& t,
                      TextBox* box) {
    TextBox covered;
    width = std::min(width, kMaxDrawExtent);
    height = std::min(height, kMaxDrawExtent);
    // Checked after the clamp, so stride, in bytes, need only hold 8192 pixels of a wider buffer.
    // On failure box is emptied, not left as it was.
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) {
        if (box) *box = covered;
        return false;
    }
    for (const Line& line : lines_) {
        const double lineX = blockFormat_.rightToLeft && block_ ? width_ - line.width : 0;
        const double top = t.d * line.top + t.ty, bottom = t.d * (line.top + line.ascent + line.descent) + t.ty;
        // Backgrounds: the block's behind each line, else each run's behind its glyphs.
        if (block_) {
            if (!line.glyphs.empty())
                FillRect(pixels, stride, width, height, t.a * lineX + t.tx, top, t.a * (lineX + line.width) + t.tx,
                         bottom, blockFormat_.background, &covered);
        } else {
            for (size_t i = 0; i < line.glyphs.size();) {
                size_t j = i;
                while (j < line.glyphs.size() && line.glyphs[j].run == line.glyphs[i].run) ++j;
                const Glyph& last = line.glyphs[j - 1];
                FillRect(pixels, stride, width, height, t.a * (lineX + line.glyphs[i].x) + t.tx, top,
                         t.a * (lineX + last.x + last.advance) + t.tx, bottom,
                         runs_[line.glyphs[i].run]->format.background, &covered);
                i = j;
            }
        }
        // Edges under the text, each as a copy of the glyphs of its run.
        for (size_t r = 0; r < runs_.size(); ++r) {
            for (const TextEdge& e : runs_[r]->format.edges) {
                Line only;
                for (const Glyph& g : line.glyphs)
                    if (g.run == r) only.glyphs.push_back(g);
                // The copy needs the line's top and ascent for the baseline and its width for the
                // right-to-left shift; the glyphs keep their own x.
                only.top = line.top;
                only.ascent = line.ascent;
                only.width = line.width;
                DrawGlyphs(only, pixels, stride, width, height, t, e.dx, e.dy, &e.colour, &covered);
            }
        }
        DrawGlyphs(line, pixels, stride, width, height, t, 0, 0, nullptr, &covered);
        // Underlines below the baseline, a twelfth of the size thick.
        for (size_t i = 0; i < line.glyphs.size();) {
            size_t j = i;
            while (j < line.glyphs.size() && line.glyphs[j].run == line.glyphs[i].run) ++j;
            const TextFormat& f = runs_[line.glyphs[i].run]->format;
            if (f.underline) {
                const Glyph& last = line.glyphs[j - 1];
                // At size 24 and scale 1 the underline starts 2.4 pixels below the baseline and is
                // 2 thick; small text still gets one pixel.
                const double y = t.d * (line.top + line.ascent + f.size / 10) + t.ty;
                FillRect(pixels, stride, width, height, t.a * (lineX + line.glyphs[i].x) + t.tx, y,
                         t.a * (lineX + last.x + last.advance) + t.tx, y + std::max(1.0, t.d * f.size / 12), f.colour,
                         &covered);
            }
            i = j;
        }
    }
    if (box) *box = covered;
    return true;
}

// Each call adds a user and must be matched by one Release, after which the pointer may be dead.
TextLayoutFactory* AcquireTextLayoutFactory(int32_t) {
    std::lock_guard<std::mutex> l(FactoryLock());
    if (!sharedFactory) sharedFactory = new TextLayoutFactory;
    ++sharedFactory->users_;
    return sharedFactory;
}

void TextLayoutFactory::Release() {
    std::lock_guard<std::mutex> l(FactoryLock());
    if (--users_ > 0) return;
    // sharedFactory is cleared before the delete, under the same lock, so the next acquire makes a
    // new factory.
    if (sharedFactory == this) sharedFactory = nullptr;
    delete this;
}
