/*
 * Builds a face record from a table source and answers questions about it. Creation opens each
 * sfnt table, copies out the scalar values and fills gaps with fractions of the em, while errors
 * collect in the shared status and are judged at the end. Order matters: head gives the em size
 * the defaults need, OS/2 may replace hhea's line metrics, and the baselines are derived from the
 * result. The getters then read stored fields or go through the readers the face keeps open. Style
 * variants are shallow copies that borrow everything from the original face.
 */
#include "modules/text/engine/FontFace.h"

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/Kerning.h"
#include "modules/text/engine/LayoutCache.h"
#include "modules/text/engine/LayoutTables.h"

namespace fontengine {

namespace fontface {
namespace {

// The upper half of a status built here. kSiteNoHead with module 6 and kind 7 gives 0x30607.
enum FaceSite : int32_t {
    kSiteArgument = 1,
    kSiteRecord = 2,
    kSiteNoHead = 3,
    kSiteNoCharMap = 4,
    kSiteVariantRecord = 5,
    kSiteBaselineSelector = 6,
};

// Fractions of the em, in 2048ths, used where a table is missing.
constexpr int32_t kDefaultAscender = 1481;
constexpr int32_t kDefaultDescender = -558;
constexpr int32_t kDefaultLineGap = 410;
constexpr int32_t kDefaultSubscriptXSize = 1229;
constexpr int32_t kDefaultSubscriptYSize = 1331;
constexpr int32_t kDefaultSubscriptYOffset = 154;
constexpr int32_t kDefaultSuperscriptYOffset = 717;
constexpr int32_t kDefaultStrikeoutPosition = 537;
constexpr int32_t kDefaultStrikeoutSize = 102;
constexpr int32_t kDefaultXHeight = 897;
constexpr int32_t kDefaultCapHeight = 1333;
constexpr int32_t kDefaultUnderlinePosition = -153;
constexpr int32_t kDefaultUnderlineThickness = 102;

// Length of a version 2 OS/2 table, the first version to hold the x-height and cap height.
constexpr uint32_t kOs2MinimumForHeights = 96;
constexpr uint32_t kMaxFamilyName = 512;

// The subtables tried for the character map, in order of preference.
constexpr uint32_t kCharMapPreference[][2] = {{3, 10}, {0, 4}, {3, 1}, {0, 3}, {0, 2}, {0, 1}, {0, 0}, {3, 0}};

bool Failed(EngineStatus* status) { return StatusFailed(status); }

// round(unitsPerEm * fraction / 2048) as the engine computes it.
int32_t EmFraction(uint32_t unitsPerEm, int32_t fraction) {
    // With 1000 units per em, 1481 gives 1481000 in 5.11, which rounds to 723; with 2048 units the
    // fraction comes back unchanged.
    return RoundFixed11(Fixed11Mul(UnitsToFixed11(int32_t(unitsPerEm)), fraction));
}

// An absent table gives null and sets no status, so the caller decides whether the table is
// required.
FontTableReader* Open(FontFace* face, EngineStatus* status, const char (&tag)[5]) {
    FontTableSource* source = face->source;
    return source->OpenTable(face->allocator, status, source, face->faceIndex, FontTag(tag));
}

// Takes the pointer by reference and clears it, so a reader released early is not released again
// by DestroyFaceParts.
void Release(FontTableReader*& reader) {
    if (reader != nullptr) reader->Release(reader);
    reader = nullptr;
}

// hhea/hmtx or vhea/vmtx; an invalid header leaves the direction without metrics.
Metrics* OpenMetrics(FontFace* face, EngineStatus* status, const char (&headerTag)[5], const char (&tableTag)[5],
                     FontTableReader** table, FontTableReader** keepHeader) {
    FontTableReader* header = Open(face, status, headerTag);
    Metrics* metrics = nullptr;
    // The first 16 bits are the major version, so headers 1.0 and 1.1 both pass.
    const bool valid = header != nullptr && header->ReadU16(header, status, 0) == 1;
    if (valid) {
        // The metrics table does not record how many full entries it holds; that count is in the
        // header.
        const uint32_t count = ReadNumberOfMetrics(face->allocator, status, header);
        *table = Open(face, status, tableTag);
        // The reader already sits in the face's field, so it is released with the face even when
        // no metrics object comes out of it.
        if (*table != nullptr) metrics = CreateMetrics(face->allocator, status, *table, count);
    }
    // A caller that passes keepHeader takes over a valid header and must release it. An invalid
    // one is released here and *keepHeader is left alone, so for hhea the default line metrics
    // apply.
    if (keepHeader != nullptr && valid)
        *keepHeader = header;
    else
        Release(header);
    return metrics;
}

// Picks the character subtable, the optional variation subtable and the ASCII glyph cache. On
// failure it takes down what it built and leaves the status set, which makes CreateStyledFontFace
// discard the face.
void ChooseCharMap(FontFace* face, EngineStatus* status) {
    face->cmap = Open(face, status, "cmap");
    if (face->cmap != nullptr) face->charMap = CreateCharMap(face->allocator, status, face->cmap);
    if (face->charMap != nullptr) {
        for (const auto& ids : kCharMapPreference) {
            const CharMapChoice choice = FindCharMapSubtable(face->charMap, status, ids[0], ids[1]);
            if (choice.index < 0) continue;
            face->charMapSubtable = CreateCharMapSubtable(face->charMap, status, choice.index);
            // The symbol pair {3, 0} is last in the preference list, so a font that also offers
            // one of the listed Unicode subtables is not flagged as a symbol font.
            face->isSymbolFont = ids[0] == 3 && ids[1] == 0;
            break;
        }
    }
    // A font without a usable character map is refused, though an earlier error is kept in
    // preference to this one.
    if (!Failed(status) && face->charMapSubtable == nullptr)
        SetEngineStatus(status, MakeStatus(kSiteNoCharMap, kModuleFace, kKindMalformed));
    if (!Failed(status)) {
        // Platform 0, encoding 5 holds Unicode variation sequences. Its absence is normal and
        // leaves variationSubtable unset.
        const CharMapChoice variations = FindCharMapSubtable(face->charMap, status, 0, 5);
        if (variations.index >= 0)
            face->variationSubtable = CreateVariationSubtable(face->charMap, status, variations.index);
    }
    if (!Failed(status)) {
        // Looked up once here so that GetGlyphForChar can answer this range from an array. These
        // lookups can fail too, which is why the status is tested again below.
        for (int i = 0; i < kAsciiGlyphCount; ++i)
            face->asciiGlyphs[i] =
                uint16_t(face->charMapSubtable->Lookup(face->charMapSubtable, status, uint32_t(kAsciiGlyphFirst + i)));
    }
    if (Failed(status)) {
        // The subtables go before the map because destroying them takes the map as an argument.
        DestroyVariationSubtable(face->charMap, face->variationSubtable);
        DestroyCharMapSubtable(face->charMap, face->charMapSubtable);
        DestroyCharMap(face->charMap);
        // DestroyFaceParts will run on this same face after the failure; clearing the fields keeps
        // it from destroying these objects a second time.
        face->variationSubtable = nullptr;
        face->charMapSubtable = nullptr;
        face->charMap = nullptr;
    }
}

// Needs the final ascender, descender and em size, so it must run after head, hhea and OS/2 have
// been read.
void ReadBaselines(FontFace* face, EngineStatus* status, FontTableReader* base) {
    const int32_t a = face->ascender, d = face->descender;
    int32_t* h = face->baselines[0];
    int32_t* v = face->baselines[1];
    if (base == nullptr) {
        // Without a BASE table both directions follow from the line metrics, the vertical values
        // being the horizontal ones moved up by -d. For a = 800 and d = -200 the rows are 800,
        // 300, -200, 0, 800, -200 and 1000, 500, 0, 200, 1000, 0.
        const int32_t hv[kBaselineCount] = {a, (a + d) / 2, d, 0, a, d};
        const int32_t vv[kBaselineCount] = {a - d, (a - d) / 2, 0, -d, a - d, 0};
        for (int i = 0; i < kBaselineCount; ++i) h[i] = hv[i], v[i] = vv[i];
        return;
    }
    for (int direction = 0; direction < 2; ++direction) {
        const bool vertical = direction == 1;
        // True when the table supplied the value under the default script; each caller below
        // otherwise picks its own fallback.
        auto value = [&](const char(&tag)[5], int32_t* out) {
            return GetBaseValue(face->allocator, status, base, FontTag("DFLT"), FontTag(tag), vertical, out) == 1;
        };
        int32_t roman = 0, top = 0, bottom = 0, ideo = 0;
        // The vertical fallback puts the descent at 0: with d = -120 and a = 880, roman is 120,
        // ascent 1000 and descent 0.
        if (!value("romn", &roman)) roman = vertical ? -d : 0;
        const int32_t ascent = a + roman, descent = d + roman;
        const bool hasIdeo = value("ideo", &ideo);
        // A font that gives the ideographic bottom but no top gets a box one em high: -120 with
        // 1000 units per em puts the top at 880.
        if (!value("idtp", &top)) top = hasIdeo ? ideo + int32_t(face->unitsPerEm) : ascent;
        bottom = hasIdeo ? ideo : descent;
        int32_t* out = face->baselines[direction];
        out[kBaselineIdeographicTop] = top;
        out[kBaselineIdeographicCentre] = (bottom + top) / 2;
        out[kBaselineIdeographicBottom] = bottom;
        out[kBaselineRoman] = roman;
        out[kBaselineAscent] = ascent;
        out[kBaselineDescent] = descent;
    }
}

// Expects the hhea or default line metrics to be in the face already, since it may keep them or
// correct a sign by them.
void ReadOs2(FontFace* face, EngineStatus* status, FontTableReader* os2, bool hasHhea) {
    const int32_t typoAscender = os2->ReadS16(os2, status, 68);
    const int32_t typoDescender = os2->ReadS16(os2, status, 70);
    const int32_t typoLineGap = os2->ReadS16(os2, status, 72);
    // Typographic values replace the earlier ones when they describe a positive height. All zeros
    // fail this test and leave the line metrics as they were.
    if (typoDescender < typoAscender) {
        // Must be taken before face->descender is overwritten below. It detects fonts that store
        // the OS/2 descender as a positive distance: hhea -200 with OS/2 250 ends as -250.
        const bool hheaDescends = hasHhea && face->descender < 0;
        face->ascender = typoAscender;
        face->descender = typoDescender;
        face->lineGap = typoLineGap;
        if (hheaDescends && typoDescender > 0) face->descender = -typoDescender;
    }
    face->weightClass = int32_t(os2->ReadU16(os2, status, 4));
    face->embeddingFlags = os2->ReadS16(os2, status, 8);
    face->subscript = ScriptMetrics{os2->ReadS16(os2, status, 10), os2->ReadS16(os2, status, 12),
                                    os2->ReadS16(os2, status, 14), os2->ReadS16(os2, status, 16)};
    face->superscript = ScriptMetrics{os2->ReadS16(os2, status, 18), os2->ReadS16(os2, status, 20),
                                      os2->ReadS16(os2, status, 22), os2->ReadS16(os2, status, 24)};
    face->strikeoutSize = os2->ReadS16(os2, status, 26);
    face->strikeoutPosition = os2->ReadS16(os2, status, 28);
    // The ten PANOSE bytes start at offset 32, so 33 is the serif style and 36 the contrast.
    face->panoseSerifStyle = os2->ReadU8(os2, status, 33);
    const uint32_t contrast = os2->ReadU8(os2, status, 36);
    // GetSyntheticBoldStroke uses this to halve the added stroke for such designs.
    face->highContrast = contrast >= 5 && contrast <= 9;
    // Version and length are both tested because a table can claim version 2 and still be too
    // short. Skipped heights are filled in by the caller's defaults.
    if (os2->ReadU16(os2, status, 0) >= 2 && os2->Length(os2) >= kOs2MinimumForHeights) {
        face->xHeight = os2->ReadS16(os2, status, 86);
        face->capHeight = os2->ReadS16(os2, status, 88);
    }
}

// Stands in for ReadOs2 when the table is absent. The line metrics are left alone, as the caller
// has already set them from hhea or the defaults.
void DefaultOs2(FontFace* face) {
    const uint32_t u = face->unitsPerEm;
    face->subscript = ScriptMetrics{EmFraction(u, kDefaultSubscriptXSize), EmFraction(u, kDefaultSubscriptYSize), 0,
                                    EmFraction(u, kDefaultSubscriptYOffset)};
    // Same size as the subscript; the vertical offset is what differs.
    face->superscript = ScriptMetrics{EmFraction(u, kDefaultSubscriptXSize), EmFraction(u, kDefaultSubscriptYSize), 0,
                                      EmFraction(u, kDefaultSuperscriptYOffset)};
    face->strikeoutPosition = EmFraction(u, kDefaultStrikeoutPosition);
    face->strikeoutSize = EmFraction(u, kDefaultStrikeoutSize);
    // Marks the weight as unknown, so GetWeightClass can return -1.
    face->weightClass = -1;
}

// Frees what an original face owns. User data goes first, while the face is still whole, and the
// readers go last because the objects above them were created from those readers.
void DestroyFaceParts(FontFace* face) {
    if (face->userData != nullptr && face->userDataDestructor != nullptr) face->userDataDestructor(face->userData);
    DestroyGlyphBounds(face->glyphBounds);
    DestroyVariationSubtable(face->charMap, face->variationSubtable);
    DestroyCharMapSubtable(face->charMap, face->charMapSubtable);
    DestroyCharMap(face->charMap);
    DestroyMetrics(face->horizontalMetrics);
    DestroyMetrics(face->verticalMetrics);
    DestroyKerning(face->kerning);
    DestroyGlyphClassSummary(face->glyphClassSummary);
    DestroyLayoutCache(face->layoutCache);
    // Holds the addresses of the fields so that Release can clear them. A new table field must be
    // added here and to the list in PurgeFaceTables.
    FontTableReader** readers[] = {&face->cmap, &face->hmtx, &face->vmtx, &face->gsub, &face->gpos, &face->gdef,
                                   &face->vorg, &face->kern, &face->name, &face->cff,  &face->loca, &face->glyf,
                                   &face->hdmx, &face->cvt,  &face->prep, &face->fpgm, &face->maxp};
    for (FontTableReader** r : readers) Release(*r);
}

}  // namespace
}  // namespace fontface

FontFace* CreateFontFace(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                         uint32_t faceIndex) {
    // No style request means no synthetic bold or oblique.
    return CreateStyledFontFace(allocator, status, source, faceIndex, nullptr);
}

FontFace* CreateStyledFontFace(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                               uint32_t faceIndex, const FontRequest* styleRequest) {
    using namespace fontface;
    if (Failed(status)) return nullptr;
    if (source == nullptr || source->OpenTable == nullptr || allocator == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteArgument, kModuleFace, kKindBadArgument));
        return nullptr;
    }
    auto* face = static_cast<FontFace*>(EngineAllocate(allocator, sizeof(FontFace)));
    if (face == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteRecord, kModuleFace, kKindNoMemory));
        return nullptr;
    }
    *face = FontFace{};
    // Set before anything can fail, because DestroyFontFace frees the record through the face's
    // own allocator.
    face->allocator = allocator;
    face->source = source;
    face->faceIndex = faceIndex;
    const bool streamed = source->streamed != 0;
    // There is no return between here and EndAccess. Errors gather in status instead, so a
    // streamed source gets its closing call on failure too.
    if (streamed) source->BeginAccess(status, source);

    // The metrics of both directions.
    FontTableReader* hhea = nullptr;
    // hhea stays open for the line metrics further down; the vertical header is not needed again
    // and is released inside OpenMetrics.
    face->horizontalMetrics = OpenMetrics(face, status, "hhea", "hmtx", &face->hmtx, &hhea);
    face->verticalMetrics = OpenMetrics(face, status, "vhea", "vmtx", &face->vmtx, nullptr);

    // Head, OS/2 and post.
    FontTableReader* head = Open(face, status, "head");
    FontTableReader* os2 = Open(face, status, "OS/2");
    FontTableReader* post = Open(face, status, "post");
    if (head == nullptr) {
        // A font without head is refused, but the refusal happens at the end, after the common
        // cleanup.
        SetEngineStatus(status, MakeStatus(kSiteNoHead, kModuleFace, kKindMalformed));
    } else {
        HeadMetrics m;
        ReadHeadMetrics(allocator, status, head, &m);
        face->headFlags = m.flags;
        face->unitsPerEm = m.unitsPerEm;
        face->fontBox = m.box;
        face->macStyle = m.macStyle;
        face->indexToLocFormat = m.indexToLocFormat;
    }
    if (styleRequest != nullptr) {
        // A style is synthesised when it was asked for and the font does not already have it: a
        // bold request on a font with macStyle bit 0 set adds nothing.
        face->syntheticBold = styleRequest->bold && (face->macStyle & 1) == 0;
        face->syntheticOblique = styleRequest->italic && (face->macStyle & 2) == 0;
    }

    // Line metrics from hhea, or the defaults.
    const uint32_t u = face->unitsPerEm;
    if (hhea != nullptr) {
        const LineMetrics lm = ReadHheaLineMetrics(status, hhea);
        face->ascender = lm.ascender;
        face->descender = lm.descender;
        face->lineGap = lm.lineGap;
        // Kept apart from descender, which ReadOs2 may replace, so GetHheaDescender still reports
        // the header's own value.
        face->hheaDescender = lm.descender;
    } else {
        face->hheaDescender = EmFraction(u, kDefaultDescender);
        face->ascender = EmFraction(u, kDefaultAscender);
        face->descender = EmFraction(u, kDefaultDescender);
        face->lineGap = EmFraction(u, kDefaultLineGap);
    }

    // OS/2, then the heights' defaults.
    if (os2 != nullptr)
        ReadOs2(face, status, os2, hhea != nullptr);
    else
        DefaultOs2(face);
    // Zero or negative heights count as missing, whether the table was absent, too old or simply
    // held no value. For 1000 units per em the defaults are 438 and 651.
    if (face->xHeight < 1) face->xHeight = EmFraction(u, kDefaultXHeight);
    if (face->capHeight < 1) face->capHeight = EmFraction(u, kDefaultCapHeight);

    // Post.
    if (post != nullptr) {
        // The angle is a 16.16 number and this reads its upper half, which rounds down: -12.5
        // degrees is stored as 0xFFF38000 and gives -13.
        face->italicAngle = post->ReadS16(post, status, 4);
        face->underlinePosition = post->ReadS16(post, status, 8);
        face->underlineThickness = post->ReadS16(post, status, 10);
        face->isFixedPitch = post->ReadU32(post, status, 12);
    } else {
        face->underlinePosition = EmFraction(u, kDefaultUnderlinePosition);
        face->underlineThickness = EmFraction(u, kDefaultUnderlineThickness);
    }
    // Everything needed from these four tables has been copied into the face, so they are not
    // among the readers it keeps.
    Release(hhea);
    Release(head);
    Release(os2);
    Release(post);

    // The character map.
    if (!Failed(status)) ChooseCharMap(face, status);

    // Kerning, glyph classes, baselines.
    face->kern = Open(face, status, "kern");
    if (face->kern != nullptr && face->kern->Length(face->kern) > 0)
        face->kerning = CreateKerning(allocator, status, face->kern);
    // An empty or unusable kern table is dropped, which makes FaceHasKern answer 0 for it.
    if (face->kerning == nullptr) Release(face->kern);
    face->gdef = Open(face, status, "GDEF");
    if (face->gdef != nullptr) face->glyphClassSummary = CreateGlyphClassSummary(allocator, status, face->gdef);
    FontTableReader* base = Open(face, status, "BASE");
    // base may be null here; ReadBaselines then derives the values from the line metrics.
    ReadBaselines(face, status, base);
    Release(base);

    // The outlines.
    face->loca = Open(face, status, "loca");
    face->glyf = Open(face, status, "glyf");
    // TrueType outlines need both tables. A font with one of them is handled as if it had neither:
    // the lone reader is released and CFF is tried instead.
    if (face->loca != nullptr && face->glyf != nullptr) {
        // The tag is four characters long, so the trailing space is part of it.
        face->cvt = Open(face, status, "cvt ");
        face->prep = Open(face, status, "prep");
        face->fpgm = Open(face, status, "fpgm");
        face->maxp = Open(face, status, "maxp");
        // The glyph count is at offset 4 of maxp. It is read on this branch, so a CFF face keeps
        // the field's initial value.
        if (face->maxp != nullptr) face->numGlyphs = face->maxp->ReadU16(face->maxp, status, 4);
        face->glyphBounds = CreateGlyphBounds(allocator, status, face->loca, face->glyf);
    } else {
        Release(face->loca);
        Release(face->glyf);
        face->cff = Open(face, status, "CFF ");
    }

    // The rest.
    face->gsub = Open(face, status, "GSUB");
    face->gpos = Open(face, status, "GPOS");
    face->vorg = Open(face, status, "VORG");
    face->name = Open(face, status, "name");
    face->hdmx = Open(face, status, "hdmx");
    // Tells IsLegacyCompiledFont that the version string has not been examined yet.
    face->versionCheck = -1;
    // Created last because it is given the face itself, whose GSUB, GPOS and GDEF readers are in
    // place by now.
    if (!Failed(status)) face->layoutCache = CreateLayoutCache(allocator, face);
    if (streamed) source->EndAccess(status, source);

    // One test covers every step above: an error recorded while reading an optional table also
    // rejects the face.
    if (Failed(status)) {
        DestroyFontFace(face);
        return nullptr;
    }
    return face;
}

