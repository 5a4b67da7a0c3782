/*
 * Joins a script's stream object to the engine stream that loads, plays and publishes.
 * initNetStream builds the host, the engine and the sound output and ties them to the video
 * output; without a player there is no engine, and the methods fall back to fixed answers or do
 * nothing. Script calls mostly pass checkUsable and then become engine commands. The engine
 * answers through the On... methods, which reach the script's client object or raise events.
 * m_inScript tells those methods whether a script call is already under way, and keep() holds a
 * busy stream alive when the script has dropped it.
 */
#include "kestrel/api/NetStreamObject.h"

#include <algorithm>
#include <cmath>

#include "gc/GC.h"
#include "kestrel/api/AmfValueAtoms.h"
#include "kestrel/api/CameraObject.h"
#include "kestrel/api/DudAdazuObject.h"
#include "kestrel/api/MicrophoneObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetConnectionObject.h"
#include "kestrel/api/NetMonitorObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/SoundObject.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmp/RtmfpPeerName.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreamHost.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// One list for all stream objects, made on the first call. keep() enters and removes streams, and
// the destructor takes out one that is still listed.
KeptTransfers& KeptStreams()
{
    static KeptTransfers kept;
    return kept;
}

} // namespace

// The video output is made here and not in initNetStream, so the destructor can use m_video
// without a null test even when initNetStream threw or found no player.
NetStreamObject::NetStreamObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate)
{
    m_video = std::make_shared<StreamVideoOutput>();
}

NetStreamObject::~NetStreamObject()
{
    // Comes first, so that the shared list holds no pointer to an object that is being taken down.
    KeptStreams().Forget(this);
    if (m_stream) {
        // The player's stream list is held weakly and may already be gone. While it lives, the
        // engine must leave it before it is destroyed, since the list is given the bare pointer.
        if (std::shared_ptr<PlayerNetStreams> streams = m_streams.lock())
            streams->RemoveStream(m_stream.get());
        // The engine and its two outputs point at one another with bare pointers. All these ties
        // are cut before any of the objects is destroyed, so that none can call into one that has
        // gone.
        m_stream->SetMediaSink(nullptr);
    }
    m_video->SetStream(nullptr);
    if (m_sound)
        m_sound->SetStream(nullptr);
    m_video->SetAudioSink(nullptr);
    // The engine goes before its host and its connection.
    m_stream.reset();
    m_sound.reset();
    m_host.reset();
    m_connection.reset();
    m_client = nullptr;
    m_connectionObject = nullptr;
}

