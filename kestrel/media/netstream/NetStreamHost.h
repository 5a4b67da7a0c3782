#pragma once
// What a stream needs of the player around it and tells its script object, so that the engine
// stands below the loader, the script machines and the sound output: the connection clock, the
// running movie's version, URL resolution and the sandbox's check, video downloads, and the
// script side's status events and client calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/net/rtmp/AMFValue.h"

class CSoundMixer;
class SoundPlayerLink;
class FileSystemBase;
class SecurityContext;
namespace corvex {
class Telemetry;
}
class NetStream;
class RtmpMessage;
namespace coreplayer {
class BufferedVideoPlane;
class VideoPlane;
}
namespace KestrelVideo {
struct VideoFrame;
class VideoCodec;
}

// Where a video download delivers its bytes (on the player's thread): each block with the
// announced length (-1 unknown), then once with no data at the end.
class VideoDownloadSink {
public:
    virtual void OnData(const uint8_t* data, int64_t length, int64_t contentLength) = 0;

protected:
    ~VideoDownloadSink() = default;
};

class StreamAudioRegistry;
struct SoundXform;
class VideoTexture;

class NetStreamHost {
public:
    virtual ~NetStreamHost() = default;
    // The stream audio players a stream played with a buffer time of 0 plays its sound through
    // (outputs of their own); null: it plays through the mixer like any other.
    virtual StreamAudioRegistry* StreamAudio() { return nullptr; }
    // The player's global sound transform, which every sound of the player goes through; false
    // for none. Asked on the player's thread.
    virtual bool GlobalSoundTransform(SoundXform* out) {
        (void)out;
        return false;
    }
    // The timeline of the player's root movie, whose sound settings a stream's sound follows
    // while no timeline plays it (null: the global transform alone). Player's thread.
    virtual CSoundChannel::TimelineLink* RootSoundTimeline() { return nullptr; }
    // The playback statistics log: whether it is on, and a line (with its line end) into it.
    virtual bool StatisticsLogOn() { return false; }
    virtual void LogStatistics(const std::string& line) { (void)line; }
    // What the process uses now, for the averages of the statistics line: its CPU time in
    // seconds (shared out over the processors) and the size of the collected heap in bytes.
    // False when the host cannot say.
    virtual bool ProcessUsage(double* cpuSeconds, double* memoryBytes) {
        (void)cpuSeconds;
        (void)memoryBytes;
        return false;
    }
    // The player's profiler session, which times the streams' decode work; null for none.
    virtual corvex::Telemetry* TelemetrySession() { return nullptr; }
    // The connection clock in ms (the player's time source).
    virtual uint32_t ConnectionTime() = 0;
    // A stream's buffer filled and it plays on: the player wakes its frame timer, so that play
    // goes on now rather than at the next frame. Any thread that feeds the stream, with the
    // stream's queue lock held.
    virtual void WakeForStream() {}
    // Then, on the player's thread: the player picks its audio device again and opens its sound
    // output again for its channels when it had closed it.
    virtual void PrepareStreamSound() {}
    virtual int32_t ActiveMovieVersion() = 0;
    // The file system local files are opened through and temporary files made in.
    virtual FileSystemBase* Files() = 0;
    // The text resolved against the player's base URL.
    virtual std::string ResolveURL(const std::string& text) = 0;
    // 1 when content may load the URL (any other answer is a refusal the host reported).
    virtual int32_t CheckGetURLTarget(const std::string& url) = 0;
    // Starts a download whose bytes go to sink; preferDisk asks for a download into a file.
    // False when it cannot start.
    virtual bool StartVideoDownload(const std::string& url, bool preferDisk, VideoDownloadSink* sink) = 0;
    // Ends every download going to sink; no call to it follows.
    virtual void CancelVideoDownloads(VideoDownloadSink* sink) = 0;
    // The sandbox identity of what is read from the URL as data (a stream's file), which decides
    // who may read the pictures; null when the player keeps none.
    virtual std::shared_ptr<SecurityContext> DataContext(const std::string& url) {
        (void)url;
        return nullptr;
    }
    // A stream URL that names a script ("asfunction:") was refused; the player says so on its
    // console.
    virtual void ReportScriptStreamUrl(const std::string& url) { (void)url; }
};

