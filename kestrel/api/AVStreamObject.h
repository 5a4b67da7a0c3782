// kestrel.media.AVStream: plays an AVSource through the media engine's presenter. The stream
// owns its playback pipeline: the presenter, the caption component and the player-side outputs
// (the stream's pictures go onto the stage video it is attached to, its sound to the player's
// mixer, each decoded by the player's own decoders). Control methods are thin: they call one
// presenter operation and return its result as an AVResult; what follows (play states, buffer
// levels, seeks done, errors) comes back from the presenter as records queued by the stream's
// listener and dispatched as script events at each frame service.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/player/CorePlayer.h"
#include "mediaengine/presenter/Presenter.h"
#include "vm/core/Atom.h"

class ClosedCaptions;
class MediaSample;
class Metadata;
class PCMAudioSink;
class PlayerNetStreams;
class IEngine;
class SecurityContext;
class StreamSoundOutput;
class StreamVideoOutput;

namespace corvex {
class GCWeakReference;
class MethodEnv;
}  // namespace corvex

namespace kestrel_api {

class AVSourceObject;
class AVStreamCaptionOverlay;
class AVStreamMediaOutput;
struct AVPlaybackLink;
class StageVideoObject;

// One presenter report, as the listener queued it. A media-data record holds a reference on
// its message and a dictionary record one on its tag until the record is dispatched or goes.
struct AVStreamEventRecord {
    enum Kind : int32_t {
        kBufferState = 0,
        kPlayState = 1,
        kError = 2,
        kDecoderType = 3,
        kRenderType = 4,
        kDimensionChange = 5,
        kSeekOrStepComplete = 6,
        kMediaData = 7,
        kStreamSwitch = 9,
        kTrickPlayEnded = 10,
        kDictionaryData = 11,
        kPauseAtPeriodEnd = 12,
    };
    AVStreamEventRecord() = default;
    AVStreamEventRecord(int32_t k, int32_t v = 0, int32_t v2 = 0, bool f = false)
        : kind(k), value(v), value2(v2), flag(f) {}
    int32_t kind = 0;
    int32_t value = 0;   // level, state, code, result, switch type, user data
    int32_t value2 = 0;  // height of a dimension change; bit rate and user data of a switch
    bool flag = false;   // isError, isStep, hardware
    int32_t value3 = 0;
    double seconds = 0;  // the time of a switch or a dictionary
    std::string text;    // a switch's description
    MediaSample* message = nullptr;
    Metadata* dictionary = nullptr;
};

// The presenter's listener: every report becomes one record (two for a decoder report that
// changes both kinds), queued under the lock until the player's thread drains it.
class AVStreamListener final : public PresenterEvents {
public:
    ~AVStreamListener() override;
    void OnBufferState(int32_t level) override;
    void OnPlayState(int32_t state) override;
    void OnError(int32_t code, bool isError) override;
    void OnDecoderInfo(uint8_t platform, uint8_t hardwareDecoder, uint8_t hardwareRender) override;
    void OnDimensionChange(int32_t width, int32_t height) override;
    void OnSeekOrStepComplete(bool isStep, int32_t result) override;
    void OnMediaData(MediaSample* message) override;
    void OnDictionaryData(Metadata* dictionary, int64_t timeNs) override;
    void OnStreamSwitch(int64_t timeNs, int32_t switchType, int32_t bitrate, const char* description,
                        int32_t userData) override;
    void OnPauseAtPeriodEnd(int32_t userData) override;
    void OnTrickPlayEnded(int32_t result) override;
    bool Pop(AVStreamEventRecord* out);
    // Lets go of what a record holds.
    static void Release(AVStreamEventRecord& record);

private:
    void Push(AVStreamEventRecord record);
    std::mutex lock_;
    std::deque<AVStreamEventRecord> records_;
    bool firstReport_ = true;
    uint8_t decoderPlatform_ = 0;
    uint8_t decoderHardware_ = 0;
    uint8_t renderHardware_ = 0;
};

class AVStreamObject : public EventDispatcherObject, public CorePlayer::FrameListener {
public:
    AVStreamObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~AVStreamObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // ---- natives
    static void ctor(corvex::MethodEnv* env, AVStreamObject* self, corvex::Atom source);
    static void dispose(corvex::MethodEnv* env, AVStreamObject* self);
    static corvex::Atom play(corvex::MethodEnv* env, AVStreamObject* self);
    static corvex::Atom pause(corvex::MethodEnv* env, AVStreamObject* self);
    static bool resume(corvex::MethodEnv* env, AVStreamObject* self);
    static corvex::Atom seek(corvex::MethodEnv* env, AVStreamObject* self, double time, bool buffered);
    static corvex::Atom seekToKeyFrame(corvex::MethodEnv* env, AVStreamObject* self, double time, bool buffered);
    static corvex::Atom seekToLocalTime(corvex::MethodEnv* env, AVStreamObject* self, int32_t period, double time);
    static corvex::Atom seekToLivePoint(corvex::MethodEnv* env, AVStreamObject* self);
    static corvex::Atom step(corvex::MethodEnv* env, AVStreamObject* self, int32_t frames);
    static corvex::Atom fastForward(corvex::MethodEnv* env, AVStreamObject* self, double rate);
    static corvex::Atom rewind(corvex::MethodEnv* env, AVStreamObject* self, double rate);
    static void setPlaySpeed(corvex::MethodEnv* env, AVStreamObject* self, double speed, double unused);
    static corvex::Atom get_playState(corvex::MethodEnv* env, AVStreamObject* self);
    static double get_time(corvex::MethodEnv* env, AVStreamObject* self);
    static double get_frameTime(corvex::MethodEnv* env, AVStreamObject* self);
    static double get_currentFPS(corvex::MethodEnv* env, AVStreamObject* self);
    static int32_t get_droppedFrames(corvex::MethodEnv* env, AVStreamObject* self);
    static double get_bufferLength(corvex::MethodEnv* env, AVStreamObject* self);
    static double get_backBufferLength(corvex::MethodEnv* env, AVStreamObject* self);
    static void set_bufferTime(corvex::MethodEnv* env, AVStreamObject* self, double seconds);
    static void set_initialBufferTime(corvex::MethodEnv* env, AVStreamObject* self, double seconds);
    static void set_backBufferTime(corvex::MethodEnv* env, AVStreamObject* self, double seconds);
    static double get_clientLivePoint(corvex::MethodEnv* env, AVStreamObject* self);
    static double get_volume(corvex::MethodEnv* env, AVStreamObject* self);
    static void set_volume(corvex::MethodEnv* env, AVStreamObject* self, double volume);
    static corvex::Atom get_decoderType(corvex::MethodEnv* env, AVStreamObject* self);
    static corvex::Atom get_renderType(corvex::MethodEnv* env, AVStreamObject* self);
    static bool get_useHardwareDecoder(corvex::MethodEnv* env, AVStreamObject* self);
    static void set_useHardwareDecoder(corvex::MethodEnv* env, AVStreamObject* self, bool value);
    static bool get_captionsEnabled(corvex::MethodEnv* env, AVStreamObject* self);
    static void set_captionsEnabled(corvex::MethodEnv* env, AVStreamObject* self, bool value);
    static void set_captionStyle(corvex::MethodEnv* env, AVStreamObject* self, corvex::ScriptObject* style);

