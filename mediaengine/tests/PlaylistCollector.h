/*
 * Stores what the parser's callbacks hand over in public members, which a caller reads once
 * parsing is done. Segments, init sections, keys and cues are held by pointer until the destructor
 * frees them, while variants, renditions and tag lines are copied. A key or media time affects
 * only segments added after it, so the order of the calls matters.
 */
#pragma once
// A playlist sink that keeps everything the HLS parser delivers, as the manifest
// would: segments are timed end to end from the media time and take the latest
// key. For the tests, the fuzz target and the benchmark.
#include <string>
#include <vector>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/HLSPlaylistSink.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/Metadata.h"

class PlaylistCollector : public HLSPlaylistSink {
public:
    ~PlaylistCollector() override {
        for (HLSSegment* s : segments) delete s;
        for (HLSMapInfo* m : maps) delete m;
        // Gives back the reference AddKey took. AddCue takes none, so the release below uses up
        // the one its caller handed over.
        for (DecryptionInfo* k : keys) k->Release();
        for (Metadata* c : cues) c->Release();
    }
    void AddVariantStream(const HLSVariantInfo& info) override { variants.push_back(info); }
    void AddRendition(const HLSRenditionInfo& info) override { renditions.push_back(info); }
    void AddIFrameStream(const HLSVariantInfo& info) override { iFrames.push_back(info); }
    int32_t AddSegment(HLSSegment* s) override {
        s->playlistURL = &url;
        s->key = keys.empty() ? nullptr : keys.back();
        const int64_t first = mediaTime >= 0 ? mediaTime : 0;
        // Only the first segment uses the media time: at 5 s, two segments of 4 s start at 5 s and
        // 9 s.
        const int64_t start = segments.empty() ? first : segments.back()->startTime + segments.back()->duration;
        // Refused like the manifest refuses it: its end would leave the int64 range.
        if (int64_t end; !AddMediaTimes(start, s->duration, &end)) {
            // The collector owns a segment even when it refuses it, so the caller must not use it
            // after kParseError. The next one is timed from the last segment kept.
            delete s;
            ++refused;
            return kParseError;
        }
        s->startTime = start;
        segments.push_back(s);
        return 0;
    }
    int32_t AddInitSection(HLSMapInfo* map) override {
        maps.push_back(map);
        return 0;
    }
    HLSSegment* GetLastSegment() override { return segments.empty() ? nullptr : segments.back(); }
    void AddCue(Metadata* cue) override { cues.push_back(cue); }
    void AddTagLine(const UTF8String& line) override { tagLines.emplace_back(line.data, line.length); }
    void SetTargetDuration(int32_t ms) override { targetMs = ms; }
    void OnEndList() override { ++endLists; }
    int32_t AddKey(DecryptionInfo* key) override {
        key->AddRef();
        keys.push_back(key);
        return 0;
    }
    void SetMediaTime(int64_t ns) override { mediaTime = ns; }
    void OnParseEnd() override { ++parseEnds; }
    void OnInvalidValue() override { ++invalid; }
    int32_t LoadKeys(KernelArray<HLSKey*>& list) override {
        keysToLoad = list.count;
        return 0;
    }

    // Segments point at this member, so they must not be used after the collector is gone.
    UTF8String url{"http://h.example/p/list.m3u8?t=1"};
    std::vector<HLSVariantInfo> variants, iFrames;
    std::vector<HLSRenditionInfo> renditions;
    std::vector<HLSSegment*> segments;
    std::vector<HLSMapInfo*> maps;
    std::vector<DecryptionInfo*> keys;
    std::vector<Metadata*> cues;
    std::vector<std::string> tagLines;
    int32_t targetMs = -1, endLists = 0, parseEnds = 0, invalid = 0, refused = 0;
    uint32_t keysToLoad = 0;
    // Negative means no media time was given; the first segment then starts at 0.
    int64_t mediaTime = -1;
};
