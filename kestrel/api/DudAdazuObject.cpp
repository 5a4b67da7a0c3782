/*
 * Ties a script object to a peer-to-peer group on a NetConnection's RTMFP link, runs script
 * operations on the group, and turns group events into net status events. The constructor
 * registers the object with the connection, checks the specifier and, where permission is needed,
 * may wait over several timer passes before joining. Joining stores a handle together with the
 * engine's call generation, and operations reach the network only after joined() finds that pair
 * still current. Giving up the group goes through leave(), which clears both the handle and the
 * registration. A raw pointer held by a queued callback is covered by a hold count that keeps the
 * object running.
 */
#include "kestrel/api/DudAdazuObject.h"

#include <cmath>

#include "gc/GC.h"
#include "gc/RCObject.h"
#include "kestrel/api/AmfBytes.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetConnectionObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmfpConnection.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupEvent.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The highest object index the have and want sets take (what a Number holds exactly).
constexpr double kMaxObjectIndex = 9007199254740992.0;

// The text goes through c_str(), so it ends at the first NUL character.
Atom TextAtom(MethodEnv* env, const std::string& text) { return Core(env)->newStringUTF8(text.c_str())->toAtom(); }

// A result text of an operation, or null for one that had no handle to run on.
Atom TextOrNull(MethodEnv* env, const std::string& text) { return text.empty() ? nullObjectAtom : TextAtom(env, text); }

// A null string can carry the string kind too, so the kind alone does not show that there is text.
bool IsText(Atom a) { return atomKind(a) == kStringType && !isNull(a); }

// A null or non-text value and an empty string all give an empty result; callers that must tell
// them apart check IsText as well.
std::string TextOf(Atom a) { return IsText(a) ? Utf8Text(static_cast<String*>(atomPtr(a))) : std::string(); }

// The SHA-256 of the bytes as hex text: 32 digest bytes become 64 characters. It is empty when
// hashing or the conversion fails.
std::string HexDigest(const std::vector<uint8_t>& bytes)
{
    uint8_t digest[32];
    RtmfpBuffer text;
    if (!SHA256Digest(bytes.data(), bytes.size(), digest) || !text.AppendAsHex(digest, sizeof(digest)))
        return std::string();
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Length());
}

// A message that came from the group, read back as a value; undefined when it does not read.
AMFValue MessageValue(const std::vector<uint8_t>& bytes, uint32_t encoding)
{
    AMFValue value;
    AMFByteStream in(bytes.data(), bytes.size());
    AMFValueReader reader(in);
    // Encoding 3 and up reads AMF3, anything lower AMF0. A value that was only partly read is
    // dropped for a fresh undefined one.
    if (!(encoding >= 3 ? reader.ReadAmf3(&value) : reader.ReadAmf0(&value)))
        return AMFValue();
    return value;
}

} // namespace

DudAdazuObject::DudAdazuObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}

DudAdazuObject::~DudAdazuObject()
{
    // The connection's script object may be going in the same sweep: only the engine is used.
    m_registered = false;
    // With the flag and the pointer both cleared, leave() skips RemoveGroup and only gives up the
    // handle through the engine.
    m_netConnection = nullptr;
    leave();
}

