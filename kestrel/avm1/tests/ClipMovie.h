#pragma once
// A movie with one empty sprite placed as "mc" at depth 1 and a frame script, for the tests of
// clip natives.
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace avm1test {

// The sprite's frames are `inner`'s.
inline std::vector<uint8_t> ClipMovie(uint8_t version, const Code& script, swftest::SwfBuilder& inner) {
    swftest::SwfBuilder swf(version);
    swf.DefineSprite(7, inner);
    swftest::Writer place;
    place.U8(0x20 | 0x02).U16(1).U16(7).Str("mc");
    swf.Tag(26, place.bytes);
    ActionAssembler a;
    script(a);
    a.Op(kActionStop);
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

inline std::vector<uint8_t> ClipMovie(uint8_t version, const Code& script) {
    swftest::SwfBuilder inner(version);
    inner.ShowFrame();
    return ClipMovie(version, script, inner);
}

// A movie whose only script runs on the frame after `framesBefore` empty ones.
inline std::vector<uint8_t> ScriptMovie(uint8_t version, const Code& script, int framesBefore = 0) {
    ActionAssembler a;
    script(a);
    swftest::SwfBuilder swf(version);
    for (int i = 0; i < framesBefore; ++i)
        swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

}  // namespace avm1test