// The stream's script object.
class NetStreamClient {
public:
    virtual void OnNetStreamStatus(const std::string& code, const std::string& level, const std::string& description,
                                   const AMFValue& details) = 0;
    // A data message's handler on the stream's client ("onMetaData", "onCuePoint", ...).
    virtual void OnClientCall(const std::string& name, const std::vector<AMFValue>& args, uint32_t timeMs) = 0;
    // A handler the client need not have ("onSeekPoint" of appended bytes): called when it is
    // there, and nothing is told when it is not.
    virtual void OnOptionalClientCall(const std::string& name, const std::vector<AMFValue>& args) {
        OnClientCall(name, args, 0);
    }
    // A command of the server's that calls the client's method `name`. When the server waits
    // for the answer, `answer` takes it once the method ran (whether the client has the
    // method, and what it returned), which may be later; it does nothing once the stream went.
    // A client that cannot tell leaves the server without an answer.
    using CallAnswer = std::function<void(bool found, const AMFValue& result)>;
    virtual void OnServerCall(const std::string& name, const std::vector<AMFValue>& args, CallAnswer answer) {
        (void)answer;
        OnClientCall(name, args, 0);
    }
    // A far subscriber (a peer stream of the connection) asks to play what this stream
    // publishes to peers: whether the client's onPeerConnect lets it (true without one).
    virtual bool OnPeerConnect(NetStream* subscriber) {
        (void)subscriber;
        return true;
    }
    // A step showed a new picture of the stream: an ActionScript 3 stream of a movie of version
    // 10 and later hears "render".
    virtual void OnVideoFrameRendered() {}
    // The same data message as a "mediaTypeData" event of an ActionScript 3 stream (movies of
    // version 12 and later): its handler's name and values at its time.
    virtual void OnMediaTypeData(const std::string& name, const std::vector<AMFValue>& args, uint32_t timeMs) {
        (void)name;
        (void)args;
        (void)timeMs;
    }

protected:
    ~NetStreamClient() = default;
};

// What the sound of a playing stream says of the time: nothing (no sound of the stream plays,
// or no output takes it), waiting (it is about to be heard), or the media time the listener
// hears now; starved once it ran out of sound to play.
struct SoundClockReading {
    enum State : int32_t { kNoSound, kWaiting, kPlaying };
    State state = kNoSound;
    bool starved = false;
    int64_t mediaMs = 0;
};