bool DudAdazuObject::gcTrace(GC* gc, size_t cursor)
{
    // Tracing may take several steps with a rising cursor; the connection is marked in the first,
    // and the base class sees each step.
    if (cursor == 0)
        gc->markItem(m_netConnection);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// Returns the connection only while the handle is usable: same call generation and a running
// state. A stale handle is given up on the spot, so even a plain query can unregister the group.
// For example, a handle from generation 4 seen at generation 5 makes this call leave() and return
// null. Without a handle it returns null and leaves nothing, so a group still waiting for
// permission stays registered.
RtmfpConnection* DudAdazuObject::joined()
{
    if (!m_handle)
        return nullptr;
    RtmfpConnection* connection = m_engine ? m_engine->Rtmfp() : nullptr;
    if (connection && m_engine->CallGeneration() == m_generation && connection->GetState() == RtmfpConnection::kRunning)
        return connection;
    leave();
    return nullptr;
}

// Can be called repeatedly: a second call finds no handle and no registration and does nothing.
void DudAdazuObject::leave()
{
    // The member is cleared before the connection is called, so a call that comes back into this
    // object finds no handle to close twice.
    RtmfpGroupHandle* handle = m_handle;
    m_handle = nullptr;
    if (handle) {
        RtmfpConnection* connection = m_engine ? m_engine->Rtmfp() : nullptr;
        // The handle is closed only on the connection that issued it; a later connection of the
        // same engine has another generation and must not be given it.
        if (connection && m_engine->CallGeneration() == m_generation)
            connection->CloseDudAdazu(handle);
        else
            // Its connection and network thread are gone: only the reference is left.
            RtmfpRefObject::Release(handle);
    }
    if (m_registered && m_netConnection)
        m_netConnection->RemoveGroup(this);
    // m_netConnection stays set, so the close operation can still deliver its event to the
    // connection after leaving.
    m_registered = false;
}

// Without an engine this gives 0, which selects AMF0.
uint32_t DudAdazuObject::encoding() const { return m_engine ? m_engine->ObjectEncoding() : 0; }

std::vector<uint8_t> DudAdazuObject::serialize(MethodEnv* env, Atom value) const
{
    std::vector<uint8_t> bytes;
    const uint32_t amf = encoding() >= 3 ? 3 : 0;
    // Writing a value can throw. The exception is caught around the writer and thrown again
    // outside it, so the caller never receives half-written bytes.
    Exception* e = catchException(env->core(), [&] {
        AmfBytesOutput out(Top(env), bytes, amf);
        if (amf == 3)
            out.writeAmf3Value(value);
        else
            out.writeAmf0Value(value);
    });
    if (e)
        env->core()->throwException(e);
    return bytes;
}

// The constructor asks with mayPrompt true; the repeated looks in lookAtAnswer pass false, since
// the question is already open.
int32_t PeerToPeerAnswer(PlayerAvmCore* core, const SecurityContext* asker, bool mayPrompt)
{
    return SettingsDialogManager::PeerToPeerAnswer(core->streamPlayer(), asker, mayPrompt);
}

// The outcome of a join that never reached the network, told once the constructor returned so
// that the script's listeners hear it.
void DudAdazuObject::ReportLater(PlayerAvmCore* core, const char* code)
{
    RtmfpGroupEvent event;
    event.kind = RtmfpGroupEvent::kConnect;
    event.target = this;
    event.code = code;
    // A connect event at level "error" makes Deliver call leave() once the listeners were told.
    event.level = "error";
    DudAdazuObject* self = this;
    // The queued callback holds only a raw pointer, so the object is kept running until it has
    // run. If nothing could be queued, the hold is undone at once and no event is sent.
    holdForLater(true);
    if (!RunLater(core, [self, event] {
            // Closed since: it hears nothing more.
            if (self->m_registered)
                self->Deliver(event, true);
            self->holdForLater(false);
        }))
        holdForLater(false);
}

// Holds are counted, and only the first hold and the last release reach the player. When a waiting
// join is denied, the count goes from 1 to 2 in ReportLater, back to 1 as lookAtAnswer ends, and
// to 0 after the event went out. A release at 0 does nothing.
void DudAdazuObject::holdForLater(bool hold)
{
    auto* player = static_cast<PlayerAvmCore*>(core());
    if (hold && m_laterHolds++ == 0)
        player->keepRunning(this, true);
    else if (!hold && m_laterHolds && --m_laterHolds == 0)
        player->keepRunning(this, false);
}

void DudAdazuObject::join(PlayerAvmCore* core, const std::string& specifier)
{
    RtmfpConnection* rtmfp = m_engine ? m_engine->Rtmfp() : nullptr;
    if (!rtmfp) {
        ReportLater(core, "DudAdazu.Connect.Failed");
        return;
    }
    // Recorded with the handle so that joined() and leave() can tell whether it belongs to the
    // engine's current connection.
    m_generation = m_engine->CallGeneration();
    // The join reports its own success or failure through the connection's group events.
    m_handle = rtmfp->JoinDudAdazu(specifier, this);
}

// The question is open: the join waits for the user's answer, looked at in each pass of the
// player's timers, and goes ahead on a yes; a no rejects it. A group closed meanwhile joins
// nothing. The group is kept until the answer came.
void DudAdazuObject::awaitPermission(PlayerAvmCore* core, const std::shared_ptr<SecurityContext>& asker,
                                     const std::string& specifier)
{
    // This hold spans the whole wait and is released by lookAtAnswer when the wait ends, or below
    // when no look could be queued.
    holdForLater(true);
    if (!lookAgainLater(core, asker, specifier)) {
        // ReportLater takes its own hold before this one is released, so the count does not touch
        // zero while its event is queued.
        ReportLater(core, "DudAdazu.Connect.Rejected");
        holdForLater(false);
    }
}

// The asker is held weakly, so an open question does not keep the movie's security context alive.
// False means that no further look was queued.
bool DudAdazuObject::lookAgainLater(PlayerAvmCore* core, const std::weak_ptr<SecurityContext>& asker,
                                    const std::string& specifier)
{
    DudAdazuObject* self = this;
    return RunLater(core, [self, core, asker, specifier] { self->lookAtAnswer(core, asker, specifier); }) != 0;
}

void DudAdazuObject::lookAtAnswer(PlayerAvmCore* core, const std::weak_ptr<SecurityContext>& asker,
                                  const std::string& specifier)
{
    // Starting from denied lets a group closed during the wait skip the question, fall through
    // both branches and just release its hold.
    int32_t answer = SettingsDialogManager::kDenied;
    // The asking movie may have gone while the question was open: the root asks then.
    if (m_registered)
        answer = PeerToPeerAnswer(core, asker.lock().get(), false);
    // While the answer is pending, the hold passes on to the next look. If that look cannot be
    // queued, the code goes on and reports a rejection.
    if (answer == SettingsDialogManager::kPending && lookAgainLater(core, asker, specifier))
        return;
    if (m_registered) {
        if (answer == SettingsDialogManager::kAllowed)
            join(core, specifier);
        else
            ReportLater(core, "DudAdazu.Connect.Rejected");
    }
    // Released last, after a join has stored its handle or ReportLater has taken a hold of its
    // own.
    holdForLater(false);
}

void DudAdazuObject::ctor(MethodEnv* env, DudAdazuObject* self, NetConnectionObject* connection, String* groupspec)
{
    // Checked before any state changes, so a constructor that throws here has registered nothing.
    if (!connection)
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("connection"));
    // The collector must hear of this reference-counted store, hence the barrier instead of a
    // plain assignment.
    GC::writeBarrierRC(&self->m_netConnection, connection);
    self->m_engine = connection->Engine();
    const std::string text = groupspec ? Utf8Text(groupspec) : std::string();
    if (groupspec)
        self->m_name.SetFromScript(AMFValue::String(text));
    // Registration comes before any outcome is reported, because the delayed callbacks stay silent
    // for an object that is not registered.
    connection->AddGroup(self);
    self->m_registered = true;
    // A missing specifier counts as invalid. Only the plainly valid result asks for permission;
    // any other result that is not invalid goes straight to join().
    const int validity = groupspec ? ValidateGroupSpecifier(text.c_str()) : kGroupSpecifierInvalid;
    if (validity == kGroupSpecifierInvalid) {
        self->ReportLater(Core(env), "DudAdazu.Connect.Failed");
        return;
    }
    if (validity == kGroupSpecifierValid) {
        // The calling movie is the one that asks; when there is none, the root movie stands in.
        ScriptPlayer* movie = Top(env)->callerMovie() ? Top(env)->callerMovie() : Core(env)->rootMovie();
        std::shared_ptr<SecurityContext> asker;
        if (movie) {
            // Called before securityContext is read, so that the context is assigned by then.
            movie->AssignSecurityContext();
            asker = movie->securityContext;
        }
        switch (PeerToPeerAnswer(Core(env), asker.get(), true)) {
        case SettingsDialogManager::kAllowed:
            break;
        case SettingsDialogManager::kPending:
            // The join now belongs to lookAtAnswer; going on here would join without an answer.
            self->awaitPermission(Core(env), asker, text);
            return;
        default:
            self->ReportLater(Core(env), "DudAdazu.Connect.Rejected");
            return;
        }
    }
    self->join(Core(env), text);
}

