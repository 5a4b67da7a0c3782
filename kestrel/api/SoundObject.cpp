/*
 * Loads, plays, extracts and mixes script sounds, joining script objects to the player's mixer.
 * Samples from a URL, a linked character or script bytes end in a shared ScriptSoundData; dynamic
 * sounds pass theirs through a locked ScriptSampleSource instead. play() makes a channel object
 * that waits for a load's buffer time or starts a mixer channel at once, and a shared Link carries
 * position and completion back. Raw back pointers are cleared at teardown, and callbacks test a
 * weak life token before they enter the machine. Extraction, tags and the spectrum are checked
 * against the security context of the sound's data.
 */
#include "kestrel/api/SoundObject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/MachineTimer.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/URLLoaderObject.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/codecs/SoundPolyphaseFilter.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundId3.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/sound/StreamedMp3.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/swf/URLStream.h"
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

// Converts between milliseconds and 44.1 kHz samples, the unit of channel positions here: 88200
// samples are 2000 ms.
constexpr double kSamplesPerMs = 44.1;
// Marks a dynamic sound, whose end is not known beforehand; get_length() answers 0 for it.
constexpr int32_t kUnknownSampleCount = 0x7FFFFFFF;
// Frames decoded per step of an extraction.
constexpr int32_t kExtractFrames = 2048;
// The most 44.1 kHz frames loadPCMFromByteArray makes (4 bytes each): 1800 seconds.
constexpr uint64_t kPcmByteLimit = 317520000;
// A format word of 16-bit stereo samples at 44.1 kHz, uncompressed.
constexpr uint32_t kPcmMixFormat = 0x0F;

// Sound loads have numbers of their own, below 0, apart from those of the other language's.
std::atomic<int32_t> gSoundLoadNumber{0};
// Set for the process once content of version 21 or later loaded PCM samples.
std::atomic<bool> gPcmLengthLimited{false};

const uint16_t kAudioLogCategory = CoreProfiler::RegisterLogCategory("AudioPlayback");

[[noreturn]] void ThrowSoundIOError(MethodEnv* env, int32_t id) {
    Core(env)->throwErrorV(Top(env)->findClassByName("kestrel.errors.IOError"), id, nullptr, nullptr, nullptr);
}

[[noreturn]] void ThrowSoundSequenceError(MethodEnv* env) {
    Core(env)->throwErrorV(Top(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
                           PlayerErrorId::kCallOutOfSequence, nullptr, nullptr, nullptr);
}

// Truncates toward zero and saturates: 0.559 gives 55, -0.559 gives -55, 1e12 gives INT32_MAX and
// NaN gives 0. The clamp has to come before the cast, since casting an out-of-range double to an
// integer is undefined.
int32_t SoundTruncatedPercent(double v) {
    const double p = std::trunc(v * 100);
    return std::isnan(p) ? 0 : int32_t(std::clamp(p, double(INT32_MIN), double(INT32_MAX)));
}

// The descriptor's sample count in 44.1 kHz samples.
int64_t SoundSamples44(const SoundDescriptor& d) { return int64_t(d.sampleCount) << SoundRateShift(d.flags); }

// The security context of the code that calls; null for the player's own calls.
SecurityContext* SoundCallerContext(Toplevel* top) {
    ScriptPlayer* movie = static_cast<PlayerToplevel*>(top)->callerMovie();
    return movie ? movie->securityContext.get() : nullptr;
}

int32_t SoundMovieVersion(PlayerAvmCore* core) {
    ScriptPlayer* root = core->rootMovie();
    // Without a root movie the version counts as 10: not below 10 for get_length(), and below 21
    // for the PCM length limit.
    return root ? root->GetMovieVersion() : 10;
}

}  // namespace

// Null when the machine has no display node host, as with ScriptSoundPlayer() below; callers have
// to test both.
CSoundMixer* ScriptSoundMixer(PlayerAvmCore* core) {
    DisplayNodeHost* host = core ? core->nodeHost() : nullptr;
    return host ? host->ScriptSoundMixer() : nullptr;
}

SoundPlayerLink* ScriptSoundPlayer(PlayerAvmCore* core) {
    DisplayNodeHost* host = core ? core->nodeHost() : nullptr;
    return host ? host->ScriptSoundPlayer() : nullptr;
}

// Points the descriptor into this object's own bytes, so it must run again after `bytes` changes.
// An offset at or past the end gives a null pointer and length 0, which appendCompressed() uses
// for data without frames.
void ScriptSoundData::Bind(size_t offset) {
    offset = std::min(offset, bytes.size());
    descriptor.data = bytes.size() > offset ? bytes.data() + offset : nullptr;
    descriptor.dataLength = int32_t(bytes.size() - offset);
    descriptor.dataBuffer = this;
    descriptor.complete = true;
}

// ---- the samples of dynamic sounds

// 16-bit stereo frames that script wrote, on their way to the mixer's thread.
class ScriptSampleSource {
public:
    // Frames held ahead of the mixer before script is asked for more.
    static constexpr int32_t kRoom = 8192;

    int32_t Buffered() {
        std::lock_guard<std::mutex> hold(lock_);
        // Two values make a frame, so 16384 queued values count as 8192 frames.
        return int32_t(frames_.size() / 2);
    }
    int64_t Written() {
        std::lock_guard<std::mutex> hold(lock_);
        return written_;
    }
    bool Finished() {
        std::lock_guard<std::mutex> hold(lock_);
        return finished_;
    }
    void Finish() {
        std::lock_guard<std::mutex> hold(lock_);
        // Frames already queued still play: Take() reports `drained` once the source is both
        // finished and empty.
        finished_ = true;
    }
    void Feed(const int16_t* samples, int32_t frames) {
        std::lock_guard<std::mutex> hold(lock_);
        frames_.insert(frames_.end(), samples, samples + 2 * size_t(frames));
        written_ += frames;
    }
    // Up to `frames` frames into dst; `drained` once it is finished and has nothing left.
    int32_t Take(int16_t* dst, int32_t frames, bool* drained) {
        std::lock_guard<std::mutex> hold(lock_);
        // May be less than asked, even 0; the rest of dst is then left untouched.
        const int32_t n = std::min(frames, int32_t(frames_.size() / 2));
        std::copy_n(frames_.begin(), 2 * size_t(n), dst);
        frames_.erase(frames_.begin(), frames_.begin() + 2 * ptrdiff_t(n));
        *drained = finished_ && frames_.empty();
        return n;
    }

private:
    // Script feeds on one thread while the mixer takes on another, so each method holds this for
    // its whole body.
    std::mutex lock_;
    std::deque<int16_t> frames_;
    // Counts the frames fed since the start, including those already taken. feedSampleData() gives
    // it to listeners as the event's position.
    int64_t written_ = 0;
    bool finished_ = false;
};

namespace {

// The mixer's decoder of a dynamic sound: it plays what the source holds (silence while it
// holds nothing) and ends the channel once the source is finished and drained.
class ScriptSampleDecoder final : public SoundDecompressor {
public:
    // Shares ownership of the source, so queued samples outlive a script channel that lets go of
    // its own reference.
    ScriptSampleDecoder(std::shared_ptr<ScriptSampleSource> source, CSoundChannel* channel)
        : SoundDecompressor(nullptr), source_(std::move(source)), channel_(channel) {}
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t*) override {
        // Without a destination the request is answered as met, and nothing is taken from the
        // source.
        if (!dst || frames <= 0) return frames;
        bool drained = false;
        const int32_t got = source_->Take(reinterpret_cast<int16_t*>(dst), frames, &drained);
        // The play range ends with this call's frames: the mixer completes the channel next.
        if (drained) channel_->endPosition = channel_->position + frames;
        // Of 1024 frames asked with 300 queued, 300 are returned: with kStatusNeedsData while the
        // source is open, with kStatusEndOfStream once it is finished.
        status_ = drained ? kStatusEndOfStream : got < frames ? kStatusNeedsData : 0;
        return got;
    }
    // The mixer waits through a short answer unless the source has ended.
    int32_t GetStatus() override { return status_; }

private:
    std::shared_ptr<ScriptSampleSource> source_;
    CSoundChannel* channel_;  // owns this decoder
    int32_t status_ = 0;
};

// A timer of the player that calls a method of a sound object at each tick: a dynamic
// sound's request for more samples, a URL load's progress.
template <class O, void (O::*Method)()>
class SoundTick final : public MachineTimer {
public:
    SoundTick(IntervalMgr& mgr, O* object, PlayerAvmCore* core)
        : MachineTimer(mgr, core, IntervalTimer::kTick, true), m_object(object) {}

private:
    void Run() override { (m_object->*Method)(); }
    // A raw pointer. dropLoad() and halt() stop their timer before they let the object be
    // collected.
    O* m_object;
};

// Starts such a timer; its id, or 0 when the player runs no timers.
template <class O, void (O::*Method)()>
int32_t StartSoundTick(O* object, PlayerAvmCore* core) {
    IntervalMgr* mgr = MachineTimer::IntervalsOf(core);
    int32_t id = 0;
    if (mgr && !mgr->Add(std::make_unique<SoundTick<O, Method>>(*mgr, object, core), &id)) id = 0;
    return id;
}

// Clears the stored id as well, so a second stop does nothing. The interval manager owns the
// timer; here it is marked as removed.
void StopSoundTick(PlayerAvmCore* core, int32_t* id) {
    if (!*id) return;
    if (IntervalMgr* mgr = MachineTimer::IntervalsOf(core))
        if (IntervalTimer* t = mgr->Find(*id)) t->removed = true;
    *id = 0;
}

