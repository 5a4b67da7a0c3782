#include "kestrel/media/netstream/RtmpNetStreamSource.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "gc/Telemetry.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/sound/StreamSoundChannel.h"

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

bool RtmpNetStreamSource::Play(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    if (args.empty() || !args[0].IsObject()) return false;
    AMFValue& options = args[0];
    const AMFValue* transition = options.Get("transition");
    const std::string how = transition && transition->IsString() ? transition->text : std::string("reset");
    bool reset = true;
    if (EqualsIgnoringCase(how, "stop")) {
        s.DispatchCommand("play", {AMFValue::Boolean(false)});
        return true;
    } else if (EqualsIgnoringCase(how, "append")) {
        reset = false;
    } else if (EqualsIgnoringCase(how, "resume")) {
        // A stream that played and buffered nothing starts afresh; otherwise the server goes
        // on from what the stream holds.
        if (s.BufferLength() != 0 || s.timeSeconds != 0) {
            int32_t position;
            {
                std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
                position = s.playbackQueue.streamPositionMs;
            }
            options.Set("offset", AMFValue::Number(position * 0.001));
            return false;
        }
    } else if (EqualsIgnoringCase(how, "switch")) {
        const AMFValue* offset = options.Get("offset");
        if (offset && offset->IsNumber()) {
            double at = offset->number;
            if (at < 0) {
                // From what is already here on: the later of the latest queued media and the
                // stream time, plus what is buffered (3 s at most).
                const double queued = std::max(s.lastAudioFedMs, s.lastVideoFedMs) / 1000.0;
                const double buffered = s.BufferLength() / 1000.0;
                at = std::max(queued, s.timeSeconds) + std::min(buffered, 3.0);
                options.Set("offset", AMFValue::Number(at));
            } else if (at <= s.timeSeconds) {
                s.DispatchStatus("NetStream.Play.Failed", "error", "Switch offset is earlier than current stream time");
                return true;
            }
            // A server that switches at the offset has what follows it cut and sent again from
            // the new stream: what is buffered past it waits for the server's word.
            NetConnection* connection = s.Connection();
            if (s.playbackQueue.bufferTimeMs != 0 && connection &&
                (connection->stateFlags & NetConnection::kSwitchPointFlag) && at * 1000 < 4294967295.0)
                s.switchPointMs = static_cast<uint32_t>(at * 1000);
        }
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        s.playbackQueue.switchPending = true;
        return false;
    } else if (!EqualsIgnoringCase(how, "reset")) {
        return false;
    }
    const AMFValue* name = options.Get("streamName");
    if (!name || !name->IsString()) {
        s.DispatchCommand("play", {AMFValue::Boolean(false)});
        return true;
    }
    const AMFValue* start = options.Get("start");
    const AMFValue* len = options.Get("len");
    const double startMs = start && start->IsNumber() ? start->number * 1000 : -2;
    std::vector<AMFValue> play{*name};
    if (!reset) {
        play.push_back(AMFValue::Number(startMs));
        play.push_back(AMFValue::Number(len && len->IsNumber() ? len->number * 1000 : -1));
        play.push_back(AMFValue::Boolean(false));
    } else if (len && len->IsNumber()) {
        play.push_back(AMFValue::Number(startMs));
        play.push_back(AMFValue::Number(len->number * 1000));
    } else if (start && start->IsNumber()) {
        play.push_back(AMFValue::Number(startMs));
    }
    s.DispatchCommand("play", play);
    return true;
}

