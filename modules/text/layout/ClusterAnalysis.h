#pragma once
// The second step of paragraph analysis, after the bidi levels: grapheme cluster starts (the
// unit of glyph mapping, caret movement and selection), word starts, each character's script
// and whether kerning may join a character to the one before it. Each pass descends into
// nested stores.
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

// Sets the atom bit of each position's cluster word where a cluster starts (and of the word
// after the range); positions inside a cluster also lose the character-start bit.
void MarkClusters(GlyphStore* store, int32_t first, int32_t end);
// Sets the word bit at each word boundary that is a cluster start.
void MarkWordStarts(GlyphStore* store, int32_t first, int32_t end);
// Gives every character its cluster's script; clusters of common and inherited characters take
// the script before them (the first script found, at the start; Latin when there is none).
void AssignScripts(GlyphStore* store, int32_t first, int32_t end);
// Undetermined pair-adjustment states become on between two characters of scripts that kern
// (all but Han and kana), off otherwise.
void ResolvePairAdjust(GlyphStore* store, int32_t first, int32_t end);

}  // namespace fontengine