// Codec 16 (samples from script), 44.1 kHz, 16-bit, stereo.
constexpr uint32_t kDynamicSoundFormat = 0x10F;
// The most bytes a "sampleData" listener may write at once: 8192 frames.
constexpr uint32_t kMostSampleBytes = 65536;
// Fewer bytes than this (2048 frames) end the sound after them.
constexpr uint32_t kFewestSampleBytes = 16384;

}  // namespace

// ---- SoundTransform

SoundXform SoundTransformObject::toXform() const {
    // The mixer's transform holds whole percents, so finer steps are lost: a volume of 0.129
    // becomes 12 and reads back through setFromXform() as 0.12.
    SoundXform xf;
    xf.volume = SoundTruncatedPercent(volume);
    xf.leftToLeft = SoundTruncatedPercent(leftToLeft);
    xf.rightToLeft = SoundTruncatedPercent(rightToLeft);
    xf.leftToRight = SoundTruncatedPercent(leftToRight);
    xf.rightToRight = SoundTruncatedPercent(rightToRight);
    return xf;
}

void SoundTransformObject::setFromXform(const SoundXform& xf) {
    CoreProfiler::LogText(kAudioLogCategory, 4, "Changing the Sound Transforms using SetSoundXForm()");
    volume = xf.volume / 100.0;
    leftToLeft = xf.leftToLeft / 100.0;
    rightToLeft = xf.rightToLeft / 100.0;
    leftToRight = xf.leftToRight / 100.0;
    rightToRight = xf.rightToRight / 100.0;
}

double SoundTransformObject::get_pan(MethodEnv*, SoundTransformObject* self) {
    // Pan has a meaning here when neither side is mixed into the other. set_pan() stores sqrt(1 -
    // pan) on the left, so 1 - left * left recovers it: a pan of 0.75 stores 0.5 and reads back as
    // 0.75.
    if (self->leftToRight != 0 || self->rightToLeft != 0) return 0;
    return 1 - self->leftToLeft * self->leftToLeft;
}

void SoundTransformObject::set_pan(MethodEnv*, SoundTransformObject* self, double value) {
    // From -1 to 1 the squares of both gains add up to 2, so the combined power stays level.
    // Outside that range one root is NaN, which toXform() turns into 0 percent.
    self->leftToLeft = std::sqrt(1 - value);
    self->leftToRight = 0;
    self->rightToRight = std::sqrt(1 + value);
    self->rightToLeft = 0;
}

SoundTransformObject* SoundTransformObject::make(MethodEnv* env, const SoundXform& xf) {
    ClassClosure* cls = Top(env)->findClassByName("kestrel.media.SoundTransform");
    Atom argv[1] = {nullObjectAtom};
    auto* made = static_cast<SoundTransformObject*>(atomPtr(cls->construct(0, argv)));
    made->setFromXform(xf);
    return made;
}

// ---- the URL load of a Sound

// Told of the player's sound load (the movie the MP3 file is read into, and its end) on the
// player's thread; reports to the Sound inside the machine.
class SoundUrlLoad final : public SoundLoadListener {
public:
    SoundUrlLoad(SoundObject* sound, PlayerAvmCore* core, int32_t number)
        : sound(sound), core(core), life(core->lifeToken()), number(number) {}
    // Channels may hold the streamed source longer than this load lives; finishing it tells them
    // that no more data comes.
    ~SoundUrlLoad() override { streamed->Finish(); }

    void OnSoundLayer(ScriptPlayer* movie) override {
        layer = movie;
        // While the load starts the Sound hears of it later, from its timer or at the end.
        if (starting)
            openPending = true;
        else
            Report([](SoundObject* s) { s->loadOpened(); });
    }
    void OnSoundData(ScriptPlayer* movie) override {
        const std::vector<uint8_t>& bytes = movie->SoundLoadBytes();
        // Hands over the whole file so far, not just the new part. The report below goes out at
        // most once: with a bufferTime of 1000, at the first call that finds 1000 ms or more
        // buffered after the start.
        streamed->Update(bytes.data(), bytes.size());
        if (buffered || starting || ended || streamed->BufferedMs() < bufferTime) return;
        buffered = true;
        Report([](SoundObject* s) { s->loadBuffered(); });
    }
    // Just remembered here. OnSoundLoaded() reads it at the end and reports a refusal in place of
    // a stream error.
    void OnSoundRefused(int32_t id) override { refusedId = id; }
    void OnSoundLoaded(bool ok) override {
        if (ended) return;
        ended = true;
        streamed->Finish();
        if (starting) {
            // A failure inside LoadURL() sends no event: startLoad() reads this flag after the
            // call, and load() throws.
            failedAtStart = !ok;
            return;
        }
        const SoundCharacter* found = nullptr;
        // The loaded sound is character 1 of the layer. A missing layer, a missing character or
        // one of another type leaves `found` null, which is reported as a failed load.
        if (ok && layer)
            if (CharacterDef* ch = layer->FindCharacter(1))
                found = ch->type == kCharSound ? dynamic_cast<const SoundCharacter*>(ch->attachment.get()) : nullptr;
        const int32_t total = layer ? std::max(layer->bytesReceived, layer->bytesTotal) : 0;
        const int32_t refused = refusedId;
        // The file whole: the tag that led it was kept apart from its sound, and its frames
        // are what the Sound's id3 shows.
        std::vector<uint8_t> file;
        if (found) {
            file = layer->LoadedMp3Tag();
            file.insert(file.end(), found->samples.begin(), found->samples.end());
        }
        Report([&](SoundObject* s) {
            if (refused)
                s->loadRefused(refused);
            else if (found)
                s->loadEnded(true, file.data(), int32_t(file.size()), total);
            else
                s->loadEnded(false, nullptr, 0, total);
        });
    }
    // Once it ended, or its Sound let go, the player drops the movie.
    bool Abandoned() const override { return ended || !sound; }

    template <class F>
    void Report(F f) {
        if (!sound || life.expired()) return;
        DisplayNodeHost* host = core->nodeHost();
        if (!host) return;
        // Copied because loadEnded() and loadRefused() call dropLoad(), which clears `sound` while
        // `f` is still running.
        SoundObject* s = sound;
        host->Enter([&] { core->callIntoScript([&] { f(s); }); });
    }

    SoundObject* sound;
    PlayerAvmCore* core;
    // Expires with the machine. Report() tests it before it touches the raw `core` pointer, since
    // the player may hold this listener longer.
    std::weak_ptr<void> life;
    ScriptPlayer* layer = nullptr;
    // The file as it arrives: channels started while it loads play it.
    std::shared_ptr<StreamedMp3Source> streamed = std::make_shared<StreamedMp3Source>();
    // The milliseconds of sound that must have arrived before it plays.
    double bufferTime = 1000;
    bool buffered = false;
    // Names the load to the player, so that close() can ask for it to be unloaded.
    int32_t number;
    // True while LoadURL() runs inside the script's own load() call. What happens then is noted in
    // openPending and failedAtStart instead of reaching listeners.
    bool starting = false;
    bool ended = false;
    bool failedAtStart = false;
    bool openPending = false;
    // The sandbox refused the request: the error the Sound reports (0: none).
    int32_t refusedId = 0;
    // The URL of the movie that asked, for that report.
    std::string requesterUrl;
};

// ---- Sound

SoundObject::SoundObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {
    CaptureCreationStackTrace();
    // Samples given as bytes are the creator's own.
    if (SecurityContext* creator = SoundCallerContext(toplevel())) m_content = creator->shared_from_this();
    m_creator = static_cast<PlayerToplevel*>(toplevel())->callerMovie();
}

SoundObject::~SoundObject() {
    // The player may still hold the listener; with no sound it reports nothing more, and
    // Abandoned() answers true.
    if (m_load) m_load->sound = nullptr;
    delete m_extractor;
    m_extractor = nullptr;
    m_url = nullptr;
    m_sampleData = nullptr;
}

bool SoundObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_url);
        gc->markItem(m_sampleData);
        // The channels sit in a plain vector, so they are marked one by one to stay alive until
        // the load starts or releases them.
        for (SoundChannelObject* ch : m_waitingPlays) gc->markItem(ch);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// keepLoader() is called just when the state changes, so keeping and releasing stay paired however
// often dropLoad() runs.
void SoundObject::keepAlive(bool keep) {
    if (keep == m_kept) return;
    m_kept = keep;
    static_cast<PlayerAvmCore*>(core())->keepLoader(this, keep);
}

void SoundObject::dropLoad() {
    StopSoundTick(static_cast<PlayerAvmCore*>(core()), &m_loadTick);
    if (!m_load) return;
    // The local keeps the load alive to the end of this method while the Sound already counts as
    // having none. Clearing its back pointer stops further reports.
    std::shared_ptr<SoundUrlLoad> load = std::move(m_load);
    load->sound = nullptr;
    keepAlive(false);
}

void SoundObject::loadTick() {
    if (m_load && m_load->openPending) {
        m_load->openPending = false;
        loadOpened();
    }
    // Read again, because an "open" listener may have closed the load.
    ScriptPlayer* layer = m_load ? m_load->layer : nullptr;
    if (!layer || m_load->ended) return;
    const uint32_t received = uint32_t(std::max(layer->bytesReceived, 0));
    if (received == m_bytesLoaded) return;
    m_bytesLoaded = received;
    // A total that is unknown or too small is raised to what has arrived: 500 bytes of a total of
    // 0 are reported as 500 of 500.
    m_bytesTotal = std::max(uint32_t(std::max(layer->bytesTotal, 0)), received);
    dispatchProgress();
    // The load and its layer may have gone in a listener.
    if (m_load && m_load->layer == layer && !m_load->ended) tellId3(layer->SoundLoadBytes(), false);
}

