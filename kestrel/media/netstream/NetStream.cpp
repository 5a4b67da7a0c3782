#include "kestrel/media/netstream/NetStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gc/Telemetry.h"
#include "kestrel/media/netstream/MicrophoneStreamFeed.h"
#include "kestrel/media/netstream/NetStreamRoster.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/netstream/SoundFormatFlags.h"
#include "kestrel/media/netstream/StreamPayload.h"
#include "kestrel/media/netstream/progressive/ProgressiveNetStreamSource.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"
#include "kestrel/media/netstream/sound/StreamSoundChannel.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

// Data message names that are the stream's own commands and never reach the client.
const char* const kExcludedDataNames[] = {
    "publish",       "play",        "receiveAudio",  "receiveVideo",  "pause",       "seek",
    "close",         "attachAudio", "attachVideo",   "send",          "call",        "onStatus",
    "setBufferTime", "play2",       "getBufferInfo", "onPeerConnect", "appendBytes", "appendBytesAction",
};

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsExcluded(const std::string& name) {
    for (const char* excluded : kExcludedDataNames)
        if (EqualsIgnoringCase(name, excluded)) return true;
    return false;
}

bool Contains(const uint8_t* bytes, uint32_t length, const char* text) {
    size_t n = std::strlen(text);
    return length >= n && std::search(bytes, bytes + length, text, text + n) != bytes + length;
}

// How far ahead of the play position media is handed on, so that the sound output never
// waits for a message that is already here.
constexpr int32_t kFeedAheadMs = 100;
// The buffer a paused recorded stream asks the server for when it drops its buffer but is to
// resume from what it holds.
constexpr uint32_t kPausedResumeBufferMs = 100;
// Data messages delivered per tick at most.
constexpr int kDataPerTick = 16;

}  // namespace

NetStream::NetStream(NetConnection* connection, NetStreamHost* host, NetStreamClient* client, bool scriptStream)
    : playbackQueue(this), connection_(connection), host_(host), client_(client), scriptStream_(scriptStream) {
    playbackQueue.SetBufferTime(bufferTimeMs);
    decoderEvents.wake = &feederWait;
    NetStreamRoster::Add(connection_, this);
    TakeConnectionUri();
}

void NetStream::TakeConnectionUri() {
    uri = connection_ && !EqualsIgnoringCase(connection_->Url(), "null") ? connection_->Url() : std::string();
}

NetStream::~NetStream() {
    {
        // The timelines that played the stream's sound let go of it.
        std::lock_guard<std::recursive_mutex> hold(soundTargetLock_);
        std::vector<NetStreamSoundTarget*> targets;
        targets.swap(soundTargets_);
        for (NetStreamSoundTarget* t : targets) t->SoundSourceGone(this);
    }
    StopFeeder();
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    closed_ = true;
    *alive_ = false;
    LeavePeerLists();
    NetStreamRoster::Remove(connection_, this);
    AttachAudioSource(nullptr);
    microphoneFeed_.reset();
    AttachVideoSource(nullptr);
    // Only a stream a server gave its id has one there to delete.
    if (HasServerStream() && connection_) {
        connection_->DetachStream(streamId);
        if (connection_->IsConnected()) connection_->Call("deleteStream", nullptr, {AMFValue::Number(streamId)});
    } else if (HasPeerStreamId() && connection_) {
        // Its flows to the far peer close with it.
        connection_->DetachStream(streamId);
    }
    UnbindChannels();
    CloseProgressiveReader();
    StopDecodePath();
    delete heldCompleteMessage;
    ReleaseDecoderPayloads();
    if (audioTranscoder) audioTranscoder->Release();
    if (decoder) decoder->Release();
}

AMFValue NetStream::StatusInfo(const std::string& code, const std::string& level, const std::string& description,
                               const AMFValue& details) {
    if (details.IsObject() && details.Get("code")) return details;
    AMFValue info = AMFValue::Object({{"code", AMFValue::String(code)}, {"level", AMFValue::String(level)}});
    if (!description.empty()) info.Set("description", AMFValue::String(description));
    if (!details.Is(AMFValue::Kind::kUndefined)) info.Set("details", details);
    return info;
}

void NetStream::DispatchStatus(const std::string& code, const std::string& level, const std::string& description,
                               const AMFValue& details) {
    // A play that failed keeps nothing of what it named or was told for the script to read.
    // A server may spell the codes in any case.
    const auto failed = [&code] {
        for (const char* c : {"NetStream.Play.NoSupportedTrackFound", "NetStream.Play.FileStructureInvalid",
                              "NetStream.Play.Failed", "NetStream.Play.StreamNotFound"})
            if (EqualsIgnoringAsciiCase(code, c)) return true;
        return false;
    };
    if (scriptStream_ && failed()) {
        resourceName.clear();
        metaDataMessage.clear();
        xmpDataMessage.clear();
    }
    // The script closed the stream in an earlier event of this step: it hears nothing more of it.
    if (!client_ || closeDeferred) return;
    const bool outer = !inStatusDispatch;
    inStatusDispatch = true;
    client_->OnNetStreamStatus(code, level, description, details);
    if (outer) inStatusDispatch = false;
}

void NetStream::PerformDeferredClose() {
    if (!closeDeferred) return;
    closeDeferred = false;
    Close(false);
}

std::string NetStream::SourceOperationName(const std::string& command) {
    // A script's own call may spell the source's commands in any case; a metadata load goes
    // the way of play2.
    if (EqualsIgnoringCase(command, "play2") || EqualsIgnoringCase(command, "loadMetadata")) return "play2";
    for (const char* name : {"play", "seek", "pause", "publish"})
        if (EqualsIgnoringCase(command, name)) return name;
    return command;
}

bool NetStream::DispatchCommand(const std::string& command, std::vector<AMFValue> args,
                                NetConnection::ReplyHandler reply) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (command == "close") {
        UnpublishOnClose();
        if (peerSubscriber) DispatchStatus("NetStream.Play.Stop", "status");
        publishName.clear();
        if (inStatusDispatch)
            closeDeferred = true;
        else
            Close(true);
        return true;
    }
    if (command == "receiveAudio" || command == "receiveVideo") {
        // What arrives of the kind is dropped at once; the server is asked to stop (or start
        // again) sending it. receiveVideo also takes a frame rate (receiveVideoFPS), which only
        // the server acts on.
        const bool rate = !args.empty() && args[0].IsNumber();
        const bool on = args.empty() || (rate ? args[0].number != 0 : args[0].AsBoolean());
        (command == "receiveAudio" ? receiveAudio : receiveVideo) = on;
        if (connection_ && !connection_->IsProgressive()) SendStreamCommand(command, std::move(args));
        return true;
    }
    // A connection made with a null URL plays files and appended bytes; any other goes to its
    // server. The connection may have connected again the other way since the last command:
    // the source follows it (a command given while it still connects waits for it below).
    if (source && connection_ && sourceMadeFor_ != kNoSourceKind &&
        sourceMadeFor_ != (connection_->IsProgressive() ? kProgressiveSource : kServerSource)) {
        CloseProgressiveReader();
        progressiveStarted = false;
        source.reset();
    }
    if (!source && connection_ && connection_->IsProgressive()) {
        source = std::make_unique<ProgressiveNetStreamSource>(this);
        sourceMadeFor_ = kProgressiveSource;
    } else if (!source && connection_ && connection_->IsConnected()) {
        source = std::make_unique<RtmpNetStreamSource>(this);
        sourceMadeFor_ = kServerSource;
    }
    if (!source) {
        // A stream made while its connection is still being made: the command goes once the
        // server accepted (the service step looks).
        if (connection_ && !connection_->Url().empty() && !connection_->IsProgressive() &&
            beforeConnect_.size() < kMaxCommandsBeforeConnect)
            beforeConnect_.push_back({command, std::move(args), std::move(reply)});
        return false;
    }
    std::string sent = command;
    const std::string op = SourceOperationName(command);
    bool handled;
    // A close asked for in the same status handler comes first: it must not end what this
    // command starts once the service step gets to it.
    if (op == "play" || op == "publish") PerformDeferredClose();
    // A close forgot the connection's URL; what plays or publishes next is on it again.
    if (op == "play" || op == "play2" || op == "publish") TakeConnectionUri();
    if (op == "play") {
        handled = source->StartPlay(args);
        playStarted = true;
        SendPeerSettings();
        // A group stream plays what the group carries under the name; no server is asked.
        if (IsGroupStream()) return PlayInGroup(args);
    } else if (op == "play2") {
        // A metadata load is a play2 of its options: the source treats both alike.
        handled = source->Play(args);
    } else if (op == "publish") {
        handled = source->Publish(args);
    } else if (op == "seek") {
        if (!args.empty() && args[0].IsNumber()) args[0] = AMFValue::Number(args[0].number * 1000);
        commandReply_ = std::move(reply);
        handled = source->Seek(args);
        reply = TakeCommandReply();
    } else if (command == "step") {
        // Served from the buffer or not at all: the server has no step.
        commandReply_ = std::move(reply);
        Step(!args.empty() && args[0].IsNumber() ? static_cast<int32_t>(args[0].number) : 0);
        commandReply_ = nullptr;
        return true;
    } else if (op == "pause" || command == "resume" || command == "togglePause") {
        if (op == "pause") {
            // A pause of the script's own call may say which way (a flag) or ask for a toggle
            // (anything else); pause() alone pauses.
            if (args.empty())
                args = {AMFValue::Boolean(true)};
            else if (!args[0].Is(AMFValue::Kind::kBoolean))
                args.clear();
            else
                args.resize(1);
        } else if (command == "resume") {
            args = {AMFValue::Boolean(false)};
        } else {
            args.clear();
        }
        sent = "pause";
        handled = source->Pause(args);
    } else {
        handled = false;
    }
    // What the source leaves goes to the server as it stands; a progressive stream has none.
    if (!handled && !connection_->IsProgressive() && !directPublisher)
        SendStreamCommand(sent, std::move(args), std::move(reply));
    return handled;
}

uint32_t NetStream::WholeMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    const double ms = std::trunc(seconds * 1000);
    return ms >= 4294967295.0 ? 4294967295u : uint32_t(ms);
}

void NetStream::Attach(uint32_t id) {
    streamId = id;
    RegisterChannels();
    connection_->AttachStream(id, this);
}

void NetStream::TakeServerStreamId(uint32_t id) {
    if (id == 0 || !connection_ || connection_->IsProgressive() || !connection_->IsConnected() || directPublisher ||
        peerStream_ || peerSubscriber || IsGroupStream())
        return;
    if (streamId != id) {
        if (HasServerStream()) connection_->DetachStream(streamId);
        Attach(id);
    }
    if (playbackQueue.bufferTimeMs != 0) SendBufferLength();
    SendWaiting();
}