// Copies the record but not what it points to, so readers, maps and caches are shared. The
// original face must outlive its variants.
FontFace* CreateFaceVariant(EngineStatus* status, FontFace* face, int syntheticBold, int syntheticOblique) {
    using namespace fontface;
    if (Failed(status) || face == nullptr) return nullptr;
    auto* variant = static_cast<FontFace*>(EngineAllocate(face->allocator, sizeof(FontFace)));
    if (variant == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteVariantRecord, kModuleFace, kKindNoMemory));
        return nullptr;
    }
    *variant = *face;
    variant->syntheticBold = syntheticBold;
    variant->syntheticOblique = syntheticOblique;
    // Tells DestroyFontFace to free just this record and leave the shared parts to the original.
    variant->isVariant = 1;
    // User data stays with the original; copying it would give two records a claim on the same
    // pointer.
    variant->userData = nullptr;
    variant->userDataDestructor = nullptr;
    return variant;
}

void DestroyFontFace(FontFace* face) {
    if (face == nullptr) return;
    if (!face->isVariant) fontface::DestroyFaceParts(face);
    EngineFree(face->allocator, face);
}

// Replaces the user data after running the old destructor on the old pointer. Passing null for
// data clears the slot.
void SetFaceUserData(FontFace* face, void* data, void (*destructor)(void* data)) {
    if (face == nullptr) return;
    if (face->userData != nullptr && face->userDataDestructor != nullptr) face->userDataDestructor(face->userData);
    face->userData = data;
    face->userDataDestructor = destructor;
}