bool NetStreamObject::gcTrace(GC* gc, size_t cursor)
{
    // The object's own references are marked on the first step only; the base class gets each
    // cursor and its result is passed on. A new field that refers to a script object has to be
    // marked here too.
    if (cursor == 0) {
        gc->markItem(m_client);
        gc->markItem(m_connectionObject);
        gc->markItem(m_videoStreamSettings);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// Runs the checks first, then builds host, engine and outputs in the order of their dependence,
// and makes the stream known to others last. An early return for want of a player leaves m_stream,
// m_host and m_sound null, which the other methods test for.
void NetStreamObject::initNetStream(MethodEnv* env, NetStreamObject* self, NetConnectionObject* connection,
                                    String* peerID)
{
    if (!connection)
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("connection"));
    // One that is still connecting will do: the stream's commands wait for it.
    if (!connection->Engine() || connection->Engine()->Url().empty())
        Core(env)->throwErrorV(Top(env)->findClassByName("ArgumentError"), PlayerErrorId::kNetConnectionNotConnected,
                               nullptr, nullptr, nullptr);
    // The script object and its engine are kept separately: get_objectEncoding asks the object,
    // while the NetStream works on the engine.
    GC::writeBarrierRC(&self->m_connectionObject, connection);
    // Shared ownership matters here: the NetStream below gets only a bare pointer, so this member
    // keeps the connection alive for as long as the stream uses it.
    self->m_connection = connection->Engine();
    std::shared_ptr<PlayerNetStreams> streams = connection->Streams();
    // Without a player nothing loads or plays: the stream stays without an engine.
    if (!streams)
        return;
    self->m_streams = streams;
    // The calling movie is preferred and the root movie stands in when there is no caller. The
    // same choice serves the host, the group question and the sandbox told to the monitors.
    ScriptPlayer* movie = Top(env)->callerMovie() ? Top(env)->callerMovie() : Core(env)->rootMovie();
    self->m_host = std::make_unique<PlayerNetStreamHost>(streams, movie);
    self->m_stream = std::make_unique<NetStream>(self->m_connection.get(), self->m_host.get(), self);
    // Where peer-to-peer is disabled, the peer ID is dropped without an error and the stream is
    // made as if none had been given.
    if (peerID && !PeerToPeerDisabled(streams->Player())) {
        const std::string peer = Utf8Text(peerID);
        // A group that reaches other peers is joined only where the user allowed it.
        int32_t answer = SettingsDialogManager::kAllowed;
        std::shared_ptr<SecurityContext> asker;
        // Only a valid group specifier raises the question. A plain peer ID keeps kAllowed, so
        // SetPeerInfo gets true and neither branch after it runs. For a group, a pending answer
        // passes false and starts the wait, and a refusal passes false and calls JoinGroup(false)
        // at once.
        if (RtmfpPeerName::IsGroupSpecifierText(peer) && ValidateGroupSpecifier(peer.c_str()) == kGroupSpecifierValid) {
            if (movie) {
                // The movie may not have its sandbox yet, so it is assigned before the field is
                // read. Without a movie the question is put with a null asker.
                movie->AssignSecurityContext();
                asker = movie->securityContext;
            }
            answer = PeerToPeerAnswer(Core(env), asker.get(), true);
            // Switches on the test in checkUsable; streams without this flag pass it at once. The
            // asker is remembered so that later looks put the question for the same sandbox.
            self->m_peerAssisted = true;
            self->m_groupAsker = asker;
        }
        self->m_stream->SetPeerInfo(peer, answer == SettingsDialogManager::kAllowed);
        if (answer == SettingsDialogManager::kPending)
            self->awaitGroupAnswer(Core(env));
        else if (answer != SettingsDialogManager::kAllowed)
            self->m_stream->JoinGroup(false);
    }
    // m_xform holds the script's transform whether or not a sound output exists, so the new output
    // takes it over here.
    self->m_sound = std::make_unique<StreamSoundOutput>(streams->Player());
    self->m_sound->SetTransform(self->m_xform);
    // The engine has a single media sink, the video output, which in turn gets the sound output as
    // its audio sink. Both outputs also point back to the engine. The destructor has to undo each
    // of these ties.
    self->m_video->SetAudioSink(self->m_sound.get());
    self->m_stream->SetMediaSink(self->m_video.get());
    self->m_video->SetStream(self->m_stream.get());
    self->m_sound->SetStream(self->m_stream.get());
    // The flag is kept in this object and copied, because the host did not exist before this call.
    self->m_host->checkPolicyFile = self->m_checkPolicyFile;
    // Listing and announcing come last: a monitor's handler is script code and may use the stream
    // at once, so its engine and outputs must already be joined.
    streams->AddStream(self->m_stream.get());
    // A stream the player makes for a far subscriber runs no script code: it is the movie's.
    NetMonitorList::NotifyStreamCreated(Core(env), self, SandboxOfMovie(movie).get());
}

// Guards script calls on a group stream. The answer is asked for afresh on each call, so one that
// has changed since the last call counts at once, and JoinGroup(true) is reached again on each
// call while it stays a yes. A pending answer throws just as a refusal does. Callers run this
// before they build strings or argument lists, because a script error unwinds without destructors.
void NetStreamObject::checkUsable(MethodEnv* env, NetStreamObject* self)
{
    if (!self->m_stream || !self->m_peerAssisted)
        return;
    const int32_t answer = PeerToPeerAnswer(Core(env), self->m_groupAsker.lock().get(), true);
    // A yes the stream has not looked at yet: it joins before its command runs.
    if (answer == SettingsDialogManager::kAllowed)
        self->m_stream->JoinGroup(true);
    else
        Top(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNetStreamInvalid);
}

// Looks for the user's answer by repeated later jobs: this method queues one, lookAtGroupAnswer
// runs in it and comes back here while the answer is pending.
void NetStreamObject::awaitGroupAnswer(PlayerAvmCore* core)
{
    NetStreamObject* self = this;
    // The job carries a bare pointer to this object, so the object is held for the whole wait. The
    // flag makes the hold happen once however many rounds follow: with pending, pending, allowed,
    // three jobs are queued but keepRunning(this, true) is called once and released once.
    if (!m_awaitingAnswer) {
        m_awaitingAnswer = true;
        core->keepRunning(this, true);
    }
    // When the job is not accepted, no later look will release the hold, so it is undone here.
    if (!RunLater(core, [self, core] { self->lookAtGroupAnswer(core); })) {
        m_awaitingAnswer = false;
        core->keepRunning(this, false);
    }
}

void NetStreamObject::lookAtGroupAnswer(PlayerAvmCore* core)
{
    // A stream without an engine counts as refused, which ends the wait instead of queueing jobs
    // for ever.
    const int32_t answer =
        m_stream ? PeerToPeerAnswer(core, m_groupAsker.lock().get(), false) : SettingsDialogManager::kDenied;
    if (answer == SettingsDialogManager::kPending) {
        awaitGroupAnswer(core);
        return;
    }
    // The connection tells the script: "NetStream.Connect.Success" on a yes, "...Rejected" on a
    // no, after which the stream stays out of its group and unusable.
    if (m_stream)
        m_stream->JoinGroup(answer == SettingsDialogManager::kAllowed);
    // The hold is released last, after JoinGroup, because the object may have nothing else keeping
    // it alive.
    m_awaitingAnswer = false;
    core->keepRunning(this, false);
}

// Acts on a change only, so callers may repeat the same wish after each command and the shared
// list sees one entry and one removal for each spell of activity.
void NetStreamObject::keep(bool keep)
{
    if (keep == m_kept)
        return;
    m_kept = keep;
    KeptStreams().Keep(this, keep);
}

// Gives this stream over to serving one far subscriber and returns its engine, or null when there
// is none. The engine still belongs to this object, and no script need refer to it, so it is kept
// until a close or an ending status lets it go.
NetStream* NetStreamObject::becomePeerStream(uint32_t streamId, const std::string& farPeerId)
{
    if (!m_stream)
        return nullptr;
    m_stream->BecomePeerStream(streamId, farPeerId);
    keep(true);
    return m_stream.get();
}

// The common way for script commands into the engine. Without an engine only "play" is answered,
// with a failure status; other commands are dropped in silence.
void NetStreamObject::command(const char* name, std::vector<AMFValue> args)
{
    if (!m_stream) {
        if (std::string(name) == "play")
            OnNetStreamStatus("NetStream.Play.Failed", "error", {}, AMFValue::Undefined());
        return;
    }
    // While this is set, callbacks the engine makes during the dispatch run directly inside the
    // script's call. It has to be cleared afterwards, or later callbacks from the player would be
    // taken for part of a script call.
    m_inScript = true;
    m_stream->DispatchCommand(name, std::move(args));
    m_inScript = false;
    // A stream that plays is kept alive by the player until it closes.
    const bool playing = m_stream->mode != NetStream::kIdle;
    // The mode is read after the dispatch and has the last word, even over a keep(false) that a
    // status made on the way. Any mode other than idle counts, not just playback.
    keep(playing);
}

void NetStreamObject::play(MethodEnv* env, NetStreamObject* self, int32_t restc, const Atom* restv)
{
    checkUsable(env, self);
    // The error's two texts are the count received and the count needed. The first can be the
    // constant "0" because this branch is reached with no arguments at all.
    if (restc < 1)
        Core(env)->throwErrorV(Top(env)->findClassByName("ArgumentError"), PlayerErrorId::kTooFewArguments,
                               Core(env)->internConstantStringLatin1("0"), Core(env)->internConstantStringLatin1("1"),
                               nullptr);
    std::vector<AMFValue> args = AmfValuesOfAtoms(Top(env), restc, restv);
    // A file's URL is resolved against the movie's.
    self->command("play", std::move(args));
}

// Without an engine this reports nothing, since command() answers only the name "play".
void NetStreamObject::play2(MethodEnv* env, NetStreamObject* self, Atom param)
{
    checkUsable(env, self);
    self->command("play2", {AmfValueOfAtom(Top(env), param)});
}

void NetStreamObject::pause(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    self->command("pause", {});
}
void NetStreamObject::resume(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    self->command("resume", {});
}
void NetStreamObject::togglePause(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    self->command("togglePause", {});
}

// The offset is passed on as the script gave it; no range is tested here.
void NetStreamObject::seek(MethodEnv* env, NetStreamObject* self, double offset)
{
    checkUsable(env, self);
    self->command("seek", {AMFValue::Number(offset)});
}

void NetStreamObject::step(MethodEnv* env, NetStreamObject* self, int32_t frames)
{
    checkUsable(env, self);
    self->command("step", {AMFValue::Number(frames)});
}

// Does not call checkUsable, so a group stream that was refused can still be closed. The engine
// object stays, and m_stream is not null afterwards.
void NetStreamObject::close(MethodEnv*, NetStreamObject* self)
{
    if (!self->m_stream)
        return;
    // As a command: the server ends what it plays or records, a publisher's peers are told.
    self->m_inScript = true;
    self->m_stream->DispatchCommand("close", {});
    self->m_inScript = false;
    // Let go whatever the mode is, unlike command(), which keeps a stream that is not idle.
    self->keep(false);
}

void NetStreamObject::receiveAudio(MethodEnv* env, NetStreamObject* self, bool flag)
{
    checkUsable(env, self);
    self->command("receiveAudio", {AMFValue::Boolean(flag)});
}

void NetStreamObject::publish(MethodEnv* env, NetStreamObject* self, String* name, String* type)
{
    checkUsable(env, self);
    std::vector<AMFValue> args;
    // A null name is sent as false, and the type goes along only with a name: ("a", "record")
    // gives two arguments, (null, "record") gives the single argument false.
    args.push_back(name ? AMFValue::String(Utf8Text(name)) : AMFValue::Boolean(false));
    if (name && type)
        args.push_back(AMFValue::String(Utf8Text(type)));
    self->command("publish", std::move(args));
}

// Goes to the engine directly and not through command(), so sending data changes neither
// m_inScript nor whether the stream is kept. A null handler name is ignored without an error.
void NetStreamObject::send(MethodEnv* env, NetStreamObject* self, String* handlerName, int32_t restc,
                           const Atom* restv)
{
    checkUsable(env, self);
    if (!handlerName || !self->m_stream)
        return;
    self->m_stream->SendData(Utf8Text(handlerName), AmfValuesOfAtoms(Top(env), restc, restv));
}

void NetStreamObject::attach(MethodEnv* env, NetStreamObject* self, NetConnectionObject* connection)
{
    checkUsable(env, self);
    if (!connection)
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("connection"));
    // This local reference keeps the new connection alive until the move has succeeded.
    auto next = connection->Engine();
    // Both connections stand, or the stream stays where it is.
    if (!self->m_stream || !next || !self->m_stream->MoveToConnection(next.get()))
        return;
    // Both references change only after the engine has moved. Replacing m_connection earlier could
    // destroy a connection the engine still points to.
    GC::writeBarrierRC(&self->m_connectionObject, connection);
    self->m_connection = std::move(next);
}