void NetStream::SendWaiting() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (StreamCall& call : waiting) SendStreamCommand(call.name, std::move(call.args), std::move(call.reply));
    auto data = std::move(dataWaiting_);
    dataWaiting_.clear();
    for (auto& values : data) {
        const std::string handler = values.empty() ? std::string() : values[0].text;
        if (!values.empty()) values.erase(values.begin());
        SendData(handler, values);
    }
}

void NetStream::SendData(const std::string& handler, const std::vector<AMFValue>& values) {
    // Only a publisher, or a subscriber of a far peer, has anyone to send to: a player's
    // server would take the message as its own stream's.
    if (mode != kPublishing && !peerSubscriber) return;
    if (!connection_ || connection_->IsProgressive() || !connection_->IsConnected()) return;
    if (GroupHasNotTakenItsName()) return;
    std::vector<AMFValue> all;
    all.reserve(values.size() + 1);
    all.push_back(AMFValue::String(handler));
    all.insert(all.end(), values.begin(), values.end());
    if (!streamId) {
        // Sent once the server has given the stream its id (after its publish or play).
        if (dataWaiting_.size() < kMaxDataBeforeAttach) dataWaiting_.push_back(std::move(all));
        return;
    }
    // In the value format the script's connection speaks, as the stream's other messages are.
    std::unique_ptr<RtmpMessage> message = MakeRtmpData(all, scriptStream_ && connection_->ObjectEncoding() >= 3);
    if (!message) return;
    message->SetTimestamp(mode == kPublishing ? static_cast<uint32_t>(Time() * 1000) : connection_->GetTime());
    SubmitOutgoingMessage(message.release(), kDataChannel, true);
}

void NetStream::SendStreamCommand(const std::string& name, std::vector<AMFValue> args,
                                  NetConnection::ReplyHandler reply) {
    if (!connection_ || connection_->IsProgressive() || !connection_->IsConnected()) return;
    if (!streamId) {
        waiting_.push_back({name, std::move(args), std::move(reply)});
        if (creatingStream_) return;
        creatingStream_ = true;
        std::weak_ptr<bool> alive = alive_;
        connection_->CreateStream([this, alive](bool ok, uint32_t id) {
            if (alive.expired()) return;
            creatingStream_ = false;
            // The script's own createStream may have given the stream its id first.
            if (!HasServerStream()) {
                if (!ok) {
                    waiting_.clear();
                    DispatchStatus("NetStream.Play.Failed", "error", "The server gave the stream no id");
                    return;
                }
                Attach(id);
                SendBufferLength();
            }
            SendWaiting();
        });
        return;
    }
    if (name == "play" || name == "seek") connection_->ResetStreamTimes(streamId);
    args.insert(args.begin(), AMFValue::Null());
    const uint32_t id = reply ? connection_->AddPendingCall(std::move(reply)) : 0;
    auto message = MakeRtmpCommand(name, id, args, connection_->ObjectEncoding() >= 3);
    if (!message) {
        if (id) connection_->RemovePendingCall(id);
        return;
    }
    message->SetTimestamp(connection_->GetTime());
    QueueOnChannel(message.release());
}

void NetStream::RegisterChannels() {
    static constexpr int32_t kWeights[kChannels] = {100, 1, 10, 10};
    for (int i = 0; i < kChannels; i++) {
        channels_[i].Unbind();
        channels_[i].Clear();
        channels_[i].Bind(connection_, this, kWeights[i], i, i == kAudioChannel ? 1000 : -1, i == kAudioChannel ? 500 : 1);
        channels_[i].streamId = streamId;
    }
    // The publish queue sends beside the channels, under the same id: every stream with an id
    // of its own (a server's, a peer's or a group's) may publish through it.
    publishQueue_.SetStreamId(streamId);
    if (connection_) {
        connection_->Scheduler().Add(publishQueue_.GetChunkQueue(0), PublishQueue::kAudioWeight, kAudioChannel);
        connection_->Scheduler().Add(publishQueue_.GetChunkQueue(1), PublishQueue::kVideoWeight, kVideoChannel);
    }
}

void NetStream::UnbindChannels() {
    for (RtmpMessageStream& c : channels_) c.Unbind();
    if (connection_)
        for (int kind : {0, 1}) connection_->Scheduler().Remove(publishQueue_.GetChunkQueue(kind));
}

RtmpMessageStream& NetStream::ChannelFor(uint8_t type) {
    return channels_[ChannelIndexFor(type)];
}

void NetStream::QueueOnChannel(RtmpMessage* message) {
    RecordMessageBytes(message->DataSize(), message->TypeByte());
    ChannelFor(message->Type()).QueueMessage(message);
}

bool NetStream::MoveToConnection(NetConnection* next) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (!next || !connection_ || next == connection_ || !connection_->IsConnected() || !next->IsConnected()) return false;
    UnbindChannels();
    if (HasServerStream()) connection_->DetachStream(streamId);
    LeavePeerLists();
    NetStreamRoster::Remove(connection_, this);
    connection_ = next;
    NetStreamRoster::Add(connection_, this);
    if (next->IsProgressive()) resourceName.clear();
    TakeConnectionUri();
    Reattach();
    return true;
}

void NetStream::Reattach() {
    if (!connection_ || !connection_->IsConnected()) return;
    streamId = directPublisher ? 1 : 0;
    creatingStream_ = false;
    waiting_.clear();
    publishQueue_.Reset();
    publishQueue_.SetStreamId(0);
    publishQueue_.RecreateChunkQueues();
    for (RtmpMessageStream& c : channels_) {
        c.Unbind();
        c.Clear();
        c.NewChunkQueue();
    }
    // The new server is to know the stream is paused, unless the pause it is owed still waits
    // for the buffer.
    auto* rtmp = source ? source->AsRtmpSource() : nullptr;
    if (paused && rtmp && !(playbackQueue.bufferTimeMs != 0 && rtmp->PausePending())) rtmp->SendPause(true);
}

namespace {

constexpr uint8_t kAacSoundFormat = 10;

}  // namespace

void NetStream::AddSoundTarget(NetStreamSoundTarget* target, bool replaceAll) {
    {
        std::lock_guard<std::recursive_mutex> hold(soundTargetLock_);
        if (replaceAll) {
            std::vector<NetStreamSoundTarget*> gone;
            gone.swap(soundTargets_);
            for (NetStreamSoundTarget* t : gone)
                if (t != target) t->SoundSourceGone(this);
        }
        if (target && std::find(soundTargets_.begin(), soundTargets_.end(), target) == soundTargets_.end())
            soundTargets_.push_back(target);
    }
    UpdateSoundTarget();
}

void NetStream::RemoveSoundTarget(NetStreamSoundTarget* target) {
    {
        std::lock_guard<std::recursive_mutex> hold(soundTargetLock_);
        std::erase(soundTargets_, target);
    }
    UpdateSoundTarget();
}

CSoundChannel::TimelineLink* NetStream::SoundTargetTimeline() {
    {
        std::lock_guard<std::recursive_mutex> hold(soundTargetLock_);
        if (!soundTargets_.empty())
            if (CSoundChannel::TimelineLink* t = soundTargets_.front()->SoundTimeline()) return t;
    }
    return host_ ? host_->RootSoundTimeline() : nullptr;
}

void NetStream::UpdateSoundTarget() {
    // Asked before the queue's lock is taken: the targets' lock is never taken inside it.
    CSoundChannel::TimelineLink* timeline = SoundTargetTimeline();
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    if (CSoundChannel* channel = playbackQueue.audioChannel) channel->ChangeTransformTimeline(timeline);
}

bool NetStream::HasSoundTargets() {
    std::lock_guard<std::recursive_mutex> hold(soundTargetLock_);
    return !soundTargets_.empty();
}

void NetStream::LockAudio() {
    mediaStateLock_.lock();
    aacConfigLock_.lock();
}

void NetStream::UnlockAudio() {
    aacConfigLock_.unlock();
    mediaStateLock_.unlock();
}

void NetStream::KeepAacConfiguration(const RtmpMessage& message) {
    const uint8_t* p = message.Payload();
    if (message.DataSize() < 2 || (p[0] >> 4) != kAacSoundFormat || p[1] != 0) return;
    LockAudio();
    aacConfigRecord_.assign(p, p + message.DataSize());
    UnlockAudio();
}

bool NetStream::ForwardIncomingAudio(std::unique_ptr<RtmpMessage>& message) {
    std::lock_guard<std::recursive_mutex> hold(soundTargetLock_);
    // A format nobody decodes is nobody's, whether a timeline or the queue would take it.
    if (CarriesUnplayableSound(*message)) {
        message.reset();
        return true;
    }
    if (soundTargets_.empty()) return false;
    // Each target plays it: all but the last a copy of their own. A target may leave while it
    // plays, so the list is walked as it was.
    const std::vector<NetStreamSoundTarget*> targets = soundTargets_;
    for (size_t i = 0; i + 1 < targets.size(); ++i)
        if (RtmpMessage* copy = message->Clone()) targets[i]->PlayStreamAudio(copy, this);
    targets.back()->PlayStreamAudio(message.release(), this);
    return true;
}

void NetStream::HandleConnectionClosed() {
    streamId = 0;
    creatingStream_ = false;
    waiting_.clear();
    UnbindChannels();
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    if (mode == kPlaying) playbackQueue.MarkSourceComplete();
}

void NetStream::HandleStreamMessage(std::unique_ptr<RtmpMessage> message) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    // What arrives counts in the stream's meters; an aggregate's parts come back here one by one.
    if (message->Type() != kRtmpAggregate) RecordMessageBytes(message->DataSize(), message->TypeByte());
    switch (message->Type()) {
        case kRtmpAudio:
        case kRtmpVideo:
        case kRtmpData:
        case kRtmpDataAmf3:
            if (mode != kPlaying) break;
            if (message->Type() == kRtmpAudio) {
                KeepAacConfiguration(*message);
                // Without a buffer the timelines that play the stream hear its sound as it
                // comes, whatever plays its pictures. With one the sound waits in the queue with
                // the rest and the stream's own channel plays it under the first target's
                // settings.
                if (zeroBufferActive && ForwardIncomingAudio(message)) break;
            }
            // Sent before the server took the seek or resume (the playback queue judges its own).
            if (zeroBufferActive && awaitingServerAck && !serverPlayStarted) break;
            // Media of a server that said it plays answers the command as its begin would: not
            // every server sends one after a resume.
            if (awaitingServerAck && serverPlayStarted) awaitingServerAck = false;
            // A decoder told the end takes nothing more: it is made again for what a server
            // sends after its stop (the next item of a playlist).
            if (endOfStreamSent && message->Type() != kRtmpData && message->Type() != kRtmpDataAmf3)
                decoderResetPending = true;
            // Played as it comes; while paused it waits in the queue, which the resume empties
            // (the server sends afresh from the pause).
            if (zeroBufferActive && soundChannel && message->Type() == kRtmpAudio && !paused) {
                if (receiveAudio) PlayZeroBufferSound(message.release());
                break;
            }
            if (!zeroBufferActive) {
                playbackQueue.Enqueue(message.release(), false);
            } else if (!((message->Type() == kRtmpAudio && !receiveAudio) ||
                         (message->Type() == kRtmpVideo && !receiveVideo))) {
                zeroBufferQueue.Enqueue(message.release());
            }
            WakeFeeder();
            break;
        case kRtmpCommand:
        case kRtmpCommandAmf3:
            HandleCommandMessage(*message);
            break;
        case kRtmpUserControl:
            HandleUserControl(*message);
            break;
        case kRtmpAggregate:
            HandleAggregate(*message);
            break;
        default:
            break;
    }
}

