#pragma once
// A movie with an input field "fld" 1000 twips high in a font of squares (a to e) at 400
// twips, whose lines are 399 twips high: two lines show at a time. The script runs in its
// first frame; `variable` binds the field to a variable, `later` runs in a second frame.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace fieldtest {

inline std::vector<uint8_t> FieldMovie(const swftest::ActionAssembler& script, int version = 8,
                                       const std::string& variable = "", const swftest::ActionAssembler* later = nullptr)
{
    swftest::SwfBuilder swf{uint8_t(version)};
    swftest::FontSpec font;
    font.id = 1;
    font.flags = 0x80;
    font.name = "F";
    font.glyphs = swftest::SquareGlyphs({'a', 'b', 'c', 'd', 'e'}, 400, 512);
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(font));
    swftest::EditTextSpec field;
    field.id = 2;
    field.bounds = {0, 4000, 0, 1000};
    field.flags = 0x0100 | 0x0020; // outlines, multiline
    field.fontId = 1;
    field.height = 400;
    field.variable = variable;
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    const std::string name = "fld";
    swf.PlaceObject2(1, 2, nullptr, &name);
    swf.DoAction(script.Bytes()).ShowFrame();
    if (later)
        swf.DoAction(later->Bytes()).ShowFrame();
    return swf.Build();
}

} // namespace fieldtest