// Sends at most one "id3" event per call. An ID3v2 tag is told once, as soon as all of it is
// there; an ID3v1 tag is looked for just at the end, because it occupies the last 128 bytes of a
// file.
void SoundObject::tellId3(const std::vector<uint8_t>& data, bool atEnd) {
    bool fresh = false;
    if (!m_id3v2Told && HasWholeId3v2(data.data(), data.size())) {
        m_id3v2Told = true;
        fresh = true;
    }
    if (atEnd && FindId3v1(data.data(), data.size())) fresh = true;
    if (fresh) dispatchPlain("id3");
}

void SoundObject::loadBuffered() {
    if (!m_load || !m_buffering) return;
    // Cleared before the waiting plays are released, so a play() from now on starts at once
    // instead of joining the list.
    m_buffering = false;
    releaseWaiting(true);
}

std::shared_ptr<StreamedMp3Source> SoundObject::streamedSource() const {
    return m_load && !m_load->ended ? m_load->streamed : nullptr;
}

// Makes extract() begin anew. Without this the saved position in the old samples would carry over
// to the new ones when script passes a negative start.
void SoundObject::dropExtraction() {
    delete m_extractor;
    m_extractor = nullptr;
    m_extracting.reset();
    m_extractPosition = 0;
}

void SoundObject::dispatchPlain(const char* type) { DispatchSimpleEvent(type); }

void SoundObject::dispatchProgress() { DispatchProgressEvent("progress", m_bytesLoaded, m_bytesTotal); }

void SoundObject::dispatchIOError(int32_t id) { DispatchIOErrorEvent("ioError", false, false, id, m_url); }

// Copies the character's descriptor and samples; Bind() then repoints the descriptor at the copy.
// If no sound is linked, the Sound stays empty and no error is raised. The data belongs to the
// movie that defines the character, so its context replaces the creator's when it has one.
void SoundObject::takeLinkedSound() {
    auto* c = static_cast<PlayerAvmCore*>(core());
    CharacterDef* ch = c->characterForObject(this, kCharSound);
    auto* sound = ch ? dynamic_cast<const SoundCharacter*>(ch->attachment.get()) : nullptr;
    if (!sound) return;
    auto data = std::make_shared<ScriptSoundData>();
    data->descriptor = sound->descriptor;
    data->bytes = sound->samples;
    data->Bind();
    m_data = std::move(data);
    m_bytesLoaded = m_bytesTotal = uint32_t(m_data->descriptor.dataLength);
    m_loadingFromUrl = false;
    if (ch->movie && ch->movie->securityContext) m_content = ch->movie->securityContext;
}

int32_t SoundObject::checkContentAccess(MethodEnv* env, const char* operation, bool throwIfRefused) {
    SecurityContext* caller = SoundCallerContext(env->toplevel());
    // Code without a movie context and code in the data's own context pass without a further
    // question.
    if (!caller || caller == m_content.get()) return kContentAccessAllowed;
    const int32_t access = caller->CheckContentAccess(m_content.get());
    // With throwIfRefused set, a refusal does not return to the caller; otherwise the verdict
    // does. The error names the Sound's URL, or that of its data's context when it has none.
    if (access != kContentAccessAllowed && throwIfRefused)
        CallerTop(env)->throwSandboxViolation(access, operation, Top(env)->urlOf(caller),
                                              m_url ? m_url : Top(env)->urlOf(m_content.get()));
    return access;
}

void SoundObject::becomeDynamic() {
    ClassClosure* cls = toplevel()->builtinClass(Toplevel::kByteArrayClass);
    GC::writeBarrierRC(&m_sampleData, static_cast<ByteArrayObject*>(cls->constructObject()));
    // Stays set until feedSampleData() has passed on the first samples.
    m_buffering = true;
    auto data = std::make_shared<ScriptSoundData>();
    data->descriptor.flags = kDynamicSoundFormat;
    data->descriptor.sampleCount = kUnknownSampleCount;
    data->Bind();
    m_data = std::move(data);
}

// A failed scan returns before a member changes, so the old sound stays. On success the whole file
// is kept and Bind() skips to the first frame, which leaves the tags readable in `bytes`. A new
// ScriptSoundData is made instead of altering the old one, since playing channels may still share
// that.
bool SoundObject::takeMp3File(const uint8_t* bytes, size_t length) {
    int64_t start = 0;
    uint32_t samples44 = 0;
    if (!bytes || !ScriptPlayer::ScanMp3File(bytes, int64_t(length), &start, &samples44)) return false;
    auto data = std::make_shared<ScriptSoundData>();
    data->bytes.assign(bytes, bytes + length);
    data->descriptor.flags = ScriptPlayer::kMp3FileSoundFormat;
    data->descriptor.sampleCount = int32_t(std::min<uint32_t>(samples44, INT32_MAX));
    data->Bind(size_t(start));
    m_data = std::move(data);
    dropExtraction();
    return true;
}

void SoundObject::load(MethodEnv* env, SoundObject* self, ScriptObject* stream, ScriptObject* context) {
    PlayerAvmCore* core = Core(env);
    double bufferTime = 1000;
    bool checkPolicyFile = false;
    if (context) {
        bufferTime = NumberProperty(env, context, "bufferTime");
        checkPolicyFile = AvmCore::boolean(
            env->toplevel()->getpublicproperty(context->toAtom(), core->internConstantStringLatin1("checkPolicyFile")));
    }
    // A Sound is filled once: a running load, finished data and dynamic samples each make a
    // further load() an error. After a failed load all three are empty, so it may be tried again.
    if (self->m_load || self->m_data || self->m_sampleData) ThrowSoundSequenceError(env);
    if (!stream) {
        self->takeLinkedSound();
        return;
    }
    self->m_bufferTime = bufferTime;
    ScriptRequestValues asked;
    ReadRequestValues(env, stream, &asked);
    ScriptPlayer* requester = Top(env)->callerMovie();
    if (!requester) requester = core->rootMovie();
    if (requester) requester->AssignSecurityContext();
    SecurityContext* const caller = requester ? requester->securityContext.get() : nullptr;
    // Script strings only from here on: nothing with a destructor may be alive at a throw.
    String* refusedHeader = nullptr;
    {
        // The request ends with this scope or moves into m_request, so a refused header can be
        // thrown below while just script strings are left.
        ScriptRequest r;
        refusedHeader = BuildScriptRequest(core, asked, &r, requester);
        if (!refusedHeader) {
            GC::writeBarrierRC(&self->m_url, core->newStringUTF8(r.url.c_str(), int32_t(r.url.size())));
            self->m_request = std::make_unique<ScriptRequest>(std::move(r));
        }
    }
    if (refusedHeader) CallerTop(env)->throwArgumentError1(PlayerErrorId::kHeaderRefused, refusedHeader);
    // Code the player runs for itself asks nothing of the sandbox.
    if (!caller) {
        self->m_request.reset();
        return;
    }
    const int32_t verdict =
        ScriptLoadTargetVerdict(core, requester, Utf8Text(self->m_url), UrlStreamSecurity::kSoundLoad);
    if (verdict != kContentAccessAllowed) {
        self->m_request.reset();
        CallerTop(env)->throwSandboxViolation(verdict, "Sound.load", Top(env)->urlOf(caller), self->m_url);
    }
    self->m_checkPolicyFile = checkPolicyFile;
    // False means that the load could not be opened at all. Failures after that arrive as events.
    if (!self->startLoad(requester)) ThrowSoundIOError(env, PlayerErrorId::kStreamNotOpened);
}

bool SoundObject::startLoad(ScriptPlayer* requester) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    std::unique_ptr<ScriptRequest> request = std::move(m_request);
    CorePlayer* player = c->streamPlayer();
    if (!player || !request) return false;
    // Maps the counter to -1, -2 and so on down to -0x40000000, then starts again at -1, so the
    // number stays negative when the counter wraps.
    const int32_t number = -1 - (gSoundLoadNumber.fetch_add(1) & 0x3FFFFFFF);
    auto load = std::make_shared<SoundUrlLoad>(this, c, number);
    load->bufferTime = m_bufferTime;
    load->requesterUrl = requester ? requester->url : std::string();
    m_load = load;
    m_loadingFromUrl = true;
    m_buffering = true;
    m_bytesLoaded = m_bytesTotal = 0;
    // Set together with the state above before LoadURL(), which may call the listener before it
    // returns.
    load->starting = true;
    // With a policy file asked for, the target's file is read before the sound, so that who may
    // read the sound's data is known once it has come.
    const uint32_t flags = loadflags::kLayer | loadflags::kSound | request->flags |
                           (m_checkPolicyFile ? loadflags::kAfterPolicyFile : 0u);
    URLStream* started = player->LoadURL(request->url, LoadTarget::Sound(number, load), flags, requester, nullptr,
                                         false, request->body, request->headerText);
    load->starting = false;
    if (!started || load->failedAtStart) {
        // Detaches the listener too, so a late callback of the failed attempt finds no Sound.
        dropLoad();
        m_buffering = false;
        return false;
    }
    takeContentContext(requester, request->url);
    // Lasts until dropLoad(), so a Sound to which script holds no reference still gets its load
    // events.
    keepAlive(true);
    // The load does not depend on this timer: without one no progress is reported on the way, and
    // loadEnded() tells a pending "open".
    m_loadTick = StartSoundTick<SoundObject, &SoundObject::loadTick>(this, c);
    return true;
}

