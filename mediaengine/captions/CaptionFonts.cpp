/*
 * Turns the embedded font files into open font faces and answers the text layout's requests for
 * the current kind. SetFontKind only records the choice; GetFont maps it to a file, and Load
 * returns the cached entry or inflates and opens it. GetFont also sets the slant allowance, so
 * that value depends on the order of calls. The cache has no lock of its own.
 */
#include "mediaengine/captions/CaptionFonts.h"

#include <zlib.h>

#include <cmath>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"

namespace fe = fontengine;

namespace {

// A single static allocator serves all sources and faces, so it outlives each CaptionFonts that is
// not itself destroyed later in static teardown.
fe::FontEngineAllocator* CaptionFontAllocator() {
    static fe::FontEngineAllocator allocator = fe::MallocEngineAllocator();
    return &allocator;
}

constexpr uint8_t kCursiveKind = 6;

}  // namespace

int CaptionFontFileFor(uint8_t kind) {
    // Kinds 0 and 1 share the first file; 2 to 7 have one each; the rest use the first.
    return kind >= 2 && kind <= 7 ? kind - 1 : 0;
}

bool InflateCaptionFont(const unsigned char* data, size_t length, size_t size, std::vector<uint8_t>* out) {
    out->assign(size, 0);
    z_stream z{};
    // 15-bit window; +32 reads a zlib or a gzip header, whichever is there.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(length);
    z.next_out = out->data();
    z.avail_out = uInt(size);
    const int rc = inflate(&z, Z_FINISH);
    // Both tests are needed. For a size of 1000, a stream of 900 bytes ends properly but has the
    // wrong total, and one of 1200 fills the buffer without reaching its end.
    const bool whole = rc == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    if (!whole) out->clear();
    return whole;
}

CaptionFonts::CaptionFonts() = default;

// Frees in reverse order of creation: the variant, the face it was made from, then the source. The
// inflated bytes go last, with the entry.
CaptionFonts::~CaptionFonts() {
    for (auto& e : entries_) {
        if (e->oblique) fe::DestroyFontFace(e->oblique);
        if (e->face) fe::DestroyFontFace(e->face);
        if (e->source) e->source->Destroy(e->source);
    }
}

void CaptionFonts::SetFontKind(uint8_t kind, const std::string& systemFontName) {
    kind_ = kind;
    systemFontName_ = systemFontName;
}

std::u16string CaptionFonts::GetSystemFontName() {
    if (kind_ != 8) return {};
    std::u16string out;
    // The name came from the viewer's settings as UTF-8; anything not ASCII is kept as Latin-1.
    for (unsigned char c : systemFontName_) out.push_back(char16_t(c));
    return out;
}

// Entries are held by pointer, so a returned Entry stays put when the vector grows. A failed load
// is not remembered, so the next request tries again.
CaptionFonts::Entry* CaptionFonts::Load(int file) {
    for (auto& e : entries_)
        if (e->file == file) return e.get();
    if (file < 0 || file >= kCaptionFontFileCount) return nullptr;
    const CaptionFontFile& f = kCaptionFontFiles[file];
    auto e = std::make_unique<Entry>();
    e->file = file;
    if (!InflateCaptionFont(f.begin, size_t(f.end - f.begin), f.size, &e->bytes)) return nullptr;
    fe::EngineStatus status = 0;
    // The source is built over e->bytes, which therefore stays in the entry, unchanged, as long as
    // the faces do.
    e->source = fe::CreateMemoryFontSource(CaptionFontAllocator(), &status, e->bytes.data(), e->bytes.size(), nullptr);
    if (status == 0 && e->source) e->face = fe::CreateFontFace(CaptionFontAllocator(), &status, e->source, 0);
    if (status == 0 && e->face) e->oblique = fe::CreateFaceVariant(&status, e->face, 0, 1);
    if (status != 0 || !e->face || !e->oblique) {
        if (e->oblique) fe::DestroyFontFace(e->oblique);
        if (e->face) fe::DestroyFontFace(e->face);
        if (e->source) e->source->Destroy(e->source);
        return nullptr;
    }
    entries_.push_back(std::move(e));
    return entries_.back().get();
}

fe::FontFace* CaptionFonts::GetFont(bool italic) {
    Entry* e = Load(CaptionFontFileFor(kind_));
    if (!e) return nullptr;
    const bool cursive = kind_ == kCursiveKind;
    // Cursive and italic each count as one slant. In a window 640 wide, one adds 4.375 pixels,
    // both 8.75 and neither 0.
    slantAllowance_ = cursive && italic ? 0.013671875 : cursive != italic ? 0.0068359375 : 0;
    return italic ? e->oblique : e->face;
}

// Asks for the upright font, so it also resets the slant allowance.
int32_t CaptionFonts::SpaceAdvance12() {
    fe::FontFace* face = GetFont(false);
    if (!face) return 0;
    fe::EngineStatus status = 0;
    const uint32_t upem = fe::GetUnitsPerEm(&status, face);
    if (upem == 0) return 0;
    const uint32_t glyph = fe::GetGlyphForChar(&status, face, ' ');
    const int64_t advance = fe::GetAdvanceWidth(&status, face, glyph);
    // 11 fraction bits, as the glyph metrics go, then whole pixels.
    const int64_t fixed = (advance * 12 * 2048 + upem / 2) / upem;
    // Adding 1024, half of 2048, rounds to the nearest pixel: an advance of 1229 at 2048 units per
    // em is 7.2 pixels at size 12 and gives 7.
    return int32_t((fixed + 1024) >> 11);
}
