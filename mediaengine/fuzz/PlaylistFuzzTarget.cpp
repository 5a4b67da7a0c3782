// libFuzzer target for the HLS playlist parser: any bytes as a master playlist
// (the first byte's low bit) or a media playlist. The sink keeps what a manifest
// keeps, so that every record the parser hands over is used and freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/manifests/HLSPlaylistSink.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/Metadata.h"

namespace {

class KeepingSink : public HLSPlaylistSink {
public:
    ~KeepingSink() override {
        for (HLSSegment* s : segments) delete s;
        for (HLSMapInfo* m : maps) delete m;
        for (DecryptionInfo* k : keys) k->Release();
        for (Metadata* c : cues) c->Release();
    }
    void AddVariantStream(const HLSVariantInfo& v) override { Touch(v.uri); }
    void AddRendition(const HLSRenditionInfo& r) override { Touch(r.uri); }
    void AddIFrameStream(const HLSVariantInfo& v) override { Touch(v.uri); }
    int32_t AddSegment(HLSSegment* s) override {
        s->playlistURL = &url;
        s->key = keys.empty() ? nullptr : keys.back();
        Touch(s->GetURL());
        int64_t offset = 0, length = 0;
        Touch(s->GetInitSection(&offset, &length));
        segments.push_back(s);
        return 0;
    }
    int32_t AddInitSection(HLSMapInfo* map) override {
        maps.push_back(map);
        return 0;
    }
    HLSSegment* GetLastSegment() override { return segments.empty() ? nullptr : segments.back(); }
    void AddCue(Metadata* cue) override { cues.push_back(cue); }
    void AddTagLine(const UTF8String& line) override { Touch(line); }
    void SetTargetDuration(int32_t) override {}
    void OnEndList() override {}
    int32_t AddKey(DecryptionInfo* key) override {
        key->AddRef();
        keys.push_back(key);
        return 0;
    }
    void SetMediaTime(int64_t) override {}
    void OnParseEnd() override {}
    void OnInvalidValue() override {}
    int32_t LoadKeys(KernelArray<HLSKey*>& list) override {
        for (uint32_t i = 0; i < list.count; ++i) Touch(list.data[i]->uri);
        return 0;
    }

    UTF8String url{"http://h.example/p/list.m3u8?t=1"};
    std::vector<HLSSegment*> segments;
    std::vector<HLSMapInfo*> maps;
    std::vector<DecryptionInfo*> keys;
    std::vector<Metadata*> cues;
    uint32_t sum = 0;

private:
    void Touch(const UTF8String& s) {
        for (uint64_t i = 0; i < s.length; ++i) sum += static_cast<uint8_t>(s.data[i]);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 22)) return 0;
    static const HLSTagSubscriptions subscriptions{{"#EXT-X-CUE-OUT", "#EXT-X-DATERANGE"}, {"#EXT-X-DATERANGE"}};
    KeepingSink sink;
    HLSPlaylistParser parser(nullptr, &sink, reinterpret_cast<const char*>(data + 1), static_cast<int64_t>(size - 1),
                             &subscriptions, (data[0] & 2) != 0);
    const int32_t result = parser.Parse(sink.url, (data[0] & 1) != 0, data[0] & 4 ? 2 : 0);
    if (result != 0 && result != 12) abort();
    return 0;
}
