/*
 * Implements a script-visible media stream that drives an engine presenter built on first need,
 * along with its captions, output and play-speed sink. Script calls go straight to the presenter,
 * and most of them hand back an AVResult carrying its result code. What the engine reports travels
 * the other way: the listener queues records under a lock, and the player's frame step drains them
 * into script events. A source must be given at construction and a stage video attached before
 * play goes ahead. The stream holds its source only weakly, so the code that needs the source
 * looks it up again and copes with its absence.
 */
#include "kestrel/api/AVStreamObject.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/RunInEntryFrame.h"
#include "kestrel/api/AVSourceObject.h"
#include "kestrel/api/AVStreamCaptionOverlay.h"
#include "kestrel/api/AVStreamMediaOutput.h"
#include "kestrel/api/AmfValueAtoms.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/StageVideoObject.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "mediaengine/captions/ClosedCaptions.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/presenter/PCMAudioSink.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// AVResult codes the stream gives itself.
constexpr int32_t kResultGenericError = 6;
// play answers with this while the object has no source reference, that is, before ctor has run.
constexpr int32_t kResultWaitingForInit = 17;
// play answers with this while no stage video is attached.
constexpr int32_t kResultIncompatibleRenderMode = 67;
// Error 2037: the decoder choice is fixed once playback started.
constexpr int32_t kErrorCallOrder = 2037;
// The caption style's properties in the order the caption component takes them, with its keys.
constexpr const char* kCaptionStyleKeys[][2] = {
    {"font", "font"},
    {"fontColor", "font_color"},
    {"fontEdge", "font_edge"},
    {"edgeColor", "edge_color"},
    {"backgroundColor", "background_color"},
    {"fillColor", "fill_color"},
    {"fontOpacity", "font_opacity"},
    {"backgroundOpacity", "background_opacity"},
    {"fillOpacity", "fill_opacity"},
    {"size", "size"},
    {"bottomInset", "bottomInset"},
};

// What a data message may not name: the stream's own commands and callbacks.
constexpr const char* kReservedHandlers[] = {
    "publish", "play", "receiveAudio", "receiveVideo", "pause", "seek", "close", "attachAudio", "attachVideo", "send",
    "call", "onStatus", "setBufferTime", "play2", "getBufferInfo", "onPeerConnect", "appendBytes", "appendBytesAction",
};
// The values read of one data message.
constexpr size_t kMostDataValues = 64;

// Letters are folded by hand for A to Z only, so the locale plays no part. Both strings must end
// together: "PLAY" matches "play", but "play2" does not, because the loop stops at index 4 while
// the first string has 5 characters.
bool SameIgnoringAsciiCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return i == a.size() && !b[i];
}

// The numbers are those DrainEvents stores: 1 when the record's flag is set, 2 when it is clear.
// Any other value, as before the first report, reads "undefined".
const char* TypeName(int32_t type) { return type == 1 ? "hardware" : type == 2 ? "software" : "undefined"; }

const char* BufferLevelName(int32_t level) {
    switch (level) {
        case kBufferEmpty: return "Empty";
        case kBufferLow: return "Low";
        case kBufferHigh: return "High";
        default: return "Unknown";
    }
}

}  // namespace

// ---- the listener

AVStreamListener::~AVStreamListener() {
    // Newest first, as they were queued on top of each other.
    while (!records_.empty()) {
        // A record does not let go of its references by itself, so this must come before pop_back.
        // No lock is taken here: the stream's destructor takes the listener off the presenter
        // before this member is destroyed.
        Release(records_.back());
        records_.pop_back();
    }
}

// Drops the references a queued record owns. Clearing the pointers makes a second call on the same
// record do nothing.
void AVStreamListener::Release(AVStreamEventRecord& r) {
    if (r.message) r.message->Release();
    if (r.dictionary) r.dictionary->Release();
    r.message = nullptr;
    r.dictionary = nullptr;
}

// The queue takes over the references the record carries, so the callers that pass an engine
// object add a reference first.
void AVStreamListener::Push(AVStreamEventRecord record) {
    std::lock_guard<std::mutex> l(lock_);
    records_.push_back(std::move(record));
}

// The references move to the caller with the record, who must pass it to Release. The lock is held
// for the removal only, so records can be queued while script handles this one.
bool AVStreamListener::Pop(AVStreamEventRecord* out) {
    std::lock_guard<std::mutex> l(lock_);
    if (records_.empty()) return false;
    *out = std::move(records_.front());
    records_.pop_front();
    return true;
}