void NetStream::HandleCommandMessage(const RtmpMessage& message) {
    // A command in the newer value format is read only by a stream whose script speaks it, and
    // only with the format's leading 0 byte.
    if (message.Type() == kRtmpCommandAmf3 && !(scriptStream_ && connection_ && connection_->ObjectEncoding() >= 3 &&
                                                message.DataSize() > 0 && message.Payload()[0] == 0))
        return;
    RtmpCommand command;
    std::string why;
    if (!ParseRtmpCommand(message, &command, &why)) return;
    // A command is a name, a transaction id and a command object at least; what follows its
    // 64th value is not read.
    if (command.values.empty()) return;
    if (command.values.size() > kMaxCommandValues - 2) command.values.resize(kMaxCommandValues - 2);
    if (EqualsIgnoringCase(command.name, "_result") || EqualsIgnoringCase(command.name, "_error")) {
        // The answer to a call of the connection's, sent on this stream's id: the connection's
        // pending call takes it (an id nobody waits for is dropped).
        if (connection_) {
            command.name = EqualsIgnoringCase(command.name, "_result") ? "_result" : "_error";
            // An error whose responder has no onStatus is the stream's own status, with the
            // server's information object.
            const AMFValue* info = command.Argument(0);
            const AMFValue details = info ? *info : AMFValue::Undefined();
            std::weak_ptr<bool> alive = alive_;
            connection_->AnswerPendingCall(command, [this, alive, details] {
                if (alive.expired()) return;
                const AMFValue* code = details.IsObject() ? details.Get("code") : nullptr;
                const AMFValue* level = details.IsObject() ? details.Get("level") : nullptr;
                DispatchStatus(code && code->IsString() ? code->text : std::string(),
                               level && level->IsString() ? level->text : std::string("error"), {}, details);
            });
        }
        return;
    }
    // A far subscriber's own commands reach the peer stream that stands for it.
    if (peerStream_ && HandlePeerCommand(command)) return;
    if (command.name != "onStatus") return HandleServerCall(command);
    const AMFValue* info = command.Info();
    if (!info) return;
    std::string code = info->GetString("code");
    if (EqualsIgnoringCase(code, "NetStream.Pause.Notify")) {
        // The answer to a pause the stream owed the server, whose script heard of it already.
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        const bool tracked = !zeroBufferActive && playbackQueue.recordedStream && !progressiveLoader;
        if (tracked && playbackQueue.ownPausesSent > 0) {
            --playbackQueue.ownPausesSent;
            return;
        }
    }
    if (EqualsIgnoringCase(code, "NetStream.Unpause.Notify")) {
        // A recorded stream played from a buffer told its resume itself.
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        if (!zeroBufferActive && playbackQueue.bufferTimeMs != 0 && playbackQueue.recordedStream && !progressiveLoader)
            return;
    }
    if (code == "NetStream.MulticastStream.Reset") {
        // A group stream plays a new multicast stream from here: a fresh start.
        playbackQueue.Restart(false, false);
        ResetPlayback();
    }
    if (code == "NetStream.Seek.Notify" && awaitingServerAck && !progressiveLoader) serverSeekNoticed = true;
    if (code == "NetStream.Play.Reset" || code == "NetStream.Seek.Notify") {
        // The media starts again (a new play, or a key frame near the seek target).
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        playbackQueue.sourceComplete = false;
    }
    if (EqualsIgnoringCase(code, "NetStream.Play.Start")) {
        serverPlayStarted = true;
        serverStopSeen = false;
        // The server plays again after its stop (a new play on the same stream, which not every
        // server opens with a stream begin): what comes is no longer past the end.
        if (!progressiveLoader) {
            std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
            playbackQueue.sourceComplete = false;
        }
    } else if (EqualsIgnoringCase(code, "NetStream.Play.Stop") && serverPlayStarted && !serverStopSeen) {
        // Nothing more comes of what plays: it plays out, to its last picture.
        serverStopSeen = true;
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        if (mode == kPlaying) {
            playbackQueue.MarkSourceComplete();
            playbackQueue.EndVideoSequence();
        }
    }
    if (EqualsIgnoringCase(code, "NetStream.Play.Transition") && !progressiveLoader && playbackQueue.bufferTimeMs != 0) {
        // The switch happened: the new stream's media plays on past the switch point.
        {
            std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
            playbackQueue.switchPending = false;
        }
        switchPointMs = 0xFFFFFFFF;
        WakeFeeder();
    }
    // The server names what it plays (a playlist's entry, a transition's target).
    if (EqualsIgnoringCase(code, "NetStream.Play.Start") || EqualsIgnoringCase(code, "NetStream.Play.Transition")) {
        if (const AMFValue* details = info->Get("details")) {
            if (details->IsString())
                resourceName = details->text;
            else if (details->IsNumber()) {
                char text[32];
                std::snprintf(text, sizeof text, "%.15g", details->number);
                resourceName = text;
            }
        }
    }
    DispatchStatus(code, info->GetString("level"), info->GetString("description"), *info);
    // A name someone else publishes: the stream publishes nothing.
    if (EqualsIgnoringCase(code, "NetStream.Publish.BadName")) {
        publishName.clear();
        Close(false);
    }
}

void NetStream::HandleServerCall(const RtmpCommand& command) {
    NetStreamClient::CallAnswer answer;
    if (command.transactionId != 0) {
        std::weak_ptr<bool> alive = alive_;
        const double id = command.transactionId;
        answer = [this, alive, id](bool found, const AMFValue& result) {
            if (std::shared_ptr<bool> live = alive.lock(); live && *live) SendCallAnswer(id, found, result);
        };
    }
    // The stream's own command names are never the client's methods.
    if (IsExcluded(command.name) || !client_) {
        if (answer) answer(false, AMFValue::Undefined());
        return;
    }
    std::vector<AMFValue> values(command.values.begin() + (command.values.empty() ? 0 : 1), command.values.end());
    client_->OnServerCall(command.name, values, std::move(answer));
}

void NetStream::SendCallAnswer(double transactionId, bool found, const AMFValue& result) {
    if (!streamId || !connection_ || !connection_->IsConnected()) return;
    std::unique_ptr<RtmpMessage> message =
        MakeCallAnswer(transactionId, found, result, scriptStream_ && connection_->ObjectEncoding() >= 3);
    if (!message) return;
    message->SetTimestamp(connection_->GetTime());
    QueueOnChannel(message.release());
}

void NetStream::HandleUserControl(const RtmpMessage& message) {
    if (message.DataSize() < 6) return;
    uint16_t event = static_cast<uint16_t>(message.Payload()[0] << 8 | message.Payload()[1]);
    if (event == StreamStatsRing::kBufferEmpty || event == StreamStatsRing::kBufferReady)
        RecordBufferMarker(static_cast<int16_t>(event));
    if (event == kStreamBegin || event == kStreamIsRecorded) {
        if (event == kStreamIsRecorded) {
            std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
            playbackQueue.recordedStream = true;
        }
        OnStreamBegin(event == kStreamBegin);
        return;
    }
    // An end sent before the server answered a seek or resume (nginx ends the old stream, then
    // tells of the seek and begins it again from the target) belongs to what was sent before
    // the command: taken for the play's end, the media from the target would come after an end
    // and the decoder would be made again under it, its sound cut. One sent after the server
    // told of the seek is its answer (nothing lies past the target): the wait is over, and
    // the play ends there rather than wait for a begin that never comes.
    if ((event == kStreamEOF || event == kStreamDry) && awaitingServerAck) {
        if (!serverSeekNoticed) return;
        awaitingServerAck = false;
        serverPlayStarted = true;
    }
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    if (event == kStreamEOF || event == kStreamDry) {
        if (mode == kPlaying) playbackQueue.MarkSourceComplete();
        // A dry stream may go on where it stopped; one at its end shows its last pictures.
        if (mode == kPlaying && event == kStreamEOF) playbackQueue.EndVideoSequence();
    } else if (event >= kTruncate && event <= kTruncateEndSequenceAlt && message.DataSize() >= 10) {
        const uint8_t* d = message.Payload();
        const uint32_t at = uint32_t(d[6]) << 24 | uint32_t(d[7]) << 16 | uint32_t(d[8]) << 8 | d[9];
        OnServerTruncate(at, event != kTruncate);
    }
}