void* GetFaceUserData(FontFace* face) { return face != nullptr ? face->userData : nullptr; }

// Drops cached bytes without closing anything: the readers stay valid and fetch again on the next
// read. Since variants share the readers, a purge through one face affects them all.
void PurgeFaceTables(FontFace* face) {
    if (face == nullptr) return;
    FontTableReader* readers[] = {face->cmap, face->hmtx, face->vmtx, face->gsub, face->gpos, face->gdef,
                                  face->vorg, face->kern, face->name, face->cff,  face->loca, face->glyf,
                                  face->hdmx, face->cvt,  face->prep, face->fpgm, face->maxp};
    for (FontTableReader* r : readers)
        if (r != nullptr) r->Purge(r);
    face->source->PurgeHook(face->source);
}

// Judges by the absence of the loca and glyf pair, so it is also 1 for a face where no CFF table
// was opened; GetCFFTable returning null tells the two apart.
int FaceHasCFF(EngineStatus*, FontFace* face) {
    return face != nullptr && !(face->loca != nullptr && face->glyf != nullptr) ? 1 : 0;
}

int FaceIsSystemFont(EngineStatus*, FontFace* face) { return face != nullptr ? face->source->isSystemFont : 0; }
int FaceIsSymbolFont(EngineStatus*, FontFace* face) { return face != nullptr ? face->isSymbolFont : 0; }