bool RtmpNetStreamSource::StartPlay(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    // A direct publisher only publishes.
    if (s.directPublisher) {
        s.DispatchStatus("NetStream.Play.Failed", "error");
        return true;
    }
    // A stream that publishes stops publishing first.
    if (s.mode == NetStream::kPublishing) {
        s.publishName.clear();
        s.Close(false);
    }
    if (args.empty()) return true;
    if (args[0].Is(AMFValue::Kind::kBoolean)) {
        // play(false): the server stops the stream.
        s.timeSeconds = 0;
        s.paused = false;
        return false;
    }
    // Every play of a name, an append among them, is marked in the player's telemetry, and
    // the name is what the stream plays from now on.
    if (args[0].IsString() && !args[0].text.empty()) {
        corvex::Telemetry* telemetry = s.Host() ? s.Host()->TelemetrySession() : nullptr;
        if (telemetry && telemetry->enabled) telemetry->WriteValue(".network.rtmp.play", args[0].text.c_str());
        s.resourceName = args[0].text;
    }
    // A playlist append (reset false) to a stream that plays keeps what it holds; the server
    // sends the item after what plays.
    const bool append = s.mode == NetStream::kPlaying && args.size() >= 4 && args[3].Is(AMFValue::Kind::kBoolean) &&
                        !args[3].AsBoolean();
    if (append) return false;
    // A fresh play: the server starts the media from the beginning (or the start given).
    if (s.paused && pausePending_) SendPause(false);
    pausePending_ = false;
    transmitStopped_ = false;
    s.playbackQueue.Restart(false, false);
    s.ResetPlayback();
    if (!s.paused) s.mode = NetStream::kPlaying;
    ApplyPlayBufferTime();
    int32_t startMs = args.size() >= 2 && args[1].IsNumber() && args[1].number > 0 ? int32_t(args[1].number) : 0;
    s.heldTimeMs = startMs;
    s.timeSeconds = startMs / 1000.0;
    {
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        s.playbackQueue.streamPositionMs = startMs;
    }
    return false;
}

bool RtmpNetStreamSource::Seek(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    // A publisher's seek is the server's to judge.
    if (s.mode == NetStream::kPublishing) return false;
    if (s.mode == NetStream::kIdle) {
        // A stream that plays nothing yet starts with what the server sends from the target.
        s.ResetPlayback();
        s.mode = NetStream::kPlaying;
        s.ResetDecodeState(true);
        return false;
    }
    // A target the stream cannot read is the server's to judge; what plays here goes on.
    if (args.empty() || !args[0].IsNumber()) return false;
    // Whole milliseconds: the fraction is cut.
    const double whole = std::trunc(args[0].number);
    int32_t target = std::isfinite(whole) && std::fabs(whole) < 2147483647.0 ? int32_t(whole) : -1;
    if (target < 0) {
        s.DispatchStatus("NetStream.Seek.Failed", "status");
        return true;
    }
    s.NotifySeekStart(target);
    if (!s.zeroBufferActive && s.playbackQueue.bufferTimeMs != 0) {
        // Inside what is queued ahead, or kept behind, the play position: no server round trip.
        const int64_t now = static_cast<int64_t>(s.timeSeconds * 1000);
        const int64_t queuedEnd = s.playbackQueue.LatestQueuedTime();
        const int64_t oldest = s.playbackQueue.OldestBackBufferedTime();
        const bool inBuffer = (target > now && target < queuedEnd) || (target < now && oldest >= 0 && target >= oldest) ||
                              target == now;
        args[0] = AMFValue::Number(target);
        if (inBuffer && s.InBufferSeek(target, args, target >= now, false)) return true;
    }
    if (s.paused && pausePending_) SendPause(false);
    const bool transmitHeld = transmitStopped_;
    // The server goes on from a key frame near the target; what is buffered is dropped, and
    // so is what comes before the server began the stream again.
    s.playbackQueue.Restart(true, false);
    {
        // What the stream tells the server of its position (a pause, a resume) is the target's
        // until the server's media comes.
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        s.playbackQueue.streamPositionMs = target;
    }
    s.ResetPlayback();
    // The reset forgets that the server holds off its transmission, which it still does: left
    // so, nothing would ever come from the target.
    if (transmitHeld) {
        transmitStopped_ = true;
        s.stateFlags |= NetStream::kTransmitHeldState;
    }
    s.BeginSeek(target);
    s.heldTimeMs = target;
    s.timeSeconds = target / 1000.0;
    s.lastAudioFedMs = s.lastVideoFedMs = target;
    s.audioStepMs_ = 0;
    s.ResetDecodeState(true);
    args[0] = AMFValue::Number(target);
    return false;
}