void AVStreamListener::OnBufferState(int32_t level) { Push({AVStreamEventRecord::kBufferState, level}); }

void AVStreamListener::OnPlayState(int32_t state) { Push({AVStreamEventRecord::kPlayState, state}); }

// The zero fills the second value, so that isError lands in the record's flag, which later picks
// "Error" or "Warning".
void AVStreamListener::OnError(int32_t code, bool isError) { Push({AVStreamEventRecord::kError, code, 0, isError}); }

// Queues straight into records_, since Push would take the lock already held here. A first report
// of platform 0, hardware decoder 1 and hardware render 0 queues two records; if only the render
// value then turns to 1, a single render record follows.
void AVStreamListener::OnDecoderInfo(uint8_t platform, uint8_t hardwareDecoder, uint8_t hardwareRender) {
    std::lock_guard<std::mutex> l(lock_);
    // Only changes are told, and both kinds at the first report.
    if (firstReport_ || hardwareDecoder != decoderHardware_ || platform != decoderPlatform_)
        records_.push_back({AVStreamEventRecord::kDecoderType, platform, 0, hardwareDecoder != 0});
    if (firstReport_ || hardwareRender != renderHardware_)
        records_.push_back({AVStreamEventRecord::kRenderType, 0, 0, hardwareRender != 0});
    // Remembered under the same lock as the comparison, so that reports from different threads are
    // each compared with the one before.
    decoderPlatform_ = platform;
    decoderHardware_ = hardwareDecoder;
    renderHardware_ = hardwareRender;
    firstReport_ = false;
}

void AVStreamListener::OnDimensionChange(int32_t width, int32_t height) {
    Push({AVStreamEventRecord::kDimensionChange, width, height});
}

// One record kind serves both: the flag tells a step from a seek, and the value holds the result.
void AVStreamListener::OnSeekOrStepComplete(bool isStep, int32_t result) {
    Push({AVStreamEventRecord::kSeekOrStepComplete, result, 0, isStep});
}

void AVStreamListener::OnMediaData(MediaSample* message) {
    if (!message) return;
    // The record outlives this call, so it needs a reference of its own. Release gives it back
    // after dispatch, or when the listener is destroyed with records still queued.
    message->AddRef();
    AVStreamEventRecord r{AVStreamEventRecord::kMediaData};
    r.message = message;
    r.seconds = double(message->time) / 1e9;
    Push(std::move(r));
}

void AVStreamListener::OnDictionaryData(Metadata* dictionary, int64_t timeNs) {
    if (!dictionary) return;
    dictionary->AddRef();
    AVStreamEventRecord r{AVStreamEventRecord::kDictionaryData};
    r.dictionary = dictionary;
    r.seconds = double(timeNs) / 1e9;
    Push(std::move(r));
}

void AVStreamListener::OnStreamSwitch(int64_t timeNs, int32_t switchType, int32_t bitrate, const char* description,
                                      int32_t userData) {
    AVStreamEventRecord r{AVStreamEventRecord::kStreamSwitch, switchType, bitrate};
    r.value3 = userData;
    r.seconds = double(timeNs) / 1e9;
    // The text is copied because the record is read later, on another step, when the caller's
    // pointer may no longer hold. A null description leaves the text empty.
    if (description) r.text = description;
    Push(std::move(r));
}

void AVStreamListener::OnPauseAtPeriodEnd(int32_t userData) { Push({AVStreamEventRecord::kPauseAtPeriodEnd, userData}); }

void AVStreamListener::OnTrickPlayEnded(int32_t result) { Push({AVStreamEventRecord::kTrickPlayEnded, result}); }

// ---- conversions

int64_t AVStreamObject::SecondsToNs(double seconds) {
    // The half rounds a positive time to the nearest nanosecond once the fraction is cut off: 12.5
    // seconds becomes 12500000000.
    const double ns = seconds * 1e9 + 0.5;
    // Only NaN differs from itself. It must be caught before the cast, which is undefined for NaN.
    if (!(ns == ns)) return 0;
    // The limits lie a little inside the 64-bit range of about 9.223e18, so that no double
    // reaching the cast can overflow it. Infinities end up here too.
    if (ns >= 9.2e18) return INT64_MAX;
    if (ns <= -9.2e18) return INT64_MIN;
    return int64_t(std::trunc(ns));
}

