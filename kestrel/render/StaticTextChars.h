#pragma once
// The characters a static text character shows, read from its text records through the codes
// of its fonts: what script reads of a static text and what its timeline's text snapshot holds.
#include <cstdint>
#include <string>
#include <vector>
#include <vector>

struct CharacterDef;

namespace render {

// All glyphs of `text` (a kind 4 character) in text order, one UTF-16 unit a glyph (a wide
// code or a converted byte code). With a `lineBreak`, it goes before each record set below the
// line of the record before it. False (and `out` empty) when a record names no font, a font
// without codes, a code past its table, or the text holds no glyph. `glyphStarts`, when
// given, gets where each glyph's units begin.
bool StaticTextChars(const CharacterDef* text, const std::u16string& lineBreak, std::u16string* out,
                     std::vector<int32_t>* glyphStarts = nullptr);

} // namespace render
