// Static text (DefineText, DefineText2) as render data: the text records are read from the
// character's raw bytes on every build, and each glyph becomes its font's outline, read by the
// shape parser through the glyph's matrix and filled by the non-zero rule. Text fields draw
// the glyphs their layout placed the same way.
#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>


#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/GlyphPlacement.h"
#include "kestrel/render/shape/AdvancedGlyphs.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/TextRecordReader.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/render/GlyphDrawer.h"
#include "kestrel/text/render/GlyphOutlines.h"
#include "kestrel/text/render/TextRenderSettings.h"

namespace kshape {

namespace {

using namespace textrecord;

// A font that static text can draw from: a font with outlines in the glyph-table form.
const CharacterDef* OutlineFont(const CharacterDef* ch)
{
    if (!ch || ch->type != kCharFont || ch->font.compact || ch->tagCode == stagDefineFont4)
        return nullptr;
    return ch;
}

// The glyphs a font holds. DefineFont keeps no count: its offset table, whose first entry
// points just past it, tells.
uint32_t GlyphCount(const CharacterDef* font)
{
    if (font->tagCode != stagDefineFont)
        return font->font.glyphCount;
    const int64_t first = font->FontOffsetEntry(0);
    return first < 0 ? 0 : uint32_t(first / 2);
}

// The byte offset of a glyph's outline in the font's data; -1 when the table does not hold a
// sound entry (one past the data, a wide entry with its top bit set among them).
int64_t GlyphOffset(const CharacterDef* font, uint32_t index)
{
    const int64_t v = font->FontOffsetEntry(index);
    if (v < 0 || v >= font->dataLength)
        return -1;
    return v;
}

// The font-info flags: wide codes, bold, italic; a font asks for the host's glyphs when of
// the upper half only the Shift-JIS bit is set.
constexpr uint8_t kInfoWideCodes = 0x01;
constexpr uint8_t kInfoBold = 0x02;
constexpr uint8_t kInfoItalic = 0x04;
constexpr uint8_t kInfoUpperHalf = 0xF0;
constexpr uint8_t kInfoDeviceGlyphs = 0x10;
// Text matrices that are not axis-aligned (to this much) draw outlines.
constexpr double kDeviceSkewLimit = 1.0 / 4096;
// Glyphs taller than this on the device (twips: 256 pixels) are drawn as outlines even with
// advanced anti-aliasing: a tuned bitmap that size costs more than it gives.
constexpr double kLargestAdvancedGlyphTwips = 5120;

// A font's font-info record, as the host's glyphs need it.
struct DeviceFontInfo {
    std::shared_ptr<DeviceFace> face;
    const uint8_t* codes = nullptr; // one byte a glyph, or two (low byte first) with wide codes
    int64_t codeBytes = 0;
    bool wide = false;
};

// kNoDevice: not a font with a font-info record; kUnsuitable: its record does not ask for the
// host's glyphs, or the host has no such face.
enum class DeviceFontAnswer { kFace, kNoDevice, kUnsuitable, kMalformed };

// The host face for a font whose font-info record asks for device glyphs, and its code table.
DeviceFontAnswer ReadDeviceFont(const CharacterDef* font, DeviceFontInfo* out)
{
    if (!font || font->type != kCharFont || font->font.infoOffset < 0 || !font->movie || !font->movie->Buffer())
        return DeviceFontAnswer::kNoDevice;
    const ScriptPlayer* movie = font->movie;
    const uint8_t* image = movie->Buffer()->data;
    const int64_t at = font->font.infoOffset, end = at + font->font.infoLength;
    if (!image || at >= end || at + 1 + image[at] >= end)
        return DeviceFontAnswer::kMalformed;
    const std::string name(reinterpret_cast<const char*>(image + at + 1), image[at]);
    int64_t p = at + 1 + image[at];
    const uint8_t flags = image[p++];
    if ((flags & kInfoUpperHalf) != kInfoDeviceGlyphs)
        return DeviceFontAnswer::kUnsuitable;
    if (font->font.infoTag == stagDefineFontInfo2 && movie->GetMovieVersion() >= 6)
        ++p;
    out->face = DeviceFace::Find(name, flags & kInfoBold, flags & kInfoItalic);
    if (!out->face)
        return DeviceFontAnswer::kUnsuitable;
    out->codes = image + p;
    out->codeBytes = end > p ? end - p : 0;
    out->wide = flags & kInfoWideCodes;
    return DeviceFontAnswer::kFace;
}

// The font's code for a glyph; 0 when the table is shorter.
uint16_t DeviceGlyphCode(const DeviceFontInfo& info, uint32_t index)
{
    const int64_t at = int64_t(index) * (info.wide ? 2 : 1);
    if (at + (info.wide ? 2 : 1) > info.codeBytes)
        return 0;
    return info.wide ? uint16_t(info.codes[at] | info.codes[at + 1] << 8) : info.codes[at];
}

} // namespace

namespace {

// The host's Shift-JIS table (as the Japanese code page has it), opened once a thread: static
// text is built on the player's and the bitmap-draw threads.
struct ShiftJisDecoder {
    ShiftJisDecoder() : cd(iconv_open("UTF-32LE", "CP932")) {}
    ~ShiftJisDecoder()
    {
        if (cd != iconv_t(-1))
            iconv_close(cd);
    }
    ShiftJisDecoder(const ShiftJisDecoder&) = delete;
    ShiftJisDecoder& operator=(const ShiftJisDecoder&) = delete;
    iconv_t cd;
};

} // namespace

uint32_t DeviceCodeCharacter(uint16_t code)
{
    // A single byte, or the lead byte above the trail byte; ASCII is itself.
    if (code < 0x80)
        return code;
    thread_local ShiftJisDecoder decoder;
    if (decoder.cd == iconv_t(-1))
        return 0;
    char bytes[2] = {char(code >> 8), char(code & 0xFF)};
    char* in = code > 0xFF ? bytes : bytes + 1;
    size_t inLeft = code > 0xFF ? 2 : 1;
    unsigned char out[4] = {};
    char* outAt = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    iconv(decoder.cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(decoder.cd, &in, &inLeft, &outAt, &outLeft) == size_t(-1) || inLeft != 0 || outLeft != 0)
        return 0;
    return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
}

// One glyph's outline through `m` (glyph units to the pass's space), filled with `fill` under
// the non-zero rule; false when the font's data is malformed.
bool RenderDataBuilder::AddGlyphOutline(RenderData& data, const CharacterDef* font, uint32_t index, const SMATRIX& m,
                                        RFillStyle* fill, RasterContext* rc, bool prepare, const RenderRequest& r)
{
    const int64_t offset = GlyphOffset(font, index);
    if (offset < 0)
        return false;
    ShapeParser p;
    p.Init(font->movie, font->Data(), int32_t(offset), font->dataLength, m);
    p.nonZeroWinding = 1;
    p.prepareFills = prepare;
    p.rasterContext = rc;
    p.subPixelFactor = r.subPixelFactor;
    p.fills = {nullptr, fill};
    p.fillCount = 1;
    p.version = font->movie->GetMovieVersion();
    p.edgePool = pool_;
    p.edgeList = &data.edges;
    p.BuildEdges(false, r.outlineOnly);
    const bool failed = p.Error();
    p.fills.assign(1, nullptr);
    p.Release();
    return !failed;
}

void RenderDataBuilder::AddHighlight(RenderData& data, const CharacterDef* font, uint32_t index, const SMATRIX& m,
                                     RFillStyle* fill, const RenderRequest& r)
{
    SRECT box;
    if (!GlyphLayoutBox(font, index, &box))
        return;
    // The glyph's cell, 32 units wider on every side.
    box = SRECT::Make(box.xmin - 32, box.xmax + 32, box.ymin - 32, box.ymax + 32);
    if (box.xmin >= box.xmax || box.ymin >= box.ymax)
        return;
    const RasterContext* rc = r.rasterContext;
    const int32_t version = font->movie ? font->movie->GetMovieVersion() : 0;
    AddRectangleEdges(box, m, fill, pool_, &data.edges, version, rc ? rc->subpixelFactor : r.subPixelFactor, false);
}

namespace {

// The advanced glyphs of one text object: each glyph a paint entry of one glyph-list fill,
// which a rectangle over all their boxes paints.
class AdvancedGlyphs {
public:
    void Begin(const RenderRequest& r, const SMATRIX& m, const TextRenderSettings& settings, int32_t version)
    {
        context_ = &AdvancedTextContext::Get();
        request_ = &r;
        matrix_ = m;
        settings_ = settings;
        version_ = version;
        Init(drawer_, settings);
    }
    void Draw(const PlacedGlyph& g)
    {
        // Glyphs the field places by their unfitted widths are fitted to sub-pixels.
        GlyphDrawer* drawer = &drawer_;
        if (g.subpixelFit) {
            if (!subpixelReady_) {
                TextRenderSettings s = settings_;
                s.gridFitType = TextRenderSettings::kGridSubpixel;
                Init(subpixelDrawer_, s);
                subpixelReady_ = true;
            }
            drawer = &subpixelDrawer_;
        }
        GlyphPaintEntry e;
        const uint16_t code = GlyphCodeOf(*g.font, g.index);
        if (drawer->DrawGlyph(const_cast<CharacterDef*>(g.font), code, int32_t(g.index), g.color, g.size, g.x,
                              g.baseline, false, &e))
            entries_.push_back(e);
    }
    // Whether a glyph of this text height (twips) is small enough on the device to draw.
    bool Takes(double heightTwips) const { return heightTwips * drawer_.ScaleY() <= kLargestAdvancedGlyphTwips; }
    void End(RenderData& data, EdgePool* pool, int32_t version, int32_t number)
    {
        AddGlyphEntriesFill(data, entries_, drawer_.DisplayMode() != 0, *request_, pool, version, number);
    }

private:
    void Init(GlyphDrawer& d, const TextRenderSettings& settings)
    {
        RasterContext* rc = request_->rasterContext;
        const SMATRIX& m = matrix_;
        d.Init(context_, m.GetA(), m.GetB(), m.GetC(), m.GetD(), m.tx, m.ty, rc->subpixelFactor);
        const int32_t root = rc->movieVersion;
        d.SetObject(settings, version_, root, BlocksLcdText(rc));
    }
    AdvancedTextContext* context_ = nullptr;
    const RenderRequest* request_ = nullptr;
    SMATRIX matrix_;
    TextRenderSettings settings_;
    int32_t version_ = 0;
    GlyphDrawer drawer_, subpixelDrawer_;
    bool subpixelReady_ = false;
    std::vector<GlyphPaintEntry> entries_;
};

} // namespace

bool BlocksLcdText(const RasterContext* rc) { return !rc || rc->pixelFormat == kCanvasPremultiplied32; }

void AddGlyphEntriesFill(RenderData& data, const std::vector<GlyphPaintEntry>& entries, bool subpixel,
                         const RenderRequest& r, EdgePool* pool, int32_t version, int32_t number)
{
    if (entries.empty() || !r.rasterContext)
        return;
    RFillStyle* fill = NewAdvancedGlyphFill(&data.fills, number, subpixel, &AdvancedTextContext::Get());
    AdvancedGlyphList* list = AdvancedGlyphsOf(fill);
    for (const GlyphPaintEntry& e : entries)
        list->Add(e, r.colorTransform);
    fill->Prepare(r.rasterContext);
    int32_t l = 0, t = 0, rt = 0, b = 0;
    if (!list->Bounds(&l, &t, &rt, &b))
        return;
    // The rectangle in device sub-pixels, one pixel wider for sub-pixel spill (kept in range
    // however far off the boxes lie).
    const int64_t f = std::max(r.rasterContext->subpixelFactor, 1), limit = INT32_MAX / 2;
    auto sub = [&](int64_t v) { return int32_t(std::clamp(v * f, -limit, limit)); };
    const SRECT box = SRECT::Make(sub(l), sub(int64_t(rt) + 1), sub(t), sub(b));
    SMATRIX identity;
    identity.SetIdentity(false);
    AddRectangleEdges(box, identity, fill, pool, &data.edges, version, 1, false);
}

namespace {

// The device glyphs of a static text as runs for the host's text renderer, with the box of
// their cells (text twips) and each glyph kept for the outlines a missing canvas falls back to.
struct DeviceCanvasRuns {
    std::vector<DeviceTextRun> runs;
    std::vector<std::pair<PlacedGlyph, RFillStyle*>> glyphs;
    SRECT area{};
    const DeviceFace* face = nullptr;
    DeviceFace::HostFileInfo file;
    bool fileFound = false;