// Answers from the ASCII array first, then from the subtable's table of recent lookups, then by a
// real lookup. 0 is the missing glyph and also the answer on a failed status.
uint32_t GetGlyphForChar(EngineStatus* status, FontFace* face, uint32_t character) {
    if (face == nullptr || face->charMapSubtable == nullptr || StatusFailed(status)) return 0;
    if (character >= uint32_t(kAsciiGlyphFirst) && character < uint32_t(kAsciiGlyphFirst + kAsciiGlyphCount))
        return face->asciiGlyphs[character - kAsciiGlyphFirst];
    CharMapSubtable* t = face->charMapSubtable;
    // Values beyond Unicode bypass the recent table, whose key is character + 1: 0xFFFFFFFF would
    // wrap to key 0.
    if (character > 0x10FFFF) return t->Lookup(t, status, character);
    // The low byte picks the slot, so 0x141 and 0x241 share slot 0x41 and replace each other; the
    // stored key tells which one is there.
    CharMapSubtable::Recent& recent = t->recent[character & 0xFF];
    if (recent.key == character + 1) return recent.glyph;
    const uint32_t glyph = t->Lookup(t, status, character);
    // A result obtained with an error is not remembered, so a later call looks the character up
    // again.
    if (!StatusFailed(status)) recent = {character + 1, glyph};
    return glyph;
}

