// Streams between peers: a direct publisher serves the peer streams of its connection that play
// its name (each far subscriber has one on the publisher's side), sending them its media and
// their status itself; a group stream publishes into the connection's group.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/NetStreamRoster.h"
#include "kestrel/net/rtmp/RtmpCommand.h"

namespace {

bool SameIgnoringCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A published or played name as status descriptions show it: without its leading "/".
std::string ShownName(const std::string& slashed) {
    return slashed.empty() ? std::string("NULL") : slashed.substr(1);
}

std::string PublishedText(const std::string& name) {
    return (name.empty() ? std::string("NULL") : name) + " is now published.";
}

std::string UnpublishedText(const std::string& name) {
    return (name.empty() ? std::string("NULL") : name) + " is now unpublished.";
}

// The payload of a user control StreamBegin for the stream id.
std::vector<uint8_t> StreamBeginBytes(uint32_t id) {
    return {0, 0, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
}

// A peer's "play" may name a start of -1 or -2 (live) and a length of -1 (all), nothing else.
bool IsWholeNumber(const AMFValue& v, double wanted) {
    return v.IsNumber() && v.number == wanted;
}

constexpr uint8_t kKeyFrameNibble = 1;

}  // namespace

void NetStream::SetPeerInfo(const std::string& peerId, bool joinGroup) {
    directPublisher = peerId == "directConnections";
    // Only a far peer's id or a group specifier names whom the stream talks to.
    if (!directPublisher && peerId != "connectToVantor" && peerId != "LocalPublisher")
        peerName.SetFromScript(AMFValue::String(peerId));
    peerSubscriber = !directPublisher && !IsGroupStream() && !peerName.text.empty();
    // A direct publisher never asks a server for an id: its media go to its peers.
    if (directPublisher) streamId = 1;
    // A subscriber takes an id of the connection's own and talks to its far peer from now on;
    // what it sends waits in its channels until the flow to the peer takes it.
    // A group stream likewise takes an id of the connection's own: its messages go to and come
    // from the group's multicast stream of its name.
    bool opened = !IsGroupStream();
    if ((peerSubscriber || IsGroupStream()) && connection_ && connection_->IsRtmfp()) {
        streamId = connection_->NextPeerStreamId();
        RegisterChannels();
        connection_->AttachStream(streamId, this);
        if (peerSubscriber || joinGroup) opened = OpenPeerSide();
    }
    // A group stream that waits for the user's answer joins once it is given (JoinGroup); one
    // that is to join now and finds no group to join tells the connection.
    groupAwaitsAnswer_ = IsGroupStream() && !joinGroup;
    if (IsGroupStream() && joinGroup) ReportGroupJoin(opened);
}

void NetStream::ReportGroupJoin(bool opened) {
    if (!opened)
        QueueConnectionStatus("NetStream.Connect.Failed");
    // Scripts wait for this before they publish or play into the group.
    else if (connection_->IsConnected())
        QueueConnectionStatus("NetStream.Connect.Success", "status");
    else
        groupSideWaits_ = true;
}

void NetStream::HandlePeerSideOpened(bool opened) {
    if (!groupSideWaits_) return;
    groupSideWaits_ = false;
    ReportGroupJoin(opened);
}

bool NetStream::OpenPeerSide() {
    // Before the connection stands the side opens with it: only a standing one says no.
    return connection_->OpenPeerStream(streamId, peerName.text) || !connection_->IsConnected();
}

void NetStream::QueueConnectionStatus(const char* code, const char* level) {
    if (connection_) connection_->QueueStreamStatus(code, level, this, alive_);
}

void NetStream::JoinGroup(bool allowed) {
    if (!IsGroupStream() || !groupAwaitsAnswer_) return;
    groupAwaitsAnswer_ = false;
    if (!allowed) {
        QueueConnectionStatus("NetStream.Connect.Rejected");
        return;
    }
    ReportGroupJoin(streamId && connection_ && connection_->IsRtmfp() && OpenPeerSide());
}

std::string NetStream::PeerNonce(bool near) {
    if (nearNonceText.empty() && connection_ && streamId != 0)
        connection_->StreamNonces(streamId, &nearNonceText, &farNonceText);
    return near ? nearNonceText : farNonceText;
}

bool NetStream::IsGroupStream() const {
    return peerName.IsGroupSpecifierName();
}

void NetStream::BecomePeerStream(uint32_t id, const std::string& farPeerId) {
    peerStream_ = true;
    if (!farPeerId.empty()) peerName.SetIdentityFromText(farPeerId);
    streamId = id;
    // Its answers leave through the connection's channels, on the far subscriber's session.
    RegisterChannels();
    NetStreamRoster::AddUnconnected(connection_, this);
}

bool NetStream::IsDirectSubscriber() {
    if (!peerStream_ || playName.empty()) return false;
    for (NetStream* p : NetStreamRoster::StreamsOf(connection_)) {
        if (p == this || !p->directPublisher) continue;
        std::lock_guard<std::recursive_mutex> hold(p->peerStreamsLock);
        if (std::find(p->peerStreams.begin(), p->peerStreams.end(), this) != p->peerStreams.end()) return true;
    }
    return false;
}

uint32_t NetStream::StreamTime(uint32_t nowMs) {
    std::lock_guard<std::mutex> hold(timeBaseLock_);
    if (baseStamp_ == -1) baseStamp_ = nowMs;
    if (baseClock_ == -1) baseClock_ = nowMs;
    return static_cast<uint32_t>(nowMs + uint32_t(baseStamp_) - uint32_t(baseClock_));
}

uint32_t NetStream::CountPeerSubscribers() {
    if (!directPublisher) return 0;
    std::lock_guard<std::recursive_mutex> hold(peerStreamsLock);
    return static_cast<uint32_t>(peerStreams.size());
}

uint32_t NetStream::CountGroupSubscribers() {
    if (!IsGroupStream() || !connection_ || !streamId) return 0;
    return connection_->GroupNeighborCount(streamId);
}

bool NetStream::NotifyPeerConnect(NetStream* subscriber) {
    return client_ ? client_->OnPeerConnect(subscriber) : true;
}

void NetStream::PropagateReliability(uint32_t kinds) {
    std::lock_guard<std::recursive_mutex> hold(peerStreamsLock);
    for (NetStream* s : peerStreams) {
        if ((kinds & kReliableAudio) && !s->audioReliableSet) s->audioReliable = audioReliable;
        if ((kinds & kReliableVideo) && !s->videoReliableSet) s->videoReliable = videoReliable;
        if ((kinds & kReliableData) && !s->dataReliableSet) s->dataReliable = dataReliable;
        s->SendPeerSettings();
    }
}

void NetStream::SendPeerSettings() {
    if (!connection_ || streamId == 0) return;
    RtmfpStreamSettings settings;
    settings.audioReliable = audioReliable == 2 ? -1 : audioReliable;
    settings.videoReliable = videoReliable;
    settings.dataReliable = dataReliable;
    settings.playStarted = playStarted;
    connection_->UpdateRtmfpStreamSettings(streamId, settings);
}

void NetStream::SetReliability(ReliabilityKind kind, bool reliable) {
    switch (kind) {
    case kReliableAudio:
        audioReliable = reliable ? 1 : 0;
        audioReliableSet = true;
        break;
    case kReliableVideo:
        videoReliable = reliable;
        videoReliableSet = true;
        break;
    case kReliableData:
        dataReliable = reliable;
        dataReliableSet = true;
        break;
    default:
        return;
    }
    SendPeerSettings();
    PropagateReliability(kind);
}

void NetStream::SubmitOutgoingMessage(RtmpMessage* message, int channel, bool mayHold) {
    (void)mayHold;
    if (!message) return;
    if (channel < 0 || channel >= kChannels) channel = kDataChannel;
    // Whatever the stream sends counts in its meters, as what it receives does.
    RecordMessageBytes(message->DataSize(), message->TypeByte());
    if (directPublisher) {
        std::lock_guard<std::recursive_mutex> hold(peerStreamsLock);
        for (NetStream* s : peerStreams) {
            bool wanted = !s->peerPaused;
            if (channel == kAudioChannel) {
                wanted = wanted && s->receiveAudioFlag;
            } else if (channel == kVideoChannel) {
                wanted = wanted && s->receiveVideoFlag;
                if (wanted && s->channels_[kVideoChannel].flow) {
                    if (!s->channels_[kVideoChannel].flow->CanTakeMore()) {
                        // Pictures that depend on one the peer never got are worthless to it.
                        s->awaitingKeyFrame = true;
                        wanted = false;
                    } else if (s->awaitingKeyFrame) {
                        const bool key =
                            message->DataSize() > 0 && (message->Payload()[0] >> 4) == kKeyFrameNibble;
                        if (key)
                            s->awaitingKeyFrame = false;
                        else
                            wanted = false;
                    }
                }
            }
            if (!wanted) continue;
            if (RtmpMessage* copy = message->Clone()) s->SubmitOutgoingMessage(copy, channel, true);
        }
        delete message;
        return;
    }
    if (mayHold && (channel == kAudioChannel || channel == kVideoChannel) && publishQueue_.IsActive()) {
        publishQueue_.Enqueue(message);
        if (connection_) connection_->WakeWriter(publishQueue_.GetChunkQueue(channel));
        return;
    }
    if (channel == kVideoChannel && channels_[kVideoChannel].chunkQueue())
        channels_[kVideoChannel].chunkQueue()->MarkHasData();
    channels_[channel].QueueMessage(message);
}

void NetStream::ApplyPublishBufferTime() {
    const uint32_t ms = mode == kPublishing && !directPublisher ? bufferTimeMs : 0;
    publishQueue_.SetBufferTime(ms);
    if (ms == 0) publishQueue_.Reset();
}

void NetStream::SendStatusMessage(const std::string& level, const std::string& code, const std::string& description) {
    AMFValue info = AMFValue::Object({{"level", AMFValue::String(level)}, {"code", AMFValue::String(code)}});
    if (!description.empty()) info.Set("description", AMFValue::String(description));
    const bool amf3 = scriptStream_ && connection_ && connection_->ObjectEncoding() >= 3;
    std::unique_ptr<RtmpMessage> message = MakeRtmpCommand("onStatus", 0, {AMFValue::Null(), info}, amf3);
    if (!message) return;
    message->SetTimestamp(ConnectionTime());
    SubmitOutgoingMessage(message.release(), kDataChannel, false);
}

void NetStream::SendSampleAccess() {
    const bool amf3 = scriptStream_ && connection_ && connection_->ObjectEncoding() >= 3;
    std::unique_ptr<RtmpMessage> message = MakeRtmpData(
        {AMFValue::String("|RtmpSampleAccess"), AMFValue::Boolean(audioSampleAccess), AMFValue::Boolean(videoSampleAccess)},
        amf3);
    if (!message) return;
    message->SetTimestamp(StreamTime(ConnectionTime()));
    SubmitOutgoingMessage(message.release(), kDataChannel, false);
}

bool NetStream::PublishDirect(const std::vector<AMFValue>& args) {
    std::vector<NetStream*> streams = NetStreamRoster::StreamsOf(connection_);
    if (mode == kIdle) {
        // Unpublishing: the subscribers of the name wait again.
        bool any = false;
        const std::string text = UnpublishedText(publishName);
        for (NetStream* s : streams) {
            if (s == this || s->playName.empty() || s->playName != publishName) continue;
            {
                std::lock_guard<std::recursive_mutex> hold(peerStreamsLock);
                if (std::find(peerStreams.begin(), peerStreams.end(), s) != peerStreams.end()) {
                    NetStreamRoster::AddUnconnected(connection_, s);
                    std::erase(peerStreams, s);
                }
            }
            s->SendStatusMessage("status", "NetStream.Play.UnpublishNotify", text);
            any = true;
        }
        if (any) SendStatusMessage("status", "NetStream.Play.UnpublishNotify", text);
        publishName.clear();
        DispatchStatus("NetStream.Unpublish.Success", "status", text);
        return true;
    }
    if (args.empty()) return true;
    if (!args[0].IsString() || args[0].text.empty()) {
        DispatchStatus("NetStream.Publish.BadName", "error");
        return true;
    }
    const std::string name = args[0].text[0] == '/' ? args[0].text : "/" + args[0].text;
    // One publisher per name on a connection: the earlier one stops.
    for (NetStream* other : streams) {
        if (other == this || !other->directPublisher || other->publishName != name) continue;
        other->DispatchStatus("NetStream.Unpublish.Success", "status", UnpublishedText(name));
        other->publishName.clear();
        other->ReleasePeers(true);
        other->Close(false);
    }
    const std::string before = publishName;
    if (!before.empty()) DispatchStatus("NetStream.Unpublish.Success", "status", UnpublishedText(before));
    publishName = name;
    const std::string text = PublishedText(name);
    {
        // Subscribers of the name published before wait again.
        std::lock_guard<std::recursive_mutex> hold(peerStreamsLock);
        std::vector<NetStream*> gone;
        gone.swap(peerStreams);
        for (NetStream* s : gone) {
            s->SendStatusMessage("status", "NetStream.Play.UnpublishNotify", UnpublishedText(before));
            NetStreamRoster::AddUnconnected(connection_, s);
        }
    }
    bool any = false;
    streams = NetStreamRoster::StreamsOf(connection_);
    for (NetStream* s : streams) {
        if (s == this || s->playName != publishName) continue;
        if (!NotifyPeerConnect(s)) {
            s->SendStatusMessage("error", "NetStream.Play.Failed", {});
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(peerStreamsLock);
            // The subscriber's clock goes on from where it left its last publisher.
            s->publishTimeOriginSeconds += StreamTime(ConnectionTime()) / 1000.0 - s->peerTimeOffsetSeconds;
            if (std::find(peerStreams.begin(), peerStreams.end(), s) == peerStreams.end()) peerStreams.push_back(s);
            PropagateReliability(kReliableAll);
            NetStreamRoster::RemoveUnconnected(connection_, s);
        }
        s->SendSampleAccess();
        s->SendStreamBegin();
        s->SendStatusMessage("status", "NetStream.Play.PublishNotify", text);
        any = true;
    }
    if (any) SendStatusMessage("status", "NetStream.Play.PublishNotify", text);
    DispatchStatus("NetStream.Publish.Start", "status", text);
    return true;
}

bool NetStream::PublishToGroup(const std::vector<AMFValue>& args) {
    if (mode == kIdle) {
        const std::string text = UnpublishedText(publishName);
        if (connection_ && streamId) connection_->UnpublishGroupStream(streamId);
        publishName.clear();
        DispatchStatus("NetStream.Unpublish.Success", "status", text);
        return true;
    }
    const std::string name = !args.empty() && args[0].IsString() ? args[0].text : std::string();
    // Only a stream in a group, with a name, publishes (the group may also refuse it the
    // publish authorization, which its specifier holds).
    if (name.empty() || !connection_ || !streamId || !connection_->PublishGroupStream(streamId, name)) {
        mode = kIdle;
        DispatchStatus("NetStream.Publish.BadName", "error");
        return true;
    }
    // Named as a direct publisher's are, with a leading "/" (always added).
    publishName = "/" + name;
    DispatchStatus("NetStream.Publish.Start", "status", PublishedText(publishName));
    return true;
}

void NetStream::UnpublishOnClose() {
    if (!(directPublisher || IsGroupStream()) || publishName.empty()) return;
    const std::string text = UnpublishedText(publishName);
    if (IsGroupStream() && connection_ && streamId) connection_->UnpublishGroupStream(streamId);
    else SendStatusMessage("status", "NetStream.Play.UnpublishNotify", text);
    DispatchStatus("NetStream.Unpublish.Success", "status", text);
    publishName.clear();
    if (!IsGroupStream()) ReleasePeers(true);
}

bool NetStream::PlayInGroup(const std::vector<AMFValue>& args) {
    if (!connection_ || !streamId) return false;
    if (args.empty() || !args[0].IsString()) {
        // play(false), or no name: the stream plays nothing from now on.
        connection_->PlayGroupStream(streamId, nullptr);
        return true;
    }
    const std::string name = args[0].text;
    if (!connection_->PlayGroupStream(streamId, &name)) {
        DispatchStatus("NetStream.Play.Failed", "error", "The group does not carry multicast streams");
        return true;
    }
    DispatchStatus("NetStream.Play.Start", "status", "Started playing " + name + ".");
    return true;
}

void NetStream::LeaveGroupStream() {
    if (!IsGroupStream() || !connection_ || !streamId) return;
    if (mode == kPlaying) connection_->PlayGroupStream(streamId, nullptr);
    if (mode == kPublishing) connection_->UnpublishGroupStream(streamId);
}

void NetStream::ReleasePeers(bool keepTime) {
    std::lock_guard<std::recursive_mutex> hold(peerStreamsLock);
    if (peerStreams.empty()) return;
    const double now = keepTime ? StreamTime(ConnectionTime()) / 1000.0 : 0;
    std::vector<NetStream*> gone;
    gone.swap(peerStreams);
    for (NetStream* s : gone) {
        if (keepTime) s->peerTimeOffsetSeconds = now;
        NetStreamRoster::AddUnconnected(connection_, s);
    }
}

void NetStream::SendStreamBegin() {
    const std::vector<uint8_t> bytes = StreamBeginBytes(streamId);
    RtmpMessage* message = RtmpMessage::Create(static_cast<uint32_t>(bytes.size()));
    if (!message) return;
    std::memcpy(message->Payload(), bytes.data(), bytes.size());
    message->SetDataSize(static_cast<uint32_t>(bytes.size()));
    message->SetType(kRtmpUserControl);
    message->SetTimestamp(ConnectionTime());
    SubmitOutgoingMessage(message, kDataChannel, false);
}

bool NetStream::HandlePeerCommand(const RtmpCommand& command) {
    const std::string& name = command.name;
    const AMFValue* first = command.Argument(0);
    if (SameIgnoringCase(name, "receiveAudio")) {
        if (first && first->Is(AMFValue::Kind::kBoolean)) {
            const bool was = receiveAudioFlag;
            receiveAudioFlag = first->AsBoolean();
            if (was && !receiveAudioFlag && connection_ && !connection_->IsProgressive()) {
                // An empty sound message tells the far end's player its sound stops here.
                if (RtmpMessage* m = RtmpMessage::Create(0)) {
                    m->SetType(kRtmpAudio);
                    m->SetTimestamp(ConnectionTime());
                    SubmitOutgoingMessage(m, kAudioChannel, true);
                }
            }
        }
        return true;
    }
    if (SameIgnoringCase(name, "receiveVideo")) {
        if (first && first->Is(AMFValue::Kind::kBoolean)) receiveVideoFlag = first->AsBoolean();
        return true;
    }
    if (SameIgnoringCase(name, "closeStream")) {
        HandlePeerCloseStream();
        return true;
    }
    if (SameIgnoringCase(name, "pause") || SameIgnoringCase(name, "pauseRaw")) {
        // Undefined toggles; a pause without a value, or with one of another kind, leaves it.
        if (first && first->Is(AMFValue::Kind::kUndefined))
            peerPaused = !peerPaused;
        else if (first && first->Is(AMFValue::Kind::kBoolean))
            peerPaused = first->AsBoolean();
        const std::string shown = ShownName(playName);
        if (peerPaused) {
            SendStatusMessage("status", "NetStream.Pause.Notify", "Pausing " + shown);
        } else {
            SendStatusMessage("status", "NetStream.Unpause.Notify", "Unpausing " + shown);
            SendStatusMessage("status", "NetStream.Play.Start", "Started playing " + shown);
        }
        return true;
    }
    if (SameIgnoringCase(name, "play")) {
        HandlePeerPlay(command);
        return true;
    }
    return false;
}

void NetStream::HandlePeerPlay(const RtmpCommand& command) {
    // values: the command object, then the name, start, length and reset flag (3 to 6 values
    // after the name and transaction id, as the far end's player sends them).
    const size_t count = command.values.size() + 2;
    bool bad = count < 4 || count > 7;
    if (!bad && count >= 5) bad = !(IsWholeNumber(command.values[2], -1) || IsWholeNumber(command.values[2], -2));
    if (!bad && count >= 6) bad = !IsWholeNumber(command.values[3], -1);
    if (bad) {
        SendStatusMessage("error", "NetConnection.Call.BadValue", {});
        return;
    }
    const AMFValue& name = command.values[1];
    std::vector<NetStream*> streams = NetStreamRoster::StreamsOf(connection_);
    if (name.Is(AMFValue::Kind::kBoolean) && !name.AsBoolean()) {
        // The far end stops playing.
        for (NetStream* p : streams) {
            std::unique_lock<std::recursive_mutex> hold(p->peerStreamsLock);
            if (std::find(p->peerStreams.begin(), p->peerStreams.end(), this) == p->peerStreams.end()) continue;
            playName.clear();
            NetStreamRoster::AddUnconnected(connection_, this);
            std::erase(p->peerStreams, this);
            PropagateReliability(kReliableAll);
            const std::string stopped = "Stopped playing " + ShownName(p->publishName);
            hold.unlock();
            DispatchStatus("NetStream.Play.Stop", "status", stopped);
            p->DispatchStatus("NetStream.Play.Stop", "status", stopped);
            break;
        }
        return;
    }
    if (!name.IsString() || name.text.empty()) return;
    playName = name.text[0] == '/' ? name.text : "/" + name.text;
    for (NetStream* p : streams) {
        if (p == this || !p->directPublisher) continue;
        peerTimeOffsetSeconds = publishTimeOriginSeconds = p->StreamTime(ConnectionTime()) / 1000.0;
        if (p->publishName != playName) continue;
        if (!p->NotifyPeerConnect(this)) {
            SendStatusMessage("error", "NetStream.Play.Failed", {});
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(p->peerStreamsLock);
            const std::string keep = playName;
            HandlePeerCloseStream();
            playName = keep;
            p->peerStreams.push_back(this);
            p->PropagateReliability(kReliableAll);
            NetStreamRoster::RemoveUnconnected(connection_, this);
        }
        SendSampleAccess();
        SendStreamBegin();
        const std::string shown = ShownName(playName);
        SendStatusMessage("status", "NetStream.Play.Reset", "Playing and resetting " + shown);
        p->DispatchStatus("NetStream.Play.Reset", "status", "Playing and resetting " + shown);
        SendStatusMessage("status", "NetStream.Play.Start", "Started playing " + shown);
        p->DispatchStatus("NetStream.Play.Start", "status", "Started playing " + shown);
        break;
    }
}

void NetStream::HandlePeerCloseStream() {
    for (NetStream* p : NetStreamRoster::StreamsOf(connection_)) {
        if (p == this || !p->directPublisher) continue;
        std::lock_guard<std::recursive_mutex> hold(p->peerStreamsLock);
        if (std::find(p->peerStreams.begin(), p->peerStreams.end(), this) == p->peerStreams.end()) continue;
        playName.clear();
        peerTimeOffsetSeconds = p->StreamTime(ConnectionTime()) / 1000.0;
        NetStreamRoster::AddUnconnected(connection_, this);
        std::erase(p->peerStreams, this);
        return;
    }
}

void NetStream::LeavePeerLists() {
    if (!connection_) return;
    // The player's clock may be gone already: the subscribers keep the time they had.
    if (directPublisher) ReleasePeers(false);
    for (NetStream* p : NetStreamRoster::StreamsOf(connection_)) {
        if (p == this || !p->directPublisher) continue;
        std::lock_guard<std::recursive_mutex> hold(p->peerStreamsLock);
        std::erase(p->peerStreams, this);
    }
    NetStreamRoster::RemoveUnconnected(connection_, this);
}
