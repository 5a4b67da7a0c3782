// Writes the seed corpus of the intake fuzz target: small movies of every compression, the
// movies of other writers' layouts, a movie whose text tag is shorter than its fixed fields and
// a loaded JPEG XR picture, each behind the mode byte that feeds it whole or 7 bytes at a time.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/render/bitmap/BitmapEncoders.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/OtherWritersMovies.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::Compression;
using swftest::SwfBuilder;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    SwfBuilder inner;
    inner.PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).ShowFrame().End();
    swftest::Matrix m;
    m.hasScale = true;
    m.scaleX = 0x18000;
    m.tx = 40;
    std::string name = "n";
    // A font with layout tables and a second name, its alignment zones and a text drawn from it.
    swftest::FontSpec font;
    font.id = 5;
    font.flags = 0x80 | 0x04;
    swftest::Glyph glyph;
    glyph.contours = {{{0, 0}, {400, 0}, {200, -400}}};
    glyph.code = 'A';
    glyph.advance = 500;
    glyph.bounds = {0, 400, -400, 0};
    font.glyphs = {glyph, glyph};
    font.kerning = {{'A', 'A', -20}};
    swftest::TextRecord record;
    record.fontId = 5;
    record.argb = 0xFF102030;
    record.x = 10;
    record.y = 400;
    record.height = 240;
    record.glyphs = {{0, 500}, {1, 500}};
    // A wrapping HTML field with its layout, a variable and initial text, drawn from the font.
    swftest::EditTextSpec field;
    field.id = 7;
    field.bounds = {0, 2000, 0, 800};
    field.flags = 0x0100 | 0x0200 | 0x0040 | 0x0020 | 0x0800 | 0x4000;
    field.fontId = 5;
    field.height = 240;
    field.rgba = 0x102030FF;
    field.layout = swftest::EditTextSpec::Layout{2, 20, 40, -20, 10};
    field.variable = "v";
    field.text = "<p align=\"right\"><b>AA</b> <font size=\"+2\" color=\"#FF0000\">A&amp;A</font><br>AAA</p>";
    swftest::Writer zones;
    zones.U16(5).U8(0x40).U8(2).U32(1).U32(2).U8(3).U8(0).U8(1);
    int n = 0;
    // The movie behind each mode byte, one file each.
    auto writeSeeds = [&n, argv](const std::vector<uint8_t>& bytes) {
        for (uint8_t mode : {uint8_t(0x33), uint8_t(0x21)}) {
            std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f)
                return false;
            std::fputc(mode, f);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return true;
    };
    for (Compression c : {Compression::kNone, Compression::kZlib, Compression::kLzma}) {
        SwfBuilder b(c == Compression::kLzma ? 13 : 9);
        b.FileAttributes(0)
            .SetBackgroundColor(1, 2, 3)
            .DefineShape(1, {0, 100, 0, 100})
            .DefineShape(2, {0, 10, 0, 10}, 83)
            .DefineSprite(3, inner)
            .DefineBinaryData(4, {1, 2, 3})
            .Tag(48, swftest::DefineFont2Body(font))
            .Tag(62, swftest::DefineFontInfoBody(5, "Other", 0x05, {'A', 'A'}, uint8_t(1)))
            .Tag(73, zones.bytes)
            .Tag(33, swftest::DefineTextBody(6, {0, 1000, 0, 500}, m, 1, 10, {record}, true))
            .PlaceObject2(3, 6)
            .Tag(37, swftest::DefineEditTextBody(field))
            .PlaceObject2(4, 7)
            .PlaceObject2(1, 3, &m, &name)
            .FrameLabel("a")
            .ShowFrame()
            .PlaceObject2(1, -1, &m, nullptr, true)
            .PlaceObject(2, 2)
            .ShowFrame()
            .RemoveObject2(2)
            .ShowFrame()
            .End();
        if (!writeSeeds(b.Build(c)))
            return 1;
    }
    // Movies as other writers lay them out: lying headers, a cut file, older text records.
    for (const writermovies::WriterMovie& w : writermovies::OtherWritersMovies())
        if (!writeSeeds(w.bytes))
            return 1;
    // A text tag of no bytes, whose id, bounds and records would be read from the tag after it.
    SwfBuilder shortText;
    shortText.Tag(stagDefineText2, {}).Tag(200, {0x00, 0x00, 8, 8, 0x80, 0xFF}).ShowFrame().End();
    if (!writeSeeds(shortText.Build()))
        return 1;
    // A loaded picture: a small JPEG XR file, its directory the first thing read.
    std::vector<uint8_t> pixels, picture;
    for (int i = 0; i < 8 * 8; ++i)
        pixels.insert(pixels.end(), {uint8_t(i * 4), uint8_t(255 - i * 4), 0x80});
    if (!EncodeJpegXrPixels(pixels, 8, 8, 0x0C, &picture) || !writeSeeds(picture))
        return 1;
    return 0;
}
