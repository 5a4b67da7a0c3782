#include "kestrel/media/mp4/MP4FileReader.h"

#include "kestrel/media/mp4/MP4StoreStream.h"

namespace {

// The player takes no AC-3 or DTS audio.
constexpr int32_t kNoExtraAudioFormats = 0;
// The most entries a track's sample description table may count.
constexpr uint32_t kMaxDescriptions = 0x24924;

// The sample-entry formats the player plays; the box reader knows more (HEVC, encrypted
// entries), whose tracks the player leaves alone.
bool IsPlayedFormat(uint32_t f) {
    switch (f) {
        case FourCC("VP60"):
        case FourCC("VP61"):
        case FourCC("VP62"):
        case FourCC("VP6F"):
        case FourCC("VP6A"):
        case FourCC("avc1"):
        case FourCC("H264"):
        case FourCC("h264"):
        case FourCC(".mp3"):
        case FourCC("mp4a"):
        case FourCC("tx3g"):
        case FourCC("text"):
        case FourCC("gif "):
        case FourCC("png "):
        case FourCC("jpeg"):
        case FourCC("amf0"):
        case FourCC("amf3"):
            return true;
        default:
            return false;
    }
}

const MP4SampleEntry* ConfiguredEntry(const MP4Track& t, uint32_t format) {
    for (const MP4SampleEntry& e : t.entries)
        if (e.format == format && !e.config.empty()) return &e;
    return nullptr;
}

}  // namespace

MP4FileReader::MP4FileReader() { Reset(); }

MP4FileReader::~MP4FileReader() = default;

void MP4FileReader::Reset() {
    failed_ = false;
    fileLength_ = -1;
    ClearResults();
}

void MP4FileReader::ClearResults() {
    tables_ = std::make_unique<MP4BoxParser>(kNoExtraAudioFormats);
    tables_->plainAacOnly = true;
    tables_->metaIsFullBox = true;
    tables_->unfragmentedOnly = true;
    tables_->singleMovieHeader = true;
    tables_->signedDisplaySize = true;
    tables_->readsSphericalVideo = true;
    tables_->protectionBoxesSkipped = true;
    tables_->shortBoxStopsItsLevelOnly = true;
    tables_->mediaHeaderNeedsDuration = true;
    tables_->visualFormatsOfVp6AndAvcOnly = true;
    tables_->audioFormatsOfMp3AndAacOnly = true;
    tables_->maxDescriptions = kMaxDescriptions;
    // The limit is on what NextSample yields (CountSamples), not on tracks it never plays.
    tables_->sampleLimitLeftToReader = true;
    cursors_.clear();
    selected_.clear();
    sampleCount_ = 0;
    audioKind_ = 0;
    moovComplete_ = false;
    hasAVC_ = hasData_ = hasText_ = hasImages_ = false;
}

bool MP4FileReader::Parse(MediaDataStore* store, const volatile uint8_t* abort, int64_t fileLength) {
    if (failed_) return false;
    ClearResults();
    fileLength_ = fileLength < 0 ? -1 : fileLength;
    MP4StoreStream stream(store);
    tables_->Parse(&stream, abort, fileLength_, -1);
    if (abort && *abort) return false;
    // Past a movie box read whole nothing else matters, not even a fault further on.
    if (!tables_->HeaderComplete() || tables_->LimitReached()) {
        if (tables_->Invalid() || tables_->LimitReached()) failed_ = true;
        return false;
    }
    SelectTracks();
    CountSamples();
    if (sampleCount_ > kMaxSamples) {
        failed_ = true;
        return false;
    }
    cursors_.assign(tables_->tracks.size(), Cursor());
    moovComplete_ = true;
    return true;
}

int64_t MP4FileReader::MoovPosition() const { return tables_->LastMovieBoxPosition(); }

bool MP4FileReader::IsComplete(uint32_t track) const {
    // A media header without a time scale or a duration does not count: the track's times
    // would be meaningless, or it has nothing to play.
    if (track >= tables_->tracks.size()) return false;
    const MP4Track& t = tables_->tracks[track];
    return t.requiredBoxes >= 6 && t.timescale != 0 && t.mediaDuration != 0;
}

bool MP4FileReader::Delivers(uint32_t track) const { return IsComplete(track) && IsSelected(track); }

void MP4FileReader::SelectTracks() {
    const std::vector<MP4Track>& tracks = tables_->tracks;
    selected_.assign(tracks.size(), false);
    for (uint32_t i = 0; i < tracks.size(); ++i) {
        const MP4Track& t = tracks[i];
        bool played = false;
        for (const MP4SampleEntry& e : t.entries) {
            played = played || IsPlayedFormat(e.format);
            if (e.format == FourCC("tx3g") || e.format == FourCC("text")) hasText_ = true;
            if (e.format == FourCC("gif ") || e.format == FourCC("png ") || e.format == FourCC("jpeg"))
                hasImages_ = true;
        }
        if (!t.enabled || !played) continue;
        // Only the first AVC track with a configuration plays.
        if (ConfiguredEntry(t, FourCC("avc1"))) {
            if (hasAVC_) continue;
            hasAVC_ = true;
        }
        if (!t.entries.empty() && (t.entries[0].format == FourCC("amf0") || t.entries[0].format == FourCC("amf3")))
            hasData_ = true;
        selected_[i] = true;
    }
    const int32_t audio = tables_->audioTrack;
    if (audio >= 0 && static_cast<size_t>(audio) < tracks.size() && selected_[audio])
        audioKind_ = tables_->audioFormat == kMP4AAC ? 10 : tables_->audioFormat == kMP4MP3 ? 8 : 0;
}

int32_t MP4FileReader::AvcProfile(uint32_t track) const {
    if (track >= TrackCount()) return 0;
    const MP4SampleEntry* e = ConfiguredEntry(Track(track), FourCC("avc1"));
    return e && e->config.size() >= 4 ? e->config[1] : 0;
}

int32_t MP4FileReader::AvcLevel(uint32_t track) const {
    if (track >= TrackCount()) return 0;
    const MP4SampleEntry* e = ConfiguredEntry(Track(track), FourCC("avc1"));
    return e && e->config.size() >= 4 ? e->config[3] : 0;
}

int32_t MP4FileReader::AacObjectType(uint32_t track) const {
    if (track >= TrackCount()) return 0;
    const MP4SampleEntry* e = ConfiguredEntry(Track(track), FourCC("mp4a"));
    return e ? e->config[0] >> 3 : 0;
}
