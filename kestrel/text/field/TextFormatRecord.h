#pragma once
// A text format as scripts hold it: character and paragraph attributes, each of which may be
// absent, so that applying the record changes only what it names. Both script languages'
// TextFormat objects keep one; text fields read one from a range of characters (attributes
// that differ inside the range come back absent) and write one into a range or into the
// format of new text.
#include <cstdint>
#include <string>
#include <vector>

struct CharFormat;
struct ParaFormat;
class EditText;

struct TextFormatRecord {
    // Presence bits of `flags`.
    enum Bit : uint32_t {
        kFont = 0x1,
        kSize = 0x2,
        kColor = 0x4,
        kBold = 0x8,
        kItalic = 0x10,
        kUnderline = 0x20,
        kUrl = 0x40,
        kTarget = 0x80,
        kAlign = 0x100,
        kLeftMargin = 0x200,
        kRightMargin = 0x400,
        kIndent = 0x800,
        kLeading = 0x1000,
        kBlockIndent = 0x2000,
        kTabStops = 0x4000,
        kBullet = 0x8000,
        kKerning = 0x20000,
        kLetterSpacing = 0x40000,
        kRunBits = kFont | kSize | kColor | kBold | kItalic | kUnderline | kUrl | kTarget | kKerning | kLetterSpacing,
        kParagraphBits = kAlign | kLeftMargin | kRightMargin | kIndent | kLeading | kBlockIndent | kTabStops | kBullet,
    };
    static constexpr size_t kMaxFontName = 64;

    std::vector<int32_t> tabStops;  // pixels, in the order given
    std::u16string font, url, target;
    int32_t size = 0;    // pixels
    uint32_t color = 0;  // 0xRRGGBB (scripts may store any 32 bits)
    bool bold = false, italic = false, underline = false;
    int32_t align = 0;  // 0 left, 1 right, 2 center, 3 justify
    int32_t leftMargin = 0, rightMargin = 0, indent = 0, blockIndent = 0, leading = 0;  // pixels
    bool bullet = false;
    uint32_t flags = 0;
    int32_t display = 0;  // 0 block, 1 inline, 2 none, 3 another word; always present
    bool kerning = false;
    double letterSpacing = 0;  // pixels

    bool Has(uint32_t bit) const { return (flags & bit) != 0; }
    void Set(uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

    // The font name scripts give: cut before the first '"', '<', '>', '\', DEL or control
    // character and to 64 units; sets the font bit.
    void SetFont(const std::u16string& name);
    // Replaces the stops and sets their bit.
    void SetTabStops(const int32_t* stops, int32_t count);

    // The attributes that every character of begin..end (clamped to the text) shares; those
    // that differ are absent. An empty range gives an empty record.
    static TextFormatRecord FromRange(const EditText& field, int32_t begin, int32_t end);
    // The field's format for new text, every attribute present.
    static TextFormatRecord FromNewTextFormat(const EditText& field);
    // Writes the present attributes into every character of begin..end (clamped), the
    // paragraph attributes into the whole paragraphs the range touches; lays the field out
    // again. False when the range was empty.
    bool ApplyToRange(EditText& field, int32_t begin, int32_t end) const;
    // Writes the present attributes into the field's format for new text.
    void ApplyToNewTextFormat(EditText& field) const;

    // The present attributes into a character format, by the rules of a field of `version`,
    // and into a paragraph format.
    // `largeSizes`: sizes above 127 points are kept.
    void ToRunFormat(CharFormat* run, bool largeSizes) const;
    void ToParagraphFormat(ParaFormat* para) const;

private:
    // Merging: the first value of an attribute is kept; one that differs later makes it
    // absent for good.
    void MergeRun(const CharFormat& run);
    void MergeParagraph(const ParaFormat& para);
    uint32_t mixed_ = 0;
};
