// Sounds as scripts see them (kestrel.media): a Sound holds samples (an embedded sound
// character, an MP3 file loaded from a URL or from bytes, or PCM samples from bytes) and each
// play of it is a SoundChannel on the player's sound mixer, with its own transform. The
// samples a channel plays are shared with it, so that the mixer's thread never reads what a
// collected Sound let go of.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/sound/SoundXform.h"

class CSoundChannel;
class CSoundMixer;
class ScriptPlayer;
class SecurityContext;
class StreamedMp3Source;
class PlayerAvmCore;
class SoundDecompressor;
class SoundPlayerLink;

namespace corvex {
class ByteArray;
class ByteArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class SoundChannelObject;
class SoundUrlLoad;
class ScriptSampleSource;
struct ScriptRequest;

// Samples as the mixer reads them: a descriptor over bytes of its own. Never changed once a
// channel plays it; a Sound that takes other samples makes a new one.
struct ScriptSoundData {
    SoundDescriptor descriptor;
    std::vector<uint8_t> bytes;
    // The descriptor is made to read `bytes` from `offset` on.
    void Bind(size_t offset = 0);
};

class SoundTransformObject : public corvex::ScriptObject {
public:
    SoundTransformObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    // The mixer's record: each weight in whole percent, truncated toward zero.
    SoundXform toXform() const;
    void setFromXform(const SoundXform& xf);

    static double get_volume(corvex::MethodEnv*, SoundTransformObject* self) { return self->volume; }
    static void set_volume(corvex::MethodEnv*, SoundTransformObject* self, double v) { self->volume = v; }
    static double get_leftToLeft(corvex::MethodEnv*, SoundTransformObject* self) { return self->leftToLeft; }
    static void set_leftToLeft(corvex::MethodEnv*, SoundTransformObject* self, double v) { self->leftToLeft = v; }
    static double get_leftToRight(corvex::MethodEnv*, SoundTransformObject* self) { return self->leftToRight; }
    static void set_leftToRight(corvex::MethodEnv*, SoundTransformObject* self, double v) { self->leftToRight = v; }
    static double get_rightToRight(corvex::MethodEnv*, SoundTransformObject* self) { return self->rightToRight; }
    static void set_rightToRight(corvex::MethodEnv*, SoundTransformObject* self, double v) { self->rightToRight = v; }
    static double get_rightToLeft(corvex::MethodEnv*, SoundTransformObject* self) { return self->rightToLeft; }
    static void set_rightToLeft(corvex::MethodEnv*, SoundTransformObject* self, double v) { self->rightToLeft = v; }
    static double get_pan(corvex::MethodEnv* env, SoundTransformObject* self);
    static void set_pan(corvex::MethodEnv* env, SoundTransformObject* self, double value);

    // A new SoundTransform filled from the record.
    static SoundTransformObject* make(corvex::MethodEnv* env, const SoundXform& xf);

    double volume = 1;
    double leftToLeft = 1;
    double leftToRight = 0;
    double rightToRight = 1;
    double rightToLeft = 0;
};

using SoundTransformClass = NativeClassOf<SoundTransformObject>;

class SoundObject : public EventDispatcherObject {
public:
    SoundObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~SoundObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static void load(corvex::MethodEnv* env, SoundObject* self, corvex::ScriptObject* stream,
                     corvex::ScriptObject* context);
    static void close(corvex::MethodEnv* env, SoundObject* self);
    static SoundChannelObject* play(corvex::MethodEnv* env, SoundObject* self, double startTime, int32_t loops,
                                    SoundTransformObject* sndTransform);
    static double get_length(corvex::MethodEnv* env, SoundObject* self);
    static bool get_isBuffering(corvex::MethodEnv* env, SoundObject* self);
    static uint32_t get_bytesLoaded(corvex::MethodEnv* env, SoundObject* self);
    static int32_t get_bytesTotal(corvex::MethodEnv* env, SoundObject* self);
    static corvex::String* get_url(corvex::MethodEnv* env, SoundObject* self);
    static bool get_isURLInaccessible(corvex::MethodEnv* env, SoundObject* self);
    static corvex::ScriptObject* get_id3(corvex::MethodEnv* env, SoundObject* self);
    static double extract(corvex::MethodEnv* env, SoundObject* self, corvex::ScriptObject* targetObject, double length,
                          double startPosition);
    static void loadCompressedDataFromByteArray(corvex::MethodEnv* env, SoundObject* self,
                                                corvex::ScriptObject* bytesObject, uint32_t bytesLength);
    static void loadPCMFromByteArray(corvex::MethodEnv* env, SoundObject* self, corvex::ScriptObject* bytesObject,
                                     uint32_t samples, corvex::String* format, bool stereo, double sampleRate);

