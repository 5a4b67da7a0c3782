#pragma once
// The caption fonts: seven font files carried gzip-compressed in the library, one per font
// kind, inflated and opened on first use and kept until their component goes. Kinds 0 and 1
// (and any kind without a file, a system font among them) use a bold monospaced font with
// serifs; 2 a proportional one with serifs; 3 monospaced without serifs; 4 proportional
// without; 5 casual; 6 cursive; 7 the small-capitals kind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediaengine/captions/CaptionTextLayout.h"

namespace fontengine {
struct FontFace;
struct FontTableSource;
}  // namespace fontengine

struct CaptionFontFile {
    const unsigned char* begin;
    const unsigned char* end;
    size_t size;  // inflated
};
constexpr int kCaptionFontFileCount = 7;
extern const CaptionFontFile kCaptionFontFiles[kCaptionFontFileCount];

// The file that serves a font kind.
int CaptionFontFileFor(uint8_t fontKind);

// Inflates zlib or gzip data (the header tells which) into exactly size bytes; false when the
// data is damaged or does not inflate to that size.
bool InflateCaptionFont(const unsigned char* data, size_t length, size_t size, std::vector<uint8_t>* out);

// The component's font cache, and the font provider it gives the text layout.
class CaptionFonts : public FontProvider {
public:
    CaptionFonts();
    ~CaptionFonts() override;
    CaptionFonts(const CaptionFonts&) = delete;
    CaptionFonts& operator=(const CaptionFonts&) = delete;

    // What GetFont and GetSystemFontName answer for from now on (the worker sets them).
    void SetFontKind(uint8_t kind, const std::string& systemFontName);
    std::u16string GetSystemFontName() override;
    fontengine::FontFace* GetFont(bool italic) override;
    // Set by the last GetFont: how much wider a slanted run draws, per pixel of window width.
    double SlantAllowance() const { return slantAllowance_; }
    // The advance of a space at size 12 in whole pixels for the current kind (0 without a font).
    int32_t SpaceAdvance12();
    // Fonts opened so far.
    size_t LoadedCount() const { return entries_.size(); }

private:
    struct Entry {
        int file = -1;
        std::vector<uint8_t> bytes;
        fontengine::FontTableSource* source = nullptr;
        fontengine::FontFace* face = nullptr;
        fontengine::FontFace* oblique = nullptr;
    };
    Entry* Load(int file);

    uint8_t kind_ = 0;
    std::string systemFontName_;
    std::vector<std::unique_ptr<Entry>> entries_;
    double slantAllowance_ = 0;
};