// Where the media of a playing stream goes: the sound output of the stream's channel, which
// takes the sound ahead of its time and is the stream's clock while it plays, and the video
// output, which shows each picture as its time comes. A message handed over is the sink's.
class NetStreamMediaSink {
public:
    virtual void OnAudioMessage(RtmpMessage* message) = 0;
    virtual void OnVideoMessage(RtmpMessage* message) = 0;
    // Playback restarts (seek, new play): whatever is under way is dropped.
    virtual void OnMediaReset() {}
    // The stream pauses or resumes: the sound stops where it is and goes on from there.
    virtual void OnPause(bool paused) { (void)paused; }
    virtual SoundClockReading SoundClock() { return {}; }
    // Whether sound is to come ahead of its time (a sound output that plays it by its own
    // clock); otherwise everything comes as its time does.
    virtual bool TakesSoundAhead() { return false; }
    // Whether the outputs play a video codec (the low four bits of a video message's first
    // byte) and a sound format (an audio message's first byte).
    virtual bool PlaysVideoCodec(int32_t codec) {
        (void)codec;
        return true;
    }
    virtual bool PlaysSound(uint8_t formatByte) {
        (void)formatByte;
        return true;
    }
    // A live stream that fell behind plays its sound fast: one frame in `factor` goes (0:
    // played whole again).
    virtual void SetSoundCatchUp(uint32_t factor) { (void)factor; }
    // The size of the last picture shown; false before one.
    virtual bool PictureSize(int32_t* width, int32_t* height) {
        (void)width;
        (void)height;
        return false;
    }
    // Whether the first video target the stream shows on is a stage video's plane.
    virtual bool ShowsOnStageVideo() { return false; }
    // A plane for the stage video the stream shows on, whose buffers take the stream's
    // pictures (the caller owns it, and tells StagePlaneGoing before it frees it); null when
    // the stage video's window makes none.
    virtual coreplayer::BufferedVideoPlane* CreateStagePlane() { return nullptr; }
    // The plane's current buffer holds the frame's picture (of the codec, the FLV codec id):
    // the stage video shows the plane from now on. False when no stage video takes it.
    virtual bool ShowStagePlane(coreplayer::BufferedVideoPlane* plane, const KestrelVideo::VideoFrame& frame,
                                int32_t codec) {
        (void)plane;
        (void)frame;
        (void)codec;
        return false;
    }
    virtual void StagePlaneGoing(coreplayer::BufferedVideoPlane* plane) { (void)plane; }
    // A decoder whose pictures stay on the GPU, drawn on a plane the stage video's presenter
    // made with it (the caller gets the decoder's one reference); null when the stage video's
    // window has no such presenter or hardware decoding is not allowed.
    virtual KestrelVideo::VideoCodec* CreateStageDecoder(int32_t codec) {
        (void)codec;
        return nullptr;
    }
    // A picture of that decoder is on `plane`: the stage video shows it from now on. False
    // when no stage video takes it (the presenter or the stage video went).
    virtual bool ShowStageDecoderPlane(coreplayer::VideoPlane* plane, const KestrelVideo::VideoFrame& frame,
                                       int32_t codec) {
        (void)plane;
        (void)frame;
        (void)codec;
        return false;
    }
    // A decoder whose pictures stay on the GPU, converted into the Stage3D video texture that
    // the first node showing the stream feeds (the caller gets the decoder's one reference);
    // null when no such texture is first or its back end makes none.
    virtual KestrelVideo::VideoCodec* CreateTextureDecoder(int32_t codec) {
        (void)codec;
        return nullptr;
    }
    // A picture of that decoder was handed out: the textures fed by its decoder sample it. False
    // when none has it any more (the texture went or took another decoder).
    virtual bool ShowTextureDecoderFrame(const KestrelVideo::VideoFrame& frame, int32_t codec) {
        (void)frame;
        (void)codec;
        return false;
    }
    // The Stage3D video texture that the first node showing the stream feeds; null when that
    // node feeds none.
    virtual VideoTexture* StreamVideoTexture() { return nullptr; }
    // An accelerator of the display's for a software decoder's slices, for a stream whose
    // video texture makes none; null when the display makes none (no display of this player
    // does).
    virtual void* CreateDisplaySliceAccelerator() { return nullptr; }
    // That texture's plane holds the frame's picture (of the codec, the FLV codec id): the
    // texture is told how it was coded and that it is there. False when no texture has the
    // plane any more. May run script.
    virtual bool ShowTexturePlane(const KestrelVideo::VideoFrame& frame, int32_t codec) {
        (void)frame;
        (void)codec;
        return false;
    }
    // Whether the outputs take what the stream's own decoder makes of its media (pictures
    // through ShowDecodedFrame, sound through the playback queue's own channel of the mixer
    // of PlaybackSoundOutput) instead of its messages.
    virtual bool TakesDecodedMedia() { return false; }
    // A decoded picture of the codec (the FLV codec id) onto the stream's video targets; false
    // when none could show it (the previous picture then stays). The frame stays the stream's.
    virtual bool ShowDecodedFrame(const KestrelVideo::VideoFrame& frame, int32_t codec) {
        (void)frame;
        (void)codec;
        return false;
    }
    // Movies of version 7 and below: after a picture was shown, every video target drops
    // what its last render built from its bitmap and draws the new picture.
    virtual void RefreshVideoBitmaps(const KestrelVideo::VideoFrame& frame) { (void)frame; }
    // Where the sound of the stream's own decoder plays: the player's mixer, into which the
    // stream's playback queue puts a channel of its own, and the player that channel belongs
    // to; both null when no output plays sound.
    struct PlaybackSound {
        CSoundMixer* mixer = nullptr;
        SoundPlayerLink* player = nullptr;
    };
    virtual PlaybackSound PlaybackSoundOutput() { return {}; }
    // The URL of what the stream plays, told before its media and again when it changes (a new
    // play, a server's playlist moving on); empty when it names nothing.
    virtual void SetStreamUrl(const std::string& url) { (void)url; }

protected:
    ~NetStreamMediaSink() = default;
};