    // What the URL load reports, on the player's thread inside the machine.
    void loadOpened();
    // While the load runs, each tick of the player's timers: "progress" when more arrived.
    void loadTick();
    // The buffer time's worth of the file has arrived: the waiting plays start.
    void loadBuffered();
    // The file as it arrives, for channels that play it while it loads; null once it ended.
    std::shared_ptr<StreamedMp3Source> streamedSource() const;
    void loadEnded(bool ok, const uint8_t* bytes, int32_t length, int32_t bytesTotal);
    // The sandbox refused the request before it went out: "securityError" with `id`.
    void loadRefused(int32_t id);

    const std::shared_ptr<ScriptSoundData>& data() const { return m_data; }
    // A dynamic sound: its samples come from its "sampleData" listeners.
    bool dynamic() const { return m_sampleData != nullptr; }
    corvex::ByteArrayObject* sampleData() const { return m_sampleData; }
    void setBuffering(bool b) { m_buffering = b; }
    bool buffering() const { return m_buffering; }
    // Its samples come from "sampleData" listeners from now on.
    void becomeDynamic();
    // Whose data the sound's samples are (the URL's, the embedding movie's, else its
    // creator's); null when nobody's.
    const std::shared_ptr<SecurityContext>& contentContext() const { return m_content; }
    corvex::String* urlString() const { return m_url; }
    // The movie whose code made it (identity only), or null.
    const void* creatorMovie() const { return m_creator; }
    // The calling code may read the samples: 1, else the answer of the sandbox; a sandbox
    // violation of `operation` is thrown with throwIfRefused.
    int32_t checkContentAccess(corvex::MethodEnv* env, const char* operation, bool throwIfRefused);

private:
    // The embedded sound of the object's class, when it has one.
    void takeLinkedSound();
    // Starts the URL load of the request kept by load; false when no stream could start.
    bool startLoad(ScriptPlayer* requester);
    // The sound's data is the URL's: its context in the requester's table.
    void takeContentContext(ScriptPlayer* requester, const std::string& url);
    // The bytes join the compressed data given before; false when all of it holds no MP3
    // frames (the sound then has no samples).
    bool appendCompressed(const uint8_t* bytes, uint32_t length);
    // The "id3" event for a tag that came with the data so far: the leading version 2 tag
    // once it is whole, and with the data's last bytes (`atEnd`) a version 1 block.
    void tellId3(const std::vector<uint8_t>& data, bool atEnd);
    // PCM input at its rate becomes 44.1 kHz 16-bit stereo samples; false when their memory
    // could not be had.
    bool convertPcm(corvex::ByteArray& in, uint32_t samples, bool floats, bool stereo, double sampleRate,
                    uint32_t frames);
    // The plays asked for while the URL load ran start (or, with start false, are dropped).
    void releaseWaiting(bool start);
    // The MP3 file's bytes become the samples; false when they hold no MP3 frames.
    bool takeMp3File(const uint8_t* bytes, size_t length);
    // The fields of an ID3 version 1 block (its 128 bytes) as properties of info.
    void dispatchPlain(const char* type);
    void dispatchProgress();
    void dispatchIOError(int32_t id);
    // Held by the machine while its URL load runs.
    void keepAlive(bool keep);
    // Forgets the URL load: nothing more of it reaches this object.
    void dropLoad();
    void dropExtraction();