// A value that is null or no Microphone is not an error: it detaches the current audio source.
void NetStreamObject::attachAudio(MethodEnv* env, NetStreamObject* self, Atom microphone)
{
    checkUsable(env, self);
    if (!self->m_stream)
        return;
    MicrophoneInstance* instance = nullptr;
    // The class test has to come before the cast, which checks nothing itself.
    if (!isNull(microphone) && IsInstanceOf(env, microphone, "kestrel.media.Microphone"))
        instance = static_cast<MicrophoneObject*>(atomPtr(microphone))->streamInstance();
    if (instance)
        instance->AddStream(self->m_stream.get());
    else
        self->m_stream->AttachAudioSource(nullptr);
}

// A value that yields no camera instance detaches the current video source. Snapshot times below
// -1 are raised to -1: -5 becomes -1, while 0 and 500 pass unchanged.
void NetStreamObject::attachCamera(MethodEnv* env, NetStreamObject* self, Atom camera, int32_t snapshotMilliseconds)
{
    checkUsable(env, self);
    if (!self->m_stream)
        return;
    CameraInstance* instance = CameraLink::Of(Core(env))->InstanceOf(camera);
    if (instance)
        instance->AddStream(self->m_stream.get(), std::max(snapshotMilliseconds, -1));
    else
        self->m_stream->AttachVideoSource(nullptr);
}