void NetStream::OnStreamBegin(bool begin) {
    if (begin && mode == kPlaying) {
        RtmpNetStreamSource* rtmp = source ? source->AsRtmpSource() : nullptr;
        bool held;
        {
            std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
            held = playbackQueue.holdWhilePaused;
        }
        if (playbackQueue.bufferTimeMs != 0 && rtmp && rtmp->KeepBufferOnResume() && held && !progressiveLoader) {
            // The server goes on after what the stream kept through its pause.
            playbackQueue.Restart(false, true);
            {
                std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
                playbackQueue.holdWhilePaused = false;
            }
            if (!timeHeld) {
                timeHeld = true;
                heldTimeMs = static_cast<int32_t>(timeSeconds * 1000);
            }
            awaitingServerAck = false;
        } else if (awaitingServerAck) {
            // The seek or resume restarted the queue and chose the time when it was sent.
            awaitingServerAck = false;
        } else if (!timeHeld || playbackEnded || endPending) {
            // The server begins the stream again on its own: what played before is over, and
            // the time goes on from the first media that comes.
            playbackQueue.Restart(false, false);
            ResetPlayback();
            metaDataMessage.clear();
            xmpDataMessage.clear();
            heldTimeMs = -1;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        playbackQueue.sourceComplete = false;
    }
    serverPlayStarted = true;
    if (zeroBufferActive) zeroBufferQueue.Clear();
}

// An aggregate carries media tags back to back, stamped relative to its own time.
void NetStream::HandleAggregate(const RtmpMessage& message) {
    const uint8_t* p = message.Payload();
    uint32_t length = message.DataSize();
    int64_t shift = 0;
    bool first = true;
    for (uint32_t at = 0; at + 11 <= length;) {
        uint32_t size = uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
        if (size > length - at - 11) break;
        uint32_t time = (uint32_t(p[at + 4]) << 16 | uint32_t(p[at + 5]) << 8 | p[at + 6]) | uint32_t(p[at + 7]) << 24;
        if (first) {
            shift = int64_t(message.Timestamp()) - time;
            first = false;
        }
        auto* part = RtmpMessage::Create(size);
        if (!part) break;
        std::memcpy(part->header, p + at, 11);
        if (size > 0) std::memcpy(part->Payload(), p + at + 11, size);
        part->SetTimestamp(static_cast<uint32_t>(int64_t(time) + shift));
        part->SetStreamId(message.StreamId());
        HandleStreamMessage(std::unique_ptr<RtmpMessage>(part));
        at += 11 + size + 4;
    }
}

void NetStream::SwitchZeroBuffer(bool on) {
    std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    if (on == zeroBufferActive) return;
    if (on) {
        // What is buffered plays as it stands, data and video first as the feeder takes them.
        for (int kind : {int(RtmpMessage::kOtherKind), int(RtmpMessage::kVideoKind), int(RtmpMessage::kAudioKind)})
            while (RtmpMessage* m = playbackQueue.PopHead(kind)) zeroBufferQueue.Enqueue(m);
        zeroBufferActive = true;
        playbackQueue.SetBufferTime(0);
    } else {
        // Data and pictures go back to be buffered; the sound that waits is dropped.
        playbackQueue.SetBufferTime(std::max<uint32_t>(bufferTimeMs, 100));
        playbackQueue.waitForKeyFrame = zeroBufferQueue.waitForKeyFrame;
        for (int kind : {int(RtmpMessage::kOtherKind), int(RtmpMessage::kVideoKind)})
            while (RtmpMessage* m = zeroBufferQueue.Dequeue(kind, 0xFFFFFFFF)) playbackQueue.Enqueue(m, false);
        zeroBufferQueue.Clear();
        if (!timeHeld) heldTimeMs = static_cast<int32_t>(timeSeconds * 1000);
        zeroBufferActive = false;
    }
    timeHeld = true;
    UpdateSoundChannel();
}

void NetStream::UpdateSoundChannel() {
    std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    if (!zeroBufferActive || mode != kPlaying) {
        soundChannel.reset();
        return;
    }
    StreamAudioRegistry* registry = host_ ? host_->StreamAudio() : nullptr;
    if (soundChannel || !registry) return;
    soundChannel = std::make_unique<StreamSoundChannel>(registry, nullptr, this);
    soundChannel->Player().SetUseJitterBuffer(useJitterBuffer_);
    soundChannel->Player().SetContent(SoundOrigin());
    PassGlobalSoundTransform();
}

void NetStream::PassGlobalSoundTransform() {
    if (!soundChannel) return;
    SoundXform global;
    soundChannel->SetGlobalTransform(host_ && host_->GlobalSoundTransform(&global) ? &global : nullptr);
}

StreamAudioPlayer* NetStream::GetAudioOutput() {
    {
        std::lock_guard<std::recursive_mutex> hold(soundTargetLock_);
        if (!soundTargets_.empty())
            if (StreamAudioPlayer* p = soundTargets_.front()->StreamSound()) return p;
    }
    return soundChannel ? &soundChannel->Player() : nullptr;
}

void NetStream::SetUseJitterBuffer(bool on) {
    std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    useJitterBuffer_ = on;
    if (StreamAudioPlayer* p = GetAudioOutput()) p->SetUseJitterBuffer(on);
}

bool NetStream::UseJitterBuffer() {
    std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    StreamAudioPlayer* p = GetAudioOutput();
    return p ? p->UseJitterBuffer() : useJitterBuffer_;
}

int32_t NetStream::SoundChannelQueuedMs() { return soundChannel ? soundChannel->QueuedMs() : 0; }

double NetStream::LiveDelayMs(double mixerMs) {
    return std::max({double(zeroBufferQueue.Span()), mixerMs, double(SoundChannelQueuedMs())});
}

SoundClockReading NetStream::ReadSoundClock() {
    if (zeroBufferActive && soundChannel) return soundChannel->Clock();
    if (playbackQueue.HasAudioChannel()) return playbackQueue.AudioReading();
    return mediaSink_ ? mediaSink_->SoundClock() : SoundClockReading{};
}

NetStreamMediaSink::PlaybackSound NetStream::PlaybackSoundOutput() {
    return mediaSink_ ? mediaSink_->PlaybackSoundOutput() : NetStreamMediaSink::PlaybackSound{};
}

void NetStream::RefuseSound() {
    soundRefused = true;
    streamFormat.audioFormat = KestrelVideo::kNoCodec;
    audioFormat = kNoAudio;
}

void NetStream::ReleasePlaybackSound() { playbackQueue.ReleaseAudio(); }

void NetStream::SetStreamSoundTransform(const SoundXform& xf) {
    soundTransform_ = xf;
    hasSoundTransform_ = true;
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    if (CSoundChannel* channel = playbackQueue.audioChannel) channel->ChangeTransform(xf);
}

void NetStream::PlayZeroBufferSound(RtmpMessage* message) {
    const int32_t time = static_cast<int32_t>(message->Timestamp());
    ++mediaSinceSeek_;
    RecordDecoderInput(uint32_t(time), message->DataSize(), message->TypeByte());
    // A format nobody decodes is nobody's.
    if (CarriesUnplayableSound(*message)) {
        delete message;
        return;
    }
    lastAudioFedMs = std::max(lastAudioFedMs, time);
    if (message->DataSize() > 0) audioFormat = message->Payload()[0];
    soundChannel->PlayMessage(message, hasSoundTransform_ ? &soundTransform_ : nullptr);
    WakeFeeder();
}

void NetStream::SetBufferTime(uint32_t ms) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    const bool serverStream = mode == kPlaying && !progressiveLoader && !progressiveStarted && connection_ &&
                              !connection_->IsProgressive();
    const bool switching = serverStream && (ms == 0) != zeroBufferActive;
    // The time a zero-buffer switch kept may be the one asked for next: the switch back is
    // still owed.
    if (ms == bufferTimeMs && !switching) return;
    bufferTimeIsZero = ms == 0;
    if (switching) {
        uint32_t kept = ms;
        auto* rtmp = source ? source->AsRtmpSource() : nullptr;
        if (ms == 0 && paused && rtmp && rtmp->PausePending()) {
            // A paused stream the server still sends to owes it its pause now: without a
            // buffer nothing measures when the pause would be due. A recorded stream that is
            // to resume from what it holds keeps the server sending a little ahead.
            kept = rtmp->KeepBufferOnResume() && playbackQueue.recordedStream ? kPausedResumeBufferMs : 0;
            rtmp->SendPause(false);
        }
        bufferTimeMs = kept;
        SwitchZeroBuffer(ms == 0);
        TellBufferTime();
    } else {
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        uint32_t old = bufferTimeMs;
        // A stream without a buffer time buffers nothing; the smallest a playing stream keeps.
        bufferTimeMs = ms;
        ApplyPublishBufferTime();
        if (!zeroBufferActive) playbackQueue.SetBufferTime(mode == kPlaying ? std::max<uint32_t>(ms, 100) : ms);
        if (progressiveLoader && ms < old && playbackQueue.buffering && playbackQueue.BufferLengthLocked(true) >= ms)
            playbackQueue.CheckBufferFull(nullptr);
        TellBufferTime();
    }
    // The decoder queues no more ahead than the new buffer time allows.
    ApplyDecoderQueueLimit();
}

uint32_t NetStream::ScriptBufferTimeMs(double seconds, bool progressive) {
    const double ms = std::round(seconds * 1000);
    uint32_t whole = std::isnan(ms) || ms >= 4294967295.0 ? 4294967295u : ms > 0 ? uint32_t(ms) : 0;
    // A file plays with a buffer of its own.
    if (progressive) whole = std::max<uint32_t>(whole, 100);
    return whole;
}

void NetStream::SetScriptBufferTime(double seconds) {
    SetBufferTime(ScriptBufferTimeMs(seconds, connection_ && connection_->IsProgressive()));
}

void NetStream::SetScriptBufferTimeMax(double seconds) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (playbackQueue.bufferTimeMs == 0 || (progressiveLoader && !progressiveStarted)) return;
    bufferTimeMaxMs = WholeMilliseconds(seconds);
}

void NetStream::TellBufferTime() {
    if (!connection_) return;
    if (mode == kPlaying && (peerSubscriber || IsGroupStream())) {
        // No server paces what peers send: the queue buffers afresh to the new time (keeping
        // what it holds when a resume is to keep it), and the grants of the sample access
        // come again with what the peer sends next.
        RtmpNetStreamSource* rtmp = source ? source->AsRtmpSource() : nullptr;
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        if (playbackQueue.bufferTimeMs != 0 && rtmp && rtmp->KeepBufferOnResume() && playbackQueue.holdWhilePaused &&
            !progressiveLoader) {
            playbackQueue.Restart(false, true);
            awaitingServerAck = false;
            playbackQueue.holdWhilePaused = false;
        } else {
            playbackQueue.Restart(false, false);
        }
        audioSampleAccessGranted = videoSampleAccessGranted = false;
        ApplySoundGrant();
        return;
    }
    // The stream's own time, not its queue's floor: the server paces by what was asked.
    SendBufferLength(bufferTimeMs);
}

// The server paces a recorded stream by the buffer the player keeps.
void NetStream::SendBufferLength() { SendBufferLength(playbackQueue.bufferTimeMs); }

void NetStream::SendBufferLength(uint32_t ms) {
    if (HasServerStream() && connection_ && connection_->IsConnected() && !connection_->IsProgressive())
        connection_->SendUserControl(kSetBufferLength, streamId, ms);
}

double NetStream::Time() {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (mode == kPlaying && !paused && !timeHeld) return GetPlayTime() / 1000.0;
    // A subscriber of a direct publisher counts from when it joined, as the publisher does
    // from its publish.
    if (mode == kPublishing || IsDirectSubscriber())
        return std::max(0.0, ConnectionTime() / 1000.0 - publishTimeOriginSeconds);
    return timeSeconds;
}

