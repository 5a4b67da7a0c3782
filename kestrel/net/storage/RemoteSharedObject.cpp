// The remote half of a shared object: the messages it sends its server (use, release, the
// member changes, handler messages) and the routing of the server's messages to the object.
#include <cmath>
#include <limits>

#include "kestrel/net/storage/SharedObjectCore.h"

// Stamps the object's current version, flags, header word and encoding on the message, so callers
// only add events. A name already present is kept, which lets ConnectRemote append its parameters.
// False means no connection, or a message that could not be written or sent.
bool SharedObjectCore::Send(SharedObjectMessage& message) {
    if (!connection_) return false;
    message.name = message.name.empty() ? name_ : message.name;
    message.version = version;
    message.flags = flags_;
    message.header = headerWord;
    message.amf3 = ObjectEncoding() > 2;
    std::unique_ptr<RtmpMessage> m = message.Write();
    return m && connection_->SendSharedObject(std::move(m));
}

// An object without a remote address, or with one that can't be resolved, matches any connection.
// A real mismatch also reports an error status, so this is more than a query.
bool SharedObjectCore::MatchesConnectionUri(const std::string& connectionUri) {
    const std::string& origin = requester_.originUrl.empty() ? requester_.url : requester_.originUrl;
    std::string own, theirs;
    if (remoteUri.empty() || !RemoteUriPath(remoteUri, origin, &own)) return true;
    if (RemoteUriPath(StripRtmpQuery(connectionUri), origin, &theirs) && SameTextIgnoringCase(own, theirs)) return true;
    SendStatus("SharedObject.UriMismatch", "error");
    return false;
}

void SharedObjectCore::ConnectRemote(NetConnection* connection, const std::string* parameters) {
    // Must come first: it leaves the old connection and clears awaitingAck_, which is set again
    // below once the use message has gone out.
    DetachFromConnection();
    connection_ = connection;
    connection->AddSharedObject(this);
    SharedObjectMessage use;
    use.name = parameters ? name_ + "?" + *parameters : name_;
    use.AddEvent(kSoUse);
    Send(use);
    awaitingAck_ = true;
    waitingForUse_ = true;
}

// Sends pending changes unless an answer is still awaited. `force` skips only the interval, not
// that wait. Returning early leaves remoteDirty_ set, so a later call tries again.
void SharedObjectCore::SendChanges(bool force) {
    if (!remoteDirty_ || !connection_ || awaitingAck_) return;
    if (!force) {
        const double now = connection_->GetTime();
        // An infinite interval holds back every unforced send.
        if (std::isinf(sendInterval) || lastSendTime_ + sendInterval > now) return;
        lastSendTime_ = now;
    }
    SharedObjectMessage changes;
    const bool wrote = WriteChanges(&changes.encodedEvents);
    remoteDirty_ = false;
    if (!wrote) return;
    Send(changes);
    awaitingAck_ = true;
}

// Handler messages bypass the interval and the wait for an answer that hold back member changes.
bool SharedObjectCore::SendHandlerMessage(std::vector<uint8_t> encodedCall) {
    if (!connection_ || closePending) return false;
    SharedObjectMessage message;
    message.AddEvent(kSoSendMessage, std::move(encodedCall));
    return Send(message);
}

// Converts a rate to an interval: 10 gives 100, a negative rate restores the default, and 0 stops
// unforced sends. Pending changes are then tried at once, whatever the new interval.
void SharedObjectCore::SetSendRate(double rate) {
    if (rate < 0)
        sendInterval = defaultSendInterval;
    else if (rate == 0)
        sendInterval = std::numeric_limits<double>::infinity();
    else if (std::isnan(rate))
        sendInterval = 0;
    else
        sendInterval = 1000.0 / rate;
    SendChanges(true);
}

void SharedObjectCore::Release() {
    // Changes must go before the release message, while the object is still in use on the server.
    SendChanges(true);
    if (connection_) {
        SharedObjectMessage release;
        release.AddEvent(kSoRelease);
        Send(release);
    }
    DetachFromConnection();
}

// Unlike Release, this sends no pending changes and leaves remoteDirty_ and awaitingAck_ as they
// are.
void SharedObjectCore::ReleaseWithoutData() {
    if (!connection_) return;
    SharedObjectMessage release;
    release.AddEvent(kSoRelease);
    Send(release);
    connection_->RemoveSharedObject(this);
    connection_ = nullptr;
}

void SharedObjectCore::DetachFromConnection() {
    if (connection_) connection_->RemoveSharedObject(this);
    connection_ = nullptr;
    awaitingAck_ = false;
    // What the server has not confirmed goes again after the next connect.
    ResendUnanswered();
    // Makes the first SendChanges after a new connect look for changes to write.
    remoteDirty_ = true;
}

// Returns the first match in list order. An empty `uri` searches the local objects instead, and
// `persistent` is then ignored.
SharedObjectCore* SharedObjectList::FindRemote(const std::string& identity, const std::string& uri, bool persistent,
                                               bool secure, const Accept& accept) const {
    for (SharedObjectCore* o : objects_) {
        if (accept && !accept(o)) continue;
        if (!uri.empty()) {
            if (!o->IsRemote() || !SameTextIgnoringCase(o->paths_.identity, identity) || !SameTextIgnoringCase(o->remoteUri, uri)) continue;
            if (bool(o->flags_ & kSharedObjectPersistentOnServer) != persistent) continue;
            if (bool(o->flags_ & kSharedObjectSecure) != secure) continue;
            return o;
        }
        if (o->IsRemote() || !SameTextIgnoringCase(o->paths_.identity, identity)) continue;
        if (bool(o->flags_ & kSharedObjectSecure) == secure) return o;
    }
    return nullptr;
}

// Finds the object by rebuilding its identity from the message's name and flags.
void SharedObjectList::DispatchMessage(const RtmpMessage& message, NetConnection* connection,
                                       const StorageRequester& who, const std::string& uri, bool amf3Peer) {
    SharedObjectMessage m;
    const bool complete = m.Read(message);
    // A message whose header is cut short names no object.
    if (!complete && m.events.empty() && m.name.empty()) return;
    if (m.amf3 && !amf3Peer) return;
    // The word is the object's flags: servers that echo them keep the local copy's bit.
    const bool persistent = (m.flags & kSharedObjectPersistentOnServer) != 0;
    const bool secure = (m.flags & kSharedObjectSecure) != 0;
    const std::string stripped = StripRtmpQuery(uri);
    SharedObjectPaths paths;
    if (!BuildSharedObjectPaths(roots_, &who, std::string(), nullptr, m.name, false, secure, false, false, &paths,
                                &stripped))
        return;
    SharedObjectCore* o = FindRemote(paths.identity, stripped, persistent, secure);
    // An object attached to another connection must not be changed by this one's messages.
    if (!o || o->connection_ != connection) return;
    // Stored before the events are handled, so anything the object sends in response already
    // carries the new header word and version.
    o->headerWord = m.header;
    o->version = m.version;
    o->OnRemoteMessage(m, complete);
}