String* DudAdazuObject::convertPeerIDToGroupAddress(MethodEnv* env, DudAdazuObject* self, String* peerID)
{
    // Reads the engine directly instead of calling joined(), so it works before a group is joined.
    // Without a connection or a peer ID the result is an empty string, not null.
    RtmfpConnection* rtmfp = self->m_engine ? self->m_engine->Rtmfp() : nullptr;
    const std::string address = rtmfp && peerID ? rtmfp->ConvertPeerIdToGroupAddress(Utf8Text(peerID)) : std::string();
    return Core(env)->newStringUTF8(address.c_str());
}

ScriptObject* DudAdazuObject::get_info(MethodEnv* env, DudAdazuObject* self)
{
    // A group that is not joined reports eight zeros, so script still gets an info object.
    double rates[8];
    if (RtmfpConnection* c = self->joined())
        c->GroupInfo(self->m_handle, rates);
    else
        for (double& r : rates) r = 0;
    // Slot 0 is the receiver and is not counted: rates[0] lands in argv[1], and construct is told
    // 8 arguments for 9 slots.
    Atom argv[9] = {nullObjectAtom};
    for (int i = 0; i < 8; ++i)
        argv[i + 1] = Core(env)->doubleToAtom(rates[i]);
    ClassClosure* cls = Top(env)->findClassByName("kestrel.net.DudAdazuInfo");
    return static_cast<ScriptObject*>(atomPtr(cls->construct(8, argv)));
}

