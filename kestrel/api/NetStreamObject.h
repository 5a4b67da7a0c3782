// NetStream of ActionScript 3 over the stream engine: play (a file's URL on a connection made
// with null, a stream name on a server's), play2, pause, resume, togglePause, seek, close,
// receiveAudio and receiveVideo, appendBytes and its actions, the buffer time and the clock,
// "netStatus" events with the engine's codes ("NetStream.Play.Start", "NetStream.Buffer.Full",
// "NetStream.Seek.Notify", ...), and the data messages as calls of the client's methods
// (onMetaData, onCuePoint, ...). Its video goes to the Video objects it is attached to.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/media/sound/SoundXform.h"

class NetConnection;
class NetStream;
class PlayerNetStreamHost;
class PlayerNetStreams;
class StreamSoundOutput;
class StreamVideoOutput;

namespace corvex {
class ArrayObject;
class ByteArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

class SecurityContext;
class PlayerAvmCore;

namespace kestrel_api {

class NetConnectionObject;
class SoundTransformObject;

class NetStreamObject : public EventDispatcherObject, public NetStreamClient {
public:
    NetStreamObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~NetStreamObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // ArgumentError 2126 for a connection that was never connected (one still connecting will
    // do).
    static void initNetStream(corvex::MethodEnv* env, NetStreamObject* self, NetConnectionObject* connection,
                              corvex::String* peerID);
    static void play(corvex::MethodEnv* env, NetStreamObject* self, int32_t restc, const corvex::Atom* restv);
    static void play2(corvex::MethodEnv* env, NetStreamObject* self, corvex::Atom param);
    static void pause(corvex::MethodEnv* env, NetStreamObject* self);
    static void resume(corvex::MethodEnv* env, NetStreamObject* self);
    static void togglePause(corvex::MethodEnv* env, NetStreamObject* self);
    static void seek(corvex::MethodEnv* env, NetStreamObject* self, double offset);
    static void step(corvex::MethodEnv* env, NetStreamObject* self, int32_t frames);
    static void close(corvex::MethodEnv* env, NetStreamObject* self);
    static void receiveAudio(corvex::MethodEnv* env, NetStreamObject* self, bool flag);
    static void receiveVideo(corvex::MethodEnv* env, NetStreamObject* self, bool flag);
    // The server sends pictures at most at that rate (0: none); the command is receiveVideo's.
    static void receiveVideoFPS(corvex::MethodEnv* env, NetStreamObject* self, double fps);
    // Publishes the name to the server (null: stops publishing); type "live", "record" or
    // "append" goes with it when given.
    static void publish(corvex::MethodEnv* env, NetStreamObject* self, corvex::String* name, corvex::String* type);
    // What a publishing stream sends: the microphone's sound (null: none), the camera's
    // pictures (null: none; snapshots are not taken, every picture is sent).
    static void attachAudio(corvex::MethodEnv* env, NetStreamObject* self, corvex::Atom microphone);
    // The stream moves to another connection (after its own dropped and the other connected).
    static void attach(corvex::MethodEnv* env, NetStreamObject* self, NetConnectionObject* connection);
    static void attachCamera(corvex::MethodEnv* env, NetStreamObject* self, corvex::Atom camera,
                             int32_t snapshotMilliseconds);
    // A data message to the server for the stream: the handler's name and the values.
    static void send(corvex::MethodEnv* env, NetStreamObject* self, corvex::String* handlerName, int32_t restc,
                     const corvex::Atom* restv);
    static void appendBytes(corvex::MethodEnv* env, NetStreamObject* self, corvex::ScriptObject* bytes);
    static void appendBytesAction(corvex::MethodEnv* env, NetStreamObject* self, corvex::String* action);
    static double get_bufferTime(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_bufferTime(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static double get_bufferTimeMax(corvex::MethodEnv* env, NetStreamObject* self);
    static double get_maxPauseBufferTime(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_maxPauseBufferTime(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static double get_backBufferTime(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_backBufferTime(corvex::MethodEnv* env, NetStreamObject* self, double value);
    // 0 unless in-buffer seeking applies (no back buffer is kept otherwise).
    static double get_backBufferLength(corvex::MethodEnv* env, NetStreamObject* self);
    // What the script asked reads back only while in-buffer seeking applies (the connection
    // allows it too).
    static bool get_inBufferSeek(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_inBufferSeek(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    static void set_bufferTimeMax(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static bool get_useJitterBuffer(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_useJitterBuffer(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    static double get_bufferLength(corvex::MethodEnv* env, NetStreamObject* self);
    static double get_time(corvex::MethodEnv* env, NetStreamObject* self);
    static uint32_t get_objectEncoding(corvex::MethodEnv* env, NetStreamObject* self);
    static corvex::Atom get_client(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_client(corvex::MethodEnv* env, NetStreamObject* self, corvex::Atom value);
    static bool get_checkPolicyFile(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_checkPolicyFile(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    // The progressive file's bytes that arrived and its length; 0 for other streams.
    static uint32_t get_bytesLoaded(corvex::MethodEnv* env, NetStreamObject* self);
    static uint32_t get_bytesTotal(corvex::MethodEnv* env, NetStreamObject* self);
    static double get_currentFPS(corvex::MethodEnv* env, NetStreamObject* self);
    static uint32_t get_decodedFrames(corvex::MethodEnv* env, NetStreamObject* self);
    // Seconds of sound waiting to be heard.
    static double get_liveDelay(corvex::MethodEnv* env, NetStreamObject* self);
    // A NetStreamInfo of the stream's meters, buffers and metadata now.
    static corvex::ScriptObject* get_info(corvex::MethodEnv* env, NetStreamObject* self);
    // A direct publisher's subscribers (the peer streams that play what it publishes), in the
    // order they came; empty for any other stream.
    static corvex::ArrayObject* get_peerStreams(corvex::MethodEnv* env, NetStreamObject* self);
    // What a group stream's multicast traffic amounts to (null for a stream in no group).
    static corvex::ScriptObject* get_multicastInfo(corvex::MethodEnv* env, NetStreamObject* self);
    // The six multicast parameters of a group stream (0 without a group).
    static double get_multicastPushNeighborLimit(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_multicastPushNeighborLimit(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static double get_multicastWindowDuration(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_multicastWindowDuration(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static double get_multicastRelayMarginDuration(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_multicastRelayMarginDuration(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static double get_multicastAvailabilityUpdatePeriod(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_multicastAvailabilityUpdatePeriod(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static double get_multicastFetchPeriod(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_multicastFetchPeriod(corvex::MethodEnv* env, NetStreamObject* self, double value);
    static bool get_multicastAvailabilitySendToAll(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_multicastAvailabilitySendToAll(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    // The far peer's id (or group specifier) the stream was made with, and the nonces of the
    // session its peer flows went on (empty until one did); null without an engine.
    static corvex::String* get_farID(corvex::MethodEnv* env, NetStreamObject* self);
    static corvex::String* get_nearNonce(corvex::MethodEnv* env, NetStreamObject* self);
    static corvex::String* get_farNonce(corvex::MethodEnv* env, NetStreamObject* self);
    // Whether each kind travels reliably to peers. Setting one on a publisher passes it to its
    // subscribers that did not set their own.
    static bool get_audioReliable(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_audioReliable(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    static bool get_videoReliable(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_videoReliable(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    static bool get_dataReliable(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_dataReliable(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    // What a publisher lets its subscribers' scripts read of its sound and pictures.
    static bool get_audioSampleAccess(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_audioSampleAccess(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    static bool get_videoSampleAccess(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_videoSampleAccess(corvex::MethodEnv* env, NetStreamObject* self, bool value);
    // The stream's sound over the mixer's own transform; a copy each time it is read.
    static SoundTransformObject* get_soundTransform(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_soundTransform(corvex::MethodEnv* env, NetStreamObject* self, SoundTransformObject* value);
    // The settings object last set (null: none); setting one chooses the codec the camera's
    // encoder makes for the stream, and for H.264 its profile and level.
    static corvex::ScriptObject* get_videoStreamSettings(corvex::MethodEnv* env, NetStreamObject* self);
    static void set_videoStreamSettings(corvex::MethodEnv* env, NetStreamObject* self, corvex::ScriptObject* value);
    // H264VideoStreamSettings.setProfileLevel's check: ArgumentError 2008 for a name that is
    // not an H264Profile's or an H264Level's.
    static void checkProfileLevel(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* profile,
                                  corvex::String* level);

    // The stream stands for a far subscriber of its connection (the stream id its far end
    // gave): kept alive by the machine while it waits for or plays from a publisher. Its
    // engine, null when it has none.
    NetStream* becomePeerStream(uint32_t streamId, const std::string& farPeerId);

    // Where the stream's frames go: the Video objects attached to it share it.
    const std::shared_ptr<StreamVideoOutput>& VideoOutput() const { return m_video; }

    void OnNetStreamStatus(const std::string& code, const std::string& level, const std::string& description,
                           const AMFValue& details) override;
    void OnClientCall(const std::string& name, const std::vector<AMFValue>& args, uint32_t timeMs) override;
    void OnOptionalClientCall(const std::string& name, const std::vector<AMFValue>& args) override;
    void OnServerCall(const std::string& name, const std::vector<AMFValue>& args, CallAnswer answer) override;
    // The client's onPeerConnect(subscriber's NetStream): false only when it answers false.
    bool OnPeerConnect(NetStream* subscriber) override;
    // "mediaTypeData" with {handler, args} at the message's time in seconds.
    void OnMediaTypeData(const std::string& name, const std::vector<AMFValue>& args, uint32_t timeMs) override;
    void OnVideoFrameRendered() override;

private:
    // A group stream whose movie may not (yet) use peer-assisted networking is not usable:
    // every command of the stream but close asks again (the question is shown when none was
    // yet) and throws Error 2154 while the answer is open or a no. Called before anything with
    // a destructor is alive, since script errors unwind without them.
    static void checkUsable(corvex::MethodEnv* env, NetStreamObject* self);
    // A command of the stream; reports it raises at once go out inside the script's call.
    void command(const char* name, std::vector<AMFValue> args);
    // A data message whose handler the client lacks: "asyncError" with ReferenceError 2095.
    void reportMissingCallback(const std::string& name);
    // A playing stream is kept alive by the machine until it stops or closes.
    void keep(bool keep);
    // A group stream whose peer-to-peer group waits for the user's answer looks at it in each
    // pass of the player's timers, kept alive by the machine meanwhile, and joins on a yes.
    void awaitGroupAnswer(PlayerAvmCore* core);
    void lookAtGroupAnswer(PlayerAvmCore* core);
    double multicastParameter(int32_t index) const;
    void setMulticastParameter(int32_t index, double value);
    bool m_awaitingAnswer = false;
    // The stream names a group that reaches other peers; the movie that asks for it.
    bool m_peerAssisted = false;
    std::weak_ptr<SecurityContext> m_groupAsker;

    std::shared_ptr<NetConnection> m_connection;
    std::weak_ptr<PlayerNetStreams> m_streams;
    std::unique_ptr<PlayerNetStreamHost> m_host;
    std::unique_ptr<NetStream> m_stream;
    std::shared_ptr<StreamVideoOutput> m_video;
    std::unique_ptr<StreamSoundOutput> m_sound;
    SoundXform m_xform;
    NetConnectionObject* m_connectionObject = nullptr;
    corvex::ScriptObject* m_client = nullptr;
    corvex::ScriptObject* m_videoStreamSettings = nullptr;
    bool m_checkPolicyFile = false;
    bool m_inScript = false;
    bool m_kept = false;
};
using NetStreamClass = NativeClassOf<NetStreamObject>;

}  // namespace kestrel_api
