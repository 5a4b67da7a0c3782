#pragma once
// A stream engine's surroundings for its tests: a clock the case moves, a host that hands the
// download to the case (or to a loader of the case's own), a client that records the status
// events and data callbacks, and FLV files written by the case or made by ffmpeg.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace nstest {

class RecordingClient : public NetStreamClient {
public:
    void OnNetStreamStatus(const std::string& code, const std::string& level, const std::string& description,
                           const AMFValue& details) override {
        codes.push_back(code);
        levels.push_back(level);
        descriptions.push_back(description);
        this->details.push_back(details);
    }
    void OnClientCall(const std::string& name, const std::vector<AMFValue>& args, uint32_t timeMs) override {
        calls.push_back(name);
        callArgs.push_back(args);
        callTimes.push_back(timeMs);
    }
    void OnMediaTypeData(const std::string& name, const std::vector<AMFValue>&, uint32_t timeMs) override {
        mediaTypeData.push_back(name + "@" + std::to_string(timeMs));
    }
    void OnVideoFrameRendered() override { ++renders; }
    bool Saw(const std::string& code) const;
    std::string Joined() const;

    std::vector<std::string> codes, levels, descriptions;
    std::vector<AMFValue> details;
    std::vector<std::string> calls;
    std::vector<std::vector<AMFValue>> callArgs;
    std::vector<uint32_t> callTimes;
    std::vector<std::string> mediaTypeData;  // "name@ms"
    int renders = 0;

};

// A publisher's client that records the far subscribers it is asked about and lets them in
// unless told not to.
class PeerConnectClient : public RecordingClient {
public:
    bool OnPeerConnect(NetStream* subscriber) override {
        asked.push_back(subscriber);
        return allow;
    }
    bool allow = true;
    std::vector<NetStream*> asked;
};

class ManualHost : public NetStreamHost {
public:
    uint32_t ConnectionTime() override { return now; }
    void WakeForStream() override { ++wakes; }
    void PrepareStreamSound() override { ++soundPreparations; }
    int32_t ActiveMovieVersion() override { return movieVersion; }
    corvex::Telemetry* TelemetrySession() override { return telemetry; }
    bool StatisticsLogOn() override { return statisticsLog; }
    void LogStatistics(const std::string& line) override { statisticsLines.push_back(line); }
    bool ProcessUsage(double* cpuSeconds, double* memoryBytes) override {
        *cpuSeconds = processCpuSeconds;
        *memoryBytes = processMemoryBytes;
        return processUsageKnown;
    }
    FileSystemBase* Files() override { return files; }
    std::string ResolveURL(const std::string& text) override { return text; }
    int32_t CheckGetURLTarget(const std::string& url) override { return refused == url ? 0 : 1; }
    bool StartVideoDownload(const std::string& url, bool preferDisk, VideoDownloadSink* s) override {
        downloads.push_back(url);
        this->preferDisk = preferDisk;
        sink = s;
        return true;
    }
    void CancelVideoDownloads(VideoDownloadSink* s) override {
        if (sink == s) sink = nullptr;
    }
    void ReportScriptStreamUrl(const std::string& url) override { scriptUrls.push_back(url); }

    uint32_t now = 1000;
    // The times a filled buffer woke the player, and made its sound ready.
    int32_t wakes = 0, soundPreparations = 0;
    int32_t movieVersion = 12;
    corvex::Telemetry* telemetry = nullptr;
    bool statisticsLog = false;
    std::vector<std::string> statisticsLines;
    bool processUsageKnown = false;
    double processCpuSeconds = 0, processMemoryBytes = 0;
    FileSystemBase* files = nullptr;
    std::string refused;
    std::vector<std::string> downloads;
    std::vector<std::string> scriptUrls;
    bool preferDisk = false;
    VideoDownloadSink* sink = nullptr;
};

// A host whose clock is the connection's (a stream that plays from a server of the case).
class ConnectionClockHost : public ManualHost {
public:
    uint32_t ConnectionTime() override { return connection ? connection->GetTime() : 0; }
    NetConnection* connection = nullptr;
};