    // False when the host names no file for the glyph's face.
    bool Add(const PlacedGlyph& g, RFillStyle* fill)
    {
        if (g.device != face) {
            face = g.device;
            fileFound = face->HostFile(&file);
        }
        const int32_t em = face->UnitsPerEm();
        if (!fileFound || em <= 0)
            return false;
        AddToDeviceRuns(&runs, g, file);
        glyphs.emplace_back(g, fill);
        // The glyph's cell: its advance and a quarter em on either side, ascender to descender.
        const double k = double(g.size) / em;
        const double overhang = g.size / 4.0;
        const SRECT cell = SRECT::Make(int32_t(std::floor(g.x - overhang)),
                                       int32_t(std::ceil(g.x + face->Advance(g.index) * k + overhang)),
                                       int32_t(std::floor(g.baseline - face->Ascender() * k)),
                                       int32_t(std::ceil(g.baseline + face->Descender() * k)));
        area = area.IsEmpty() ? cell : SRECT::Union(area, cell);
        return true;
    }
};

} // namespace

BuildResult RenderDataBuilder::BuildText(RenderData& data, const RenderRequest& r)
{
    const CharacterDef* c = r.character;
    ScriptPlayer* movie = c->movie;
    auto malformed = [c] {
        if (c->movie && c->movie->host)
            c->movie->host->Halt();
        return BuildResult::kError;
    };
    if (!c->Data())
        return BuildResult::kNothing;
    SParser reader;
    // An older movie loaded into a version 8 one takes its numbers, as its clips' matrices do.
    const bool floatForm = movie->IsVersion8OrParent();
    RasterContext* rc = r.rasterContext && r.rasterContext->target ? r.rasterContext : nullptr;
    const bool prepare = rc && !r.measureOnly;
    data.pool = pool_;

    // 1. Text space to the pass's space; the two field widths.
    SMATRIX toTarget;
    int glyphBits = 0, advanceBits = 0;
    auto start = [&] {
        reader.Attach(c->Data(), 0, c->dataLength);
        SMATRIX textMatrix;
        reader.GetMatrix(&textMatrix);
        toTarget = render::Concat(textMatrix, r.matrix);
        glyphBits = reader.GetByte();
        advanceBits = reader.GetByte();
        return glyphBits <= kMaxFieldBits && advanceBits <= kMaxFieldBits;
    };
    if (!start())
        return malformed();
    // Fonts whose font-info record asks for them draw the host's glyphs (DefineText only, and
    // not as a clip), when the text is drawn upright and unmirrored: a first pass finds out
    // whether every font of the text can.
    // The answer is found once and kept, as is each font's.
    enum class Pass { kProbe, kDevice, kOutlines };
    Pass pass = Pass::kOutlines;
    const DeviceFontState& textState = c->text.deviceState;
    if (r.deviceText && !r.clipLayer && c->tagCode == stagDefineText && textState.Get() != DeviceFontState::kOutlines &&
        toTarget.GetA() > 0 && toTarget.GetD() > 0 && std::fabs(toTarget.GetB()) <= kDeviceSkewLimit &&
        std::fabs(toTarget.GetC()) <= kDeviceSkewLimit)
        pass = textState.Get() == DeviceFontState::kDevice ? Pass::kDevice : Pass::kProbe;
    // 2. A clip layer paints every glyph with one mask fill, whatever the records' colours.
    RFillStyle* mask = r.clipLayer ? CreateMaskFillStyle(&data.fills, rc) : nullptr;
    // Advanced anti-aliasing, when the character's settings ask for it, draws the embedded
    // glyphs as tuned bitmaps (not in clips, hit shapes, drawings into bitmap data or raster
    // contexts finer than 4 by 4).
    const ScriptBuffer* image = movie->Buffer();
    const int64_t csm = c->text.csmOffset, csmLength = c->text.csmLength;
    const TextRenderSettings settings = image && image->data && csm >= 0 && csmLength >= 0 && csm + csmLength <= image->length
                                            ? TextRenderSettings::Parse(image->data + csm, csmLength)
                                            : TextRenderSettings::Parse(nullptr, 0);
    const bool advanced = prepare && !r.clipLayer && !r.outlineOnly && !rc->bitmapDraw && rc->subpixelFactor < 5 &&
                          settings.ResolveAntiAliasType(movie->textAntiAliasType, movie->GetMovieVersion()) ==
                              TextRenderSettings::kAdvanced;
    AdvancedGlyphs advancedGlyphs;
    if (advanced)
        advancedGlyphs.Begin(r, toTarget, settings, movie->GetMovieVersion());
    int32_t fillNumber = 1;
    // 3. Selected glyphs are highlighted behind the text, in the selection's colour as it is
    // (no colour transform). A clip or a hit shape takes the glyphs alone.
    RFillStyle* highlight = nullptr;
    auto makeHighlight = [&] {
        if (!r.selectedGlyphs || r.clipLayer || r.outlineOnly)
            return;
        highlight = NewFillStyle(&data.fills, fillNumber++);
        SetSolidArgb(highlight, r.highlightColour, ColorTransform{});
        if (prepare)
            highlight->Prepare(rc);
    };
    if (pass != Pass::kProbe)
        makeHighlight();
    // Device glyphs painted on the screen are the host's text renderer's, drawn into the
    // node's canvas; hit shapes keep their outlines, as do the glyphs when no canvas can be had.
    const bool deviceCanvas = prepare && !r.outlineOnly && r.deviceTextCanvas;
    DeviceCanvasRuns canvasRuns;
    // Glyphs handed out to be printed as text: those the host's renderer can draw.
    struct HandedOut {
        const DeviceFace* face = nullptr;
        bool fileFound = false;
        bool Takes(const PlacedGlyph& g)
        {
            if (g.device != face) {
                face = g.device;
                DeviceFace::HostFileInfo file;
                fileFound = face->HostFile(&file);
            }
            return fileFound;
        }
    } handedOut;

    for (;;) {
        // 3. Per record, the font, colour, position and height in force.
        const CharacterDef* font = nullptr;
        DeviceFontInfo device;
        bool deviceFont = false;
        RFillStyle* fill = mask;
        uint32_t colour = 0;
        SMATRIX placement;
        placement.SetIdentity(floatForm);
        uint32_t height = 0;
        uint32_t glyphsLeft = 0;
        uint32_t glyphNumber = 0;
        bool refused = false;
        textrecord::RecordReader records(c->tagCode == stagDefineText2);
        for (;;) {
            if (glyphsLeft == 0) {
                textrecord::Record rec;
                if (!records.Next(reader, &rec))
                    break;
                if (rec.HasFont()) {
                    const CharacterDef* named = movie->FindCharacter(rec.fontId);
                    font = OutlineFont(named);
                    if (pass != Pass::kOutlines) {
                        device = DeviceFontInfo();
                        const bool ruledOut = named && named->type == kCharFont &&
                                              named->font.deviceState.Get() == DeviceFontState::kOutlines;
                        const DeviceFontAnswer answer =
                            ruledOut ? DeviceFontAnswer::kUnsuitable : ReadDeviceFont(named, &device);
                        if (answer == DeviceFontAnswer::kMalformed)
                            return malformed();
                        deviceFont = answer == DeviceFontAnswer::kFace;
                        if (answer == DeviceFontAnswer::kFace || answer == DeviceFontAnswer::kUnsuitable)
                            named->font.deviceState.Decide(deviceFont ? DeviceFontState::kDevice
                                                                      : DeviceFontState::kOutlines);
                        if (!deviceFont) {
                            refused = true;
                            break;
                        }
                    }
                }
                if (rec.HasColour() && !mask && pass != Pass::kProbe) {
                    colour = rec.colour;
                    fill = NewFillStyle(&data.fills, fillNumber++);
                    SetSolidArgb(fill, rec.colour, r.colorTransform);
                    if (prepare)
                        fill->Prepare(rc);
                }
                if (rec.HasX())
                    placement.tx = rec.x;
                if (rec.HasY())
                    placement.ty = rec.y;
                if (rec.HasFont()) {
                    height = rec.height;
                    const int32_t em = EmSquare(font);
                    placement = PlacementScale(placement, height, em, floatForm);
                }
                glyphsLeft = rec.glyphCount;
                continue;
            }
            // 4. One glyph entry; bits taken past the data make the text malformed.
            const uint32_t index = reader.GetBits(glyphBits);
            const int32_t advance = reader.GetSBits(advanceBits);
            --glyphsLeft;
            if (int64_t(reader.pos) * 8 - reader.bitsLeft > int64_t(reader.Length()) * 8)
                return malformed();
            const uint32_t number = glyphNumber++;
            const bool selected = highlight && number < r.selectedGlyphs->size() && (*r.selectedGlyphs)[number];
            if (pass == Pass::kDevice) {
                // 5. The host's glyph for the font's code, at the record's height.
                if (selected && font)
                    AddHighlight(data, font, index, render::Concat(placement, toTarget), highlight, r);
                if (deviceFont && fill) {
                    PlacedGlyph g;
                    g.device = device.face.get();
                    g.character = DeviceCodeCharacter(DeviceGlyphCode(device, index));
                    g.index = device.face->GlyphForCode(g.character);
                    g.x = placement.tx;
                    g.baseline = placement.ty;
                    g.size = int32_t(height);
                    g.color = colour;
                    if (r.deviceGlyphs && handedOut.Takes(g)) {
                        r.deviceGlyphs->space = toTarget;
                        r.deviceGlyphs->glyphs.push_back(g);
                    } else if (!deviceCanvas || !canvasRuns.Add(g, fill)) {
                        AddDeviceGlyph(data, g, toTarget, fill, movie->GetMovieVersion());
                    }
                }
            } else if (pass == Pass::kOutlines && font) {
                // 5. The glyph's outline; an index past the font draws nothing and does not advance.
                const uint32_t count = GlyphCount(font);
                if (count != 0 && index >= count)
                    continue;
                if (selected)
                    AddHighlight(data, font, index, render::Concat(placement, toTarget), highlight, r);
                if (advanced && fill && advancedGlyphs.Takes(EffectiveHeight(height, EmSquare(font), floatForm))) {
                    PlacedGlyph g;
                    g.font = font;
                    g.index = index;
                    g.x = placement.tx;
                    g.baseline = placement.ty;
                    g.size = int32_t(height);
                    g.color = colour;
                    advancedGlyphs.Draw(g);
                } else if (fill && !AddGlyphOutline(data, font, index, render::Concat(placement, toTarget), fill, rc, prepare, r))
                    return malformed();
            }
            // 6. The pen moves on.
            placement.tx = int32_t(uint32_t(placement.tx) + uint32_t(advance));
        }
        if (pass == Pass::kOutlines && advanced)
            advancedGlyphs.End(data, pool_, movie->GetMovieVersion(), fillNumber++);
        if (pass == Pass::kDevice && !canvasRuns.runs.empty()) {
            // The glyphs' pens are in text space: the canvas is drawn through the text's matrix.
            RenderRequest inText = r;
            inText.matrix = toTarget;
            const SRECT pixels = DeviceTextPixels(canvasRuns.area, toTarget, rc, 1, 1);
            if (!AddDeviceTextCanvas(data, inText, pixels, canvasRuns.runs, pool_, fillNumber++))
                for (const auto& [g, glyphFill] : canvasRuns.glyphs)
                    AddDeviceGlyph(data, g, toTarget, glyphFill, movie->GetMovieVersion());
        }
        if (pass != Pass::kProbe)
            return BuildResult::kBuilt;
        // Every font can: the records again, drawn with the host's glyphs; else as outlines.
        pass = refused ? Pass::kOutlines : Pass::kDevice;
        textState.Decide(refused ? DeviceFontState::kOutlines : DeviceFontState::kDevice);
        makeHighlight();
        start();
    }
}

namespace {

// A device glyph's contours as edges: font units (y up) to field twips at the glyph's size
// and place, then through the pass's matrix. Cubic segments are split into quadratic halves.
class DeviceGlyphEdges : public DeviceFace::OutlineSink {
public:
    DeviceGlyphEdges(const PlacedGlyph& g, const SMATRIX& m, int32_t unitsPerEm, EdgeBuilder* b)
        : matrix_(m), scale_(double(g.size) / unitsPerEm), x0_(g.x), y0_(g.baseline), builder_(b)
    {
    }
    ~DeviceGlyphEdges() override { Close(); }
    void MoveTo(double x, double y) override
    {
        Close();
        start_ = last_ = Map(x, y);
        open_ = true;
    }
    void LineTo(double x, double y) override { Add(SCurve::SetLine(last_, Map(x, y))); }
    void QuadTo(double cx, double cy, double x, double y) override { Add(SCurve::Set(last_, Map(cx, cy), Map(x, y))); }
    void CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) override
    {
        // Each half of the cubic is close to the quadratic through the mean of its controls.
        const double px = lx_, py = ly_;
        const double m01x = (px + c1x) / 2, m01y = (py + c1y) / 2, m12x = (c1x + c2x) / 2, m12y = (c1y + c2y) / 2;
        const double m23x = (c2x + x) / 2, m23y = (c2y + y) / 2;
        const double ax = (m01x + m12x) / 2, ay = (m01y + m12y) / 2, bx = (m12x + m23x) / 2, by = (m12y + m23y) / 2;
        const double midx = (ax + bx) / 2, midy = (ay + by) / 2;
        QuadTo((m01x + ax) / 2, (m01y + ay) / 2, midx, midy);
        QuadTo((bx + m23x) / 2, (by + m23y) / 2, x, y);
    }

private:
    SPOINT Map(double x, double y)
    {
        lx_ = x, ly_ = y;
        const double tx = x0_ + x * scale_, ty = y0_ - y * scale_;
        const double a = matrix_.GetA(), b = matrix_.GetB(), c = matrix_.GetC(), d = matrix_.GetD();
        return SPOINT{int32_t(std::lround(a * tx + c * ty + matrix_.tx)), int32_t(std::lround(b * tx + d * ty + matrix_.ty))};
    }
    void Add(const SCurve& c)
    {
        builder_->AddCurve(c);
        last_ = c.anchor2;
    }
    void Close()
    {
        if (open_ && (last_.x != start_.x || last_.y != start_.y))
            builder_->AddCurve(SCurve::SetLine(last_, start_));
        open_ = false;
    }
    SMATRIX matrix_;
    double scale_;
    double x0_, y0_;
    EdgeBuilder* builder_;
    SPOINT start_{}, last_{};
    double lx_ = 0, ly_ = 0;
    bool open_ = false;
};

} // namespace