// Returns a character code, not a glyph. Symbol fonts often place their glyphs in the private use
// area, so 0x41 is tried as itself, then as 0xF041, 0xF141 and 0xF241; if none has a glyph it
// comes back unchanged.
uint32_t ResolveSymbolCharacter(EngineStatus* status, FontFace* face, uint32_t character) {
    if (face == nullptr || face->charMapSubtable == nullptr || character > 255) return character;
    if (GetGlyphForChar(status, face, character) != 0) return character;
    static constexpr uint32_t kSymbolPages[] = {0xF000, 0xF100, 0xF200};
    for (uint32_t high : kSymbolPages)
        if (GetGlyphForChar(status, face, character | high) != 0) return character | high;
    return character;
}

uint32_t GetGlyphForVariation(EngineStatus* status, FontFace* face, uint32_t character, uint32_t selector) {
    if (face == nullptr || face->variationSubtable == nullptr) return 0;
    VariationSubtable* v = face->variationSubtable;
    // The ordinary subtable is passed along because a default variation sequence stands for the
    // character's normal glyph.
    return v->LookupVariation(v, status, face->charMapSubtable, character, selector);
}

uint32_t GetUnitsPerEm(EngineStatus*, FontFace* face) { return face != nullptr ? face->unitsPerEm : 0; }