// Cuts off parts of a millisecond rather than rounding: 1.9996 seconds gives 1999. NaN gives 0,
// and values beyond 32 bits stop at the nearest limit, since casting them would be undefined.
int32_t AVStreamObject::SecondsToMs(double seconds) {
    const double ms = std::trunc(seconds * 1000);
    if (!(ms == ms)) return 0;
    return int32_t(std::clamp(ms, double(INT32_MIN), double(INT32_MAX)));
}

// Turns a script volume into whole percent, cutting off the fraction: 0.755 gives 75, and anything
// above 1 gives 100. Negative values and NaN are silent.
int32_t AVStreamObject::VolumePercent(double v) {
    if (v < 0) return 0;
    if (!(v == v)) return 0;
    return int32_t(std::trunc(std::min(v, 1.0) * 100));
}

// Keeps the speed between half and double: 0.25 becomes 0.5, and 3 becomes 2.
float AVStreamObject::PlaySpeed(double speed) { return speed < 0.5 ? 0.5f : float(std::min(speed, 2.0)); }

// ---- the object

namespace {

// The engine's threads allocate from the page heap (a stream switch's description, the
// records they queue): each runs in an entry frame of its own, so that an out-of-memory abort
// ends that thread instead of the process, and none starts while the heap is aborting.
void RunEngineThread(Thread* thread, void* argument) {
    // The engine's own entry function still does the work, with its thread and argument unchanged;
    // the hook only wraps the call.
    RunInEntryFrame([&] { Thread::GetEntry(thread)(thread, argument); });
}

}  // namespace

AVStreamObject::AVStreamObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {
    // One hook for the process: setting it again changes nothing.
    Thread::SetEntryHook(&RunEngineThread);
    // Shared, because both the media output and the stage video can hold it, the latter beyond
    // this object's life.
    m_video = std::make_shared<StreamVideoOutput>();
}

AVStreamObject::~AVStreamObject() {
    // A player that shut down first took its listeners with it.
    if (m_listening)
        if (std::shared_ptr<PlayerNetStreams> streams = m_streams.lock()) streams->Player()->RemoveFrameListener(this);
    // The listener and the output belong to this object, so the presenter must be cut off from
    // both before they are destroyed. It is unhooked from its sinks, its link and its data source
    // before the engine destroys it.
    if (m_presenter) {
        m_presenter->AttachAudioSinks({});
        m_presenter->RemoveEventListener(&m_listener);
        m_presenter->SetOutput(nullptr);
        if (m_link) m_link->DisconnectStream(m_presenter);
        m_presenter->SetDataSource(nullptr);
    }
    // The stage video may keep the video output: it draws no captions after this.
    m_video->SetOverlay(nullptr);
    // The presenter's decode pipeline is the engine's: it goes with the presenter, before the
    // engine is let go.
    m_output.reset();
    if (m_engine) {
        if (m_captions) {
            // The captions component is cut off from the overlay and then from the presenter
            // before it is destroyed, so it has no way left to call into either.
            m_captions->SetListener(nullptr);
            if (m_captionOverlay) m_captionOverlay->Forget();
            m_captions->AttachPresenter(nullptr);
            m_engine->DestroyComponent(m_captions);
        }
        if (m_pcmSink) m_engine->DestroyComponent(m_pcmSink);
        if (m_presenter) m_engine->DestroyComponent(m_presenter);
        // Gives back the engine obtained in ctor. It comes last because the components above are
        // destroyed through the engine.
        m_engine->Release();
    }
    m_output.reset();
    // The video output can outlive this object, so its sound link is cleared before the sound
    // output goes.
    m_video->SetAudioSink(nullptr);
    m_sound.reset();
}

