#pragma once
// The two sides between the streamer and the presenter: what the streamer
// pushes samples and events into, and what the presenter drives the streamer by.
#include <cstdint>

class BitrateProfile;
class MediaSample;

// The stream's media information as the parsers report it, merged.
struct StreamMediaInfo {
    int32_t audioCodec = 0;
    int32_t videoCodec = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sampleRate = 44100;
    uint8_t channels = 2;
    uint8_t bytesPerSample = 2;
    int32_t audioValue1 = 0;
    int32_t audioValue2 = 0;

    bool SameAs(const StreamMediaInfo& o) const {
        return audioCodec == o.audioCodec && videoCodec == o.videoCodec && width == o.width && height == o.height &&
               sampleRate == o.sampleRate && channels == o.channels && bytesPerSample == o.bytesPerSample &&
               audioValue1 == o.audioValue1 && audioValue2 == o.audioValue2;
    }
};

// The payload of a profile-list event (sample type 16): the current period's
// profiles, lowest bit rate first, and which one downloads now.
struct ProfileListEntry {
    int32_t bandwidth;
    int32_t width;
    int32_t height;
    uint8_t audioOnly;
    uint8_t iFrameOnly;
    float rate;
    int32_t id;
};
struct ProfileListRecord {
    int32_t count;         // entries that follow
    int32_t trickCount;    // trick-play profiles of the period (not listed)
    int32_t currentIndex;  // the selector's choice, within the list
    int32_t reserved;
    // ProfileListEntry[count]
};

// The payload of a profile or period change event (sample type 17). A period change whose
// previous period was to pause at its end carries that period's value.
struct ProfileChangeRecord {
    uint8_t changeKind;  // 0 a new bit-rate profile, 1 a new period
    int32_t bandwidth;
    int32_t width;
    int32_t height;
    char codecs[128];
    uint8_t audioOnly;
    uint8_t iFrame;
    float rate;
    int32_t zero;
    int32_t profileId;
    int32_t trickStep;
    int64_t periodUserData;
    int32_t reason;
    int32_t direction;
    uint8_t previousFlag;  // the period that ended pauses playback
    int64_t previousValue;
};

// How trick play ends; the streamer traces their names.
enum TrickPlayEnd : int32_t {
    kTrickEndPlay = 0,
    kTrickEndPause = 1,
    kTrickEndSlowMo = 2,
    kTrickEndSeek = 3,
    kTrickEndEOS = 4,
    kTrickEndError = 5,
    kTrickEndEnded = 6,
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual int32_t SetPlayState(int32_t state) = 0;  // 2 play, 3 pause
    virtual int32_t SeekToVirtualTime(int64_t time, bool toKeyFrame) = 0;
    virtual void SetBufferTime(int32_t ms) = 0;
    virtual void SetPlaybackRate(float rate) = 0;
    virtual int32_t GetMediaInfo(StreamMediaInfo* out) = 0;
    virtual bool HasKeys() = 0;
    virtual void OnVideoDimensions(int64_t time, int32_t width, int32_t height) = 0;
    // The profile whose pictures the presenter shows from time on (null: none).
    virtual void NoteProfilePlaying(int64_t time, BitrateProfile* profile) = 0;
    virtual void SuspendDownloads() = 0;
    virtual void ResumeDownloads() = 0;
    // Fast forward and rewind: whether the rate can be played here; the start from a position
    // (0: started; the key frames then come on a clock of their own, announced by a restart,
    // OnSeekDone mode 4); the end (a TrickPlayEnd kind), answering the position normal play
    // goes on from (with another restart unless the end is a seek's or the stream's).
    virtual bool CheckTrickPlay(float /*rate*/) { return false; }
    virtual int32_t StartTrickPlay(int64_t /*position*/, float /*rate*/) { return 16; }
    virtual int64_t EndTrickPlay(int32_t /*kind*/, bool /*notify*/) { return 0; }
    // The presenter's decoders could not go on at the stream time (ns): a code of the engine's.
    virtual void OnPresenterError(int32_t /*code*/, int64_t /*time*/) {}
};

class PresenterSink {
public:
    virtual ~PresenterSink() = default;
    // Takes the sample's reference; moreToCome 0 wakes the presenter (a null
    // sample only wakes it).
    virtual void PushSample(MediaSample* sample, bool moreToCome) = 0;
    virtual void AttachSource(StreamSource* source) = 0;
    virtual void ReportResult(int32_t code) = 0;  // 25: a seek failed
    virtual void OnSeekDone(int64_t position, int32_t mode) = 0;
    virtual void EndOfData(int32_t result) = 0;
    virtual void OnLiveStartMoved(int64_t position) = 0;
    virtual void SetStartPosition(int64_t position) = 0;
    virtual void RaisePositionLimit(int64_t position) = 0;
    virtual int64_t GetCurrentPosition() = 0;
    virtual int32_t GetBufferTimeMs() = 0;
    virtual int32_t GetBufferedLengthMs() = 0;
    virtual void SetMediaInfo(const StreamMediaInfo& info) = 0;
    virtual void RefreshCaptions(int32_t argument) = 0;
    // The media time that trick play's output clock counts from.
    virtual void SetTrickPlayOrigin(int64_t origin) = 0;
};
