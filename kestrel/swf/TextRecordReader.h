#pragma once
// Reads the records of a static text (DefineText, DefineText2) one at a time, as every reader of
// the text's raw bytes walks them: a style byte naming the fields that follow, then a glyph
// count and that many glyph entries, which the caller reads. Files of the older layout write a
// style record without glyphs and then a glyph run of their own: a byte with the top bit clear
// holding the count. Such a run is read as a record that changes nothing.
#include <cstdint>

#include "kestrel/swf/TextRecordBits.h"

class SParser;

namespace textrecord {

struct Record {
    uint8_t style = 0;  // 0 for a glyph run of the older layout
    uint16_t fontId = 0;
    uint32_t colour = 0;
    int16_t x = 0, y = 0;
    uint16_t height = 0;
    uint32_t glyphCount = 0;
    bool HasFont() const { return style & kHasFont; }
    bool HasColour() const { return style & kHasColour; }
    bool HasX() const { return style & kHasX; }
    bool HasY() const { return style & kHasY; }
};

class RecordReader {
public:
    // `rgba`: colours carry alpha (DefineText2).
    explicit RecordReader(bool rgba) : rgba_(rgba) {}
    // The next record, read from the reader's next byte boundary; false at the end of the list
    // (its 0 byte) or once the data has run out. The reader then stands at the glyph entries.
    bool Next(SParser& reader, Record* out);

private:
    bool rgba_;
    bool runMayFollow_ = false;
};

}  // namespace textrecord