bool RtmpNetStreamSource::Pause(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    bool next = !args.empty() && args[0].Is(AMFValue::Kind::kBoolean) ? args[0].AsBoolean() : !s.paused;
    const bool was = s.paused;
    if (!next) {
        // Before the resume itself, and told as resumed: a server that holds off while nothing
        // drains the stream goes on.
        s.paused = false;
        s.ResumeTransmit();
        s.paused = was;
    }
    if (s.mode == NetStream::kIdle) {
        // A resume of a stream that plays nothing starts it: the server's "pause" false plays
        // what it has for the stream.
        s.paused = next;
        if (!next) {
            keepBufferOnResume_ = false;
            s.ResetPlayback();
            s.mode = NetStream::kPlaying;
            ApplyPlayBufferTime();
        }
        args = {AMFValue::Boolean(next), AMFValue::Number(std::floor(s.timeSeconds * 1000))};
        return false;
    }
    if (next && !s.paused && !s.timeHeld) {
        s.heldTimeMs = s.GetPlayTime();
        s.timeSeconds = s.heldTimeMs / 1000.0;
        s.timeHeld = true;
        s.playbackQueue.StopClock();
    }
    // A recorded stream played from a buffer goes on buffering while paused: the server keeps
    // sending until the buffer is full enough, and a resume before then plays on from it.
    const bool buffered = s.mode == NetStream::kPlaying && !s.zeroBufferActive && s.playbackQueue.bufferTimeMs != 0 &&
                          s.playbackQueue.recordedStream && !s.progressiveLoader;
    if (buffered && next) {
        s.paused = true;
        {
            std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
            s.playbackQueue.holdWhilePaused = true;
        }
        const uint32_t most = std::max<uint32_t>(600000, 2 * s.playbackQueue.bufferTimeMs);
        if (s.playbackQueue.BufferLength(true) <= most) {
            SendPauseRaw(true);
            if (!was) pausePending_ = true;
            std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
            s.playbackQueue.pauseNotice = true;
            return true;
        }
        // Holding far more than it may: the server stops now.
        pausePending_ = false;
    } else if (buffered && !next && was && pausePending_) {
        pausePending_ = false;
        s.paused = false;
        s.playbackQueue.Restart(false, true);
        {
            std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
            s.playbackQueue.holdWhilePaused = false;
            s.playbackQueue.unpauseNotice = true;
        }
        SendPauseRaw(false);
        return true;
    }
    if (buffered && !next) {
        // The resume of a recorded stream played from a buffer is told from here; the
        // server's own notice of it is not passed on.
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        s.playbackQueue.unpauseNotice = true;
    }
    if (buffered && !next && !was) {
        // A resume while playing asks the server to go on after what is buffered.
        keepBufferOnResume_ = true;
        int32_t position;
        {
            std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
            position = s.playbackQueue.streamPositionMs;
        }
        args = {AMFValue::Boolean(false), AMFValue::Number(position)};
        return false;
    }
    if (!next && s.paused) {
        pausePending_ = false;
        int32_t position;
        bool held;
        {
            std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
            position = s.playbackQueue.streamPositionMs;
            held = s.playbackQueue.holdWhilePaused;
        }
        if (buffered && held && keepBufferOnResume_) {
            // What is buffered plays on; the server sends what follows it.
            s.paused = false;
            args = {AMFValue::Boolean(false), AMFValue::Number(position)};
            return false;
        }
        // The server sends the media again from the pause position; what the sound output
        // took ahead of it goes.
        {
            std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
            s.playbackQueue.holdWhilePaused = false;
        }
        s.playbackQueue.Restart(true, false);
        s.zeroBufferQueue.Clear();
        s.DropSinkMedia();
        s.heldTimeMs = static_cast<int32_t>(s.timeSeconds * 1000);
        s.lastAudioFedMs = s.lastVideoFedMs = s.heldTimeMs;
    }
    // Zero-buffer sound stops where it is: what waits to be heard goes.
    if (s.zeroBufferActive && next != was && s.soundChannel) s.soundChannel->Push(nullptr);
    s.paused = next;
    args = {AMFValue::Boolean(next), AMFValue::Number(std::floor(s.timeSeconds * 1000))};
    return false;
}