void NetStreamObject::receiveVideo(MethodEnv* env, NetStreamObject* self, bool flag)
{
    checkUsable(env, self);
    self->command("receiveVideo", {AMFValue::Boolean(flag)});
}

// Shares the command name with receiveVideo; the argument's type, Number here and Boolean there,
// tells the two apart.
void NetStreamObject::receiveVideoFPS(MethodEnv* env, NetStreamObject* self, double fps)
{
    checkUsable(env, self);
    self->command("receiveVideo", {AMFValue::Number(fps)});
}

// Takes bytes only after the engine's progressiveStarted is set; before that, or without an
// engine, the script gets an argument error.
void NetStreamObject::appendBytes(MethodEnv* env, NetStreamObject* self, ScriptObject* object)
{
    auto* bytes = static_cast<ByteArrayObject*>(object);
    if (!bytes)
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("bytes"));
    if (!self->m_stream || !self->m_stream->progressiveStarted)
        Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    // The array is handed over in its full length; its read position is not looked at here.
    ByteArray& a = bytes->byteArray();
    self->m_inScript = true;
    self->m_stream->AppendBytes(a.readableBytes(), a.getLength());
    self->m_inScript = false;
}

void NetStreamObject::appendBytesAction(MethodEnv* env, NetStreamObject* self, String* action)
{
    // (Script errors unwind without destructors: nothing with one is alive at the throw.)
    bool known = false;
    // The text lives in this inner block so that it is destroyed before the throw below can be
    // reached.
    if (action) {
        const std::string a = Utf8Text(action);
        known = a == "resetBegin" || a == "resetSeek" || a == "endSequence";
    }
    if (!known || !self->m_stream || !self->m_stream->progressiveStarted)
        Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    self->m_inScript = true;
    // The text is made a second time because the first copy had to end before the throw.
    self->m_stream->AppendBytesAction(Utf8Text(action));
    self->m_inScript = false;
}

// The engine counts in milliseconds and scripts in seconds: 100 reads as 0.1, which is also the
// answer without an engine.
double NetStreamObject::get_bufferTime(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->BufferTimeMs() / 1000.0 : 0.1;
}

void NetStreamObject::set_bufferTime(MethodEnv* env, NetStreamObject* self, double value)
{
    checkUsable(env, self);
    if (self->m_stream)
        self->m_stream->SetScriptBufferTime(value);
}

double NetStreamObject::get_bufferTimeMax(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->bufferTimeMaxMs / 1000.0 : 0;
}

void NetStreamObject::set_bufferTimeMax(MethodEnv* env, NetStreamObject* self, double value)
{
    checkUsable(env, self);
    if (self->m_stream)
        self->m_stream->SetScriptBufferTimeMax(value);
}

// Neither this nor its setter calls checkUsable, so both work on a group stream that has not been
// allowed to join.
bool NetStreamObject::get_useJitterBuffer(MethodEnv*, NetStreamObject* self)
{
    return self->m_stream && self->m_stream->UseJitterBuffer();
}

void NetStreamObject::set_useJitterBuffer(MethodEnv*, NetStreamObject* self, bool value)
{
    if (self->m_stream)
        self->m_stream->SetUseJitterBuffer(value);
}

double NetStreamObject::get_maxPauseBufferTime(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->maxPauseBufferTimeMs / 1000.0 : 0;
}

// Written straight into the engine's field after conversion by WholeMilliseconds. The getter
// divides that result by 1000, so the value read back need not equal the one set.
void NetStreamObject::set_maxPauseBufferTime(MethodEnv* env, NetStreamObject* self, double value)
{
    checkUsable(env, self);
    if (self->m_stream)
        self->m_stream->maxPauseBufferTimeMs = NetStream::WholeMilliseconds(value);
}

double NetStreamObject::get_backBufferTime(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->backBufferTimeMs / 1000.0 : 0;
}

void NetStreamObject::set_backBufferTime(MethodEnv* env, NetStreamObject* self, double value)
{
    checkUsable(env, self);
    if (self->m_stream)
        self->m_stream->backBufferTimeMs = NetStream::WholeMilliseconds(value);
}

// Reads 0 while the back buffer is off, whatever the playback queue may hold.
double NetStreamObject::get_backBufferLength(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    if (!self->m_stream || !self->m_stream->BackBufferEnabled()) return 0;
    return self->m_stream->playbackQueue.BackBufferLength() / 1000.0;
}

// Reports whether the back buffer is in effect and not the stored flag, so it can differ from what
// set_inBufferSeek was given.
bool NetStreamObject::get_inBufferSeek(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream && self->m_stream->BackBufferEnabled();
}

void NetStreamObject::set_inBufferSeek(MethodEnv* env, NetStreamObject* self, bool value)
{
    checkUsable(env, self);
    if (self->m_stream)
        self->m_stream->inBufferSeek = value;
}

double NetStreamObject::get_bufferLength(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->BufferLength() / 1000.0 : 0;
}

double NetStreamObject::get_time(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->Time() : 0;
}



