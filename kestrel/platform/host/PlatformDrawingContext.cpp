#include "kestrel/platform/host/PlatformDrawingContext.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/Utf16Text.h"
#include "kestrel/platform/host/Canvas.h"

namespace {

// Faces of the font files drawn so far, one a file, face index and synthetic style; kept for
// the process (a page of text asks for the same few again and again). FreeType's library is
// not safe for concurrent use, so every draw holds the lock.
struct FaceTable {
    std::mutex lock;
    FT_Library library = nullptr;
    std::map<std::tuple<std::string, int32_t, int>, cairo_font_face_t*> faces;
};

FaceTable& Faces()
{
    static auto* table = new FaceTable;
    return *table;
}

// Null when the file cannot be opened; the lock is held.
cairo_font_face_t* FaceOf(FaceTable& t, const std::string& path, int32_t index, int synthesis)
{
    const auto key = std::make_tuple(path, index, synthesis);
    if (auto it = t.faces.find(key); it != t.faces.end())
        return it->second;
    if (!t.library && FT_Init_FreeType(&t.library) != 0)
        return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(t.library, path.c_str(), index, &face) != 0)
        return nullptr;
    // The platform's renderer draws device text unhinted.
    cairo_font_face_t* f = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
    if (cairo_font_face_status(f) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(f);
        FT_Done_Face(face);
        return nullptr;
    }
    if (synthesis)
        cairo_ft_font_face_set_synthesize(f, unsigned(synthesis));
    t.faces.emplace(key, f);
    return f;
}

} // namespace

struct PlatformDrawingContext::Cairo {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_font_options_t* options = nullptr;
    // The caller's context, saved at the start: restored, not destroyed.
    bool direct = false;
};

namespace {

cairo_font_options_t* DeviceTextOptions()
{
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    return options;
}

void SetSource(cairo_t* cr, uint32_t argb)
{
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
}

// Text a cluster can carry: Unicode scalar values other than NUL.
bool IsClusterCharacter(uint32_t c)
{
    return c != 0 && c < 0x110000 && !(c >= 0xD800 && c < 0xE000);
}

} // namespace

std::unique_ptr<PlatformDrawingContext> PlatformDrawingContext::Create(CGBitmapCanvas* canvas, int32_t originX,
                                                                       int32_t originY)
{
    if (!canvas || !canvas->Surface())
        return nullptr;
    std::unique_ptr<PlatformDrawingContext> context(new PlatformDrawingContext);
    context->cairo_ = std::make_unique<Cairo>();
    Cairo& c = *context->cairo_;
    c.surface = canvas->Surface();
    // The pixels may have been written directly since cairo last drew.
    cairo_surface_mark_dirty(c.surface);
    c.cr = cairo_create(c.surface);
    if (cairo_status(c.cr) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_translate(c.cr, -double(originX), -double(originY));
    c.options = DeviceTextOptions();
    cairo_set_font_options(c.cr, c.options);
    return context;
}

std::unique_ptr<PlatformDrawingContext> PlatformDrawingContext::CreateDirect(cairo_t* cr)
{
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    std::unique_ptr<PlatformDrawingContext> context(new PlatformDrawingContext);
    context->cairo_ = std::make_unique<Cairo>();
    Cairo& c = *context->cairo_;
    c.cr = cr;
    c.direct = true;
    cairo_save(cr);
    // The glyphs stay unhinted; the context's own smoothing holds (a bitmap page's is off).
    c.options = cairo_font_options_create();
    cairo_get_font_options(cr, c.options);
    cairo_font_options_set_hint_style(c.options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(c.options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, c.options);
    return context;
}

PlatformDrawingContext::~PlatformDrawingContext()
{
    if (!cairo_)
        return;
    if (cairo_->cr) {
        std::lock_guard<std::mutex> hold(Faces().lock);
        if (cairo_->direct)
            cairo_restore(cairo_->cr);
        else
            cairo_destroy(cairo_->cr);
    }
    if (cairo_->options)
        cairo_font_options_destroy(cairo_->options);
    // Readers of the canvas's memory see what cairo drew.
    if (cairo_->surface)
        cairo_surface_flush(cairo_->surface);
}

bool PlatformDrawingContext::DrawGlyphs(const HostGlyphRun& run)
{
    if (run.file.empty())
        return false;
    if (run.count <= 0 || !run.glyphs)
        return true;
    const int synthesis = (run.syntheticBold ? CAIRO_FT_SYNTHESIZE_BOLD : 0) |
                          (run.syntheticOblique ? CAIRO_FT_SYNTHESIZE_OBLIQUE : 0);
    FaceTable& t = Faces();
    std::lock_guard<std::mutex> hold(t.lock);
    cairo_font_face_t* face = FaceOf(t, run.file, run.faceIndex, synthesis);
    if (!face)
        return false;
    cairo_t* cr = cairo_->cr;
    cairo_set_font_face(cr, face);
    cairo_matrix_t m;
    cairo_matrix_init(&m, run.em[0], run.em[1], run.em[2], run.em[3], 0, 0);
    // A matrix that collapses the em draws nothing (cairo would refuse the context from then on).
    if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS)
        return true;
    cairo_matrix_init(&m, run.em[0], run.em[1], run.em[2], run.em[3], 0, 0);
    cairo_set_font_matrix(cr, &m);
    SetSource(cr, run.argb);
    std::vector<cairo_glyph_t> glyphs(size_t(run.count));
    for (int32_t i = 0; i < run.count; ++i)
        glyphs[size_t(i)] = cairo_glyph_t{run.glyphs[i].index, run.glyphs[i].x, run.glyphs[i].y};
    // A document keeps each glyph's character beside it, one cluster a glyph; a glyph without
    // one is a cluster of no text.
    if (cairo_surface_has_show_text_glyphs(cairo_get_target(cr))) {
        std::string text;
        std::vector<cairo_text_cluster_t> clusters(size_t(run.count));
        bool anyText = false;
        for (int32_t i = 0; i < run.count; ++i) {
            const size_t before = text.size();
            if (IsClusterCharacter(run.glyphs[i].character))
                AppendUtf8CodePoint(text, run.glyphs[i].character);
            clusters[size_t(i)] = cairo_text_cluster_t{int(text.size() - before), 1};
            anyText = anyText || text.size() > before;
        }
        if (anyText) {
            cairo_show_text_glyphs(cr, text.data(), int(text.size()), glyphs.data(), run.count, clusters.data(),
                                   run.count, cairo_text_cluster_flags_t(0));
            return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        }
    }
    cairo_show_glyphs(cr, glyphs.data(), run.count);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

void PlatformDrawingContext::Clip(double x1, double y1, double x2, double y2)
{
    cairo_t* cr = cairo_->cr;
    cairo_new_path(cr);
    cairo_rectangle(cr, std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1));
    cairo_clip(cr);
}
