#pragma once
// The text layout the captions draw with, over the font engine of modules/text: runs of one
// format over UTF-16 text, blocks of runs wrapped at a width, laid out glyph by glyph from the
// fonts a caller's provider hands over, and drawn as anti-aliased coverage into a buffer of
// premultiplied 32-bit pixels (alpha in the top byte), edges under the text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fontengine {
struct FontFace;
struct GlyphScaler;
}  // namespace fontengine

// A copy of the glyphs drawn under the text at an offset, in a colour of its own.
struct TextEdge {
    double dx = 0, dy = 0;
    uint32_t colour = 0;  // ARGB, premultiplied
};

struct TextFormat {
    uint32_t background = 0xFFFFFFFF;  // ARGB, premultiplied
    uint32_t colour = 0xFF000000;      // ARGB, premultiplied
    double size = 12;                  // pixels
    bool italic = false;
    bool underline = false;
    bool rightToLeft = false;
    double wrapWidth = 0;  // 0: no wrapping
    std::vector<TextEdge> edges;
    double letterSpacing = -1;
    double lineSpacing = 1.17;
};

struct TextRun {
    TextFormat format;
    std::u16string text;
};

struct TextBlock {
    TextFormat format;
    std::vector<std::unique_ptr<TextRun>> runs;
    size_t length = 0;  // UTF-16 units of every run
};

void CreateTextRun(TextRun* storage, const TextFormat& format, const std::u16string& text);
void CreateTextBlock(TextBlock* storage, const TextFormat& format);
// The block takes the run.
void AppendRun(TextBlock* block, TextRun* run);

// What the layout asks its owner for.
class FontProvider {
public:
    virtual ~FontProvider() = default;
    // A system font's name when one is chosen, else empty.
    virtual std::u16string GetSystemFontName() = 0;
    // The face for a run; null when none can be had (the run then draws nothing).
    virtual fontengine::FontFace* GetFont(bool italic) = 0;
};

// What Draw covered, in buffer pixels (x0, y0 inclusive; x1, y1 exclusive).
struct TextBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// {scale x, 0, 0, scale y, shift x, shift y}: layout pixels to buffer pixels.
struct TextTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

class TextLayout {
public:
    explicit TextLayout(FontProvider* provider);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    void Release() { delete this; }
    // Lays the content out; the content must outlive the layout's later calls.
    TextLayout* SetContent(const TextRun* run);
    TextLayout* SetContent(const TextBlock* block);
    double GetHeight() const { return height_; }
    double GetWidth() const { return width_; }
    // Draws into width x height pixels (at most 8192 each); box receives what was covered.
    bool Draw(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, const TextTransform& transform,
              TextBox* box);
    // 1: a block is laid out as paragraphs of lines.
    void SetMode(int32_t mode) { mode_ = mode; }

private:
    struct Glyph {
        fontengine::FontFace* face;
        uint32_t index;
        double x;  // pen position on its line, pixels
        double advance;
        size_t run;
        bool space;
    };
    struct Line {
        std::vector<Glyph> glyphs;
        double width = 0, ascent = 0, descent = 0, top = 0;
    };
    void Layout(const std::vector<const TextRun*>& runs, const TextFormat& block);
    fontengine::GlyphScaler* ScalerFor(fontengine::FontFace* face);
    void DrawGlyphs(const Line& line, uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                    const TextTransform& t, double dx, double dy, const uint32_t* colour, TextBox* box);

    FontProvider* provider_;
    int32_t mode_ = 0;
    std::vector<const TextRun*> runs_;
    TextFormat blockFormat_;
    bool block_ = false;
    std::vector<Line> lines_;
    double width_ = 0, height_ = 0;
    std::vector<std::pair<fontengine::FontFace*, fontengine::GlyphScaler*>> scalers_;
    struct Bitmap;
    std::unique_ptr<Bitmap> bitmap_;
};

// The layout engine, shared by every caption component of the process.
class TextLayoutFactory {
public:
    // Drops one user; the last one destroys the factory.
    void Release();
    TextLayout* CreateLayout(FontProvider* provider) { return new TextLayout(provider); }

private:
    friend TextLayoutFactory* AcquireTextLayoutFactory(int32_t option);
    int32_t users_ = 0;
};

TextLayoutFactory* AcquireTextLayoutFactory(int32_t option);

// Source-over of a premultiplied colour onto one premultiplied pixel.
uint32_t BlendPremultiplied(uint32_t source, uint32_t destination);
// ARGB with its colour channels multiplied by its alpha.
uint32_t Premultiply(uint32_t argb);