uint32_t NetStreamObject::get_objectEncoding(MethodEnv* env, NetStreamObject* self)
{
    // (The stream keeps its connection for its life once constructed.)
    if (!self->m_connectionObject)
        Top(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNetStreamInvalid);
    return self->m_connectionObject->ObjectEncoding();
}

// Until a script sets a client, the stream itself is the client. The callbacks below use the same
// fallback, so the two must change together.
Atom NetStreamObject::get_client(MethodEnv*, NetStreamObject* self)
{
    return (self->m_client ? self->m_client : self)->toAtom();
}

void NetStreamObject::set_client(MethodEnv* env, NetStreamObject* self, Atom value)
{
    GC::writeBarrierRC(&self->m_client, ClientObject(env, value));
}

bool NetStreamObject::get_checkPolicyFile(MethodEnv*, NetStreamObject* self) { return self->m_checkPolicyFile; }
void NetStreamObject::set_checkPolicyFile(MethodEnv*, NetStreamObject* self, bool value)
{
    // Stored even without a host, because initNetStream copies it into the host it makes.
    self->m_checkPolicyFile = value;
    if (self->m_host)
        self->m_host->checkPolicyFile = value;
}

void NetStreamObject::OnNetStreamStatus(const std::string& code, const std::string& level,
                                        const std::string& description, const AMFValue& details)
{
    // These three codes end playback, so the stream is let go. This is done before the event goes
    // out: a handler that starts a new play calls keep(true), which must not be undone afterwards.
    if (code == "NetStream.Play.Stop" || code == "NetStream.Play.StreamNotFound" || code == "NetStream.Play.Failed")
        keep(false);
    DispatchNetStatus(this, NetStream::StatusInfo(code, level, description, details), m_inScript);
}

// Tells the script of a callback its client lacks by an "asyncError" event carrying a
// ReferenceError, so the engine's call itself does not fail. When the class is not found or the
// error cannot be built, the report is dropped.
void NetStreamObject::reportMissingCallback(const std::string& name)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    String* text = c->formatErrorMessage(PlayerErrorId::kCallbackNotInvoked,
                                         c->internConstantStringLatin1("kestrel.net.NetStream"),
                                         c->newStringUTF8(name.c_str()), nullptr);
    ClassClosure* referenceError = static_cast<PlayerToplevel*>(toplevel())->findClassByName("ReferenceError");
    if (!referenceError)
        return;
    Atom argv[3] = {nullObjectAtom, text->toAtom(), c->intToAtom(PlayerErrorId::kCallbackNotInvoked)};
    Atom error = undefinedAtom;
    // Building the error can itself throw. An ordinary exception is swallowed and costs only the
    // report, but an uncatchable one is thrown on, since it must not be stopped here.
    Exception* failed = catchException(c, [&] { error = referenceError->construct(2, argv); });
    if (failed && (failed->flags & Exception::kUncatchable))
        c->throwException(failed);
    if (!failed)
        DispatchAsyncErrorEvent("asyncError", false, false, text, &error);
}

void NetStreamObject::OnClientCall(const std::string& name, const std::vector<AMFValue>& args, uint32_t)
{
    // The call is written once for both paths below. It captures by reference, so it has to run
    // before this method returns and must not be stored for later.
    auto call = [&] {
        if (!NetConnectionObject::CallClient(m_client ? m_client : this, name, args))
            reportMissingCallback(name);
    };
    if (m_inScript)
        call();
    else
        RunAsPlayerCall(this, call);
}

// Differs from OnClientCall in one point: a client without the method is not reported.
void NetStreamObject::OnOptionalClientCall(const std::string& name, const std::vector<AMFValue>& args)
{
    auto call = [&] { NetConnectionObject::CallClient(m_client ? m_client : this, name, args); };
    if (m_inScript)
        call();
    else
        RunAsPlayerCall(this, call);
}

// The far side gets its answer even when the client has no such method, with found as false, and
// the script hears of the missing callback as well. An empty answer means that nobody waits for a
// result.
void NetStreamObject::OnServerCall(const std::string& name, const std::vector<AMFValue>& args, CallAnswer answer)
{
    auto call = [&] {
        AMFValue result;
        const bool found = NetConnectionObject::CallClient(m_client ? m_client : this, name, args, &result);
        if (!found)
            reportMissingCallback(name);
        if (answer)
            answer(found, result);
    };
    if (m_inScript)
        call();
    else
        RunAsPlayerCall(this, call);
}