void SoundObject::takeContentContext(ScriptPlayer* requester, const std::string& url) {
    SecurityContextTable* table = requester && requester->host ? requester->host->securityTable : nullptr;
    SecurityContext* caller = requester ? requester->securityContext.get() : nullptr;
    // From here on the data belongs to the sandbox of the URL, not to the creator. If no context
    // can be found it stays null, and get_isURLInaccessible() answers true.
    m_content.reset();
    if (!table || !caller) return;
    UrlResolution where;
    where.Set(url);
    m_content = table->FindOrCreateContext(where, requester->GetMovieVersion());
}

void SoundObject::loadOpened() { dispatchPlain("open"); }

// Listeners see a fixed order: a pending "open", then the last "progress", "complete" and "id3";
// waiting plays start just before "complete". On failure the waiting plays are released unstarted,
// and "ioError" follows.
void SoundObject::loadEnded(bool ok, const uint8_t* bytes, int32_t length, int32_t bytesTotal) {
    // Read first, because dropLoad() takes m_load away.
    const bool openPending = m_load && m_load->openPending;
    dropLoad();
    if (openPending) loadOpened();
    m_buffering = false;
    m_bytesLoaded = uint32_t(std::max(length, 0));
    m_bytesTotal = uint32_t(std::max({bytesTotal, length, 0}));
    // A download that succeeded but holds no MP3 frames counts as a failed load as well.
    if (!ok || !takeMp3File(bytes, size_t(std::max(length, 0)))) {
        releaseWaiting(false);
        dispatchIOError(PlayerErrorId::kStreamError);
        return;
    }
    // The last progress event thus shows a full load, even when the kept file is shorter than the
    // transfer: 900 of 1000 bytes are told as 1000 of 1000.
    m_bytesLoaded = m_bytesTotal;
    dispatchProgress();
    releaseWaiting(true);
    dispatchPlain("complete");
    // Listeners have run in between, so m_data is tested again.
    if (m_data) tellId3(m_data->bytes, true);
}

void SoundObject::loadRefused(int32_t id) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    // The URL lives in the load, so it is copied before dropLoad() releases that.
    const std::string requester = m_load ? m_load->requesterUrl : std::string();
    dropLoad();
    m_buffering = false;
    releaseWaiting(false);
    DispatchSecurityErrorEvent(id, c->newStringUTF8(requester.c_str(), int32_t(requester.size())), m_url);
}

void SoundObject::releaseWaiting(bool start) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    std::vector<SoundChannelObject*> waiting;
    // The list is emptied before a channel is started, so a play() that waits anew goes into a
    // fresh list and does not disturb this loop.
    waiting.swap(m_waitingPlays);
    for (SoundChannelObject* ch : waiting) {
        // Undoes the keepRunning(true) that play() gave the waiting channel.
        c->keepRunning(ch, false);
        if (start) ch->startWaiting(this);
    }
}

void SoundObject::close(MethodEnv* env, SoundObject* self) {
    if (!self->m_load) ThrowSoundIOError(env, PlayerErrorId::kStreamNotOpened);
    // Copied first, since dropLoad() releases the load while the player still needs its number to
    // unload the target.
    const int32_t number = self->m_load->number;
    // Channels playing the file as it came end where it stopped.
    self->m_load->streamed->Finish();
    // Detaches the listener before the player unloads the target, so an end reported by that sends
    // no event.
    self->dropLoad();
    self->m_buffering = false;
    if (CorePlayer* player = Core(env)->streamPlayer())
        player->UnloadTarget(LoadTarget::Sound(number, nullptr), Core(env)->rootMovie());
    // Channels still waiting for the buffer time are let go without being started.
    self->releaseWaiting(false);
}

SoundChannelObject* SoundObject::play(MethodEnv* env, SoundObject* self, double startTime, int32_t loops,
                                      SoundTransformObject* sndTransform) {
    PlayerAvmCore* core = Core(env);
    // A sound with nothing to play asks its "sampleData" listeners, or is refused; so does a
    // dynamic sound at each play (its listeners may have gone). Only the first play of it
    // ignores its loops.
    if (!self->m_load && (!self->m_data || self->dynamic())) {
        if (!self->hasListeners(core->internConstantStringLatin1("sampleData")))
            CallerTop(env)->throwArgumentError(PlayerErrorId::kInvalidSound);
        if (!self->dynamic()) {
            self->becomeDynamic();
            loops = 0;
        }
    }
    ClassClosure* cls = Top(env)->findClassByName("kestrel.media.SoundChannel");
    auto* channel = static_cast<SoundChannelObject*>(cls->constructObject());
    // Set before start(), which hands the transform to the mixer's channel while building it.
    if (sndTransform) channel->setXform(sndTransform->toXform());
    if (self->m_load && !self->m_data && self->m_buffering) {
        // It plays once the buffer time's worth of the file has arrived.
        channel->wait(self, startTime, loops);
        self->m_waitingPlays.push_back(channel);
        // The mixer does not know this channel yet, so the player holds it until releaseWaiting(),
        // even if script ignores the returned object.
        core->keepRunning(channel, true);
        return channel;
    }
    // Script gets null when the mixer does not take the sound, for instance because there is no
    // mixer or AddChannel() declines.
    if (!channel->start(self, startTime, loops)) return nullptr;
    CoreProfiler::LogText(kAudioLogCategory, 1, "Adding a new SoundObject.");
    // Asks for the first samples now instead of at the next tick, so the mixer has something to
    // play early.
    if (self->dynamic()) channel->serviceSampleData();
    return channel;
}

double SoundObject::get_length(MethodEnv* env, SoundObject* self) {
    // While the file loads, the sound is as long as the frames that have arrived.
    if (!self->m_data)
        return self->m_load ? self->m_load->streamed->ScriptLengthMs(SoundMovieVersion(Core(env)) < 10) : 0;
    const SoundDescriptor& d = self->m_data->descriptor;
    if (d.sampleCount == kUnknownSampleCount || d.flags == 0) return 0;
    // The count is first scaled to 44.1 kHz: with a rate shift of 1, 44100 samples become 88200
    // and give 2000 ms.
    return double(SoundSamples44(d)) / kSamplesPerMs;
}

bool SoundObject::get_isBuffering(MethodEnv*, SoundObject* self) { return self->m_buffering; }
uint32_t SoundObject::get_bytesLoaded(MethodEnv*, SoundObject* self) { return self->m_bytesLoaded; }
int32_t SoundObject::get_bytesTotal(MethodEnv*, SoundObject* self) { return int32_t(self->m_bytesTotal); }
String* SoundObject::get_url(MethodEnv* env, SoundObject* self) {
    // Code of a sandbox reading a sound of a known sandbox sees the whole URL (a redirect to
    // another host fails the load); anyone else sees no more than its origin.
    if (!self->m_url || (SoundCallerContext(env->toplevel()) && self->m_content)) return self->m_url;
    UrlResolution where, origin;
    where.Set(Utf8Text(self->m_url));
    if (!where.GetOrigin(origin)) return env->core()->emptyString();
    return env->core()->newStringUTF8(origin.url.c_str(), int32_t(origin.url.size()));
}
bool SoundObject::get_isURLInaccessible(MethodEnv* env, SoundObject* self) {
    // The URL is hidden only after a redirect to another host, which fails a load here: what
    // is left is a sound with nobody's data, or code that runs for nobody.
    return !SoundCallerContext(env->toplevel()) || !self->m_content;
}

ScriptObject* SoundObject::get_id3(MethodEnv* env, SoundObject* self) {
    PlayerAvmCore* core = Core(env);
    ScriptObject* info = Top(env)->findClassByName("kestrel.media.ID3Info")->constructObject();
    self->checkContentAccess(env, "Sound.id3", true);
    // A Sound without data, or whose format word fails this test, gives an ID3Info with no tags
    // set instead of null or an error.
    if (!self->m_data || (self->m_data->descriptor.flags & 0xFF70u) != 0x20u) return info;
    const std::vector<uint8_t>& b = self->m_data->bytes;
    const SoundId3Tags tags = ReadSoundId3(FindId3v1(b.data(), b.size()), b.data(), b.size(), "songName");
    for (const auto& [name, value] : tags.members)
        env->toplevel()->setpublicproperty(info->toAtom(), core->internStringLatin1(name.c_str()),
                                           core->newStringUTF8(value.c_str(), int32_t(value.size()))->toAtom());
    if (!tags.comments.empty()) {
        // Comments may occur several times in a tag, so they go into one array under "COMM" and
        // not into single members.
        ArrayObject* comments = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(0);
        for (const std::string& text : tags.comments) {
            Atom v = core->newStringUTF8(text.c_str(), int32_t(text.size()))->toAtom();
            comments->push(&v, 1);
        }
        env->toplevel()->setpublicproperty(info->toAtom(), core->internConstantStringLatin1("COMM"),
                                           comments->toAtom());
    }
    return info;
}

