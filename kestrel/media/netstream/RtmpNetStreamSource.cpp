#include "kestrel/media/netstream/RtmpNetStreamSource.h"

#include <cmath>

#include "kestrel/media/netstream/NetStream.h"

bool RtmpNetStreamSource::Play(std::vector<AMFValue>& args) {
    if (args.empty() || !args[0].IsObject()) return false;
    const AMFValue* name = args[0].Get("streamName");
    const AMFValue* start = args[0].Get("start");
    const AMFValue* len = args[0].Get("len");
    std::vector<AMFValue> play;
    if (!name || !name->IsString()) {
        play.push_back(AMFValue::Boolean(false));
    } else {
        play.push_back(*name);
        if (len && len->IsNumber()) {
            play.push_back(AMFValue::Number(start && start->IsNumber() ? start->number * 1000 : -2));
            play.push_back(AMFValue::Number(len->number * 1000));
        } else if (start && start->IsNumber()) {
            play.push_back(AMFValue::Number(start->number * 1000));
        }
    }
    owner_->DispatchCommand("play", play);
    return true;
}

bool RtmpNetStreamSource::StartPlay(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    if (args.empty()) return true;
    if (args[0].Is(AMFValue::Kind::kBoolean)) {
        // play(false): the server stops the stream.
        s.timeSeconds = 0;
        s.paused = false;
        return false;
    }
    // A fresh play: the server starts the media from the beginning (or the start given).
    s.playbackQueue.Restart(false, false);
    s.ResetPlayback();
    if (!s.paused) s.mode = NetStream::kPlaying;
    // A buffer time of 0 plays what comes as it comes.
    s.zeroBufferActive = s.bufferTimeMs == 0;
    s.playbackQueue.SetBufferTime(s.zeroBufferActive ? 0 : std::max<uint32_t>(s.bufferTimeMs, 100));
    int32_t startMs = args.size() >= 2 && args[1].IsNumber() && args[1].number > 0 ? int32_t(args[1].number) : 0;
    s.heldTimeMs = startMs;
    s.timeSeconds = startMs / 1000.0;
    {
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        s.playbackQueue.streamPositionMs = startMs;
    }
    if (args[0].IsString()) s.resourceName = args[0].text;
    return false;
}

bool RtmpNetStreamSource::Seek(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    if (args.empty() || !args[0].IsNumber() || s.mode != NetStream::kPlaying) return true;
    double rounded = std::nearbyint(args[0].number);
    int32_t target = std::isfinite(rounded) && std::fabs(rounded) < 2147483647.0 ? int32_t(rounded) : -1;
    if (target < 0) {
        s.DispatchStatus("NetStream.Seek.Failed", "status");
        return true;
    }
    s.NotifySeekStart(target);
    // The server goes on from a key frame near the target; what is buffered is dropped, and
    // so is what comes before the server began the stream again.
    s.playbackQueue.Restart(true, false);
    s.ResetPlayback();
    s.seekTargetMs = target;
    s.heldTimeMs = target;
    s.timeSeconds = target / 1000.0;
    s.lastAudioFedMs = s.lastVideoFedMs = target;
    args[0] = AMFValue::Number(target);
    return false;
}

bool RtmpNetStreamSource::Pause(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    bool next = !args.empty() && args[0].Is(AMFValue::Kind::kBoolean) ? args[0].AsBoolean() : !s.paused;
    if (next && !s.paused && !s.timeHeld) {
        s.heldTimeMs = s.GetPlayTime();
        s.timeSeconds = s.heldTimeMs / 1000.0;
        s.timeHeld = true;
        s.playbackQueue.StopClock();
    }
    if (!next && s.paused) {
        // The server sends the media again from the pause position; what the sound output
        // took ahead of it goes.
        s.playbackQueue.Restart(true, false);
        s.zeroBufferQueue.Clear();
        s.DropSinkMedia();
        s.heldTimeMs = static_cast<int32_t>(s.timeSeconds * 1000);
        s.lastAudioFedMs = s.lastVideoFedMs = s.heldTimeMs;
    }
    s.paused = next;
    args = {AMFValue::Boolean(next), AMFValue::Number(std::floor(s.timeSeconds * 1000))};
    return false;
}

bool RtmpNetStreamSource::CloseStream() {
    owner_->SendStreamCommand("closeStream", {});
    return false;
}

bool RtmpNetStreamSource::Publish(std::vector<AMFValue>& args) {
    NetStream* s = owner_;
    if (s->mode == NetStream::kPlaying) s->Close(false);
    const bool unpublish = args.empty() || (args[0].Is(AMFValue::Kind::kBoolean) && !args[0].AsBoolean()) || args[0].Is(AMFValue::Kind::kNull);
    s->mode = unpublish ? NetStream::kIdle : NetStream::kPublishing;
    s->publishTimeOriginSeconds = s->ConnectionTime() / 1000.0;
    s->ResetPublishClocks();
    s->paused = false;
    s->timeSeconds = 0;
    s->publishName = unpublish || !args[0].IsString() ? std::string() : args[0].text;
    return false;
}
