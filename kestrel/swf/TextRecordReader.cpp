#include "kestrel/swf/TextRecordReader.h"

#include "kestrel/swf/SParser.h"

namespace textrecord {

namespace {

// Style records set the top bit of their first byte; a glyph run of the older layout does not.
constexpr uint8_t kStyleRecord = 0x80;
constexpr uint8_t kRunCount = 0x7F;

}  // namespace

bool RecordReader::Next(SParser& reader, Record* out) {
    reader.FlushBits();
    reader.InitBits();
    if (reader.pos >= reader.Length()) return false;
    const uint8_t first = reader.GetByte();
    if (first == 0 || reader.eof) return false;
    *out = Record{};
    if (runMayFollow_ && !(first & kStyleRecord)) {
        // After an empty style record (or another run), the older layout's glyph run.
        out->glyphCount = first & kRunCount;
        return true;
    }
    out->style = first;
    if (out->HasFont()) out->fontId = reader.GetWord();
    if (out->HasColour()) out->colour = reader.GetRGB(rgba_);
    if (out->HasX()) out->x = int16_t(reader.GetWord());
    if (out->HasY()) out->y = int16_t(reader.GetWord());
    if (out->HasFont()) out->height = reader.GetWord();
    out->glyphCount = reader.GetByte();
    reader.InitBits();
    if (reader.eof) return false;
    runMayFollow_ = out->glyphCount == 0;
    return true;
}

}  // namespace textrecord