// Writes 32-bit float stereo frames at 44.1 kHz into the target, whatever the sound's own rate and
// width, and returns how many it wrote. `length` and `startPosition` count such frames too. The
// decoder and position are kept between calls, so reading a sound piece by piece does not decode
// it from the start each time.
double SoundObject::extract(MethodEnv* env, SoundObject* self, ScriptObject* targetObject, double length,
                            double startPosition) {
    auto* target = static_cast<ByteArrayObject*>(targetObject);
    self->checkContentAccess(env, "SoundObject.extract", true);
    if (!target || !self->m_data || self->m_data->descriptor.dataLength == 0) return 0;
    if (!(length > 0) || !SoundDecompressor::IsKnownCodec(int32_t(self->m_data->descriptor.flags))) return 0;
    const uint32_t n = uint32_t(std::min(length, 2147483647.0));
    uint32_t s = self->m_extractPosition;
    // A negative or NaN start goes on where the last call ended; 2147483648 or more starts at 0.
    if (startPosition >= 0) s = startPosition >= 2147483648.0 ? 0 : uint32_t(startPosition);
    SoundDescriptor& d = self->m_data->descriptor;
    const int32_t h = SoundRateShift(d.flags);
    // A decoder already at the wanted place goes on as it stands. The same data at another place
    // is set up again and skipped forward, and other data needs a new decoder for its codec.
    if (!self->m_extractor || self->m_extracting != self->m_data || s != self->m_extractPosition) {
        if (!self->m_extractor || self->m_extracting != self->m_data) {
            delete self->m_extractor;
            self->m_extractor = nullptr;
            SoundPlayerLink* link = ScriptSoundPlayer(Core(env));
            self->m_extractor = link ? link->CreateSoundDecoder(int32_t(d.Codec())) : nullptr;
            if (!self->m_extractor) return 0;
            // Shares ownership of the samples the decoder reads, which therefore outlive a change
            // of m_data.
            self->m_extracting = self->m_data;
        }
        self->m_extractor->Setup(&self->m_extracting->descriptor, true, 0);
        // Decodes into nothing to reach the start, counted in the sound's own frames: with a shift
        // of 2, a start of 4000 skips 1000.
        if (s >> h) self->m_extractor->Decompress(nullptr, int32_t(s >> h), nullptr);
        self->m_extractPosition = s;
    }
    const int32_t frameBytes = SoundFrameBytes(d.flags);
    const bool stereo = d.flags & SoundDescriptor::kStereo;
    const bool wide = d.flags & SoundDescriptor::kSixteenBit;
    const uint32_t repeat = 1u << h;
    // Counts source frames, so a length that is no multiple of 1 << h is cut down: 10 frames with
    // a shift of 2 become 2 source frames, and 8 are written and returned.
    uint32_t remaining = n >> h;
    uint32_t decoded = 0;
    // Four bytes are the widest frame, 16-bit stereo, so a full step fits whatever the format.
    uint8_t block[kExtractFrames * 4];
    ByteArray& out = target->byteArray();
    while (remaining > 0) {
        const int32_t step = int32_t(std::min<uint32_t>(remaining, kExtractFrames));
        const int32_t got = self->m_extractor->Decompress(block, step, nullptr);
        // The end of the sound ends the loop, and the returned count is then smaller than asked.
        if (got <= 0) break;
        for (int32_t i = 0; i < got; ++i) {
            const uint8_t* f = block + size_t(i) * size_t(frameBytes);
            float left, right;
            if (wide) {
                int16_t l, r;
                std::memcpy(&l, f, 2);
                r = l;
                if (stereo) std::memcpy(&r, f + 2, 2);
                left = l / 32768.0f;
                right = r / 32768.0f;
            } else {
                // 8-bit samples are unsigned around 128: 0 gives -1.0, 128 gives 0 and 255 gives
                // about 0.992.
                left = (f[0] * 256 - 32768) / 32768.0f;
                right = stereo ? (f[1] * 256 - 32768) / 32768.0f : left;
            }
            // Lower rates are raised by repeating each frame, without interpolation: a shift of 1
            // writes it twice.
            for (uint32_t k = 0; k < repeat; ++k) {
                out.writeFloat(left);
                out.writeFloat(right);
            }
        }
        decoded += uint32_t(got);
        remaining -= uint32_t(got);
        self->m_extractPosition += uint32_t(got) << h;
    }
    return double(uint64_t(decoded) << h);
}

void SoundObject::loadCompressedDataFromByteArray(MethodEnv* env, SoundObject* self, ScriptObject* bytesObject,
                                                  uint32_t bytesLength) {
    auto* bytes = static_cast<ByteArrayObject*>(bytesObject);
    Top(env)->checkNull(bytes, "byteArray");
    ByteArray& in = bytes->byteArray();
    if (in.isShareable()) CallerTop(env)->throwArgumentError(corvex::ErrorId::kSharedByteArrayRefused);
    // Counts from the array's position, not from its start.
    if (bytesLength == 0 || in.available() < bytesLength)
        CallerTop(env)->throwArgumentError(PlayerErrorId::kInvalidSoundData);
    self->m_loadingFromUrl = false;
    self->m_bytesLoaded = self->m_bytesTotal = bytesLength;
    self->dispatchProgress();
    // The bytes join what earlier calls gave (a file may come in parts).
    const uint8_t* from = in.readableBytes() + in.position;
    // The result can be ignored: with or without MP3 frames m_data is set afterwards, which the
    // tag check below needs.
    self->appendCompressed(from, bytesLength);
    in.position += bytesLength;
    self->m_buffering = false;
    // A tag tells of itself even when no frame of sound came with it.
    self->tellId3(self->m_data->bytes, true);
}

bool SoundObject::appendCompressed(const uint8_t* bytes, uint32_t length) {
    // The parts are joined in a copy and then swapped in, so an allocation that throws leaves
    // m_compressed as it was.
    std::vector<uint8_t> all = m_compressed;
    all.insert(all.end(), bytes, bytes + length);
    m_compressed.swap(all);
    // Scans everything from the first part on, since a tag or frame may be split between two
    // calls.
    if (takeMp3File(m_compressed.data(), m_compressed.size())) return true;
    // Bytes that hold no MP3 frames give a sound of no samples.
    auto data = std::make_shared<ScriptSoundData>();
    data->descriptor.flags = ScriptPlayer::kMp3FileSoundFormat;
    data->bytes = m_compressed;
    // Binding at the end leaves no sample data, while `bytes` still holds what was given for the
    // tag readers.
    data->Bind(data->bytes.size());
    m_data = std::move(data);
    dropExtraction();
    return false;
}

void SoundObject::loadPCMFromByteArray(MethodEnv* env, SoundObject* self, ScriptObject* bytesObject, uint32_t samples,
                                       String* format, bool stereo, double sampleRate) {
    PlayerAvmCore* core = Core(env);
    auto* bytes = static_cast<ByteArrayObject*>(bytesObject);
    Top(env)->checkNull(bytes, "byteArray");
    Top(env)->checkNull(format, "format");
    // Interned strings are unique, so the format can be compared by pointer below.
    String* interned = core->internString(format);
    int32_t sampleSize = 0;
    if (interned == core->internConstantStringLatin1("float"))
        sampleSize = 4;
    else if (interned == core->internConstantStringLatin1("short"))
        sampleSize = 2;
    else
        CallerTop(env)->throwArgumentError(PlayerErrorId::kParameterWrongType);
    // Written as a negated test so that NaN is refused as well.
    if (!(sampleRate > 1) || sampleRate > 96000) CallerTop(env)->throwArgumentError(PlayerErrorId::kInvalidSoundData);
    // The length after conversion to 44.1 kHz: 1000 samples at 22050 Hz give 2000 frames.
    const uint64_t frames = uint64_t(std::floor(double(samples) * 44100.0 / sampleRate));
    // Once content of version 21 has run, the shorter limit holds for every movie after it.
    const bool recent = SoundMovieVersion(core) >= 21;
    if (recent) gPcmLengthLimited.store(true);
    const bool limited = gPcmLengthLimited.load();
    const uint64_t limit = limited ? kPcmByteLimit : 0x1fffffffu;
    if (frames * 4 >= limit) {
        // Where this error does not apply, the call just returns and the Sound stays unchanged.
        if (recent) CallerTop(env)->throwArgumentError(PlayerErrorId::kSoundTooLong);
        return;
    }
    const uint64_t channels = stereo ? 2 : 1;
    // Worked out in 64 bits, because the largest sample count times 2 channels times 4 bytes does
    // not fit in 32.
    const uint64_t need = uint64_t(samples) * channels * uint64_t(sampleSize);
    ByteArray& in = bytes->byteArray();
    if (samples == 0 || in.available() < need) CallerTop(env)->throwArgumentError(PlayerErrorId::kInvalidSoundData);
    self->m_loadingFromUrl = false;
    self->m_bytesLoaded = self->m_bytesTotal = uint32_t(need);
    if (!self->convertPcm(in, samples, sampleSize == 4, stereo, sampleRate, uint32_t(frames)))
        CallerTop(env)->throwArgumentError(corvex::ErrorId::kOutOfMemory);
}