void RenderDataBuilder::AddDeviceGlyph(RenderData& data, const PlacedGlyph& g, const SMATRIX& m, RFillStyle* fill,
                                       int32_t version)
{
    EdgeBuilder b;
    b.Init(version, pool_, &data.edges);
    b.fill0 = fill;
    b.rule = REdge::kRuleNonZero;
    DeviceGlyphEdges edges(g, m, g.device->UnitsPerEm(), &b);
    g.device->Outline(g.index, &edges);
}

namespace {

// A field's border: one device pixel wide inside its rectangle whatever the field's scale, as
// a hairline is; a turned or skewed field's frame is a twip-sized pixel of its own space.
void AddFieldFrame(const SRECT& rect, const SMATRIX& m, RFillStyle* fill, EdgePool* pool, REdge** edges,
                   int32_t version, int32_t factor)
{
    auto add = [&](const SRECT& r, const SMATRIX& through, int32_t f) {
        AddRectangleEdges(r, through, fill, pool, edges, version, f, false);
    };
    if (m.IsNotAxisAligned()) {
        constexpr int32_t t = 20;
        const SRECT& d = rect;
        add(SRECT::Make(d.xmin, d.xmax, d.ymin, d.ymin + t), m, factor);
        add(SRECT::Make(d.xmin, d.xmax, d.ymax - t, d.ymax), m, factor);
        add(SRECT::Make(d.xmin, d.xmin + t, d.ymin, d.ymax), m, factor);
        add(SRECT::Make(d.xmax - t, d.xmax, d.ymin, d.ymax), m, factor);
        return;
    }
    const SPOINT a = m.TransformPoint(SPOINT{rect.xmin, rect.ymin});
    const SPOINT b = m.TransformPoint(SPOINT{rect.xmax, rect.ymax});
    const int32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    const int32_t t = std::max(factor, 1);
    SMATRIX identity;
    identity.SetIdentity(false);
    if (int64_t(x1) - x0 <= 2 * t || int64_t(y1) - y0 <= 2 * t) {
        add(SRECT::Make(x0, x1, y0, y1), identity, 1);
        return;
    }
    add(SRECT::Make(x0, x1, y0, y0 + t), identity, 1);
    add(SRECT::Make(x0, x1, y1 - t, y1), identity, 1);
    add(SRECT::Make(x0, x0 + t, y0 + t, y1 - t), identity, 1);
    add(SRECT::Make(x1 - t, x1, y0 + t, y1 - t), identity, 1);
}

} // namespace