uint32_t GetAdvanceWidth(EngineStatus* status, FontFace* face, uint32_t glyph) {
    return face != nullptr ? GetMetricAdvance(status, face->horizontalMetrics, glyph) : 0;
}

int32_t GetLeftSideBearing(EngineStatus* status, FontFace* face, uint32_t glyph) {
    return face != nullptr ? GetMetricSideBearing(status, face->horizontalMetrics, glyph) : 0;
}

uint32_t GetAdvanceHeight(EngineStatus* status, FontFace* face, uint32_t glyph) {
    if (face == nullptr) return 0;
    // Without vertical metrics each glyph advances by one full em.
    if (face->verticalMetrics == nullptr) return face->unitsPerEm;
    return GetMetricAdvance(status, face->verticalMetrics, glyph);
}

int32_t GetTopSideBearing(EngineStatus* status, FontFace* face, uint32_t glyph) {
    return face != nullptr ? GetMetricSideBearing(status, face->verticalMetrics, glyph) : 0;
}

// Uses the best source available: the VORG table, then the glyph's top edge plus its top side
// bearing (yMax 800 and bearing 80 give 880), then the ideographic top baseline.
int32_t GetVerticalOrigin(EngineStatus* status, FontFace* face, uint32_t glyph) {
    if (face == nullptr) return 0;
    if (face->vorg != nullptr) return GetVerticalOriginFromVORG(status, face->vorg, glyph);
    if (face->verticalMetrics != nullptr && face->glyphBounds != nullptr) {
        // Format 1 means loca holds 32-bit offsets.
        const FontBox box = GetGlyphBounds(status, face->glyphBounds, face->indexToLocFormat == 1, glyph);
        return box.yMax + GetTopSideBearing(status, face, glyph);
    }
    return face->baselines[0][kBaselineIdeographicTop];
}