void RtmpNetStreamSource::ApplyPlayBufferTime() {
    NetStream& s = *owner_;
    // A buffer time of 0 plays what comes as it comes.
    s.zeroBufferActive = s.bufferTimeMs == 0;
    s.playbackQueue.SetBufferTime(s.zeroBufferActive ? 0 : std::max<uint32_t>(s.bufferTimeMs, 100));
    s.UpdateSoundChannel();
}

void RtmpNetStreamSource::ResetState() {
    keepBufferOnResume_ = false;
    transmitStopped_ = false;
}

void RtmpNetStreamSource::SendPauseRaw(bool pause) {
    // The position in whole seconds, as servers that know the command read it.
    owner_->SendStreamCommand("pauseRaw", {AMFValue::Boolean(pause), AMFValue::Number(std::floor(owner_->timeSeconds) * 1000)});
}

void RtmpNetStreamSource::SendPause(bool force) {
    NetStream& s = *owner_;
    if (!force && !(s.playbackQueue.bufferTimeMs != 0 && pausePending_ && s.playbackQueue.recordedStream)) return;
    int32_t position;
    {
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        position = s.playbackQueue.streamPositionMs;
        ++s.playbackQueue.ownPausesSent;
    }
    s.SendStreamCommand("pause", {AMFValue::Boolean(true), AMFValue::Number(position)});
    pausePending_ = false;
}

void RtmpNetStreamSource::CheckPauseBuffer() {
    NetStream& s = *owner_;
    const uint32_t bufferTime = s.playbackQueue.bufferTimeMs;
    if (bufferTime == 0 || !s.paused || !pausePending_) return;
    const uint32_t limit = std::min(std::max<uint32_t>(60000, 2 * bufferTime), s.maxPauseBufferTimeMs);
    if (s.playbackQueue.BufferLength(true) >= limit) SendPause(false);
}

void RtmpNetStreamSource::SendSeek(const std::vector<AMFValue>& args, bool raw) {
    // A direct publisher has no stream on a server to tell.
    if (owner_->directPublisher) return;
    owner_->SendStreamCommand(raw ? "seekRaw" : "seek", args, owner_->TakeCommandReply());
}

bool RtmpNetStreamSource::SetTransmit(bool on) {
    // A group's members send what they send; no server paces a group stream.
    if (owner_->IsGroupStream()) return transmitStopped_;
    if (transmitStopped_ == !on) return transmitStopped_;
    transmitStopped_ = !on;
    NetStream& s = *owner_;
    int32_t position;
    {
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        position = s.playbackQueue.streamPositionMs;
    }
    s.SendStreamCommand(on ? "startTransmit" : "stopTransmit", {AMFValue::Boolean(s.paused), AMFValue::Number(position)});
    return transmitStopped_;
}

bool RtmpNetStreamSource::CloseStream() {
    // A direct publisher has no stream on a server.
    if (!owner_->directPublisher) owner_->SendStreamCommand("closeStream", {});
    owner_->LeaveGroupStream();
    return false;
}

bool RtmpNetStreamSource::Publish(std::vector<AMFValue>& args) {
    NetStream* s = owner_;
    // A stream that subscribes to a far peer only plays.
    if (s->peerSubscriber) {
        s->DispatchStatus("NetStream.Publish.Failed", "error");
        return true;
    }
    if (s->mode == NetStream::kPlaying) s->Close(false);
    // Only a name of false unpublishes; a missing or null name is a publish without one.
    const bool unpublish = !args.empty() && args[0].Is(AMFValue::Kind::kBoolean) && !args[0].AsBoolean();
    s->mode = unpublish ? NetStream::kIdle : NetStream::kPublishing;
    s->ApplyPublishBufferTime();
    s->publishTimeOriginSeconds = s->ConnectionTime() / 1000.0;
    s->ResetPublishClocks();
    s->paused = false;
    s->timeSeconds = 0;
    if (s->directPublisher) return s->PublishDirect(args);
    if (s->IsGroupStream()) return s->PublishToGroup(args);
    s->publishName = unpublish || args.empty() || !args[0].IsString() ? std::string() : args[0].text;
    return false;
}