BuildResult RenderDataBuilder::BuildEditText(RenderData& data, const RenderRequest& r)
{
    EditText* field = r.textField;
    const CharacterDef* c = r.character;
    RasterContext* rc = r.rasterContext && r.rasterContext->target ? r.rasterContext : nullptr;
    const bool prepare = rc && !r.measureOnly;
    const int32_t factor = rc ? rc->subpixelFactor : r.subPixelFactor;
    const int32_t version = c && c->movie ? c->movie->GetMovieVersion() : field->GetMovieVersion();
    const bool floatForm = version >= 8;
    data.pool = pool_;
    std::vector<PlacedGlyph> glyphs;
    std::vector<FieldRect> under, over;
    field->CollectDrawing(&glyphs, &under, &over);
    field->needsRedraw = false;

    // One fill per colour; a clip layer paints everything with its mask fill. Fills are
    // numbered in drawing order.
    RFillStyle* mask = r.clipLayer ? CreateMaskFillStyle(&data.fills, rc) : nullptr;
    std::vector<std::pair<uint32_t, RFillStyle*>> fills;
    int32_t fillNumber = 1;
    auto fillOf = [&](uint32_t argb) {
        if (mask)
            return mask;
        for (auto& [colour, fill] : fills) {
            if (colour == argb)
                return fill;
        }
        RFillStyle* fill = NewFillStyle(&data.fills, fillNumber++);
        SetSolidArgb(fill, argb, r.colorTransform);
        if (prepare)
            fill->Prepare(rc);
        fills.emplace_back(argb, fill);
        return fill;
    };
    for (const FieldRect& rect : under) {
        if (rect.frame)
            AddFieldFrame(rect.rect, r.matrix, fillOf(rect.color), pool_, &data.edges, version, factor);
        else
            AddRectangleEdges(rect.rect, r.matrix, fillOf(rect.color), pool_, &data.edges, version, factor, false);
    }
    // Advanced anti-aliasing draws embedded glyphs as tuned distance-field bitmaps; a raster
    // context finer than 4 by 4 samples, a clip and a hit shape keep the plain outlines.
    const bool advanced = field->AntiAliasType() == TextRenderSettings::kAdvanced && factor < 5 && prepare &&
                          !r.clipLayer && !r.outlineOnly;
    // Device glyphs painted on the screen are the host's text renderer's, drawn into the
    // field's canvas; clips and hit shapes keep their outlines.
    const bool deviceCanvas = prepare && !r.clipLayer && !r.outlineOnly && r.deviceTextCanvas;
    std::vector<DeviceTextRun> deviceRuns;
    std::vector<const PlacedGlyph*> inCanvas;
    const DeviceFace* runFace = nullptr;
    DeviceFace::HostFileInfo runFile;
    bool runFileFound = false;
    AdvancedGlyphs advancedGlyphs;
    if (advanced)
        advancedGlyphs.Begin(r, r.matrix, field->renderSettings, version);
    for (const PlacedGlyph& g : glyphs) {
        if (g.device && r.deviceGlyphs) {
            // Handed out when the host's renderer can draw them; else they stay outlines.
            if (g.device != runFace) {
                runFace = g.device;
                runFileFound = g.device->HostFile(&runFile);
            }
            if (runFileFound) {
                r.deviceGlyphs->space = r.matrix;
                r.deviceGlyphs->glyphs.push_back(g);
                continue;
            }
        }
        if (g.device) {
            if (deviceCanvas && g.device != runFace) {
                runFace = g.device;
                runFileFound = g.device->HostFile(&runFile);
            }
            if (!deviceCanvas || !runFileFound) {
                AddDeviceGlyph(data, g, r.matrix, fillOf(g.color), version);
                continue;
            }
            AddToDeviceRuns(&deviceRuns, g, runFile);
            inCanvas.push_back(&g);
            continue;
        }
        if (advanced) {
            advancedGlyphs.Draw(g);
            continue;
        }
        SMATRIX placement;
        placement.SetIdentity(floatForm);
        placement.tx = g.x;
        placement.ty = g.baseline;
        const int32_t em = EmSquare(g.font);
        placement = PlacementScale(placement, uint32_t(g.size), em, floatForm);
        SMATRIX toTarget = render::Concat(placement, r.matrix);
        // Pixel fonts are drawn from whole pixels of the target, so that their stems stay sharp.
        if (factor > 1 && version >= 7 && (g.font->font.flags & CharacterDef::Font::kSmallText)) {
            toTarget.tx = NearestMultiple(toTarget.tx, factor);
            toTarget.ty = NearestMultiple(toTarget.ty, factor);
        }
        if (!AddGlyphOutline(data, g.font, g.index, toTarget, fillOf(g.color), rc, prepare, r)) {
            if (c && c->movie && c->movie->host)
                c->movie->host->Halt();
            return BuildResult::kError;
        }
    }
    if (advanced)
        advancedGlyphs.End(data, pool_, version, fillNumber++);
    if (!deviceRuns.empty()) {
        // The field's rectangle and a pixel more to the right and below, where its frame's
        // edge may fall.
        const SRECT pixels = DeviceTextPixels(field->definedBounds, r.matrix, rc, 0, 1);
        // Without a canvas the glyphs are outlines after all.
        if (!AddDeviceTextCanvas(data, r, pixels, deviceRuns, pool_, fillNumber++))
            for (const PlacedGlyph* g : inCanvas)
                AddDeviceGlyph(data, *g, r.matrix, fillOf(g->color), version);
    }
    // What lies over the text paints above it, in fills of its own.
    fills.clear();
    for (const FieldRect& rect : over)
        AddRectangleEdges(rect.rect, r.matrix, fillOf(rect.color), pool_, &data.edges, version, factor, false);
    return BuildResult::kBuilt;
}

} // namespace kshape
