/*
 * Reports new bitmaps and the pixel areas that operations change to the player's telemetry
 * session. An operation takes its start time from BitmapSpanStart before it works and passes it to
 * the later calls, which do nothing when it is zero. Those calls also look up the recording state
 * again, so a session that closes midway gets nothing more. The id stored on the bitmap at
 * creation ties its later spans to its first record.
 */
#include "kestrel/api/BitmapDataTelemetry.h"

#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/TlmRegion.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"

namespace kestrel_api {

namespace {

PlayerTelemetry* TelemetryOf(corvex::MethodEnv* env) {
    CorePlayer* player = Core(env)->streamPlayer();
    return player ? player->playerTelemetry : nullptr;
}

// Bitmap records are kept once the movie started detailed metrics on an open session.
PlayerTelemetry* RecordingTelemetry(corvex::MethodEnv* env) {
    PlayerTelemetry* telemetry = TelemetryOf(env);
    return telemetry && telemetry->Session()->IsSessionOpen() && telemetry->DetailedMetricsStarted() ? telemetry
                                                                                                    : nullptr;
}

}  // namespace

void NoteNewBitmapData(corvex::MethodEnv* env, BitmapDataObject* bitmap) {
    PlayerTelemetry* telemetry = TelemetryOf(env);
    TelemetryTransport* transport = telemetry ? telemetry->Session()->Transport() : nullptr;
    if (!transport || !transport->IsConnected() || !bitmap->core()) return;
    // The id is taken before the recording test, so a bitmap made while connected but before
    // detailed metrics start can still be named by spans written later.
    bitmap->telemetryId = telemetry->NextBitmapDataId();
    if (!RecordingTelemetry(env)) return;
    // Bounds go in as xmin, xmax, ymin, ymax, so a 20 by 10 bitmap is sent as 0, 20, 0, 10.
    TlmBitmapDataRegion made(0, bitmap->core()->GetWidth(), 0, bitmap->core()->GetHeight(), bitmap->telemetryId);
    telemetry->Session()->WriteValue(".player.bitmapdata", &made, false);
}

uint64_t BitmapSpanStart(corvex::MethodEnv* env) {
    PlayerTelemetry* telemetry = RecordingTelemetry(env);
    return telemetry ? telemetry->Session()->GetTime() : 0;
}

void BeginBitmapDraw(corvex::MethodEnv* env, uint64_t start) {
    if (PlayerTelemetry* telemetry = start ? RecordingTelemetry(env) : nullptr) telemetry->BeginRegionPass();
}

void EndBitmapDraw(corvex::MethodEnv* env, uint64_t start) {
    if (PlayerTelemetry* telemetry = start ? RecordingTelemetry(env) : nullptr) telemetry->EndRegionPass();
}

void WriteBitmapSpan(corvex::MethodEnv* env, const char* name, uint64_t start, const SRECT& area,
                     const BitmapDataObject* bitmap) {
    PlayerTelemetry* telemetry = start ? RecordingTelemetry(env) : nullptr;
    if (!telemetry) return;
    // Sent however short, as the records of redrawn regions are: the receiver keeps the
    // bitmap's pixels in step from them.
    TlmBitmapDataRegion changed(area.xmin, area.xmax, area.ymin, area.ymax, bitmap->telemetryId);
    telemetry->Session()->WriteSpanValue(name, start, &changed, true, false);
}

}  // namespace kestrel_api