bool AVStreamObject::gcTrace(GC* gc, size_t cursor) {
    // The object's own references are marked on the first step only; the base class handles every
    // step. Marking m_source keeps the weak reference object alive, not the source it points to.
    if (cursor == 0) {
        gc->markItem(m_source);
        gc->markItem(m_stageVideo);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// Null before ctor has run, and again once the source has been collected. Callers must test the
// result each time.
AVSourceObject* AVStreamObject::Source() const {
    return m_source ? static_cast<AVSourceObject*>(m_source->get()) : nullptr;
}

Atom AVStreamObject::Result(int32_t code) {
    auto* top = static_cast<PlayerToplevel*>(toplevel());
    // The first slot is the receiver's place and is not counted, hence one argument in an array of
    // two.
    Atom argv[2] = {nullObjectAtom, core()->intToAtom(code)};
    return top->findClassByName("kestrel.media.AVResult")->construct(1, argv);
}

// Runs a presenter call that yields a result code and wraps the code for script. If the pipeline
// cannot be built, the call is skipped and the result is the generic error.
template <class F> Atom AVStreamObject::WithPresenter(F&& f) {
    if (!EnsurePipeline()) return Result(kResultGenericError);
    return Result(f(m_presenter));
}

void AVStreamObject::ctor(MethodEnv* env, AVStreamObject* self, Atom source) {
    if (!isObjectAtom(source) || isNull(source))
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("source"));
    auto* src = static_cast<AVSourceObject*>(atomPtr(source));
    GC* gc = GC::getGC(self);
    // Only a weak reference is stored, so the stream does not keep its source alive. The barrier
    // tells the collector of the new pointer.
    GC::writeBarrier(gc, self, &self->m_source, gc->getWeakReference(src));
    self->m_player = Core(env)->streamPlayer();
    // The media engine lives as long as the streams that use it.
    self->m_engine = Engine::Get();
    // Without the player's streams there is no frame listener and no sound output: OnService is
    // not registered, and the media output is later given a null sound.
    if (std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(self->m_player)) {
        self->m_streams = streams;
        self->m_player->AddFrameListener(self);
        self->m_listening = true;
        self->m_sound = std::make_unique<StreamSoundOutput>(self->m_player);
    }
    self->m_creatorContext = Top(env)->currentSecurityContext();
    // The link is kept beside the weak source, so that the destructor can disconnect the presenter
    // even after the source has gone.
    self->m_link = src->Link();
    src->AttachStream(self);
}

// Builds the pipeline once, with m_presenter marking it as built. Many getters and setters call
// this too, so merely reading the time can create the presenter. A missing engine or presenter
// returns false, and a later call tries again; missing captions or a missing sink do not stop it.
bool AVStreamObject::EnsurePipeline() {
    if (m_presenter) return true;
    if (!m_engine) return false;
    m_presenter = static_cast<Presenter*>(m_engine->CreateComponent(kPresenter));
    if (!m_presenter) return false;
    // The component type has to be registered before the engine is asked to create it on the next
    // line.
    RegisterClosedCaptions();
    m_captions = dynamic_cast<ClosedCaptions*>(m_engine->CreateComponent(kClosedCaptions));
    if (m_captions) {
        // Starts the new component with the stored caption setting.
        m_captions->SetEnabled(m_captionsEnabled);
        m_captions->AttachPresenter(m_presenter);
        // The caption frames are drawn over the pictures the stage video shows.
        m_captionOverlay = std::make_unique<AVStreamCaptionOverlay>();
        // Gives the overlay its rectangle before the captions component can send it frames.
        ServiceCaptions();
        m_captions->SetListener(m_captionOverlay.get());
        m_video->SetOverlay(m_captionOverlay.get());
    }
    m_output = std::make_unique<AVStreamMediaOutput>(m_video, m_sound.get(), m_engine);
    // The heartbeat's thread may outlive the player: it wakes the player only while it stands.
    if (CorePlayer* player = m_player) m_output->SetPictureWaiting(player->WakeNotice());
    // The output learns its presenter before the presenter is given the output, so it is ready for
    // the first sample.
    m_output->SetPresenter(m_presenter);
    m_presenter->SetOutput(m_output.get());
    // The play speed is set on the sink; the presenter follows it.
    m_pcmSink = static_cast<PCMAudioSink*>(m_engine->CreateComponent(kPCMAudioSink));
    if (m_pcmSink) m_presenter->AttachAudioSinks({m_pcmSink});
    m_output->SetPcmSink(m_pcmSink);
    // A volume set before the pipeline existed was only stored, so it is applied here.
    m_presenter->SetVolume(&m_volumePercent);
    m_presenter->AddEventListener(&m_listener);
    return true;
}

// Stops playback but keeps the pipeline. Clearing m_started lets the next play connect the source
// again and reopens the choice of decoder.
void AVStreamObject::Dispose() {
    if (m_presenter) m_presenter->Stop();
    m_started = false;
}

void AVStreamObject::dispose(MethodEnv*, AVStreamObject* self) { self->Dispose(); }

Atom AVStreamObject::play(MethodEnv*, AVStreamObject* self) {
    if (!self->m_source) return self->Result(kResultWaitingForInit);
    if (!self->m_stageVideo) return self->Result(kResultIncompatibleRenderMode);
    AVSourceObject* source = self->Source();
    if (!source) return nullObjectAtom;
    HTTPStreamer* streamer = source->Streamer();
    if (!streamer || !self->EnsurePipeline()) return self->Result(kResultGenericError);
    // The source begins and is connected on the first play only; a play after a pause goes
    // straight to the presenter. Dispose clears the flag.
    if (!self->m_started) {
        source->BeginPlayback();
        self->m_link->Connect(streamer, self->m_presenter, self->m_captions);
        self->m_started = true;
    }
    // Stored before the event goes out, so that a listener reading playState finds the new state.
    self->m_playState = kPlayBuffering;
    self->DispatchPlayStateEvent(kPlayBuffering);
    return self->Result(self->m_presenter->Play());
}

Atom AVStreamObject::pause(MethodEnv*, AVStreamObject* self) {
    return self->WithPresenter([](Presenter* p) { return p->Pause(); });
}

// Does nothing before the first play, as nothing is connected yet. It returns true either way, so
// the value does not tell whether playback went on.
bool AVStreamObject::resume(MethodEnv*, AVStreamObject* self) {
    if (self->EnsurePipeline() && self->m_started) self->m_presenter->Play();
    return true;
}

// A period of -1 goes with a time that belongs to no given period; seekToLocalTime passes a real
// one. The last argument is 2 for a buffered seek and 0 otherwise.
Atom AVStreamObject::seek(MethodEnv*, AVStreamObject* self, double time, bool buffered) {
    return self->WithPresenter([&](Presenter* p) { return p->Seek(-1, SecondsToNs(time), buffered ? 2 : 0); });
}

Atom AVStreamObject::seekToKeyFrame(MethodEnv*, AVStreamObject* self, double time, bool buffered) {
    // Adds 1 to the flags of a plain seek to ask for a key frame: 3 when buffered, 1 when not.
    return self->WithPresenter([&](Presenter* p) { return p->Seek(-1, SecondsToNs(time), (buffered ? 2 : 0) + 1); });
}

Atom AVStreamObject::seekToLocalTime(MethodEnv*, AVStreamObject* self, int32_t period, double time) {
    return self->WithPresenter([&](Presenter* p) { return p->Seek(period, SecondsToNs(time), 0); });
}

Atom AVStreamObject::seekToLivePoint(MethodEnv*, AVStreamObject* self) {
    // The live point is asked for with -2 in the period's place, so the time is just 0.
    return self->WithPresenter([](Presenter* p) { return p->Seek(-2, 0, 0); });
}

Atom AVStreamObject::step(MethodEnv*, AVStreamObject* self, int32_t frames) {
    return self->WithPresenter([&](Presenter* p) { return p->Step(frames); });
}

Atom AVStreamObject::fastForward(MethodEnv*, AVStreamObject* self, double rate) {
    return self->WithPresenter([&](Presenter* p) { return p->SetTrickPlay(float(rate)); });
}

Atom AVStreamObject::rewind(MethodEnv*, AVStreamObject* self, double rate) {
    // Rewinding is trick play at a negative rate: a rate of 4 is passed on as -4.
    return self->WithPresenter([&](Presenter* p) { return p->SetTrickPlay(-float(rate)); });
}

void AVStreamObject::setPlaySpeed(MethodEnv*, AVStreamObject* self, double speed, double) {
    if (!self->EnsurePipeline() || !self->m_pcmSink) return;
    const float rate = PlaySpeed(speed);
    // The sink and the streamer get the same limited rate. The source may be gone or have no
    // streamer, in which case only the sink changes.
    self->m_pcmSink->SetPlaybackRate(rate);
    if (AVSourceObject* source = self->Source())
        if (HTTPStreamer* streamer = source->Streamer()) streamer->SetPlaybackRate(rate);
}

Atom AVStreamObject::get_playState(MethodEnv* env, AVStreamObject* self) {
    Atom argv[2] = {nullObjectAtom, env->core()->intToAtom(self->m_playState)};
    return Top(env)->findClassByName("kestrel.media.AVPlayState")->construct(1, argv);
}

double AVStreamObject::get_time(MethodEnv*, AVStreamObject* self) {
    return self->EnsurePipeline() ? double(self->m_presenter->GetCurrentTime()) / 1e9 : 0;
}

double AVStreamObject::get_frameTime(MethodEnv*, AVStreamObject* self) {
    return self->EnsurePipeline() ? double(self->m_presenter->GetFrameTime()) / 1e9 : 0;
}

double AVStreamObject::get_currentFPS(MethodEnv*, AVStreamObject* self) {
    return self->EnsurePipeline() ? double(self->m_presenter->GetCurrentFPS()) : 0;
}

int32_t AVStreamObject::get_droppedFrames(MethodEnv*, AVStreamObject* self) {
    return self->EnsurePipeline() ? self->m_presenter->GetDroppedFrames() : 0;
}

double AVStreamObject::get_bufferLength(MethodEnv*, AVStreamObject* self) {
    // The presenter counts in milliseconds and script in seconds: 2500 reads as 2.5.
    return self->EnsurePipeline() ? self->m_presenter->GetBufferLengthMs() / 1000.0 : 0;
}

double AVStreamObject::get_backBufferLength(MethodEnv*, AVStreamObject* self) {
    return self->EnsurePipeline() ? self->m_presenter->GetBackBufferLengthMs() / 1000.0 : 0;
}

void AVStreamObject::set_bufferTime(MethodEnv*, AVStreamObject* self, double seconds) {
    if (self->EnsurePipeline()) self->m_presenter->SetBufferTimeMs(SecondsToMs(seconds));
}

void AVStreamObject::set_initialBufferTime(MethodEnv*, AVStreamObject* self, double seconds) {
    if (self->EnsurePipeline()) self->m_presenter->SetInitialBufferTimeMs(SecondsToMs(seconds));
}

void AVStreamObject::set_backBufferTime(MethodEnv*, AVStreamObject* self, double seconds) {
    if (self->EnsurePipeline()) self->m_presenter->SetBackBufferTimeMs(SecondsToMs(seconds));
}

// Gives 0 when the pipeline, the source or its streamer is absent, so 0 alone does not prove a
// live position.
double AVStreamObject::get_clientLivePoint(MethodEnv*, AVStreamObject* self) {
    if (!self->EnsurePipeline()) return 0;
    AVSourceObject* source = self->Source();
    HTTPStreamer* streamer = source ? source->Streamer() : nullptr;
    return streamer ? double(streamer->GetLiveStartPosition()) / 1e9 : 0;
}

double AVStreamObject::get_volume(MethodEnv*, AVStreamObject* self) { return self->m_volumePercent / 100.0; }

// Does not build the pipeline: the percentage is kept and reaches the presenter when there is one.
// The getter reads the stored percentage back, so 0.755 returns as 0.75.
void AVStreamObject::set_volume(MethodEnv*, AVStreamObject* self, double volume) {
    self->m_volumePercent = VolumePercent(volume);
    if (self->m_presenter) self->m_presenter->SetVolume(&self->m_volumePercent);
    if (self->m_sound) {
        // The whole transform is read, changed and written back, so that its other fields keep
        // their values.
        SoundXform xf = self->m_sound->Transform();
        xf.volume = self->m_volumePercent;
        self->m_sound->SetTransform(xf);
    }
}

Atom AVStreamObject::get_decoderType(MethodEnv* env, AVStreamObject* self) {
    return Core(env)->internConstantStringLatin1(TypeName(self->m_decoderType))->toAtom();
}

Atom AVStreamObject::get_renderType(MethodEnv* env, AVStreamObject* self) {
    return Core(env)->internConstantStringLatin1(TypeName(self->m_renderType))->toAtom();
}

bool AVStreamObject::get_useHardwareDecoder(MethodEnv*, AVStreamObject* self) { return self->m_useHardwareDecoder; }

void AVStreamObject::set_useHardwareDecoder(MethodEnv* env, AVStreamObject* self, bool value) {
    if (self->m_started)
        Core(env)->throwErrorV(Top(env)->findClassByName("Error"), kErrorCallOrder, nullptr, nullptr, nullptr);
    // Without a pipeline the choice is not taken: the stored value stays.
    self->EnsurePipeline();
    // The value is stored only if the presenter accepts it, so the getter shows the choice in
    // force.
    if (value != self->m_useHardwareDecoder && self->m_presenter && self->m_presenter->SetUseHardwareDecoder(value))
        self->m_useHardwareDecoder = value;
}

bool AVStreamObject::get_captionsEnabled(MethodEnv*, AVStreamObject* self) { return self->m_captionsEnabled; }

void AVStreamObject::set_captionsEnabled(MethodEnv*, AVStreamObject* self, bool value) {
    // Without a captions component the setting is not stored, and the getter keeps its old answer.
    if (!self->EnsurePipeline() || !self->m_captions) return;
    self->m_captionsEnabled = value;
    self->m_captions->SetEnabled(value);
}

void AVStreamObject::set_captionStyle(MethodEnv* env, AVStreamObject* self, ScriptObject* styleObject) {
    if (styleObject == nullptr)
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("AVCaptionStyle"));
    if (!self->EnsurePipeline() || !self->m_captions) return;
    constexpr size_t kCount = sizeof kCaptionStyleKeys / sizeof kCaptionStyleKeys[0];
    // The getters and conversions may throw: script strings first, texts once nothing can.
    String* read[kCount];
    const Atom style = styleObject->toAtom();
    for (size_t i = 0; i < kCount; ++i) read[i] = env->core()->string(PublicMember(env->toplevel(), style, kCaptionStyleKeys[i][0]));
    std::vector<std::string> values;
    for (String* text : read) values.push_back(Utf8Text(text));
    const char* keys[kCount];
    const char* texts[kCount];
    // The text pointers are taken only now that values has stopped growing: growth moves the
    // strings, and the pointers to short ones would dangle.
    for (size_t i = 0; i < kCount; ++i) {
        keys[i] = kCaptionStyleKeys[i][1];
        texts[i] = values[i].c_str();
    }
    self->m_captions->SetStyle(keys, texts, int32_t(kCount));
}