// Resamples the input to 16-bit stereo at 44.1 kHz into a new ScriptSoundData. The caller has
// checked that enough bytes are available. False means that memory ran out; m_data then still
// holds the earlier samples, since it is replaced at the end.
bool SoundObject::convertPcm(ByteArray& in, uint32_t samples, bool floats, bool stereo, double sampleRate,
                             uint32_t frames) {
    // Phases of the resampling table by the source rate; none at 44.1 kHz.
    const int32_t rounded = int32_t(std::lround(sampleRate));
    int32_t phases = 64;
    if (rounded == 11025 || rounded == 22050 || rounded == 88200) phases = 4;
    const bool filtered = sampleRate != 44100.0 && rounded != 44100;
    // No table is used at 44.1 kHz, and the loop below then copies frames from the history
    // unfiltered.
    const SoundPolyphaseFilter* filter = filtered ? SoundPolyphaseFilter::Find(phases, 44100.0, sampleRate) : nullptr;
    auto data = std::make_shared<ScriptSoundData>();
    data->descriptor.flags = kPcmMixFormat;
    data->descriptor.sampleCount = int32_t(frames);
    try {
        data->bytes.assign(size_t(frames) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A 32-frame history, oldest first from slot g % 32.
    float histL[SoundPolyphaseFilter::kTaps] = {}, histR[SoundPolyphaseFilter::kTaps] = {};
    const uint8_t* src = in.readableBytes() + in.position;
    const bool little = in.endian == DataIOBase::kLittleEndian;
    auto readSample = [&](uint64_t index) -> float {
        if (floats) {
            uint8_t b[4];
            // Copied bytewise, so the source needs no alignment. The swap turns big-endian input
            // into the byte order of a little-endian host.
            std::memcpy(b, src + index * 4, 4);
            if (!little) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
            float f;
            std::memcpy(&f, b, 4);
            // Brings floats to the 16-bit range, 1.0 becoming 32767. Values beyond that are kept
            // here and clamped when the output is written.
            return f * 32767.0f;
        }
        const uint8_t* p = src + index * 2;
        return float(int16_t(little ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1])));
    };
    // Each input frame lowers the phase by 44100 and each output frame raises it by the source
    // rate; input is read while it is 0 or more. At 22050 Hz it runs 0, -44100, -22050, 0, so one
    // input frame gives two output frames. At 88200 Hz two input frames are read per output frame
    // after the first.
    double phase = 0;
    uint64_t g = 0;
    uint64_t inputLeft = samples;
    uint32_t written = 0;
    int16_t* out = reinterpret_cast<int16_t*>(data->bytes.data());
    while (written < frames && inputLeft > 0) {
        while (phase >= 0 && inputLeft > 0) {
            phase -= 44100;
            // The index of the next unread sample; a stereo frame spans two.
            const uint64_t at = (samples - inputLeft) * (stereo ? 2 : 1);
            const float l = readSample(at);
            const float r = stereo ? readSample(at + 1) : l;
            histL[g % SoundPolyphaseFilter::kTaps] = l;
            histR[g % SoundPolyphaseFilter::kTaps] = r;
            ++g;
            --inputLeft;
        }
        if (phase < 0) {
            float l = 0, r = 0;
            const uint64_t first = g % SoundPolyphaseFilter::kTaps;
            if (filter) {
                // Picks the filter row by how far the output lies between two input frames.
                // Rounding can reach Phases() itself: with 64 phases and a phase of -100 the index
                // is lround(63.85), which is 64.
                const float* row = filter->Row(int32_t(std::lround((phase + 44100) * filter->Phases() / 44100)));
                for (int32_t k = 0; k < SoundPolyphaseFilter::kTaps; ++k) {
                    const uint64_t slot = (first + uint64_t(k)) % SoundPolyphaseFilter::kTaps;
                    l += row[k] * histL[slot];
                    r += row[k] * histR[slot];
                }
            } else {
                // Without a filter the oldest frame in the history goes out, so input frame 0
                // appears as output frame 31.
                l = histL[first];
                r = histR[first];
            }
            // Saturates instead of wrapping when the filter overshoots or a float sample lay
            // beyond 1.
            out[2 * size_t(written)] = int16_t(std::clamp(std::lround(l), -32768L, 32767L));
            out[2 * size_t(written) + 1] = int16_t(std::clamp(std::lround(r), -32768L, 32767L));
            ++written;
            phase += sampleRate;
        }
    }
    // The frames read are consumed from the byte array, as its own reads would.
    in.position += uint32_t(g * (stereo ? 2 : 1) * (floats ? 4 : 2));
    // What the input does not reach stays silent.
    data->Bind();
    m_data = std::move(data);
    // A later loadCompressedDataFromByteArray() then starts a new file and does not append to the
    // old one.
    m_compressed.clear();
    dropExtraction();
    return true;
}

// ---- SoundChannel

// What the mixer's channel keeps of the script channel: the samples it reads, the play
// position the mixer writes, and the way back for the end of the sound.
class SoundChannelObject::Link final : public SoundCompletionTarget {
public:
    void SoundCompleted() override {
        // Copied first, because completed() halts the channel, and halt() clears this link's
        // pointer during the call.
        SoundChannelObject* c = channel;
        if (!c || life.expired()) return;
        DisplayNodeHost* host = core->nodeHost();
        if (!host) return;
        host->Enter([&] { core->callIntoScript([&] { c->completed(); }); });
    }
    void SoundStarted(int32_t startSamples) override { position.Set(startSamples); }
    const void* Movie() const override { return movie; }
    std::shared_ptr<ScriptSoundData> data;
    // Whose data it plays, for the mixer's sandbox questions.
    std::shared_ptr<SecurityContext> content;
    std::string url;
    const void* movie = nullptr;  // whose code made the sound
    // The mixer's channel writes here through positionRecord. It also holds this Link as its
    // completionTarget, so the record lasts as long as the channel refers to it.
    SoundPositionRecord position;
    // Null after halt(), a failed start or the script object's death; SoundCompleted() then does
    // nothing.
    SoundChannelObject* channel = nullptr;
    PlayerAvmCore* core = nullptr;
    std::weak_ptr<void> life;
};

SoundChannelObject::SoundChannelObject(VTable* vtable, ScriptObject* delegate)
    : EventDispatcherObject(vtable, delegate) {}

// Goes through halt()'s teardown without its keepRunning() and write barrier: the source is
// finished, the way back is cut, and then the mixer's channel is stopped and this side's reference
// released.
SoundChannelObject::~SoundChannelObject() {
    if (m_source) m_source->Finish();
    if (m_link) m_link->channel = nullptr;
    if (m_channel) {
        CSoundChannel* c = m_channel;
        m_channel = nullptr;
        c->Stop();
        c->Release();
    }
    m_sound = nullptr;
}

bool SoundChannelObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_sound);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

void SoundChannelObject::wait(SoundObject* sound, double startTime, int32_t loops) {
    GC::writeBarrierRC(&m_sound, sound);
    m_waitStart = startTime;
    m_waitLoops = loops;
}

// Sets up the whole mixer channel before AddChannel(), because the mixer may use it from then on.
// On failure it returns false with m_sound null, and no mixer channel is stored in the object.
bool SoundChannelObject::start(SoundObject* sound, double startTime, int32_t loops) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    CSoundMixer* mixer = ScriptSoundMixer(c);
    SoundPlayerLink* player = ScriptSoundPlayer(c);
    const std::shared_ptr<ScriptSoundData>& data = sound->data();
    // While the file loads, what has arrived of it plays.
    const std::shared_ptr<StreamedMp3Source> streamed = data ? nullptr : sound->streamedSource();
    CSoundChannel* channel = nullptr;
    if (mixer && player && streamed)
        channel = NewStreamedMp3Channel(player, streamed);
    else if (mixer && player && data && data->descriptor.flags != 0)
        channel = new CSoundChannel(player);
    if (!channel) {
        GC::writeBarrierRC(&m_sound, nullptr);
        return false;
    }
    auto link = std::make_shared<Link>();
    link->data = data;
    link->core = c;
    link->life = c->lifeToken();
    link->channel = this;
    link->content = sound->contentContext();
    link->movie = sound->creatorMovie();
    if (String* url = sound->urlString()) link->url = Utf8Text(url);
    // Turns milliseconds into 44.1 kHz samples, so 1000 ms starts at sample 44100. A negative time
    // starts at 0, and one too large is limited below.
    const double in = std::max(0.0, startTime) * kSamplesPerMs;
    if (!streamed) {
        // The script side's own reference, given back by Release() in halt(), in the destructor or
        // when AddChannel() fails.
        channel->AddRef();
        channel->descriptor = &link->data->descriptor;
    }
    channel->characterOfMovie = true;
    channel->wantsCompletionEvent = true;
    channel->completionTarget = link;
    channel->positionRecord = &link->position;
    channel->securityContext = channel->spectrumContext = link->content;
    channel->scriptSound = true;
    channel->inPoint = std::isnan(in) ? 0 : int32_t(std::min(in, double(INT32_MAX)));
    channel->loops = loops;
    if (!m_xform.IsIdentity()) channel->SetTransform(m_xform);
    std::shared_ptr<ScriptSampleSource> source;
    if (sound->dynamic()) {
        source = std::make_shared<ScriptSampleSource>();
        // The channel owns the decoder, and the decoder sets the channel's end position once the
        // source runs dry. A dynamic sound starts at 0 whatever start time was asked.
        channel->decoder = new ScriptSampleDecoder(source, channel);
        channel->inPoint = 0;
    }
    if (!mixer->AddChannel(channel, SoundMovieVersion(c))) {
        // Undoes the set-up: the link is cut, so a completion of the refused channel does not
        // reach script.
        link->channel = nullptr;
        if (source) source->Finish();
        channel->Release();
        GC::writeBarrierRC(&m_sound, nullptr);
        return false;
    }
    m_source = std::move(source);
    if (m_source) m_sampleTick = StartSoundTick<SoundChannelObject, &SoundChannelObject::serviceSampleData>(this, c);
    m_channel = channel;
    m_link = std::move(link);
    m_position = channel->inPoint / kSamplesPerMs;
    GC::writeBarrierRC(&m_sound, sound);
    // Lasts until halt(), so a sound goes on playing and sends "soundComplete" even if script kept
    // no reference to its channel.
    c->keepRunning(this, true);
    return true;
}