    std::shared_ptr<ScriptSoundData> m_data;
    std::shared_ptr<SoundUrlLoad> m_load;
    std::unique_ptr<ScriptRequest> m_request;  // between load's checks and the stream's start
    std::shared_ptr<SecurityContext> m_content;
    const void* m_creator = nullptr;
    corvex::String* m_url = nullptr;
    corvex::ByteArrayObject* m_sampleData = nullptr;
    SoundDecompressor* m_extractor = nullptr;
    std::shared_ptr<ScriptSoundData> m_extracting;  // what the extractor reads
    std::vector<uint8_t> m_compressed;              // the MP3 bytes given so far
    std::vector<SoundChannelObject*> m_waitingPlays;
    uint32_t m_extractPosition = 0;
    uint32_t m_bytesLoaded = 0;
    uint32_t m_bytesTotal = 0;
    double m_bufferTime = 1000;
    bool m_checkPolicyFile = false;
    bool m_loadingFromUrl = false;
    bool m_id3v2Told = false;  // the "id3" event told of the data's leading tag
    bool m_buffering = false;
    bool m_kept = false;
    int32_t m_loadTick = 0;  // the player's timer of the load's progress (0: none)
};

using SoundClass = NativeClassOf<SoundObject>;

class SoundChannelObject : public EventDispatcherObject {
public:
    SoundChannelObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~SoundChannelObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static double get_position(corvex::MethodEnv* env, SoundChannelObject* self);
    static double get_leftPeak(corvex::MethodEnv* env, SoundChannelObject* self);
    static double get_rightPeak(corvex::MethodEnv* env, SoundChannelObject* self);
    static SoundTransformObject* get_soundTransform(corvex::MethodEnv* env, SoundChannelObject* self);
    static void set_soundTransform(corvex::MethodEnv* env, SoundChannelObject* self, SoundTransformObject* value);
    static void stop(corvex::MethodEnv* env, SoundChannelObject* self);

    // Starts the sound on the player's mixer; false when nothing plays it (no mixer, or the
    // mixer takes no more channels).
    bool start(SoundObject* sound, double startTime, int32_t loops);
    void setXform(const SoundXform& xf);
    // The channel ends: it leaves the mixer (when still in it) and lets go of its sound.
    void halt();
    // The mixer played it to its end: "soundComplete".
    void completed();
    bool playing() const { return m_channel != nullptr; }
    // A dynamic sound's channel asks its sound's listeners for samples until its source holds
    // enough; an error of theirs ends the sound and is reported as uncaught.
    void serviceSampleData();
    // A play asked for before the sound's file is whole; startWaiting starts it.
    void wait(SoundObject* sound, double startTime, int32_t loops);
    void startWaiting(SoundObject* sound) { start(sound, m_waitStart, m_waitLoops); }

    class Link;

private:
    // The position in milliseconds while playing.
    double livePosition() const;
    void feedSampleData();
    void stopSampleTicks();

    SoundXform m_xform;
    double m_position = 0;
    SoundObject* m_sound = nullptr;
    CSoundChannel* m_channel = nullptr;  // counted; null when not playing
    std::shared_ptr<Link> m_link;
    double m_waitStart = 0;
    int32_t m_waitLoops = 0;
    // A dynamic sound's samples on their way to the mixer, and the player's timer that asks
    // for more (0: none).
    std::shared_ptr<ScriptSampleSource> m_source;
    int32_t m_sampleTick = 0;
};

using SoundChannelClass = NativeClassOf<SoundChannelObject>;

struct SoundMixerNatives {
    static void stopAll(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool areSoundsInaccessible(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static SoundTransformObject* get_soundTransform(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_soundTransform(corvex::MethodEnv* env, corvex::ClassClosure* cls, SoundTransformObject* value);
    static int32_t get_bufferTime(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_bufferTime(corvex::MethodEnv* env, corvex::ClassClosure* cls, int32_t value);
    static corvex::String* get_audioPlaybackMode(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_audioPlaybackMode(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* value);
    static bool get_useSpeakerphoneForVoice(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_useSpeakerphoneForVoice(corvex::MethodEnv* env, corvex::ClassClosure* cls, bool value);
    static void computeSpectrum(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::ScriptObject* outputObject,
                                bool fftMode, int32_t stretchFactor);
};

// Stops the script channels of sounds that `movie`'s code made: the movie is going.
void StopScriptSoundsOfMovie(PlayerAvmCore* core, const void* movie);

// The player's mixer and this machine's side of it, for the sound classes; null when the
// player plays no sound.
CSoundMixer* ScriptSoundMixer(PlayerAvmCore* core);
SoundPlayerLink* ScriptSoundPlayer(PlayerAvmCore* core);

}  // namespace kestrel_api