// ---- events

bool AVStreamObject::DispatchPlayStateEvent(int32_t state) {
    return DispatchAVPlayStateEvent("avPlayState", false, false, state);
}

void AVStreamObject::DrainEvents() {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    // False when the core's current stream player is not the one this stream was made for. The
    // status events are then dropped, while play state, data, stream switch and period end events
    // still go out.
    const bool attached = core->streamPlayer() == m_player;
    AVStreamEventRecord r;
    // Runs until the queue is empty, so a record queued while a listener runs is handled in the
    // same pass.
    while (m_listener.Pop(&r)) {
        // The record lets go of what it holds once dispatched, whatever a listener does.
        struct Releaser {
            AVStreamEventRecord& r;
            ~Releaser() { AVStreamListener::Release(r); }
        } releaser{r};
        switch (r.kind) {
            case AVStreamEventRecord::kBufferState:
                if (attached)
                    DispatchAVStatusEvent("avStatus", false, false, "BufferState", 0,
                                          core->internConstantStringLatin1(BufferLevelName(r.value)));
                break;
            case AVStreamEventRecord::kPlayState:
                m_playState = r.value;
                DispatchPlayStateEvent(r.value);
                break;
            case AVStreamEventRecord::kError:
                if (attached) DispatchAVStatusEvent("avStatus", false, false, r.flag ? "Error" : "Warning", r.value, nullptr);
                break;
            case AVStreamEventRecord::kDecoderType:
                // Stored even when the event is not sent, so that the property stays current.
                m_decoderType = r.flag ? 1 : 2;
                if (attached) DispatchAVStatusEvent("avStatus", false, false, "DecoderType", 0, nullptr);
                break;
            case AVStreamEventRecord::kRenderType:
                m_renderType = r.flag ? 1 : 2;
                if (attached) DispatchAVStatusEvent("avStatus", false, false, "RenderType", 0, nullptr);
                break;
            case AVStreamEventRecord::kDimensionChange:
                if (attached) DispatchAVStatusEvent("avStatus", false, false, "DimensionChange", 0, nullptr);
                break;
            case AVStreamEventRecord::kSeekOrStepComplete:
                if (attached)
                    DispatchAVStatusEvent("avStatus", false, false, r.flag ? "StepComplete" : "SeekComplete", r.value,
                                          nullptr);
                break;
            case AVStreamEventRecord::kMediaData:
                // Only script data messages carry values.
                if (r.message && r.message->sampleType == kSampleScriptData) DispatchMediaData(*r.message);
                break;
            case AVStreamEventRecord::kStreamSwitch:
                // The record's three values are, in order, the switch type, the bitrate and the
                // user data, as OnStreamSwitch filled them.
                DispatchAVStreamSwitchEvent("avStreamSwitch", false, false, r.seconds, r.value, r.value2,
                                            r.text.c_str(), r.value3);
                break;
            case AVStreamEventRecord::kTrickPlayEnded:
                if (attached) DispatchAVStatusEvent("avStatus", false, false, "TrickPlayEnded", r.value, nullptr);
                break;
            case AVStreamEventRecord::kDictionaryData:
                if (r.dictionary) DispatchDictionaryData(*r.dictionary, r.seconds);
                break;
            case AVStreamEventRecord::kPauseAtPeriodEnd:
                DispatchAVPauseAtPeriodEndEvent("avPauseAtPeriodEnd", false, false, r.value);
                break;
            default:
                break;
        }
    }
}