void NetStream::EnqueueMessage(RtmpMessage* message, bool wake) {
    if (message) {
        RecordMessageBytes(message->DataSize(), message->TypeByte());
        playbackQueue.Enqueue(message, false);
    }
    if (wake || message) WakeFeeder();
}

// ---- statistics

void NetStream::RecordMessageBytes(uint32_t size, uint8_t messageType) {
    std::lock_guard<std::mutex> hold(statsLock_);
    const uint32_t now = ConnectionTime();
    const int8_t type = static_cast<int8_t>(messageType);
    if (type == 8 || type == 40) {
        stats_[kAudioMeter].Add(now, size, messageType);
    } else if (type == 9 || type == 41) {
        stats_[kVideoMeter].Add(now, size, messageType);
        stats_[kVideoMessageMeter].Add(now, 100, 51);
    } else {
        stats_[kDataMeter].Add(now, size, 18);
    }
    stats_[kAllMeter].Add(now, size, 0);
}

void NetStream::RecordBufferMarker(int16_t event) {
    std::lock_guard<std::mutex> hold(statsLock_);
    stats_[kAllMeter].AddMarker(ConnectionTime(), event);
}

void NetStream::RecordDecoderInput(uint32_t mediaTimeMs, uint32_t length, uint8_t type) {
    std::lock_guard<std::mutex> hold(statsLock_);
    const uint32_t now = ConnectionTime();
    double cpuSeconds = 0, memoryBytes = 0;
    const bool usage = host_->ProcessUsage(&cpuSeconds, &memoryBytes);
    stats_[kDecoderMeter].AddWindowSample(mediaTimeMs, length, type, now);
    if (usage) stats_[kDecoderMeter].AddResourceSample(cpuSeconds, memoryBytes);
    if (!host_->StatisticsLogOn()) return;
    stats_[kDecoderClockMeter].AddWindowSample(now, length, type, now);
    if (usage) stats_[kDecoderClockMeter].AddResourceSample(cpuSeconds, memoryBytes);
}

void NetStream::CountFrame(bool newFrame) {
    std::lock_guard<std::mutex> hold(frameRateLock_);
    const uint32_t now = ConnectionTime();
    if (newFrame) {
        ++decodedFrames_;
        frameTimes_[decodedFrames_ % 16] = now;
        if (decodedFrames_ >= 16) {
            frameWindowStart_ = *std::min_element(std::begin(frameTimes_), std::end(frameTimes_));
            frameWindowEnd_ = *std::max_element(std::begin(frameTimes_), std::end(frameTimes_));
            if (frameWindowEnd_ > frameWindowStart_) currentFps_ = 15000.0 / (frameWindowEnd_ - frameWindowStart_);
            if (host_->StatisticsLogOn()) {
                renderRateSum_ += currentFps_;
                ++renderRateSamples_;
            }
        }
    } else if (decodedFrames_ >= 16) {
        if (now - frameWindowEnd_ < 4001) {
            if (now > frameWindowStart_) currentFps_ = 16000.0 / (now - frameWindowStart_);
        } else {
            currentFps_ = 0;
            decodedFrames_ = 0;
        }
    }
}

void NetStream::ResetFrameRateMeter() {
    std::lock_guard<std::mutex> hold(frameRateLock_);
    decodedFrames_ = 0;
    std::fill(std::begin(frameTimes_), std::end(frameTimes_), 0u);
    frameWindowStart_ = frameWindowEnd_ = 0;
    currentFps_ = 0;
}

StreamStatsRing* NetStream::Meter(int kind) {
    switch (kind) {
        case 0:
            return &stats_[kAllMeter];
        case 8:
        case 40:
            return &stats_[kAudioMeter];
        case 9:
        case 41:
            return &stats_[kVideoMeter];
        case 18:
        case 50:
            return &stats_[kDataMeter];
        case 51:
            return &stats_[kVideoMessageMeter];
        default:
            return nullptr;
    }
}

double NetStream::GetBytesPerSecond(int kind) {
    const StreamStatsRing* m = Meter(kind);
    return m ? m->Rate(ConnectionTime()) : 0;
}

double NetStream::GetByteCount(int kind) {
    const StreamStatsRing* m = Meter(kind);
    return m ? m->ByteCount() : 0;
}

double NetStream::GetMaxBytesPerSecond() { return stats_[kAllMeter].MaxRate(ConnectionTime()); }

double NetStream::GetPlaybackBytesPerSecond() {
    return stats_[kDecoderMeter].WindowRate() + stats_[kDecoderAudioMeter].WindowRate();
}

double NetStream::GetSmoothedRoundTripTime() {
    double srtt = 0, delivered[2];
    if (connection_ && streamId) connection_->StreamFlowMeters(streamId, &srtt, delivered);
    return srtt;
}

double NetStream::GetLossRate(int kind) {
    if (kind != kRtmpAudio && kind != kRtmpVideo) return 0;
    double srtt = 0, delivered[2] = {-1, -1};
    if (connection_ && streamId) connection_->StreamFlowMeters(streamId, &srtt, delivered);
    const double fraction = delivered[kind == kRtmpAudio ? 0 : 1];
    if (fraction < 0) return kind == kRtmpAudio ? audioLossFallback : videoLossFallback;
    return 1 - fraction;
}

void NetStream::SetLossFallback(int kind, double rate) {
    if (kind == kRtmpAudio)
        audioLossFallback = rate;
    else if (kind == kRtmpVideo)
        videoLossFallback = rate;
}

namespace {
constexpr int kInfoBufferKinds[3] = {RtmpMessage::kAudioKind, RtmpMessage::kVideoKind, RtmpMessage::kOtherKind};
}  // namespace

double NetStream::GetBufferByteLength(int index, bool includeDecoder) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (index < 0 || index > 2) return 0;
    // A publisher's buffer is what waits for its connection to take it.
    if (mode == kPublishing) return publishQueue_.IsActive() ? publishQueue_.QueuedBytes(kInfoBufferKinds[index]) : 0;
    if (mode != kPlaying) return 0;
    double bytes = double(zeroBufferActive ? zeroBufferQueue.QueuedBytes(kInfoBufferKinds[index])
                                           : playbackQueue.QueuedBytes(kInfoBufferKinds[index]));
    if (!includeDecoder) return bytes;
    // What went on to the decoder and waits there; the end-of-play message held back to be told.
    if (index == 1) bytes += decoderQueuedVideo;
    if (index == 2 && heldCompleteMessage) bytes += heldCompleteMessage->DataSize();
    return bytes;
}

double NetStream::GetBufferLength(int index, bool includeDecoder) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (index < 0 || index > 2) return 0;
    if (mode == kPublishing)
        return publishQueue_.IsActive() ? publishQueue_.QueuedTime(kInfoBufferKinds[index]) / 1000 : 0;
    if (mode != kPlaying) return 0;
    double ms = zeroBufferActive ? zeroBufferQueue.QueuedTime(kInfoBufferKinds[index])
                                 : playbackQueue.QueuedTime(kInfoBufferKinds[index]);
    if (includeDecoder && index < 2) {
        const int32_t played = static_cast<int32_t>(timeSeconds * 1000);
        const int32_t fed = index == 0 ? lastAudioFedMs : lastVideoFedMs;
        if (fed != 0) ms += std::max(0, fed - played);
    }
    return ms / 1000;
}

double NetStream::CurrentFps() {
    std::lock_guard<std::mutex> hold(frameRateLock_);
    return currentFps_;
}

uint32_t NetStream::DecodedFrames() {
    std::lock_guard<std::mutex> hold(frameRateLock_);
    return decodedFrames_;
}

double NetStream::BytesLoaded() { return progressiveLoader ? double(progressiveLoader->BytesLoaded()) : 0; }

double NetStream::BytesTotal() { return progressiveLoader ? double(progressiveLoader->BytesTotal()) : 0; }

int32_t NetStream::GetPlayTime() {
    int32_t t = static_cast<int32_t>(timeSeconds * 1000);
    int32_t result;
    if (paused || timeHeld)
        result = t;
    else if (playbackEnded)
        result = std::max(lastAudioFedMs, lastVideoFedMs);
    else if (playbackQueue.bufferTimeMs != 0)
        result = static_cast<int32_t>(playbackQueue.Clock());
    else
        result = t;
    return std::max(result, 0);
}

void NetStream::CloseProgressiveReader() {
    if (!progressiveLoader) return;
    ProgressiveReader* reader = progressiveLoader;
    progressiveLoader = nullptr;
    host_->CancelVideoDownloads(reader);
    reader->Release();
}

void NetStream::ResetPlayback() {
    if (source) source->ResetState();
    stateFlags &= ~uint32_t(kTransmitHeldState);
    if (decoder) LogPlaybackStatistics();
    RestartDecodePath();
    zeroBufferQueue.Clear();
    formatChecked_ = false;
    playbackEnded = endReported = endPending = false;
    serverPlayStarted = serverStopSeen = false;
    lastAudioFedMs = lastVideoFedMs = 0;
    audioStepMs_ = 0;
    timeSeconds = 0;
    heldTimeMs = 0;
    timeHeld = true;
    delete heldCompleteMessage;
    heldCompleteMessage = nullptr;
    clientSeekActive = false;
    seeking = seekCompletePending = stepping = false;
    seekTargetMs = -1;
    switchPointMs = 0xFFFFFFFF;
    {
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        playbackQueue.switchPending = false;
    }
    soundCatchUp_ = 0;
    soundRefused = false;
    playbackQueue.EnableCatchUp(0);
    if (mediaSink_) {
        mediaSink_->SetSoundCatchUp(0);
        mediaSink_->OnMediaReset();
    }
}

void NetStream::NotifySeekStart(int32_t targetMs) {
    if (host_->ActiveMovieVersion() >= 12)
        DispatchStatus("NetStream.SeekStart.Notify", "status", "Start Seeking " + std::to_string(targetMs));
}

void NetStream::Close(bool fromScript) {
    (void)fromScript;
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    // Whatever closes the stream does what a close the script asked for would have.
    closeDeferred = false;
    LogPlaybackStatistics();
    {
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        playbackQueue.ownPausesSent = 0;
    }
    // The server ends what it plays or records for the stream.
    if (source && streamId && connection_ && !connection_->IsProgressive() && mode != kIdle) source->CloseStream();
    CloseProgressiveReader();
    playbackQueue.Restart(false, false);
    ResetPlayback();
    mode = kIdle;
    paused = false;
    zeroBufferActive = false;
    ApplyPublishBufferTime();
    UpdateSoundChannel();
    metaDataMessage.clear();
    xmpDataMessage.clear();
    LockAudio();
    aacConfigRecord_.clear();
    UnlockAudio();
    audioSampleAccessGranted = videoSampleAccessGranted = false;
    ApplySoundGrant();
    maxPauseBufferTimeMs = kDefaultMaxPauseBufferTimeMs;
    ReleaseDecoderPayloads();
    {
        std::lock_guard<std::mutex> hold(statsLock_);
        for (StreamStatsRing& m : stats_) m.Reset();
    }
    decoderStatistics_ = {};
    decoderQueuedVideo = 0;
    droppedFrames = 0;
    sinkVideoCodec_ = KestrelVideo::kNoCodec;
    ResetFrameRateMeter();
    uri.clear();
    resourceName.clear();
}