int32_t GetDeviceAdvanceWidth(EngineStatus* status, FontFace* face, uint32_t glyph, uint32_t ppem) {
    if (face == nullptr) return 0;
    if (face->hdmx != nullptr) {
        const int32_t width = GetDeviceWidth(face->hdmx, glyph, ppem);
        // Zero is a valid device width, so a negative value is what signals that the table has no
        // answer.
        if (width >= 0) return width;
    }
    const int32_t advance = face->horizontalMetrics != nullptr ? int32_t(GetAdvanceWidth(status, face, glyph)) : 0;
    // Scales the advance to whole pixels: 1139 units at 12 ppem on a 2048-unit em is 13668 in
    // 5.11, about 6.67, and rounds to 7.
    return RoundFixed11(Fixed11MulDiv(UnitsToFixed11(advance), UnitsToFixed11(int32_t(ppem)),
                                      UnitsToFixed11(int32_t(face->unitsPerEm))));
}

int32_t GetBaseline(EngineStatus* status, FontFace* face, int which, bool vertical) {
    // Tested before the face, so a bad selector is reported even when the face is null.
    if (which < 0 || which >= kBaselineCount) {
        SetEngineStatus(status, MakeStatus(fontface::kSiteBaselineSelector, kModuleFace, kKindBadArgument));
        return 0;
    }
    return face != nullptr ? face->baselines[vertical ? 1 : 0][which] : 0;
}

// The horizontal extent comes from the vertical baselines and the vertical extent from the
// horizontal ones. An ascender of 880 and descender of -120, with no ideographic values in BASE,
// give 0, -120, 1000, 880.
IdeographicBox GetIdeographicBox(EngineStatus*, FontFace* face) {
    if (face == nullptr) return IdeographicBox{};
    return IdeographicBox{face->baselines[1][kBaselineIdeographicBottom],
                          face->baselines[0][kBaselineIdeographicBottom], face->baselines[1][kBaselineIdeographicTop],
                          face->baselines[0][kBaselineIdeographicTop]};
}

FontBox GetFontBox(EngineStatus*, FontFace* face) { return face != nullptr ? face->fontBox : FontBox{}; }

