// The player's sweeps over its streams.
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlayerNetStreams.h"

void CorePlayer::VisitNetStreamsC() {
    if (netStreams) netStreams->EachStream([](NetStream* s) { s->RequestPause(); });
}

void CorePlayer::VisitNetStreamsD() {
    if (netStreams) netStreams->EachStream([](NetStream* s) { s->SuspendForSleep(); });
}

// Every stream, suspended or not, is then asked to let its server go on with a transmission it
// held off (NetStream::ResumeTransmit).
void CorePlayer::VisitNetStreamsE() {
    if (netStreams)
        netStreams->EachStream([](NetStream* s) {
            s->ResumeAfterSleep();
            s->ResumeTransmit();
        });
}