void NetStream::AppendBytes(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (!progressiveStarted || progressiveLoader) return;
    appendParsers.Append(bytes, length);
}

void NetStream::AppendBytesAction(const std::string& action) {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    if (action == "resetBegin")
        appendParsers.ResetAction(true);
    else if (action == "resetSeek")
        appendParsers.ResetAction(false);
    else if (action == "endSequence")
        appendParsers.EndSequence();
}

void NetStream::DispatchSeekPoint(uint32_t timeMs, uint64_t position) {
    if (scriptStream_ && client_)
        client_->OnOptionalClientCall(
            "onSeekPoint", {AMFValue::Number(timeMs / 1000.0), AMFValue::Number(static_cast<double>(position))});
}

void NetStream::PostSeekNotify(double seekPointSeconds) {
    seekNotifyPending_ = true;
    seekNotifyPoint_ = seekPointSeconds;
}

uint32_t NetStream::SoundLeadMs() const {
    if (playbackQueue.bufferTimeMs == 0) return kFeedAheadMs;
    return static_cast<uint32_t>(DecoderQueueLimitMs());
}

int32_t NetStream::DecoderQueueLimitMs() const {
    // 2000 ms for buffers below 350 ms, else the buffer time less 350 ms, at least 100 ms and
    // at most 2000 ms.
    const int64_t b = playbackQueue.bufferTimeMs;
    if (b == 0) return 0;
    const int64_t limit = b - 350;
    if (limit < 0 || limit >= 2000) return 2000;
    return static_cast<int32_t>(std::max<int64_t>(limit, 100));
}

void NetStream::ApplyDecoderQueueLimit() {
    std::lock_guard<std::recursive_mutex> hold(decoderLock);
    if (!decoder) return;
    streamFormat.queueLimit = DecoderQueueLimitMs();
    decoder->SetQueueLimit(streamFormat.queueLimit);
}

// The sound stops while the stream is paused or waits for its buffer, and goes on from there;
// at the end it plays out.
void NetStream::UpdateSinkHold() {
    const bool hold =
        paused || suspended_ || (!zeroBufferActive && timeHeld && playbackQueue.buffering && !playbackEnded);
    if (hold == sinkPaused_) return;
    sinkPaused_ = hold;
    playbackQueue.SetAudioPaused(hold);
    if (mediaSink_) mediaSink_->OnPause(hold);
}

bool NetStream::ChooseStartTime() {
    PlaybackQueue& queue = playbackQueue;
    RtmpMessage* audio = queue.PeekHead(RtmpMessage::kAudioKind);
    RtmpMessage* video = queue.PeekHead(RtmpMessage::kVideoKind);
    // No start chosen yet (the server began the stream anew): the first media's time.
    int64_t first = -1;
    for (RtmpMessage* head : {audio, video})
        if (head && (first < 0 || head->Timestamp() < first)) first = head->Timestamp();
    // A stream of data alone starts at its first message.
    RtmpMessage* data = first < 0 ? queue.PeekHead(RtmpMessage::kOtherKind) : nullptr;
    if (data) first = data->Timestamp();
    if (first < 0) return false;
    const bool decodedSound = decoder && streamFormat.audioFormat != KestrelVideo::kNoCodec;
    if (decodedSound && audio && video && video->Timestamp() < audio->Timestamp() &&
        int64_t(video->Timestamp()) >= seekTargetMs) {
        // Pictures that lead the sound start at most half a second before it: the decoder's
        // sound begins with silence up to the sound from a marker at the start, so that the
        // sound keeps the time from the first picture on.
        first = std::max<int64_t>(video->Timestamp(), int64_t(audio->Timestamp()) - 500);
        // The decoder's set-up may have put one there already.
        bool marked = false;
        for (uint32_t i = 0; i < pendingPayloads.Count(); ++i)
            marked |= pendingPayloads[i]->type == KestrelVideo::Payload::kAudioMarker &&
                      int64_t(pendingPayloads[i]->time) == first;
        auto* marker = marked ? nullptr : new StreamPayload(KestrelVideo::Payload::kAudioMarker, uint32_t(first));
        if (marker && !pendingPayloads.Append(marker)) {
            marker->Release();
            marker = nullptr;
        }
        timeSynthesized = marked || marker;
    } else if (decodedSound && audio) {
        first = audio->Timestamp();
    }
    heldTimeMs = static_cast<int32_t>(std::min<int64_t>(first, INT32_MAX));
    if (!data) lastAudioFedMs = lastVideoFedMs = heldTimeMs;
    return true;
}

bool NetStream::CheckPlayableFormat(RtmpMessage* audioHead, RtmpMessage* videoHead) {
    // A decoder of the stream's own was made for what it plays.
    if (formatChecked_ || !mediaSink_ || decoder) return true;
    // The first message of each kind that says what it carries (pictures, not information).
    constexpr int kLookAhead = 16;
    int32_t sound = -1, codec = -1;
    int n = 0;
    for (RtmpMessage* m = audioHead; m && sound < 0 && n < kLookAhead; m = m->next, ++n)
        if (m->DataSize() > 0) sound = m->Payload()[0];
    n = 0;
    for (RtmpMessage* m = videoHead; m && codec < 0 && n < kLookAhead; m = m->next, ++n)
        if (m->DataSize() > 0 && (m->Payload()[0] & 0xF0) != 0x50) codec = m->Payload()[0] & 0x0F;
    if (sound < 0 && codec < 0) return true;  // nothing to judge yet
    formatChecked_ = true;
    if ((codec < 0 || mediaSink_->PlaysVideoCodec(codec)) &&
        (sound < 0 || mediaSink_->PlaysSound(static_cast<uint8_t>(sound))))
        return true;
    Close(false);
    DispatchStatus("NetStream.Play.Failed", "status");
    DispatchStatus("NetStream.Play.Stop", "status");
    return false;
}

void NetStream::FeedZeroBuffer() {
    ZeroBufferQueue& queue = zeroBufferQueue;
    if (decoder) {
        timeHeld = false;
        // The feeder hands the decoder its media; without it the service step does.
        if (!feederRunning) FeedDecoder();
        // Pictures as the sound is heard; without sound the newest.
        const SoundClockReading sound = ReadSoundClock();
        const int64_t now = sound.state == SoundClockReading::kPlaying ? sound.mediaMs : std::max(lastAudioFedMs, lastVideoFedMs);
        if (ownsDecoder_ && streamFormat.audioFormat != KestrelVideo::kNoCodec && sound.state == SoundClockReading::kNoSound)
            DrainUnheardSound(int32_t(now));
        PresentVideoFrame(sound.state == SoundClockReading::kPlaying ? int32_t(std::max<int64_t>(now, 0)) : 2147483646);
        timeSeconds = std::max(timeSeconds, static_cast<double>(now) / 1000.0);
        for (int i = 0; i < kDataPerTick; i++) {
            RtmpMessage* m = queue.Dequeue(RtmpMessage::kOtherKind, static_cast<uint32_t>(std::max<int64_t>(now, 0)));
            if (!m) break;
            DeliverDueDataMessage(m);  // takes it
        }
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(queue.lock);
        if (!CheckPlayableFormat(queue.PeekHead(RtmpMessage::kAudioKind), queue.PeekHead(RtmpMessage::kVideoKind)))
            return;
    }
    // Nothing is buffered: the time is what came last, or the sound's while it is heard.
    timeHeld = false;
    while (RtmpMessage* m = queue.Dequeue(RtmpMessage::kAudioKind, 0xFFFFFFFF)) {
        const int32_t time = static_cast<int32_t>(m->Timestamp());
        ++mediaSinceSeek_;
        RecordDecoderInput(uint32_t(time), m->DataSize(), m->TypeByte());
        lastAudioFedMs = std::max(lastAudioFedMs, time);
        if (m->DataSize() > 0) audioFormat = m->Payload()[0];
        if (mediaSink_)
            mediaSink_->OnAudioMessage(m);
        else
            delete m;
    }
    const SoundClockReading sound = ReadSoundClock();
    const bool soundClock = audioFormat != kNoAudio && sound.state == SoundClockReading::kPlaying;
    // Pictures as the sound reaches them; without sound the newest at once.
    const uint32_t due = soundClock ? static_cast<uint32_t>(std::max<int64_t>(sound.mediaMs, 0)) : 0xFFFFFFFF;
    while (RtmpMessage* m = queue.Dequeue(RtmpMessage::kVideoKind, due)) {
        const int32_t time = static_cast<int32_t>(m->Timestamp());
        ++mediaSinceSeek_;
        RecordDecoderInput(uint32_t(time), m->DataSize(), m->TypeByte());
        NotePictureHandedOn(*m);
        lastVideoFedMs = std::max(lastVideoFedMs, time);
        if (mediaSink_)
            mediaSink_->OnVideoMessage(m);
        else
            delete m;
    }
    const int64_t now = soundClock ? sound.mediaMs : std::max(lastAudioFedMs, lastVideoFedMs);
    timeSeconds = std::max(timeSeconds, static_cast<double>(now) / 1000.0);
    // Without sound to wait for, data goes as it comes (a stream of data alone has no other time).
    const uint32_t dataDue = soundClock ? static_cast<uint32_t>(std::max<int64_t>(now, 0)) : 0xFFFFFFFF;
    for (int i = 0; i < kDataPerTick; i++) {
        RtmpMessage* m = queue.Dequeue(RtmpMessage::kOtherKind, dataDue);
        if (!m) break;
        DeliverDueDataMessage(m);  // takes it
    }
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    if (playbackQueue.sourceComplete && !endReported && !endPending && queue.Span() == 0) endPending = true;
}

void NetStream::NotePictureHandedOn(const RtmpMessage& message) {
    // An information frame is no picture.
    if (message.DataSize() == 0 || (message.Payload()[0] & 0xF0) == 0x50) return;
    frameShownThisTick_ = true;
    CountFrame(true);
    sinkVideoCodec_ = message.Payload()[0] & 0x0F;
}

