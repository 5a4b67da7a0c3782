#pragma once
// The one period an HLS manifest offers the timeline, over the manifest's
// current playlist. The segment cursor is the playlist's own position, so
// every period of one manifest moves together.
#include "mediaengine/manifests/HLSSegmentSet.h"
#include "mediaengine/streaming/PeriodBase.h"
#include "mediaengine/streaming/StreamingRecords.h"

class HLSManifest;
class HLSMediaPlaylist;

class HLSPeriod : public PeriodBase {
public:
    // Spans the manifest's current segments.
    explicit HLSPeriod(HLSManifest* manifest);

    int32_t Seek(int64_t localTime, int32_t keepBack, int32_t liveSetting) override;
    void SeekToStart() override;
    int32_t RemoveRange(int64_t start, int64_t end) override;
    int64_t GetPosition(bool end) override;
    int64_t GetMaskedPosition(bool end, uint32_t sides, uint32_t mask) override;
    UTF8String GetUrl() override;
    UTF8String GetLabel() override;
    TrackDescriptionSet* GetTrackTable() override;
    PeriodBase* SplitAt(int64_t localTime) override;
    int32_t NextSegment(uint32_t sides, int32_t keepBack, int32_t step, uint32_t* doneSides, bool* flag,
                        StreamerListener* listener) override;
    int32_t SwitchProfile(Mutex* lock, StreamerListener* listener, BitrateProfile* profile, bool align,
                          int32_t time) override;
    int32_t GetProfiles(ABRSelector* selector, BitrateProfile*** profiles) override;
    int32_t GetTrickPlayProfiles(ABRSelector* selector, BitrateProfile*** profiles) override;
    BitrateProfile* GetCurrentProfile() override;
    int32_t GetProfileCount() override;
    BitrateProfile* GetProfile(int32_t index) override;
    int32_t GetTrickPlayProfileCount() override;
    BitrateProfile* GetTrickPlayProfile(int32_t index) override;
    int32_t SelectTrack(ABRSelector* context, int32_t kind, int32_t index, const UTF8String& name,
                        bool* changed) override;
    int32_t GetSegment(SegmentRequest* request, int32_t offset, int32_t keepBack) override;
    int32_t GetTextSegments(int64_t from, int64_t to, KernelArray<SegmentSet*>* out) override;
    void ResetSubtitleCache(int64_t a, int64_t b) override;
    int32_t StepByTime(int64_t audioDistance, int64_t videoDistance) override;
    int32_t AlignByTagLines(int64_t mediaTime) override;
    bool AlignMediaTimes(int64_t audioTime, int64_t videoTime) override;
    void ClampPositions() override;
    int64_t SnapToSegmentStart(double seconds, bool exact) override;
    int32_t FailOver(Mutex* lock, StreamerListener* listener, int32_t periodIndex) override;
    void AlignAndMeet(int64_t audioTime, int64_t videoTime) override;

    // The playlists the period serves from q, with their media kinds (0 both,
    // 1 audio, 3 video): q itself, its audio and its video renditions.
    struct Streams {
        HLSMediaPlaylist* playlist[2] = {};
        int32_t kind[2] = {};
        int32_t count = 0;
    };
    Streams StreamsOf(HLSMediaPlaylist* q);
    // The subtitle rendition shown with q (captions on), and the reach (ns) around a main
    // segment within which its segments go with it; null when none is shown.
    HLSMediaPlaylist* ShownSubtitles(HLSMediaPlaylist* q, int64_t* window);
    // Where a playlist's cursor stands in the period (its segment's start, or end).
    int64_t PlaylistPosition(const HLSMediaPlaylist* p, bool end) const;
    // Appends the undelivered subtitle segments that go with q's segment s over [a, b),
    // each once.
    void TakeTextSegments(HLSMediaPlaylist* q, const HLSSegment* s, int64_t a, int64_t b,
                          KernelArray<SegmentSet*>* out);

    // One playlist's cursor moved by step segments, keepBack kept from the
    // live end; -1 when it left the period or the playlist.
    int32_t StepPlaylist(HLSMediaPlaylist* playlist, int32_t keepBack, int64_t step);

    HLSManifest* hlsManifest;
    // What GetSegment picked for the next download.
    HLSSegmentSet set;
};