// Returns a new array on each read, empty without an engine. Peers whose client is not a script
// stream are left out.
ArrayObject* NetStreamObject::get_peerStreams(MethodEnv* env, NetStreamObject* self)
{
    auto* arrays = static_cast<ArrayClass*>(Top(env)->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    if (!self->m_stream)
        return out;
    // Held through the whole loop, so that the peer list cannot change while it is walked.
    std::lock_guard<std::recursive_mutex> hold(self->m_stream->peerStreamsLock);
    for (NetStream* peer : self->m_stream->peerStreams)
        if (auto* o = dynamic_cast<NetStreamObject*>(peer->Client())) {
            const Atom a = o->toAtom();
            out->push(&a, 1);
        }
    return out;
}

// Parameters belong to a stream on a connection, so this reads 0 unless there is a connection, a
// group stream and a stream ID other than 0. Testing c first also proves that m_stream is not
// null.
double NetStreamObject::multicastParameter(int32_t index) const
{
    NetConnection* c = m_stream ? m_stream->Connection() : nullptr;
    return c && m_stream->IsGroupStream() && m_stream->streamId ? c->GetMulticastParameter(m_stream->streamId, index) : 0;
}

// Under the same conditions that make the getter read 0, the value is dropped and not remembered
// for later.
void NetStreamObject::setMulticastParameter(int32_t index, double value)
{
    NetConnection* c = m_stream ? m_stream->Connection() : nullptr;
    if (c && m_stream->IsGroupStream() && m_stream->streamId)
        c->SetMulticastParameter(m_stream->streamId, index, value);
}

// The accessors from here on differ only in the parameter index, 0 to 5. A getter and its setter
// must use the same one.
double NetStreamObject::get_multicastPushNeighborLimit(MethodEnv*, NetStreamObject* self) { return self->multicastParameter(0); }
void NetStreamObject::set_multicastPushNeighborLimit(MethodEnv*, NetStreamObject* self, double value)
{
    self->setMulticastParameter(0, value);
}
double NetStreamObject::get_multicastWindowDuration(MethodEnv*, NetStreamObject* self) { return self->multicastParameter(1); }
void NetStreamObject::set_multicastWindowDuration(MethodEnv*, NetStreamObject* self, double value)
{
    self->setMulticastParameter(1, value);
}
double NetStreamObject::get_multicastRelayMarginDuration(MethodEnv*, NetStreamObject* self) { return self->multicastParameter(2); }
void NetStreamObject::set_multicastRelayMarginDuration(MethodEnv*, NetStreamObject* self, double value)
{
    self->setMulticastParameter(2, value);
}
double NetStreamObject::get_multicastAvailabilityUpdatePeriod(MethodEnv*, NetStreamObject* self) { return self->multicastParameter(3); }
void NetStreamObject::set_multicastAvailabilityUpdatePeriod(MethodEnv*, NetStreamObject* self, double value)
{
    self->setMulticastParameter(3, value);
}
double NetStreamObject::get_multicastFetchPeriod(MethodEnv*, NetStreamObject* self) { return self->multicastParameter(4); }
void NetStreamObject::set_multicastFetchPeriod(MethodEnv*, NetStreamObject* self, double value)
{
    self->setMulticastParameter(4, value);
}
// The connection stores numbers, so the Boolean travels as 1 or 0 and any value other than 0 reads
// as true.
bool NetStreamObject::get_multicastAvailabilitySendToAll(MethodEnv*, NetStreamObject* self) { return self->multicastParameter(5) != 0; }
void NetStreamObject::set_multicastAvailabilitySendToAll(MethodEnv*, NetStreamObject* self, bool value)
{
    self->setMulticastParameter(5, value ? 1 : 0);
}

String* NetStreamObject::get_farID(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? Core(env)->newStringUTF8(self->m_stream->peerName.Text().c_str()) : nullptr;
}

// One engine call serves both nonces: true asks for the near one, false for the far one. Without
// an engine both read null.
String* NetStreamObject::get_nearNonce(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? Core(env)->newStringUTF8(self->m_stream->PeerNonce(true).c_str()) : nullptr;
}

String* NetStreamObject::get_farNonce(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? Core(env)->newStringUTF8(self->m_stream->PeerNonce(false).c_str()) : nullptr;
}

// Audio, video and data read as reliable when there is no engine, and setting them then has no
// effect.
bool NetStreamObject::get_audioReliable(MethodEnv*, NetStreamObject* self)
{
    return !self->m_stream || self->m_stream->audioReliable != 0;
}

void NetStreamObject::set_audioReliable(MethodEnv*, NetStreamObject* self, bool value)
{
    if (NetStream* s = self->m_stream.get()) s->SetReliability(NetStream::kReliableAudio, value);
}

bool NetStreamObject::get_videoReliable(MethodEnv*, NetStreamObject* self)
{
    return !self->m_stream || self->m_stream->videoReliable;
}

void NetStreamObject::set_videoReliable(MethodEnv*, NetStreamObject* self, bool value)
{
    if (NetStream* s = self->m_stream.get()) s->SetReliability(NetStream::kReliableVideo, value);
}

bool NetStreamObject::get_dataReliable(MethodEnv*, NetStreamObject* self)
{
    return !self->m_stream || self->m_stream->dataReliable;
}

void NetStreamObject::set_dataReliable(MethodEnv*, NetStreamObject* self, bool value)
{
    if (NetStream* s = self->m_stream.get()) s->SetReliability(NetStream::kReliableData, value);
}

bool NetStreamObject::get_audioSampleAccess(MethodEnv*, NetStreamObject* self)
{
    return self->m_stream && self->m_stream->audioSampleAccess;
}

void NetStreamObject::set_audioSampleAccess(MethodEnv*, NetStreamObject* self, bool value)
{
    if (self->m_stream)
        self->m_stream->audioSampleAccess = value;
}

bool NetStreamObject::get_videoSampleAccess(MethodEnv*, NetStreamObject* self)
{
    return self->m_stream && self->m_stream->videoSampleAccess;
}

void NetStreamObject::set_videoSampleAccess(MethodEnv*, NetStreamObject* self, bool value)
{
    if (self->m_stream)
        self->m_stream->videoSampleAccess = value;
}

// Asks the client's onPeerConnect whether a subscriber may join. Only the Boolean false refuses: a
// missing method, undefined or the number 0 all leave allow at true. A subscriber that is no
// script stream is passed as null.
bool NetStreamObject::OnPeerConnect(NetStream* subscriber)
{
    auto* peer = subscriber ? dynamic_cast<NetStreamObject*>(subscriber->Client()) : nullptr;
    bool allow = true;
    auto call = [&] {
        Atom answer = undefinedAtom;
        if (NetConnectionObject::CallClientAtoms(m_client ? m_client : this, "onPeerConnect",
                                                 {peer ? peer->toAtom() : nullObjectAtom}, &answer) &&
            atomKind(answer) == kBooleanType)
            allow = answer == trueAtom;
    };
    if (m_inScript)
        call();
    else
        RunAsPlayerCall(this, call);
    // Valid only because the call above has finished by now; the lambda writes its answer into
    // this local.
    return allow;
}

// Packs the handler name and its arguments into one object and sends it as a "mediaTypeData"
// event. The time turns from milliseconds into seconds, so 1500 becomes 1.5. No event goes out
// when the conversion yields no object.
void NetStreamObject::OnMediaTypeData(const std::string& name, const std::vector<AMFValue>& args, uint32_t timeMs)
{
    auto dispatch = [&] {
        const AMFValue info =
            AMFValue::Object({{"handler", AMFValue::String(name)}, {"args", AMFValue::Array(args)}});
        Atom made = AtomOfAmfValue(toplevel(), info);
        if (isObjectAtom(made) && !isNull(made))
            DispatchNetDataEvent("mediaTypeData", false, false, timeMs / 1000.0, static_cast<ScriptObject*>(atomPtr(made)));
    };
    if (m_inScript)
        dispatch();
    else
        RunAsPlayerCall(this, dispatch);
}

void NetStreamObject::OnVideoFrameRendered()
{
    // A plain event, made only when someone listens for it.
    auto dispatch = [&] { DispatchSimpleEvent("render"); };
    if (m_inScript)
        dispatch();
    else
        RunAsPlayerCall(this, dispatch);
}

} // namespace kestrel_api

