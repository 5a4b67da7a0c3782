// The drawing as data: Graphics draws a vector of fill, stroke and path objects
// (drawGraphicsData) and reads its drawing back into one (readGraphicsData). Drawing goes
// through the Graphics methods scripts call, so the data's properties are converted and
// checked as the same calls from script would convert and check them.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {
class MethodEnv;
class ScriptObject;
class String;
} // namespace corvex

namespace kestrel_api {

class GraphicsObject;

struct GraphicsDataNatives {
    // Nothing for a null vector; paths, fills and strokes in index order, anything else skipped.
    static void drawGraphicsData(corvex::MethodEnv* env, GraphicsObject* self, corvex::ScriptObject* graphicsData);
    // A new Vector.<IGraphicsData> of the owner's drawing, and with `recurse` of its
    // descendants' drawings, in display order.
    static corvex::ScriptObject* readGraphicsData(corvex::MethodEnv* env, GraphicsObject* self, bool recurse);
    // Returns when `value` equals one of the strings of the rest; otherwise ArgumentError 2008
    // naming `name`.
    static void acceptValue(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::String* name,
                            corvex::String* value, int32_t restc, const corvex::Atom* restv);
};

} // namespace kestrel_api