void NetStream::HandToSink(RtmpMessage* message, int kind) {
    const int32_t time = static_cast<int32_t>(message->Timestamp());
    if (BackBufferEnabled()) playbackQueue.RetainPlayed(message);
    ++mediaSinceSeek_;
    RecordDecoderInput(uint32_t(time), message->DataSize(), message->TypeByte());
    if (kind == RtmpMessage::kVideoKind) NotePictureHandedOn(*message);
    if (kind == RtmpMessage::kAudioKind) {
        lastAudioFedMs = std::max(lastAudioFedMs, time);
        if (message->DataSize() > 0) audioFormat = message->Payload()[0];
        if (mediaSink_)
            mediaSink_->OnAudioMessage(message);
        else
            delete message;
    } else {
        lastVideoFedMs = std::max(lastVideoFedMs, time);
        if (mediaSink_)
            mediaSink_->OnVideoMessage(message);
        else
            delete message;
    }
}

void NetStream::ShowPausedStep() {
    if (decoder) {
        if (!ownsDecoder_) return;
        FeedDecoder();
        PresentVideoFrame(seekTargetMs);
        CompleteSoundOnlySeek();
        return;
    }
    // The outputs decode the messages themselves: the pictures from the restart point up to
    // the one sought go to them now, the sound when the stream plays on. A seek may land on a
    // key frame past its target: the first picture after it is shown all the same.
    const uint32_t target = static_cast<uint32_t>(seekTargetMs);
    while (RtmpMessage* head = PeekHead(RtmpMessage::kVideoKind)) {
        if (head->Timestamp() > target && mediaSinceSeek_ > 0) break;
        {
            std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
            head = playbackQueue.PopHead(RtmpMessage::kVideoKind);
        }
        if (!head) break;
        const int32_t time = static_cast<int32_t>(head->Timestamp());
        HandToSink(head, RtmpMessage::kVideoKind);
        if (uint32_t(time) >= target) CheckSeekComplete(time);
    }
    CompleteSoundOnlySeek();
}

void NetStream::CompleteSoundOnlySeek() {
    // Without pictures there is nothing to show: once media of the new position came, the
    // paused stream stands at its target.
    if (!seeking) return;
    const bool pictures = decoder ? streamFormat.videoCodec != KestrelVideo::kNoCodec
                                  : sinkVideoCodec_ != KestrelVideo::kNoCodec || PeekHead(RtmpMessage::kVideoKind);
    if (pictures || (mediaSinceSeek_ == 0 && !PeekHead(RtmpMessage::kAudioKind))) return;
    CheckSeekComplete(GetPlayTime());
}

void NetStream::Feed() {
    UpdateSinkHold();
    if (mode != kPlaying || suspended_) return;
    if (paused) {
        if (PausedStepPending()) ShowPausedStep();
        return;
    }
    // Nothing goes elsewhere while the stream waits to make its decoder; when nothing is left
    // to make one for (the decoder went with the last of the media), the play is over. A
    // stream that so far carries data alone has nothing to decode: its clock runs for its data.
    if (decoderRestartPending && !decoder) {
        std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        const bool media = PeekHead(RtmpMessage::kAudioKind) || PeekHead(RtmpMessage::kVideoKind);
        const bool dataLeft = PeekHead(RtmpMessage::kOtherKind) != nullptr;
        if (!media && playbackQueue.sourceComplete && !dataLeft && !endReported && !endPending && !zeroBufferActive)
            endPending = true;
        if (media || (playbackQueue.sourceComplete && !dataLeft)) return;
    }
    if (zeroBufferActive) {
        FeedZeroBuffer();
        return;
    }
    PlaybackQueue& queue = playbackQueue;
    if (timeHeld) {
        if (queue.buffering) return;
        std::unique_lock<std::recursive_mutex> hold(queue.lock);
        if (!CheckPlayableFormat(queue.PeekHead(RtmpMessage::kAudioKind), queue.PeekHead(RtmpMessage::kVideoKind)))
            return;
        if (heldTimeMs < 0 && !ChooseStartTime()) return;
        hold.unlock();
        // The buffer is full: the decoder's sound starts and the clock runs on from where it
        // was held.
        if (decoder && ownsDecoder_ && streamFormat.audioFormat != KestrelVideo::kNoCodec)
            queue.StartAudio();
        else if (streamFormat.audioFormat == KestrelVideo::kNoCodec)
            queue.ReleaseAudio(false);  // a track that went has nothing left but what plays out
        queue.StartClock(heldTimeMs);
        timeSeconds = heldTimeMs / 1000.0;
        timeHeld = false;
    }
    // Sound that came back after its track went plays through a channel of its own again.
    if (soundReturned_.exchange(false) && decoder && ownsDecoder_ &&
        streamFormat.audioFormat != KestrelVideo::kNoCodec && !queue.HasAudioChannel())
        queue.StartAudioWhereTheClockIs();
    // The end of play is judged by the position the source's step saw, so that its Play.Stop
    // comes before the Buffer.Empty of the end.
    // Times are whole milliseconds: rounded, so that a time set to the last media is that time.
    int32_t before = static_cast<int32_t>(std::llround(timeSeconds * 1000));
    int32_t now = GetPlayTime();
    lastPlayTimeMs = now;
    {
        // A late tick moves the time no further than the media handed on; a stream of data
        // alone has only its clock.
        const int32_t handed = std::max(lastAudioFedMs, lastVideoFedMs);
        std::lock_guard<std::recursive_mutex> hold(queue.lock);
        const bool media = handed > 0 || queue.PeekHead(RtmpMessage::kAudioKind) || queue.PeekHead(RtmpMessage::kVideoKind);
        timeSeconds = std::max(timeSeconds, (media ? std::min(now, handed) : now) / 1000.0);
    }
    // While the sound keeps the time, it goes ahead and the pictures wait for it; otherwise
    // both go a little ahead of the connection clock.
    SoundClockReading sound;
    bool soundClock = false;
    // A stream with a decoder hands it what it takes; its queue limit paces the feed. The
    // picture due goes to the outputs.
    if (decoder) {
        if (!feederRunning) FeedDecoder();
        if (ownsDecoder_) PresentVideoFrame(now);
        sound = ReadSoundClock();
        soundClock = audioFormat != kNoAudio && sound.state != SoundClockReading::kNoSound;
        if (ownsDecoder_ && streamFormat.audioFormat != KestrelVideo::kNoCodec && !soundClock) DrainUnheardSound(now);
    }
    for (int kind : {int(RtmpMessage::kAudioKind), int(RtmpMessage::kVideoKind)}) {
        if (decoder || decoderRestartPending) break;
        int64_t lead = kFeedAheadMs;
        if (kind == RtmpMessage::kAudioKind) {
            if (mediaSink_ && mediaSink_->TakesSoundAhead()) lead = SoundLeadMs();
        } else {
            // Read once the sound went on, so that its first messages already count.
            sound = ReadSoundClock();
            soundClock = audioFormat != kNoAudio && sound.state != SoundClockReading::kNoSound;
            if (soundClock) lead = 0;
        }
        while (true) {
            RtmpMessage* head;
            {
                std::lock_guard<std::recursive_mutex> hold(queue.lock);
                head = queue.PeekHead(kind);
                if (head && kind == RtmpMessage::kVideoKind && JumpsAHole(int32_t(head->Timestamp()))) break;
                if (!head || static_cast<int64_t>(head->Timestamp()) > int64_t(now) + lead ||
                    head->Timestamp() > switchPointMs)
                    break;
                head = queue.PopHead(kind);
            }
            HandToSink(head, kind);
        }
    }
    // A live stream whose sound keeps the time catches up through its sound (without sound
    // the clock itself runs fast).
    const uint32_t catchUp = soundClock && (!decoder || ownsDecoder_) ? static_cast<uint32_t>(std::max(queue.CatchUpRate(), 0)) : 0;
    if (mediaSink_ && catchUp != soundCatchUp_) {
        soundCatchUp_ = catchUp;
        playbackQueue.EnableCatchUp(catchUp);
        mediaSink_->SetSoundCatchUp(catchUp);
    }
    std::lock_guard<std::recursive_mutex> hold(queue.lock);
    bool mediaLeft = queue.PeekHead(RtmpMessage::kAudioKind) || queue.PeekHead(RtmpMessage::kVideoKind);
    // Without a decoder nothing else marks the end: a data message still to come is its time.
    if (!decoder)
        if (RtmpMessage* data = queue.PeekHead(RtmpMessage::kOtherKind); data && int64_t(data->Timestamp()) > before)
            mediaLeft = true;
    if (queue.sourceComplete) {
        // Played out: the last media has been handed on and its time has come.
        // A decoder of the stream's own plays out what it holds first.
        if (!mediaLeft && !endReported && !endPending && before >= std::max(lastAudioFedMs, lastVideoFedMs) &&
            pendingPayloads.Empty() && DecoderPlayedOut(before))
            endPending = true;
    } else if (queue.BufferLengthLocked(true) <= 79 && !queue.PeekHead(RtmpMessage::kOtherKind)) {
        queue.StartBuffering();
    } else if (soundClock && sound.starved && queue.BufferLengthLocked(true) <= 199) {
        // The sound ran dry with little left: wait for the buffer rather than let the clock
        // run on without it.
        queue.StartBuffering();
    }
    UpdateSinkHold();
}

std::string NetStream::StreamUrl() const {
    if (resourceName.empty() || !connection_ || connection_->IsProgressive() ||
        resourceName.find("://") != std::string::npos || connection_->Url().empty())
        return resourceName;
    const std::string& base = connection_->Url();
    return base.back() == '/' ? base + resourceName : base + "/" + resourceName;
}

NetStream::PictureOrigin NetStream::VideoOrigin() const {
    PictureOrigin origin;
    if (!connection_ || connection_->IsProgressive()) {
        origin.url = StreamUrl();
        origin.granted = origin.url.empty();
        if (!origin.granted) origin.context = host_->DataContext(origin.url);
        return origin;
    }
    origin.url = connection_->Url();
    origin.granted = videoSampleAccessGranted;
    return origin;
}

std::shared_ptr<SecurityContext> NetStream::SoundOrigin() {
    const bool server = connection_ && !connection_->IsProgressive();
    const std::string url = server ? connection_->Url() : StreamUrl();
    if (url.empty()) return nullptr;
    std::shared_ptr<SecurityContext> context = host_->DataContext(url);
    if (server) {
        soundOrigin_ = context;
        ApplySoundGrant();
    }
    return context;
}

void NetStream::ApplySoundGrant() {
    if (std::shared_ptr<SecurityContext> context = soundOrigin_.lock())
        context->accessOverride = audioSampleAccessGranted ? kContentAccessAllowed : kContentAccessRefusedByCheck;
}