// A connection's client that hears nothing.
class SilentConnectionClient : public NetConnection::Client {
public:
    void OnNetStatus(const NetConnection::Status&) override {}
};

// A stream's outputs that record the times of what they get and the holds, and whose sound
// clock says what the case sets; they take sound ahead, as a sound output does.
class ScriptedSoundSink final : public NetStreamMediaSink {
public:
    void OnAudioMessage(RtmpMessage* m) override {
        audio.push_back(m->Timestamp());
        delete m;
    }
    void OnVideoMessage(RtmpMessage* m) override {
        video.push_back(m->Timestamp());
        delete m;
    }
    void OnPause(bool paused) override { holds.push_back(paused); }
    SoundClockReading SoundClock() override { return reading; }
    bool TakesSoundAhead() override { return true; }
    void SetSoundCatchUp(uint32_t factor) override { catchUps.push_back(factor); }

    SoundClockReading reading;
    std::vector<uint32_t> catchUps;
    std::vector<uint32_t> audio, video;
    std::vector<bool> holds;
};

// The player's outputs, as far as the stream sees them: they take what its own decoder makes
// (and drop any message handed to them), shown on a stage video when the case says so.
class DecodingSink final : public NetStreamMediaSink {
public:
    void OnAudioMessage(RtmpMessage* m) override { delete m; }
    void OnVideoMessage(RtmpMessage* m) override { delete m; }
    bool TakesDecodedMedia() override { return true; }
    bool ShowsOnStageVideo() override { return onStage; }
    bool onStage = false;
};

// An FLV file of the case's own.
// A decoder that takes every payload and makes nothing: the base of the cases' decoders whose
// sound is a script of their own.
class TakingCodec : public KestrelVideo::VideoCodec {
public:
    void AddRef() override {}
    void Release() override {}
    bool GetCapabilities(KestrelVideo::VideoHost*, KestrelVideo::CodecCapabilities*) override { return true; }
    bool Configure(const KestrelVideo::StreamFormat*, KestrelVideo::OutputFormat*) override { return true; }
    bool Decode(KestrelVideo::Payload* p, bool) override {
        p->Release();
        return true;
    }
};

class FlvWriter {
public:
    explicit FlvWriter(bool audio = true, bool video = true);
    void Tag(uint8_t type, uint32_t time, const std::vector<uint8_t>& body);
    // A data tag: the name and its values in the older value format.
    void Data(uint32_t time, const std::string& name, const std::vector<AMFValue>& values);
    // An audio tag of MP3 format bytes (not decodable; the engine only routes it).
    void Audio(uint32_t time, size_t bytes = 20);
    // A Sorenson video tag, a key frame or not.
    void Video(uint32_t time, bool key, size_t bytes = 30);
    std::vector<uint8_t> bytes;
};

// A message of the type byte at the time, its data the body.
RtmpMessage* MakeMessage(uint8_t typeByte, uint32_t time, const std::vector<uint8_t>& body);

// ffmpeg's encoding of a test pattern and a tone, seconds long with a key frame every second,
// as an FLV file (Sorenson Spark with MP3; the tone alone without video); empty when ffmpeg
// failed.
std::vector<uint8_t> FfmpegFlv(const std::string& folder, double seconds, bool video = true);

// A timeline with the sound settings a Sound object on it gives.
struct SoundTimeline final : CSoundChannel::TimelineLink {
    void EffectiveTransform(SoundXform* out) override { *out = xf; }
    bool StreamFinished() override { return false; }
    SoundXform xf;
};

// A clip that plays a stream (attachAudio): the stream's sound follows its timeline; the audio
// messages it is handed are counted and dropped.
struct ClipSoundTarget final : NetStreamSoundTarget {
    explicit ClipSoundTarget(nstest::SoundTimeline* t) : timeline(t) {}
    void PlayStreamAudio(RtmpMessage* message, NetStream*) override {
        ++messages;
        delete message;
    }
    void SoundSourceGone(NetStream*) override {}
    CSoundChannel::TimelineLink* SoundTimeline() override { return timeline; }
    nstest::SoundTimeline* timeline;
    int messages = 0;
};

}  // namespace nstest