// Turns a script data message into an event with a handler name and its arguments. The first value
// must be a string naming the handler; an empty message, another first type or a reserved name is
// dropped, so "Play" never reaches script.
void AVStreamObject::DispatchMediaData(const MediaSample& message) {
    std::vector<AMFValue> values;
    {
        // Null data or a size that is not positive becomes an empty stream, which yields no
        // values.
        AMFByteStream in(message.data, message.data && message.size > 0 ? size_t(message.size) : 0);
        AMFValueReader reader(in);
        // What was read before a damaged value still counts.
        reader.ReadAllAmf0(&values, kMostDataValues);
    }
    if (values.empty() || !values.front().IsString()) return;
    // A copy, since the values are moved away below while the name is still needed. The moved list
    // keeps the name as its first entry: "onCue" and 5 give the handler "onCue" and the args
    // "onCue", 5.
    const std::string handler = values.front().text;
    for (const char* reserved : kReservedHandlers)
        if (SameIgnoringAsciiCase(handler, reserved)) return;
    const AMFValue info =
        AMFValue::Object({{"handler", AMFValue::String(handler)}, {"args", AMFValue::Array(std::move(values))}});
    const Atom made = AtomOfAmfValue(toplevel(), info);
    if (isObjectAtom(made) && !isNull(made))
        DispatchNetDataEvent("mediaTypeData", false, false, double(message.time) / 1e9,
                             static_cast<ScriptObject*>(atomPtr(made)));
}