LineMetrics GetLineMetrics(EngineStatus*, FontFace* face) {
    return face != nullptr ? LineMetrics{face->ascender, face->descender, face->lineGap} : LineMetrics{};
}

ScriptMetrics GetSubscriptMetrics(EngineStatus*, FontFace* face) {
    return face != nullptr ? face->subscript : ScriptMetrics{};
}
ScriptMetrics GetSuperscriptMetrics(EngineStatus*, FontFace* face) {
    return face != nullptr ? face->superscript : ScriptMetrics{};
}

StrokeMetrics GetUnderlineMetrics(EngineStatus*, FontFace* face) {
    return face != nullptr ? StrokeMetrics{face->underlinePosition, face->underlineThickness} : StrokeMetrics{};
}

StrokeMetrics GetStrikeoutMetrics(EngineStatus*, FontFace* face) {
    return face != nullptr ? StrokeMetrics{face->strikeoutPosition, face->strikeoutSize} : StrokeMetrics{};
}

int FaceHasGSUB(EngineStatus*, FontFace* face) { return face != nullptr && face->gsub != nullptr; }
int FaceHasGPOS(EngineStatus*, FontFace* face) { return face != nullptr && face->gpos != nullptr; }
// The kern reader survives creation when a kerning object was built from it, so this also says
// that GetKerning has pairs to consult.
int FaceHasKern(EngineStatus*, FontFace* face) { return face != nullptr && face->kern != nullptr; }
int FaceHasVerticalMetrics(EngineStatus*, FontFace* face) { return face != nullptr && face->vmtx != nullptr; }

void GetKerning(EngineStatus* status, FontFace* face, uint32_t left, uint32_t right, int32_t* value, int32_t* unused) {
    // Both outputs are cleared first, so the early return below leaves a kerning of 0.
    if (value != nullptr) *value = 0;
    if (unused != nullptr) *unused = 0;
    if (face == nullptr || face->kerning == nullptr || value == nullptr) return;
    *value = KerningPairValue(status, face->kerning, left, right);
}

uint32_t GetIndexToLocFormat(EngineStatus*, FontFace* face) { return face != nullptr ? face->indexToLocFormat : 0; }
int32_t GetHheaDescender(EngineStatus*, FontFace* face) { return face != nullptr ? face->hheaDescender : 0; }
int32_t GetCapHeight(EngineStatus*, FontFace* face) { return face != nullptr ? face->capHeight : 0; }
int32_t GetWeightClass(EngineStatus*, FontFace* face) { return face != nullptr ? face->weightClass : 0; }
// Bit 3 of the head flags asks for whole-number ppem values.
int ForcesIntegerPpem(EngineStatus*, FontFace* face) { return face != nullptr && (face->headFlags & 8) != 0; }
int IsSyntheticBold(EngineStatus*, FontFace* face) { return face != nullptr ? face->syntheticBold : 0; }
int IsSyntheticOblique(EngineStatus*, FontFace* face) { return face != nullptr ? face->syntheticOblique : 0; }

int32_t GetSyntheticBoldAdvance(EngineStatus*, FontFace* face) {
    // Three percent of the em, rounded down: 30 for 1000 units, 61 for 2048.
    return face != nullptr && face->syntheticBold ? int32_t(face->unitsPerEm * 3 / 100) : 0;
}

int32_t GetSyntheticBoldStroke(EngineStatus*, FontFace* face) {
    if (face == nullptr || !face->syntheticBold) return 0;
    // One percent for high-contrast designs and two for the rest: 20 or 40 units on a 2048-unit
    // em.
    return int32_t(face->highContrast ? face->unitsPerEm / 100 : face->unitsPerEm * 2 / 100);
}

// This getter and those below lend the face's own reader, which may be null. The face still owns
// it, so callers must not release it and must not use it after the face is destroyed.
FontTableReader* GetCFFTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->cff : nullptr; }
FontTableReader* GetMaxpTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->maxp : nullptr; }
FontTableReader* GetGlyfTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->glyf : nullptr; }
FontTableReader* GetFpgmTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->fpgm : nullptr; }
FontTableReader* GetPrepTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->prep : nullptr; }
FontTableReader* GetLocaTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->loca : nullptr; }
FontTableReader* GetCvtTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->cvt : nullptr; }
FontTableReader* GetHdmxTable(EngineStatus*, FontFace* face) { return face != nullptr ? face->hdmx : nullptr; }
// Does nothing because the getters above hand out borrowed readers; releasing one here would leave
// the face with a dangling pointer.
void ReleaseFaceTable(FontFace*, FontTableReader*) {}

}  // namespace fontengine