    // ---- for the source and the stage video
    bool EnsurePipeline();
    Presenter* GetPresenter() const { return m_presenter; }
    ClosedCaptions* Captions() const { return m_captions; }
    void Dispose();
    void SetLoadContext(SecurityContext* context) { m_loadContext = context; }
    int32_t PlayState() const { return m_playState; }
    void SetPlayState(int32_t state) { m_playState = state; }
    bool DispatchPlayStateEvent(int32_t state);
    // The presenter's queued reports as script events, oldest first.
    void DrainEvents();
    // A script data message as "mediaTypeData" ({handler, args} of its values); nothing for a
    // message that names no handler or a reserved one.
    void DispatchMediaData(const MediaSample& message);
    // A tag's attributes as "avDictionaryData": each value's bytes in a ByteArray by its name.
    void DispatchDictionaryData(const Metadata& dictionary, double seconds);
    void OnService(CorePlayer* player) override;
    // Where the stage video that shows the stream takes its pictures from.
    const std::shared_ptr<StreamVideoOutput>& VideoOutput() const { return m_video; }
    // The stage video shows the stream from now on; null: none does.
    void AttachStageVideo(StageVideoObject* stageVideo);
    bool HasStageVideo() const { return m_stageVideo != nullptr; }

    // The time conversions of the natives: seconds to ns rounded half up and to whole ms.
    static int64_t SecondsToNs(double seconds);
    static int32_t SecondsToMs(double seconds);
    // The volume percent a script's value gives.
    static int32_t VolumePercent(double volume);
    // The play rate setPlaySpeed asks for.
    static float PlaySpeed(double speed);

private:
    AVSourceObject* Source() const;
    corvex::Atom Result(int32_t code);
    // The presenter's operation on a built pipeline; 6 without one.
    template <class F> corvex::Atom WithPresenter(F&& f);
    // The captions follow the stage video's viewport, and show again when they changed.
    void ServiceCaptions();

    CorePlayer* m_player = nullptr;
    // Alive while the player is: the frame listener is removed only from a live player.
    std::weak_ptr<PlayerNetStreams> m_streams;
    IEngine* m_engine = nullptr;
    corvex::GCWeakReference* m_source = nullptr;
    std::shared_ptr<AVPlaybackLink> m_link;
    Presenter* m_presenter = nullptr;
    ClosedCaptions* m_captions = nullptr;
    PCMAudioSink* m_pcmSink = nullptr;
    std::shared_ptr<StreamVideoOutput> m_video;
    std::unique_ptr<StreamSoundOutput> m_sound;
    std::unique_ptr<AVStreamMediaOutput> m_output;
    std::unique_ptr<AVStreamCaptionOverlay> m_captionOverlay;
    AVStreamListener m_listener;
    StageVideoObject* m_stageVideo = nullptr;
    int32_t m_volumePercent = 100;
    int32_t m_playState = 0;
    SecurityContext* m_loadContext = nullptr;
    SecurityContext* m_creatorContext = nullptr;
    int32_t m_decoderType = 0;
    int32_t m_renderType = 0;
    bool m_useHardwareDecoder = true;
    bool m_started = false;
    bool m_captionsEnabled = false;
    bool m_listening = false;
};

using AVStreamClass = NativeClassOf<AVStreamObject>;

}  // namespace kestrel_api
