#pragma once
// How a static text's glyph is placed: font units to text space at the record's height. The
// drawing and the script side's glyph walk share it, so hit tests meet the drawn glyphs.
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"

namespace kshape {

// Font units per em: DefineFont3's outlines are twenty times finer.
inline int32_t EmSquare(const CharacterDef* font)
{
    return font && font->tagCode == stagDefineFont3 ? 20480 : 1024;
}

// Glyph space (font units) to text space at a text height.
inline SMATRIX PlacementScale(const SMATRIX& placement, uint32_t height, int32_t em, bool floatForm)
{
    SMATRIX m = placement;
    if (floatForm) {
        m.kind = SMATRIX::kFloatMode;
        m.fa = m.fd = float(double(height) * (1.0 / em));
        m.fb = m.fc = 0;
    } else {
        m.kind = SMATRIX::kFixedMode;
        // An integer ratio: 64 for the small em, 3 (not 3.2) for DefineFont3's.
        m.a = m.d = int32_t(height * uint32_t(SMATRIX::kOne / em));
        m.b = m.c = 0;
    }
    return m;
}

} // namespace kshape