void AVStreamObject::DispatchDictionaryData(const Metadata& tag, double seconds) {
    AvmCore* core = this->core();
    auto* top = static_cast<PlayerToplevel*>(toplevel());
    ScriptObject* dictionary = top->findClassByName("kestrel.utils.Dictionary")->constructObject();
    for (int32_t i = 0; i < tag.Count(); ++i) {
        UTF8String key, value;
        if (!tag.EntryAt(i, &key, &value)) continue;
        // Each value becomes a byte array rather than a string, so its bytes reach script
        // undecoded. An entry of length zero gives an empty array.
        auto* bytes = static_cast<ByteArrayObject*>(top->builtinClass(Toplevel::kByteArrayClass)->constructObject());
        if (value.length) bytes->byteArray().write(value.data, uint32_t(value.length));
        // Writing leaves the position at the end; script has to read from the start.
        bytes->byteArray().position = 0;
        const std::string name(key.data ? key.data : "", size_t(key.length));
        dictionary->setAtomProperty(core->internString(core->newStringUTF8(name.c_str()))->toAtom(), bytes->toAtom());
    }
    DispatchAVDictionaryDataEvent("avDictionaryData", false, false, dictionary, seconds);
}

void AVStreamObject::ServiceCaptions() {
    if (!m_captionOverlay) return;
    if (m_stageVideo) {
        const double* v = m_stageVideo->viewport;
        // The viewport holds left, top, right and bottom, while the overlay takes a corner and a
        // size: 10, 20, 650, 380 becomes 10, 20, 640, 360.
        m_captionOverlay->SetVideoRect(int32_t(v[0]), int32_t(v[1]), int32_t(v[2] - v[0]), int32_t(v[3] - v[1]));
    } else {
        // With no stage video the overlay gets an empty rectangle.
        m_captionOverlay->SetVideoRect(0, 0, 0, 0);
    }
    // The overlay is redrawn only when it reports a change, not on every step.
    if (m_captionOverlay->TakeChanged()) m_video->RepaintOverlay();
}

// The player's frame step. Presenting comes first, so that records queued meanwhile are dispatched
// in this same step; script runs last, after pictures and captions are up to date.
void AVStreamObject::OnService(CorePlayer*) {
    if (m_presenter) m_presenter->Present();
    ServiceCaptions();
    DrainEvents();
}

// Null detaches, after which play refuses to start and the captions lose their rectangle. The
// pointer is reference counted, so it must be changed through this barrier and not by plain
// assignment.
void AVStreamObject::AttachStageVideo(StageVideoObject* stageVideo) {
    GC::writeBarrierRC(&m_stageVideo, stageVideo);
}

}  // namespace kestrel_api