double SoundChannelObject::livePosition() const {
    // While the link exists the mixer's record is current; afterwards the value that halt() saved
    // stands.
    return m_link ? m_link->position.Get() / kSamplesPerMs : m_position;
}

// The common end for stop(), completion and sounds stopped from outside; a second call returns at
// once. The position is saved before the link goes, as the mixer's record goes with it. m_channel
// is null before Stop() runs, so a nested call does nothing, and the player's hold on this object
// is released last.
void SoundChannelObject::halt() {
    if (!m_channel) return;
    m_position = livePosition();
    if (m_source) {
        m_source->Finish();
        m_source.reset();
    }
    stopSampleTicks();
    CSoundChannel* c = m_channel;
    m_channel = nullptr;
    if (m_link) {
        m_link->channel = nullptr;
        m_link.reset();
    }
    c->Stop();
    c->Release();
    GC::writeBarrierRC(&m_sound, nullptr);
    static_cast<PlayerAvmCore*>(core())->keepRunning(this, false);
}

void SoundChannelObject::stopSampleTicks() { StopSoundTick(static_cast<PlayerAvmCore*>(core()), &m_sampleTick); }

// Runs at each tick and once from play(). Errors of a listener, and the RangeError for a wrong
// byte count, end in the player's handler for uncaught errors and do not pass to the caller.
void SoundChannelObject::serviceSampleData() {
    auto* c = static_cast<PlayerAvmCore*>(core());
    Exception* e = catchException(c, [&] { feedSampleData(); });
    if (e) c->handleUncaughtException(e);
}

void SoundChannelObject::feedSampleData() {
    auto* c = static_cast<PlayerAvmCore*>(core());
    // One call may send several events: with an empty queue and 2048 frames per event it takes
    // four to reach 8192, if the mixer takes none meanwhile. The conditions are tested anew each
    // round because a listener can change them.
    while (m_channel && m_sound && m_sound->dynamic() && m_source && !m_source->Finished() &&
           m_source->Buffered() < ScriptSampleSource::kRoom) {
        SoundObject* sound = m_sound;
        ByteArrayObject* data = sound->sampleData();
        // Moves the position back without clearing the length, so after the event the position
        // tells how much was written; the length may stem from an earlier event.
        data->byteArray().position = 0;
        const double eventPosition = double(m_source->Written());
        sound->DispatchSampleDataEvent("sampleData", false, false, eventPosition, data);
        ByteArray& written = data->byteArray();
        const uint32_t position = written.position;
        const uint32_t length = written.getLength();
        if (CoreProfiler::LogCategoryPasses(kAudioLogCategory, 4)) {
            const int32_t channelMs = int32_t(livePosition());
            const int32_t eventMs = int32_t(eventPosition / kSamplesPerMs);
            CoreProfiler::LogMessage(kAudioLogCategory, 4,
                                     "Called DispatchSampleDataEvent. Filled %d samples. event.position = %d. "
                                     "soundChannel.position = %d. eventPos - SoundChannelPos = %d",
                                     int32_t(length / 8), channelMs, eventMs, eventMs - channelMs);
        }
        // A listener may have stopped the channel.
        if (!m_source) return;
        // Bytes past the length were never written: they are refused like a wrong count.
        if (position % 8 != 0 || length > kMostSampleBytes || position > length) {
            // Finished before the throw, so later ticks do not ask the listener again. Frames
            // queued earlier still play.
            m_source->Finish();
            c->playerToplevel()->throwRangeError(corvex::ErrorId::kInvalidParam);
        }
        if (position > 0) {
            // Room for 8192 stereo frames. The checks above bound the position by the length and
            // the length by 65536 bytes, so `count` cannot exceed that.
            int16_t frames[2 * kMostSampleBytes / 8];
            const uint8_t* at = written.readableBytes();
            const bool little = written.endian == DataIOBase::kLittleEndian;
            const int32_t count = int32_t(position / 8);
            for (int32_t i = 0; i < 2 * count; ++i) {
                uint8_t b[4];
                std::memcpy(b, at + 4 * size_t(i), 4);
                if (!little) {
                    std::swap(b[0], b[3]);
                    std::swap(b[1], b[2]);
                }
                float f;
                std::memcpy(&f, b, 4);
                // NaN becomes silence and values beyond full scale saturate. The cast then
                // truncates: 0.5 gives 16383.5 and is stored as 16383.
                const float scaled = std::isnan(f) ? 0.0f : std::clamp(f * 32767.0f, -32768.0f, 32767.0f);
                frames[i] = int16_t(scaled);
            }
            m_source->Feed(frames, count);
            sound->setBuffering(false);
        }
        // A short or empty answer marks the end: 16376 bytes, or 2047 frames, are still queued
        // above and then the source is finished.
        if (position < kFewestSampleBytes) {
            m_source->Finish();
            return;
        }
    }
}

void SoundChannelObject::completed() {
    // A channel already halted sends no event, so stop() is not followed by "soundComplete".
    if (!m_channel) return;
    // Comes before the event, so a listener finds the final position and a channel that no longer
    // plays.
    halt();
    DispatchSimpleEvent("soundComplete");
}

void SoundChannelObject::setXform(const SoundXform& xf) {
    // Kept as well as passed on, so a channel still waiting takes it over when it starts.
    m_xform = xf;
    if (m_channel) m_channel->SetTransform(xf);
}

double SoundChannelObject::get_position(MethodEnv*, SoundChannelObject* self) {
    // Refreshes the stored value while the sound plays; after that the last one is returned.
    if (self->m_channel) self->m_position = self->livePosition();
    return self->m_position;
}

double SoundChannelObject::get_leftPeak(MethodEnv*, SoundChannelObject* self) {
    if (!self->m_channel) return 0;
    // Tells the mixer's channel that its peaks are being read. 65536 counts as full scale, so a
    // stored peak of 32768 reads as 0.5, and larger ones are limited to 1.
    self->m_channel->peaksWanted = true;
    return std::min(1.0, self->m_channel->leftPeak / 65536.0);
}

double SoundChannelObject::get_rightPeak(MethodEnv*, SoundChannelObject* self) {
    if (!self->m_channel) return 0;
    self->m_channel->peaksWanted = true;
    return std::min(1.0, self->m_channel->rightPeak / 65536.0);
}

SoundTransformObject* SoundChannelObject::get_soundTransform(MethodEnv* env, SoundChannelObject* self) {
    // Builds a new object each time, so changing it has no effect until script assigns it back.
    return SoundTransformObject::make(env, self->m_xform);
}

void SoundChannelObject::set_soundTransform(MethodEnv* env, SoundChannelObject* self, SoundTransformObject* value) {
    Top(env)->checkNull(value, "soundChannel");
    self->setXform(value->toXform());
}

void SoundChannelObject::stop(MethodEnv*, SoundChannelObject* self) { self->halt(); }

// ---- SoundMixer

namespace {

// The script channels of this machine that the mixer plays now, and whose data they play.
struct PlayingChannel {
    SoundChannelObject* channel;
    std::shared_ptr<SecurityContext> content;
    std::string url;
    const void* movie;
};

// Takes copies under the mixer's lock and releases it on return, so callers can halt the channels
// found without holding it. The cast picks out the channels script started, and the core
// comparison leaves out those of other machines. Channels already asked to stop are skipped.
std::vector<PlayingChannel> ScriptChannelsOf(CSoundMixer* mixer, PlayerAvmCore* core) {
    std::vector<PlayingChannel> found;
    CriticalSectionLock hold(mixer->Lock());
    for (CSoundChannel* c = mixer->channels; c; c = c->next)
        if (auto* link = dynamic_cast<SoundChannelObject::Link*>(c->completionTarget.get()))
            if (link->core == core && link->channel && !c->stopRequested)
                found.push_back({link->channel, link->content, link->url, link->movie});
    return found;
}

// The sandbox's answer for the first channel playing data the calling code may not read
// (every channel, or with `heard` those heard in the last mixed buffer), with the URL of that
// sound; 1 when there is none.
int32_t FirstInaccessibleChannel(MethodEnv* env, std::string* url, bool heard = false) {
    PlayerAvmCore* core = Core(env);
    CSoundMixer* mixer = ScriptSoundMixer(core);
    SecurityContext* caller = SoundCallerContext(env->toplevel());
    if (!mixer || !caller) return kContentAccessAllowed;
    std::shared_ptr<SecurityContext> owner;
    // Asks about the sounds in the last mixed buffer when `heard` is set, as computeSpectrum()
    // does, and otherwise about those in the mixer. An answer without an owner counts as allowed.
    if (!(heard ? mixer->IsSpectrumInaccessible(caller, &owner) : mixer->AreSoundsInaccessible(caller, &owner)) ||
        !owner)
        return kContentAccessAllowed;
    *url = owner->GetURL().url;
    // A script sound names the file it plays.
    for (const PlayingChannel& p : ScriptChannelsOf(mixer, core))
        if (p.content == owner && !p.url.empty()) {
            *url = p.url;
            break;
        }
    const int32_t access = caller->CheckContentAccess(owner.get());
    // The mixer has already found this sound unreadable, so an "allowed" from the second question
    // is turned into a refusal.
    return access == kContentAccessAllowed ? kContentAccessRefused : access;
}

}  // namespace

