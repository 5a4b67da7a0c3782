// What a movie's bitmaps tell the telemetry receiver: each new bitmap with its id and size,
// and the areas that copies and draws change.
#pragma once

#include <cstdint>

#include "core/SRECT.h"

namespace corvex {
class MethodEnv;
}

namespace kestrel_api {

class BitmapDataObject;

// Gives a bitmap just made its id while the receiver is connected, and reports its size
// once the movie started detailed metrics.
void NoteNewBitmapData(corvex::MethodEnv* env, BitmapDataObject* bitmap);
// The session time a bitmap operation's span starts from; 0 when no span is recorded.
uint64_t BitmapSpanStart(corvex::MethodEnv* env);
// A draw into a bitmap is a region pass of its own: the objects it reports as changed lose
// their marks at its end.
void BeginBitmapDraw(corvex::MethodEnv* env, uint64_t start);
void EndBitmapDraw(corvex::MethodEnv* env, uint64_t start);
// The span from start of an operation that changed `area` (pixels) of the bitmap.
void WriteBitmapSpan(corvex::MethodEnv* env, const char* name, uint64_t start, const SRECT& area,
                     const BitmapDataObject* bitmap);

}  // namespace kestrel_api