Atom DudAdazuObject::invoke(MethodEnv* env, DudAdazuObject* self, int32_t operation, int32_t restc, const Atom* restv)
{
    // Arguments that were not passed read as undefined, so optional ones need no count check.
    auto arg = [&](int32_t i) { return i < restc ? restv[i] : undefinedAtom; };
    auto needArgs = [&](int32_t n) {
        if (restc < n)
            Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    };
    auto index = [&](int32_t i) {
        const double n = AvmCore::number(arg(i));
        // Written as a negated test so that NaN, which fails every comparison, throws as well. 2.7
        // becomes 2, while -0.5 and values above the limit throw.
        if (!(n >= 0 && n <= kMaxObjectIndex))
            Top(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
        return static_cast<uint64_t>(std::floor(n));
    };
    // Runs for each operation, so a stale handle is dropped before the switch. From here c and h
    // are used as a pair, and a null c means the group is not joined.
    RtmfpConnection* c = self->joined();
    RtmfpGroupHandle* h = c ? self->m_handle : nullptr;
    switch (operation) {
    case kClose:
        // If joined() has just dropped a stale handle, or the group was closed before, nothing is
        // left and no second event goes out. Leaving comes before delivery, so a listener already
        // sees the group as closed.
        if (self->m_handle || self->m_registered) {
            self->leave();
            RtmfpGroupEvent closed;
            closed.kind = RtmfpGroupEvent::kConnect;
            closed.target = self;
            closed.code = "DudAdazu.Connect.Closed";
            self->Deliver(closed, true);
        }
        return undefinedAtom;
    case kPost: {
        needArgs(1);
        // Serialized before the connection is checked, so a value that cannot be written throws
        // even when the group is not joined.
        const std::vector<uint8_t> bytes = self->serialize(env, arg(0));
        if (!c || !c->Post(h, bytes.data(), static_cast<uint32_t>(bytes.size())))
            return nullObjectAtom;
        // The message ID is derived from the serialized bytes alone, so equal bytes give equal
        // IDs.
        return TextAtom(env, HexDigest(bytes));
    }
    case kSendToNearest: {
        needArgs(2);
        const std::vector<uint8_t> bytes = self->serialize(env, arg(0));
        const std::string address = TextOf(arg(1));
        const bool ranged = restc >= 4 && IsText(arg(2)) && IsText(arg(3));
        const std::string from = ranged ? TextOf(arg(2)) : std::string(), to = ranged ? TextOf(arg(3)) : std::string();
        // With four arguments, the range ends must both be text or both be absent. A from text
        // with a null to returns "error" and sends nothing.
        const bool oneEnd = !ranged && restc >= 4 && (IsText(arg(2)) || IsText(arg(3)));
        if (oneEnd)
            return TextAtom(env, "error");
        // Null pointers mark an address or range that was not given, which keeps it distinct from
        // an empty text.
        return c ? TextOrNull(env, c->SendToNearest(h, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                    IsText(arg(1)) ? &address : nullptr, ranged ? &from : nullptr,
                                                    ranged ? &to : nullptr))
                 : nullObjectAtom;
    }
    case kSendToNeighbor: {
        needArgs(2);
        const std::vector<uint8_t> bytes = self->serialize(env, arg(0));
        const std::string mode = TextOf(arg(1));
        return c ? TextOrNull(env, c->SendToNeighbor(h, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                     IsText(arg(1)) ? &mode : nullptr))
                 : nullObjectAtom;
    }
    case kGetReceiveMode:
        return c ? TextOrNull(env, c->ReceiveMode(h)) : nullObjectAtom;
    case kSetReceiveMode:
        needArgs(1);
        if (c)
            c->SetReceiveMode(h, TextOf(arg(0)));
        return undefinedAtom;
    case kGetEstimatedMemberCount:
        return Core(env)->doubleToAtom(c ? c->EstimatedMemberCount(h) : 0);
    case kGetNeighborCount:
        return Core(env)->doubleToAtom(c ? c->NeighborCount(h) : 0);
    case kGetLocalCoverageFrom:
        // Without a connection the coverage bounds are empty strings, while the replication
        // strategy below reads "error".
        return TextAtom(env, c ? c->LocalCoverageFrom(h) : std::string());
    case kGetLocalCoverageTo:
        return TextAtom(env, c ? c->LocalCoverageTo(h) : std::string());
    case kGetReplicationStrategy:
        return TextAtom(env, c ? c->ReplicationStrategy(h) : std::string("error"));
    case kSetReplicationStrategy:
        needArgs(1);
        if (c)
            c->SetReplicationStrategy(h, TextOf(arg(0)));
        return undefinedAtom;
    case kUpdateHaveBlocks:
    case kUpdateWantBlocks: {
        needArgs(3);
        const bool add = AvmCore::boolean(arg(0)) != 0;
        // Both bounds are converted before the connection is looked at, so a bad index throws even
        // when the group is not joined.
        const uint64_t start = index(1), end = index(2);
        if (c && operation == kUpdateHaveBlocks)
            c->UpdateHaveObjects(h, start, end, add);
        else if (c)
            c->UpdateWantObjects(h, start, end, add);
        return undefinedAtom;
    }
    case kWriteRequestedBlock: {
        needArgs(2);
        // The integer is reinterpreted as unsigned, so -1 becomes 4294967295.
        const uint32_t request = static_cast<uint32_t>(AvmCore::integer(arg(0)));
        const std::vector<uint8_t> bytes = self->serialize(env, arg(1));
        if (c)
            c->WriteRequestedObject(h, request, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return undefinedAtom;
    }
    case kDenyRequestedBlock:
        needArgs(1);
        if (c)
            c->DenyRequestedObject(h, static_cast<uint32_t>(AvmCore::integer(arg(0))));
        return undefinedAtom;
    case kAddNeighbor:
    case kAddMemberHint: {
        needArgs(1);
        const std::string peer = TextOf(arg(0));
        // False covers a group that is not joined as well as a peer the connection did not take.
        const bool added = c && (operation == kAddNeighbor ? c->AddNeighbor(h, peer) : c->AddMemberHint(h, peer));
        return added ? trueAtom : falseAtom;
    }
    default:
        return undefinedAtom;
    }
}

// Builds the info object for listeners: code and level first, then fields chosen by the kind of
// event. Message bytes are decoded here, and bytes that do not read give undefined instead of
// stopping the event.
AMFValue DudAdazuStatusInfo(const RtmfpGroupEvent& event, uint32_t encoding)
{
    const uint32_t amf = encoding >= 3 ? 3 : 0;
    std::vector<std::pair<std::string, AMFValue>> fields = {{"code", AMFValue::String(event.code)},
                                                            {"level", AMFValue::String(event.level)}};
    switch (event.kind) {
    case RtmfpGroupEvent::kNeighbor:
        fields.push_back({"neighbor", AMFValue::String(event.neighbor)});
        fields.push_back({"peerID", AMFValue::String(event.from)});
        break;
    case RtmfpGroupEvent::kMulticastStream:
        fields.push_back({"name", AMFValue::String(event.name)});
        break;
    case RtmfpGroupEvent::kPosting:
        fields.push_back({"message", MessageValue(event.bytes, amf)});
        fields.push_back({"messageID", AMFValue::String(event.from)});
        break;
    case RtmfpGroupEvent::kSendTo:
        fields.push_back({"message", MessageValue(event.bytes, amf)});
        fields.push_back({"from", AMFValue::String(event.from)});
        fields.push_back({"fromLocal", AMFValue::Boolean(event.fromLocal)});
        break;
    case RtmfpGroupEvent::kReplicationFetch:
        // Script numbers are doubles, which hold whole numbers exactly up to 9007199254740992, the
        // limit invoke sets for indexes.
        fields.push_back({"index", AMFValue::Number(static_cast<double>(event.index))});
        break;
    case RtmfpGroupEvent::kReplicationRequest:
        fields.push_back({"index", AMFValue::Number(static_cast<double>(event.index))});
        fields.push_back({"requestID", AMFValue::Number(event.requestId)});
        break;
    case RtmfpGroupEvent::kReplicationResult:
        fields.push_back({"index", AMFValue::Number(static_cast<double>(event.index))});
        fields.push_back({"object", MessageValue(event.bytes, amf)});
        break;
    // Other kinds, connect events among them, carry only code and level.
    default:
        break;
    }
    return AMFValue::Object(fields);
}

void DudAdazuObject::Deliver(const RtmfpGroupEvent& event, bool inScript)
{
    // Built once, before any listener runs, so the group and the connection are told the same
    // thing.
    const AMFValue info = DudAdazuStatusInfo(event, encoding());
    DispatchNetStatus(this, info, inScript);
    if (m_netConnection)
        DispatchNetStatus(m_netConnection, info, inScript);
    // A join that failed leaves nothing to hear: the connection lets the object go.
    if (event.kind == RtmfpGroupEvent::kConnect && event.level == "error")
        leave();
}

}  // namespace kestrel_api