void NetStream::TellSinkUrl() {
    // Compared each tick, built only when it changed.
    if (!mediaSink_ || (mediaSink_ == urlToldTo_ && resourceName == urlToldFor_)) return;
    urlToldTo_ = mediaSink_;
    urlToldFor_ = resourceName;
    mediaSink_->SetStreamUrl(StreamUrl());
}

void NetStream::Service() {
    std::lock_guard<std::recursive_mutex> playback(playbackLock);
    PerformDeferredClose();
    if (bufferFilled_.exchange(false)) host_->PrepareStreamSound();
    TellSinkUrl();
    // A stage video that let go of the stream leaves its plane behind.
    if (onStageVideo) FollowStageVideoTarget();
    SendMicrophonePackets();
    if (mode == kPublishing && publishQueue_.IsActive())
        publishQueue_.CheckBufferEvents([this](const std::string& code) { DispatchStatus(code, "status"); });
    PassGlobalSoundTransform();
    if (!beforeConnect_.empty() && connection_ && connection_->IsConnected()) {
        auto waiting = std::move(beforeConnect_);
        beforeConnect_.clear();
        for (StreamCall& call : waiting) DispatchCommand(call.name, std::move(call.args), std::move(call.reply));
    }
    if (progressiveLoader) {
        ProgressiveReader* reader = progressiveLoader;
        reader->AddRef();
        reader->Service();
        bool gone = progressiveLoader != reader;
        reader->Release();
        // A close the reader's events asked for ends the step, now that the reader is done.
        if (closeDeferred) {
            PerformDeferredClose();
            return;
        }
        if (gone && mode != kPlaying) return;
    }
    if (seekNotifyPending_) {
        seekNotifyPending_ = false;
        DispatchStatus("NetStream.Seek.Notify", "status", {},
                       AMFValue::Object({{"seekPoint", AMFValue::Number(seekNotifyPoint_)}}));
    }
    // A stream that decodes with a decoder of its own makes it once enough is buffered, and
    // acts on what the decoder told.
    ServiceDecoder();
    if (decoderRestartPending && mode == kPlaying && (!paused || PausedStepPending()) && ReadyToStartDecoding())
        SetUpDecoder();
    if (ownsDecoder_ && decoder && !feederRunning) StartFeeder();
    frameShownThisTick_ = false;
    {
        // The decoder's part of the tick, for the profiler.
        corvex::TelemetrySpan span(decoder ? host_->TelemetrySession() : nullptr, ".network.decode");
        if (decoder && ownsDecoder_) {
            // What the play time passed is no longer wanted to feed a new decoder.
            const int32_t playedTo = GetPlayTime();
            std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
            std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
            videoMessageQueue.TrimTo(playedTo);
        }
        Feed();
    }
    // The rate of a file played for an older movie holds between pictures; elsewhere it decays.
    if (!frameShownThisTick_ && (host_->ActiveMovieVersion() >= 15 || !(progressiveLoader || progressiveStarted)))
        CountFrame(false);
    if (frameShownThisTick_ && scriptStream_ && client_ && !closeDeferred && host_->ActiveMovieVersion() >= 10) {
        // A close its listener asks for waits for the end of the step, as one in a status event.
        const bool outer = !inStatusDispatch;
        inStatusDispatch = true;
        client_->OnVideoFrameRendered();
        if (outer) inStatusDispatch = false;
    }
    // Without pictures of its own decoder to judge by, a seek is complete once the play time
    // reached the target.
    const bool ownPictures = decoder && ownsDecoder_ && streamFormat.videoCodec != KestrelVideo::kNoCodec;
    if (seeking && !ownPictures && mode == kPlaying && !timeHeld && !paused && mediaSinceSeek_ > 0)
        CheckSeekComplete(GetPlayTime());
    CheckPictureSize();
    for (int i = 0; i < kDataPerTick && DeliverDueDataMessage(nullptr); i++) {
    }
    if (endPending && !endReported) {
        endPending = false;
        endReported = playbackEnded = true;
        // Nothing more comes: the buffer is empty for good.
        playbackQueue.StartBuffering();
        if (heldCompleteMessage) {
            RtmpMessage* held = heldCompleteMessage;
            heldCompleteMessage = nullptr;
            if (!DeliverDueDataMessage(held)) delete held;
        } else if (progressiveLoader) {
            DeliverPlayComplete();
        }
    }
    // Movies of version 14 and below hear nothing of a paused file's buffer until it plays on.
    if (!(progressiveLoader && paused && host_->ActiveMovieVersion() <= 14)) playbackQueue.CheckStatusNotices();
    ReportSeekComplete();
    // A close the step's events asked for ends it.
    if (closeDeferred) {
        PerformDeferredClose();
        return;
    }
    if (source) source->CheckPauseBuffer();
    CheckHeldTransmit();
    // What the step released (the hold, the buffer) the feeder acts on at once.
    if (feederRunning) WakeFeeder();
}

void NetStream::CheckPictureSize() {
    int32_t w = 0, h = 0;
    if (!mediaSink_ || !mediaSink_->PictureSize(&w, &h) || w <= 0 || h <= 0) return;
    if (w == pictureWidth_ && h == pictureHeight_) return;
    pictureWidth_ = w;
    pictureHeight_ = h;
    // The stream's size from now on, for its decoder and its statistics.
    streamFormat.width = uint32_t(w);
    streamFormat.height = uint32_t(h);
    lastPlaneRect[0] = -1;
    DispatchStatus("NetStream.Video.DimensionChange", "status");
}

bool NetStream::DeliverDueDataMessage(RtmpMessage* message) {
    if (!message) {
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        RtmpMessage* head = playbackQueue.PeekHead(RtmpMessage::kOtherKind);
        if (!head) return false;
        int32_t p = GetPlayTime();
        timeSeconds = std::max(timeSeconds, std::min(p, std::max(lastAudioFedMs, lastVideoFedMs)) / 1000.0);
        if (!playbackEnded && static_cast<int64_t>(head->Timestamp()) > p) return false;
        message = playbackQueue.PopHead(RtmpMessage::kOtherKind);
    } else {
        timeSeconds = std::max(timeSeconds, message->Timestamp() / 1000.0);
    }
    std::unique_ptr<RtmpMessage> owned(message);
    if (BackBufferEnabled()) playbackQueue.RetainPlayed(message);
    if (message->TypeByte() & kRtmpFilterBit) return true;
    const uint8_t* payload = message->Payload();
    uint32_t length = message->DataSize();
    if (message->Type() == kRtmpDataAmf3 && length > 0) {
        if (payload[0] != 0) return false;
        payload++;
        length--;
    }
    if (!endReported && Contains(payload, length, "onPlayStatus") &&
        Contains(payload, length, "NetStream.Play.Complete")) {
        delete heldCompleteMessage;
        heldCompleteMessage = owned.release();
        return false;
    }
    DispatchDataMessage(payload, length, message->Timestamp());
    return true;
}

void NetStream::DispatchDataMessage(const uint8_t* payload, uint32_t length, uint32_t timeMs) {
    AMFByteStream in(payload, length);
    AMFValueReader reader(in);
    std::vector<AMFValue> values;
    reader.ReadAllAmf0(&values, 64);
    if (values.empty() || !values[0].IsString()) return;
    std::string name = values[0].text;
    ApplyMetaDataHints(values);
    if (EqualsIgnoringCase(name, "onMetaData"))
        metaDataMessage.assign(payload, payload + length);
    else if (EqualsIgnoringCase(name, "onXMPData"))
        xmpDataMessage.assign(payload, payload + length);
    if (EqualsIgnoringCase(name, "|RtmpSampleAccess")) {
        // What the server lets scripts read of the stream's sound and pictures.
        audioSampleAccessGranted = values.size() > 1 && values[1].Is(AMFValue::Kind::kBoolean) && values[1].AsBoolean();
        videoSampleAccessGranted = values.size() > 2 && values[2].Is(AMFValue::Kind::kBoolean) && values[2].AsBoolean();
        ApplySoundGrant();
        return;
    }
    if (IsExcluded(name)) return;
    values.erase(values.begin());
    if (client_) client_->OnClientCall(name, values, timeMs);
    // The client may have closed the stream; the event goes to the script stream all the same.
    if (client_ && scriptStream_ && host_->ActiveMovieVersion() >= 12) client_->OnMediaTypeData(name, values, timeMs);
}

void NetStream::DeliverPlayComplete() {
    if (!client_ || !scriptStream_ || host_->ActiveMovieVersion() < 12) return;
    const AMFValue complete = AMFValue::Object(
        {{"code", AMFValue::String("NetStream.Play.Complete")}, {"level", AMFValue::String("status")}});
    const uint32_t timeMs = WholeMilliseconds(timeSeconds);
    client_->OnClientCall("onPlayStatus", {complete}, timeMs);
    // The client may have closed the stream; the event goes to the script stream all the same.
    client_->OnMediaTypeData("onPlayStatus", {complete}, timeMs);
}

AMFValue NetStream::StoredDataValue(const std::vector<uint8_t>& message, const char* name) {
    if (message.empty()) return AMFValue::Undefined();
    AMFByteStream in(message.data(), uint32_t(message.size()));
    AMFValueReader reader(in);
    std::vector<AMFValue> values;
    reader.ReadAllAmf0(&values, 64);
    // Only a message of the name and one value stands for it.
    if (values.size() != 2 || !values[0].IsString() || !EqualsIgnoringCase(values[0].text, name))
        return AMFValue::Undefined();
    return values[1];
}

void NetStream::ApplyMetaDataHints(const std::vector<AMFValue>& values) {
    if (values.size() < 2 || values[0].text != "onMetaData" || !values[1].IsObject()) return;
    const AMFValue& info = values[1];
    // A size is a hint only as a whole number of pixels a picture could have; a negative one
    // says the file knows no size at all.
    auto pixels = [](const AMFValue* v) -> int32_t {
        if (!v->IsNumber() || std::isnan(v->number)) return 0;
        return v->number < 0 ? -1 : v->number <= 65535 ? static_cast<int32_t>(v->number) : 0;
    };
    int32_t w = static_cast<int32_t>(streamFormat.width), h = static_cast<int32_t>(streamFormat.height);
    if (const AMFValue* v = info.Get("width"); v && w == 0) w = pixels(v);
    if (const AMFValue* v = info.Get("height"); v && h == 0) h = pixels(v);
    if (w < 0 || h < 0) w = h = 0;
    streamFormat.width = static_cast<uint32_t>(w);
    streamFormat.height = static_cast<uint32_t>(h);
    if (const AMFValue* rate = info.Get("framerate"))
        metadataFrameRate = rate->number;
    else if (const AMFValue* videoRate = info.Get("videoframerate"))
        metadataFrameRate = videoRate->number;
}