namespace kestrel_api {

namespace {

// Brings a byte count into 32 bits, since converting a double outside that range is undefined.
// 5000000000 gives 4294967295, 1234.9 gives 1234, and negative numbers and NaN give 0 because both
// comparisons fail.
uint32_t ClampedCount(double bytes) { return bytes >= 4294967295.0 ? 4294967295u : bytes > 0 ? uint32_t(bytes) : 0; }

} // namespace

uint32_t NetStreamObject::get_bytesLoaded(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? ClampedCount(self->m_stream->BytesLoaded()) : 0;
}

uint32_t NetStreamObject::get_bytesTotal(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? ClampedCount(self->m_stream->BytesTotal()) : 0;
}

double NetStreamObject::get_currentFPS(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->CurrentFps() : 0;
}

uint32_t NetStreamObject::get_decodedFrames(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    return self->m_stream ? self->m_stream->DecodedFrames() : 0;
}

// What the sound output still has queued is given to the engine, which works out the delay from
// it. The sum is in milliseconds: 250 reads as 0.25.
double NetStreamObject::get_liveDelay(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    const double mixer = self->m_sound ? self->m_sound->QueuedMs() : 0;
    return (self->m_stream ? self->m_stream->LiveDelayMs(mixer) : mixer) / 1000.0;
}

// Gathers a snapshot and passes it to the NetStreamInfo constructor by position, so the order of
// the values is a contract with that class.
ScriptObject* NetStreamObject::get_info(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    NetStream* s = self->m_stream.get();
    AvmCore* core = env->core();
    ClassClosure* cls = Top(env)->findClassByName("kestrel.net.NetStreamInfo");
    // Slot 0 is the receiver's place and is not counted: 25 arguments fill slots 1 to 25. The
    // initializer sets slot 0 alone, so both branches below must fill all the others.
    Atom argv[26] = {nullObjectAtom};
    if (s) {
        // numbers[0] lands in slot 1 and numbers[19] in slot 20. Adding a value means changing the
        // array size, both loops, the slots after them and the count given to construct.
        const double numbers[20] = {s->GetBytesPerSecond(0), s->GetByteCount(0), s->GetMaxBytesPerSecond(),
                                    s->GetBytesPerSecond(8), s->GetByteCount(8), s->GetBytesPerSecond(9),
                                    s->GetByteCount(9), s->GetBytesPerSecond(18), s->GetByteCount(18),
                                    s->GetPlaybackBytesPerSecond(), s->GetDroppedFrames(), s->GetBufferByteLength(0, true),
                                    s->GetBufferByteLength(1, true), s->GetBufferByteLength(2, true),
                                    s->GetBufferLength(0, true), s->GetBufferLength(1, true),
                                    s->GetBufferLength(2, true), s->GetSmoothedRoundTripTime(),
                                    s->GetLossRate(kRtmpAudio), s->GetLossRate(kRtmpVideo)};
        for (int i = 0; i < 20; ++i)
            argv[i + 1] = core->doubleToAtom(numbers[i]);
        argv[21] = AtomOfAmfValue(Top(env), s->GetInfoMetaData());
        argv[22] = AtomOfAmfValue(Top(env), s->GetInfoXmpData());
        argv[23] = s->uri.empty() ? nullStringAtom : core->newStringUTF8(s->uri.c_str())->toAtom();
        argv[24] = s->resourceName.empty() ? nullStringAtom : core->newStringUTF8(s->resourceName.c_str())->toAtom();
        // A stream with a progressive loader is reported as not live, even when the engine's
        // IsLive() says yes.
        argv[25] = s->IsLive() && !s->progressiveLoader ? trueAtom : falseAtom;
    } else {
        for (int i = 1; i <= 20; ++i)
            argv[i] = core->doubleToAtom(0);
        argv[21] = argv[22] = nullObjectAtom;
        argv[23] = argv[24] = nullStringAtom;
        argv[25] = falseAtom;
    }
    return static_cast<ScriptObject*>(atomPtr(cls->construct(25, argv)));
}

// Null for anything but a group stream on a connection, so scripts must test the result.
ScriptObject* NetStreamObject::get_multicastInfo(MethodEnv* env, NetStreamObject* self)
{
    checkUsable(env, self);
    NetConnection* c = self->m_stream ? self->m_stream->Connection() : nullptr;
    if (!c || !self->m_stream->IsGroupStream()) return nullptr;
    // A group stream that neither publishes nor plays yet has moved nothing: all zeros.
    double numbers[19] = {};
    if (self->m_stream->streamId) c->MulticastInfo(self->m_stream->streamId, numbers);
    AvmCore* core = env->core();
    // As in get_info, slot 0 is the receiver's and the 19 numbers follow in the order the
    // constructor takes them.
    Atom argv[20] = {nullObjectAtom};
    for (int i = 0; i < 19; ++i)
        argv[i + 1] = core->doubleToAtom(numbers[i]);
    ClassClosure* cls = Top(env)->findClassByName("kestrel.net.NetStreamMulticastInfo");
    return static_cast<ScriptObject*>(atomPtr(cls->construct(19, argv)));
}

SoundTransformObject* NetStreamObject::get_soundTransform(MethodEnv* env, NetStreamObject* self)
{
    return SoundTransformObject::make(env, self->m_xform);
}

// Null is refused with an error. The transform is stored first, so it is kept without an engine,
// and then given to both the sound output and the engine where they exist.
void NetStreamObject::set_soundTransform(MethodEnv* env, NetStreamObject* self, SoundTransformObject* value)
{
    Top(env)->checkNull(value, "soundTransform");
    self->m_xform = value->toXform();
    if (self->m_sound)
        self->m_sound->SetTransform(self->m_xform);
    if (self->m_stream)
        self->m_stream->SetStreamSoundTransform(self->m_xform);
}

namespace {

// The profile_idc of an H264Profile name; false for others.
bool H264ProfileIdc(const std::string& profile, int32_t* idc)
{
    // Names must match exactly, including case. On false, *idc is left as it was.
    if (profile != "baseline" && profile != "main")
        return false;
    *idc = profile == "main" ? 77 : 66;
    return true;
}

// The level_idc of an H264Level name; false for others. Level 1b has no level_idc of its own:
// level 1 keeps within its limits.
bool H264LevelIdc(const std::string& level, int32_t* idc)
{
    static const struct {
        const char* name;
        int32_t idc;
    } kLevels[] = {{"1", 10},  {"1b", 10}, {"1.1", 11}, {"1.2", 12}, {"1.3", 13}, {"2", 20},
                   {"2.1", 21}, {"2.2", 22}, {"3", 30},  {"3.1", 31}, {"3.2", 32}, {"4", 40},
                   {"4.1", 41}, {"4.2", 42}, {"5", 50},  {"5.1", 51}};
    // A level is looked up as text, because "1b" is no number. For the others the result is ten
    // times the level: "2.1" gives 21. An unknown name leaves *idc untouched.
    for (const auto& l : kLevels)
        if (level == l.name) {
            *idc = l.idc;
            return true;
        }
    return false;
}

// A member that is null or undefined gives an empty text and not the word "null" or "undefined".
std::string TextMember(MethodEnv* env, ScriptObject* o, const char* name)
{
    const Atom a = PublicMember(env->toplevel(), o->toAtom(), name);
    return isNullOrUndefined(a) ? std::string() : Utf8Text(env->core()->string(a));
}

} // namespace

ScriptObject* NetStreamObject::get_videoStreamSettings(MethodEnv*, NetStreamObject* self)
{
    return self->m_videoStreamSettings;
}

// Reads the settings object once, now. Changes a script makes to that object later reach the
// engine only when it is assigned again. Null is accepted and brings the defaults back.
void NetStreamObject::set_videoStreamSettings(MethodEnv* env, NetStreamObject* self, ScriptObject* value)
{
    GC::writeBarrierRC(&self->m_videoStreamSettings, value);
    uint8_t codec = 2;
    int32_t profile = 66, level = 21;
    if (value && TextMember(env, value, "codec") == "H264Avc") {
        codec = 7;
        // The object's own checks let only known names in; anything else keeps the defaults.
        int32_t p = 0, l = 0;
        // Profile and level are taken as a pair: "main" with an unknown level leaves both at 66
        // and 21, not 77 and 21.
        if (H264ProfileIdc(TextMember(env, value, "profile"), &p) && H264LevelIdc(TextMember(env, value, "level"), &l)) {
            profile = p;
            level = l;
        }
    }
    // Without an engine the object is still stored for the getter, but codec, profile and level
    // are not passed on later by this method.
    if (self->m_stream) {
        self->m_stream->SetVideoCodecSetting(codec);
        self->m_stream->SetH264Settings(profile, level);
    }
}

// Lets the script's settings class test its names against the same tables the setter uses. The
// profile is tested first, so when both are bad the error names "profile". Null fails like an
// unknown name, and the number found is not used.
void NetStreamObject::checkProfileLevel(MethodEnv* env, ClassClosure*, String* profile, String* level)
{
    int32_t idc = 0;
    if (!profile || !H264ProfileIdc(Utf8Text(profile), &idc))
        CallerTop(env)->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "profile");
    if (!level || !H264LevelIdc(Utf8Text(level), &idc))
        CallerTop(env)->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "level");
}

} // namespace kestrel_api