void StopScriptSoundsOfMovie(PlayerAvmCore* core, const void* movie) {
    // A null movie stops nothing; without this test it would match the channels whose sound has no
    // creator movie.
    CSoundMixer* mixer = movie ? ScriptSoundMixer(core) : nullptr;
    if (!mixer) return;
    for (const PlayingChannel& p : ScriptChannelsOf(mixer, core))
        if (p.movie == movie) p.channel->halt();
}

void SoundMixerNatives::stopAll(MethodEnv* env, ClassClosure*) {
    PlayerAvmCore* core = Core(env);
    CSoundMixer* mixer = ScriptSoundMixer(core);
    if (!mixer) return;
    SecurityContext* caller = SoundCallerContext(env->toplevel());
    // Only the sounds whose data the caller may read stop.
    for (const PlayingChannel& p : ScriptChannelsOf(mixer, core))
        if (CSoundMixer::MayReadSound(caller, p.content.get())) p.channel->halt();
    // The loop above halted script channels so that their objects are updated too. This call
    // covers the other sounds the caller may read.
    if (SoundPlayerLink* player = ScriptSoundPlayer(core)) mixer->StopAllAccessible(caller, player);
}

bool SoundMixerNatives::areSoundsInaccessible(MethodEnv* env, ClassClosure*) {
    std::string url;
    return FirstInaccessibleChannel(env, &url) != kContentAccessAllowed;
}

SoundTransformObject* SoundMixerNatives::get_soundTransform(MethodEnv* env, ClassClosure*) {
    SoundPlayerLink* player = ScriptSoundPlayer(Core(env));
    const SoundXform* xf = player ? player->GlobalSoundTransform() : nullptr;
    // Falls back to the value kept in the core when there is no player or it has no global
    // transform.
    return SoundTransformObject::make(env, xf ? *xf : Core(env)->scriptSoundTransform);
}

void SoundMixerNatives::set_soundTransform(MethodEnv* env, ClassClosure*, SoundTransformObject* value) {
    Top(env)->checkNull(value, "sndTransform");
    Top(env)->requireStageOwner(SoundCallerContext(env->toplevel()));
    PlayerAvmCore* core = Core(env);
    // Stored in the core even when the player has a global transform, so the getter has an answer
    // without one.
    core->scriptSoundTransform = value->toXform();
    SoundPlayerLink* player = ScriptSoundPlayer(core);
    if (SoundXform* global = player ? player->ScriptGlobalSoundTransform() : nullptr)
        *global = core->scriptSoundTransform;
}

// The player's buffer time, which ActionScript 1 and 2 code reads and sets as well.
int32_t SoundMixerNatives::get_bufferTime(MethodEnv* env, ClassClosure*) {
    SoundPlayerLink* player = ScriptSoundPlayer(Core(env));
    return player ? player->GetSoundBufferTime() : Core(env)->scriptSoundBufferTime;
}

void SoundMixerNatives::set_bufferTime(MethodEnv* env, ClassClosure*, int32_t value) {
    Top(env)->checkNonNegative(value, "bufferTime");
    Top(env)->requireStageOwner(SoundCallerContext(env->toplevel()));
    if (SoundPlayerLink* player = ScriptSoundPlayer(Core(env)))
        player->SetSoundBufferTime(value);
    else
        Core(env)->scriptSoundBufferTime = value;
}

String* SoundMixerNatives::get_audioPlaybackMode(MethodEnv*, ClassClosure*) { return nullptr; }
void SoundMixerNatives::set_audioPlaybackMode(MethodEnv*, ClassClosure*, String*) {}
bool SoundMixerNatives::get_useSpeakerphoneForVoice(MethodEnv*, ClassClosure*) { return false; }
void SoundMixerNatives::set_useSpeakerphoneForVoice(MethodEnv*, ClassClosure*, bool) {}

namespace {

// In-place radix-2 transform of n complex points (re, im interleaved), positive exponent.
void SpectrumTransform(float* data, int32_t n) {
    const int32_t size = 2 * n;
    // Puts the points into bit-reversed order, which needs n to be a power of two. i and j count
    // from 1 and name real parts, so data[j - 1] is the real and data[j] the imaginary part.
    // Swapping just where j is above i keeps a pair from being swapped back.
    for (int32_t i = 1, j = 1; i < size; i += 2) {
        if (j > i) {
            std::swap(data[j - 1], data[i - 1]);
            std::swap(data[j], data[i]);
        }
        int32_t m = n;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Joins ever longer transforms, from single points up to the whole. The span counts floats,
    // two per point, so 2048 points take the spans 2 to 2048, 11 passes.
    for (int32_t span = 2; span < size; span <<= 1) {
        const int32_t step = span << 1;
        const double theta = 2 * M_PI / span;
        const double s = std::sin(0.5 * theta);
        // This is cos(theta) - 1 in a form that keeps its precision for small angles. The factors
        // below advance by this recurrence, without a sine and cosine for each step.
        const double wpr = -2.0 * s * s;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int32_t m = 1; m < span; m += 2) {
            for (int32_t i = m; i <= size; i += step) {
                const int32_t j = i + span;
                const float tr = float(wr * data[j - 1] - wi * data[j]);
                const float ti = float(wr * data[j] + wi * data[j - 1]);
                data[j - 1] = data[i - 1] - tr;
                data[j] = data[i] - ti;
                data[i - 1] += tr;
                data[i] += ti;
            }
            // The old real part is needed for the imaginary one after `wr` has changed.
            const double t = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi * wpr + t * wpi + wi;
        }
    }
}

// A stretch of 0 takes every second value, 1 and 2 take them one by one, and larger factors repeat
// them: with 5, indexes 0 to 3 give 0 and 4 gives 1. The result can reach 510, so callers wrap it
// to their own size.
uint32_t SpectrumIndex(int32_t i, int32_t stretch) {
    if (stretch == 0) return uint32_t(2 * i);
    if (stretch <= 2) return uint32_t(i);
    return uint32_t(i / (stretch - 1));
}

}  // namespace

void SoundMixerNatives::computeSpectrum(MethodEnv* env, ClassClosure*, ScriptObject* outputObject, bool fftMode,
                                        int32_t stretchFactor) {
    auto* outputArray = static_cast<ByteArrayObject*>(outputObject);
    Top(env)->checkNull(outputArray, "sound");
    Top(env)->checkNonNegative(stretchFactor, "stretchFactor");
    int32_t access = kContentAccessAllowed;
    String* refusedUrl = nullptr;
    {
        std::string url;
        access = FirstInaccessibleChannel(env, &url, true);
        // The script string is made inside this scope, so the std::string is gone before the throw
        // below.
        if (access != kContentAccessAllowed) refusedUrl = Core(env)->newStringUTF8(url.c_str(), int32_t(url.size()));
    }
    if (access != kContentAccessAllowed)
        CallerTop(env)->throwSandboxViolation(access, "SoundMixer.computeSpectrum",
                                              Top(env)->urlOf(SoundCallerContext(env->toplevel())), refusedUrl);
    CSoundMixer* mixer = ScriptSoundMixer(Core(env));
    // Without an open device the array is left as script passed it.
    if (!mixer || !mixer->IsDeviceOpen()) return;
    ByteArray& out = outputArray->byteArray();
    // Two channels of 256 floats at 4 bytes each are 2048 bytes, left channel first.
    out.setLength(2048, false);
    out.position = 0;
    float planes[2 * CSoundMixer::kSnapshotFrames];
    // The snapshot holds one channel's frames after the other's, so the second plane starts at
    // kSnapshotFrames. Dividing scales 16-bit samples to -1 up to just under 1.
    for (int32_t i = 0; i < 2 * CSoundMixer::kSnapshotFrames; ++i) planes[i] = mixer->snapshot[i] / 32768.0f;
    constexpr int32_t kPoints = 2048;
    float points[2 * kPoints];
    for (int32_t channel = 0; channel < 2; ++channel) {
        const float* samples = planes + channel * CSoundMixer::kSnapshotFrames;
        if (!fftMode) {
            for (int32_t i = 0; i < 256; ++i)
                out.writeFloat(samples[SpectrumIndex(i, stretchFactor) % CSoundMixer::kSnapshotFrames]);
            continue;
        }
        // The transform works in place, so the points are cleared for each channel. Samples fill
        // the real parts, and points beyond the snapshot stay 0.
        std::fill(points, points + 2 * kPoints, 0.0f);
        for (int32_t i = 0; i < CSoundMixer::kSnapshotFrames; ++i) points[2 * i] = samples[i];
        SpectrumTransform(points, kPoints);
        for (int32_t i = 0; i < 256; ++i) {
            const float v = points[2 * (SpectrumIndex(i, stretchFactor) % kPoints)];
            // A quarter of the natural logarithm of the real part's size, with negative results
            // raised to 0 below: a size of about 54.6 gives 1, and sizes up to 1 give 0. Zero is
            // tested first, as its logarithm is minus infinity.
            const double level = v == 0 ? 0 : std::log(std::fabs(double(v))) * 0.25;
            out.writeFloat(float(level > 0 ? level : 0));
        }
    }
    // Rewinds the array so script can read the values from the start.
    out.position = 0;
}

}  // namespace kestrel_api
