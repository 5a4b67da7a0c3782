/*
 * Turns the text of one HLS playlist into calls on a sink. The constructor filters the text and
 * builds lookup tables keyed by name checksums; Parse then takes lines from NextLine, has
 * ClassifyLine tell their kind and HandleLine act on them. Tags that describe a segment collect on
 * one pending HLSSegment until a URI line hands it to the sink. The key, init section,
 * discontinuity count and byte offset in force carry over between lines, so line order matters.
 * The first nonzero result ends the parse; keys are loaded, and the end reported, only after every
 * line has succeeded.
 */
#include "mediaengine/manifests/HLSPlaylistParser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/HLSPlaylistSink.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/manifests/Metadata.h"

namespace {

struct TagName {
    const char* name;
    HLSTagCode code;
};

// Names are matched whole, up to the ':', so #EXT-X-MEDIA does not catch #EXT-X-MEDIA-SEQUENCE. An
// #EXT name that is neither listed here nor subscribed as a cue comes back from ClassifyLine as
// kHLSOtherTag, which HandleLine ignores.
const TagName kTags[] = {
    {"#EXTM3U", kHLSExtM3U},
    {"#EXT-X-STREAM-INF", kHLSStreamInf},
    {"#EXT-X-I-FRAME-STREAM-INF", kHLSIFrameStreamInf},
    {"#EXT-X-ENDLIST", kHLSEndList},
    {"#EXT-X-TARGETDURATION", kHLSTargetDuration},
    {"#EXT-X-MEDIA-SEQUENCE", kHLSMediaSequence},
    {"#EXTINF", kHLSExtInf},
    {"#EXT-X-DISCONTINUITY", kHLSDiscontinuity},
    {"#EXT-X-KEY", kHLSKeyTag},
    {"#EXT-X-CUE", kHLSCue},
    {"#EXT-X-I-FRAMES-ONLY", kHLSIFramesOnly},
    {"#EXT-X-VERSION", kHLSVersion},
    {"#EXT-X-MEDIA", kHLSMedia},
    {"#EXT-X-BYTERANGE", kHLSByteRange},
    {"#EXT-X-MARKER", kHLSMarker},
    {"#EXT-X-MAP", kHLSMap},
    {"#EXT-X-PLAYLIST-TYPE", kHLSPlaylistType},
    {"#EXT-X-PROGRAM-DATE-TIME", kHLSProgramDateTime},
    {"#EXT-X-MEDIA-TIME", kHLSMediaTime},
    {"#EXT-X-START", kHLSStart},
};

bool StartsWith(const UTF8String& line, const char* prefix) {
    const size_t n = strlen(prefix);
    return line.length >= n && memcmp(line.data, prefix, n) == 0;
}

// The tag's name: the line up to its first ':'.
uint64_t NameLength(const UTF8String& line) {
    const void* colon = memchr(line.data, ':', line.length);
    return colon ? static_cast<uint64_t>(static_cast<const char*>(colon) - line.data) : line.length;
}

// A single-value tag's value: after the first ':' up to the first ','.
std::string TagValue(const UTF8String& line) {
    const uint64_t colon = NameLength(line);
    if (colon >= line.length) return std::string();
    std::string v(line.data + colon + 1, line.length - colon - 1);
    // Only the first ':' ended the name, so a time such as 10:30:00 stays whole. In
    // "#EXTINF:9.009,Intro" the cut leaves "9.009".
    const size_t comma = v.find(',');
    if (comma != std::string::npos) v.resize(comma);
    return v;
}

// Text without a number reads as 0 and is not reported here; callers only catch values outside
// their own range.
double ReadDouble(const std::string& s) { return strtod(s.c_str(), nullptr); }

// Seconds to nanoseconds, rounded; false for negative, non-finite or values no
// int64 can hold.
bool SecondsToNs(double d, int64_t* ns) {
    // Written as !(d >= 0) so that NaN, which fails every comparison, is refused too. The upper
    // bound gives 9.2e18 ns, just under the int64 limit of about 9.22e18, and also stops infinity
    // before the cast.
    if (!(d >= 0) || d > 9.2e9) return false;
    *ns = static_cast<int64_t>(d * 1e9 + 0.5);
    return true;
}

// Decimal digits at *p without sign; false when none or beyond int64.
bool ReadDecimal(const char*& p, int64_t* out) {
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        const int d = *p++ - '0';
        // Tested before multiplying, so v * 10 + d cannot overflow. With v = 922337203685477580 a
        // last digit 7 gives exactly INT64_MAX and passes, while 8 is refused.
        if (v > (INT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// n[@o]: the length, and the offset (or fallback without '@'); false when
// malformed.
bool ReadRange(const char* p, int64_t fallback, int64_t* length, int64_t* offset) {
    // The results go through locals, so a malformed range leaves the caller's length and offset
    // untouched. "500" takes the fallback offset, "500@20" takes 20, and "500@" fails because
    // digits must follow the '@'.
    int64_t n = 0, o = fallback;
    if (!ReadDecimal(p, &n)) return false;
    if (*p == '@') {
        ++p;
        if (!ReadDecimal(p, &o)) return false;
    }
    *length = n;
    *offset = o;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Every pair of the attribute list into the dictionary; quotes around a value of
// more than two characters are dropped.
void StorePairs(Metadata* dictionary, const UTF8String& line) {
    const uint64_t colon = NameLength(line);
    if (colon >= line.length) return;
    int64_t at = static_cast<int64_t>(colon);
    UTF8String name, value;
    while ((at = ParseAttributeList(line, at, &name, &value)) >= 0) {
        // The value is both source and target of the trimming, hence the temporary copy. A bare
        // pair of quotes has length 2 and stays as it is.
        if (value.length > 2 && value.data[0] == '"' && value.data[value.length - 1] == '"')
            value.InitFromRange(UTF8String(value), 1, value.length - 1);
        Metadata::SetValue(dictionary, name, value);
        if (at >= static_cast<int64_t>(line.length)) break;
    }
}

}  // namespace

// What one Parse call carries from line to line. playlistURL points at the caller's string and is
// good only during that call.
struct HLSPlaylistParser::ParseState {
    const UTF8String* playlistURL;
    bool masterAllowed;
    int32_t renditionType;
    // The segment that tags are filling in. Parse makes sure it exists before each HandleLine
    // call; HandleSegmentURI sets it to null when the sink takes it over.
    HLSSegment* pending = nullptr;
    uint64_t mediaSequence = 0;
    bool sequenceSeen = false;
    int32_t discontinuities = 0;
    bool iFramesOnly = false;
    HLSMapInfo* currentMap = nullptr;
    // The key in force when its tag gave no IV, held with a reference of its own. While it is set,
    // each segment gets an HLSSegmentKey whose IV comes from its sequence number.
    HLSKey* sequenceIVKey = nullptr;
    // True only under AES-128, not SAMPLE-AES; HandleByteRange then widens I-frame ranges to whole
    // cipher blocks.
    bool aesInForce = false;
    KernelArray<HLSKey*> keysToLoad;
};

HLSPlaylistParser::HLSPlaylistParser(IEngine*, HLSPlaylistSink* sink, const char* bytes, int64_t length,
                                     const HLSTagSubscriptions* subscriptions, bool keepQuery)
    : keepQuery_(keepQuery), sink_(sink), subscriptions_(subscriptions) {
    // White space goes, and CR inside quotes; the quote state carries over lines.
    text_.reserve(static_cast<size_t>(length > 0 ? length : 0));
    bool quoted = false;
    for (int64_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == '"') quoted = !quoted;
        if (c == '\r' || (!quoted && (c == ' ' || c == '\t'))) continue;
        text_.push_back(c);
    }
    // One more than the characters kept, counting the string's closing NUL; NextLine takes the one
    // off again.
    textLength_ = static_cast<int64_t>(text_.size()) + 1;
    for (Table* table : {&tagTable_, &subscribedTags_, &cueTags_}) table->Init(5, sizeof(Slot));
    for (const TagName& t : kTags)
        Insert(tagTable_, StringSumHash(reinterpret_cast<const uint8_t*>(t.name), strlen(t.name)), t.code);
    if (subscriptions_) {
        for (const std::string& s : subscriptions_->subscribedTags)
            Insert(subscribedTags_, StringSumHash(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 1);
        for (const std::string& s : subscriptions_->cueTags)
            Insert(cueTags_, StringSumHash(reinterpret_cast<const uint8_t*>(s.data()), s.size()), kHLSCue);
    }
}

HLSPlaylistParser::~HLSPlaylistParser() {
    tagTable_.Destroy();
    subscribedTags_.Destroy();
    cueTags_.Destroy();
}

// A name given twice keeps its first code; the tables grow past 32 names.
void HLSPlaylistParser::Insert(Table& table, uint32_t key, int32_t code) {
    // Find treats a key of 0 as no entry, so a name that sums to 0 is never stored.
    if (key == 0 || table.Find(key)) return;
    const Slot record{key, code};
    memcpy(table.FindFreeSlot(key), &record, sizeof record);
    ++table.count;
}

const HLSPlaylistParser::Slot* HLSPlaylistParser::Find(const Table& table, uint32_t key) {
    return key == 0 ? nullptr : reinterpret_cast<const Slot*>(table.Find(key));
}

bool HLSPlaylistParser::NextLine(UTF8String* line) {
    const int64_t end = textLength_ - 1;
    if (position_ >= end) return false;
    int64_t stop = position_;
    while (stop < end && text_[static_cast<size_t>(stop)] != '\n' && text_[static_cast<size_t>(stop)] != '\r') ++stop;
    lineLength_ = stop - position_;
    line->InitFromBytes(static_cast<uint64_t>(lineLength_), text_.data() + position_);
    // A whole run of line ends is passed at once, so blank lines between two lines are never
    // returned. The ends are overwritten with NUL, which uses the text up: a second walk from the
    // start would find no line breaks.
    while (stop < end && (text_[static_cast<size_t>(stop)] == '\n' || text_[static_cast<size_t>(stop)] == '\r'))
        text_[static_cast<size_t>(stop++)] = '\0';
    position_ = stop;
    return true;
}

HLSTagCode HLSPlaylistParser::ClassifyLine(const UTF8String& line, bool* subscribed) const {
    *subscribed = false;
    // These two prefixes are settled before any table is asked, so such lines are never reported
    // as subscribed and cannot be turned into cues.
    if (StartsWith(line, "#EXTINF")) return kHLSExtInf;
    if (StartsWith(line, "format-")) return kHLSUri;
    const uint32_t sum = StringSumHash(reinterpret_cast<const uint8_t*>(line.data), NameLength(line));
    if (sum == 0) return kHLSOtherTag;
    *subscribed = Find(subscribedTags_, sum) != nullptr;
    // A URI line is never a tag, whatever its checksum.
    const bool tagLine = line.length > 0 && line.data[0] == '#';
    // Cue names are looked up before the built-in tags, so subscribing a built-in name as a cue
    // replaces its normal handling.
    if (tagLine && Find(cueTags_, sum)) return kHLSCue;
    if (tagLine) {
        const Slot* s = Find(tagTable_, sum);
        if (s && s->code != kHLSOtherTag) return static_cast<HLSTagCode>(s->code);
    }
    if (StartsWith(line, "#EXT")) return kHLSOtherTag;
    if (tagLine) return kHLSComment;
    return kHLSUri;
}

// Only tags that carry an attribute list are searched; other lines give an empty string. A tag
// subscribed as a cue classifies as kHLSCue and so gives an empty string as well.
UTF8String HLSPlaylistParser::GetAttribute(const UTF8String& line, const char* name) const {
    bool subscribed = false;
    switch (ClassifyLine(line, &subscribed)) {
        case kHLSStreamInf:
        case kHLSIFrameStreamInf:
        case kHLSKeyTag:
        case kHLSMedia:
        case kHLSMap:
        case kHLSStart:
            return FindAttribute(line, name);
        default:
            return UTF8String();
    }
}

int32_t HLSPlaylistParser::Parse(const UTF8String& playlistURL, bool masterAllowed, int32_t renditionType) {
    position_ = 0;
    lineLength_ = 0;
    UTF8String line;
    bool subscribed = false;
    // The header has to be the very first line; even a blank line ahead of it makes the parse fail
    // with 12.
    if (!NextLine(&line) || ClassifyLine(line, &subscribed) != kHLSExtM3U) {
        sink_->OnInvalidValue();
        return 12;
    }
    ParseState st;
    st.playlistURL = &playlistURL;
    st.masterAllowed = masterAllowed;
    st.renditionType = renditionType;
    auto newPending = [&] {
        st.pending = new HLSSegment;
        st.pending->keepQuery = keepQuery_;
    };
    newPending();
    int32_t result = 0;
    while (result == 0 && NextLine(&line)) {
        const HLSTagCode code = ClassifyLine(line, &subscribed);
        // Reporting comes on top of the normal handling and before it, so the sink sees the line
        // before any effect of it.
        if (subscribed) sink_->AddTagLine(line);
        result = HandleLine(st, code, line);
        if (!st.pending && result == 0) newPending();
    }
    if (result == 0) {
        // Keys are gathered during the walk and loaded together here, so a playlist that fails
        // halfway loads none. A failed load also keeps OnParseEnd from being called.
        result = sink_->LoadKeys(st.keysToLoad);
        if (result == 0) sink_->OnParseEnd();
    }
    // Tags after the last URI have no segment to belong to and go with this one. After a handover
    // it is null, which delete accepts.
    delete st.pending;
    if (st.sequenceIVKey) st.sequenceIVKey->Release();
    return result;
}

int32_t HLSPlaylistParser::HandleLine(ParseState& st, HLSTagCode code, const UTF8String& line) {
    HLSSegment* p = st.pending;
    switch (code) {
        case kHLSUri:
            return HandleSegmentURI(st, line);
        case kHLSStreamInf:
        case kHLSIFrameStreamInf:
            return st.masterAllowed ? HandleVariant(st, code, line) : 0;
        case kHLSMedia: {
            HLSRenditionInfo r;
            r.type = FindAttribute(line, "TYPE");
            r.name = FindAttribute(line, "NAME");
            r.language = FindAttribute(line, "LANGUAGE");
            const UTF8String uri = FindAttribute(line, "URI");
            if (uri.length) r.uri = ResolvePlaylistURL(uri, *st.playlistURL, keepQuery_);
            r.isDefault = FindAttribute(line, "DEFAULT").CompareCString("YES") == 0;
            r.autoselect = FindAttribute(line, "AUTOSELECT").CompareCString("YES") == 0;
            r.forced = FindAttribute(line, "FORCED").CompareCString("YES") == 0;
            r.groupId = FindAttribute(line, "GROUP-ID");
            sink_->AddRendition(r);
            return 0;
        }
        case kHLSExtInf: {
            int64_t ns = 0;
            // A bad duration does not end the parse: -1 marks it, and HandleSegmentURI reports it
            // once more when the URI arrives. A value of 9.009 becomes 9009000000 ns.
            if (SecondsToNs(ReadDouble(TagValue(line)), &ns)) {
                p->duration = ns;
            } else {
                p->duration = -1;
                sink_->OnInvalidValue();
            }
            return 0;
        }
        case kHLSTargetDuration: {
            // Seconds become whole milliseconds, 9.5 giving 9500. NaN fails the first comparison
            // and is reported like a negative or too large value.
            const double d = ReadDouble(TagValue(line));
            if (d >= 0 && d * 1000 <= INT32_MAX)
                sink_->SetTargetDuration(static_cast<int32_t>(d * 1000));
            else
                sink_->OnInvalidValue();
            return 0;
        }
        case kHLSMediaSequence:
            // Only the first such tag counts; a later one would renumber segments in the middle of
            // the list.
            if (!st.sequenceSeen) {
                st.sequenceSeen = true;
                st.mediaSequence = strtoull(TagValue(line).c_str(), nullptr, 0);
            }
            return 0;
        case kHLSDiscontinuity:
            // The running count becomes each segment's discontinuitySequence: segments before the
            // first tag have 0, those after it 1, until the next tag. The flag marks only the
            // segment right after the tag.
            ++st.discontinuities;
            p->discontinuity = 1;
            return 0;
        case kHLSEndList:
            sink_->OnEndList();
            // HandleSegmentURI settles endsResource for a segment when the next one arrives. The
            // last segment has no successor, so it is settled here, except once the I-frames-only
            // tag has been read.
            if (!st.iFramesOnly) {
                if (HLSSegment* last = sink_->GetLastSegment()) last->endsResource = 1;
            }
            return 0;
        case kHLSIFramesOnly:
            st.iFramesOnly = true;
            return 0;
        case kHLSKeyTag:
            return HandleKey(st, line);
        case kHLSByteRange:
            return HandleByteRange(st, line);
        case kHLSMap: {
            auto* map = new HLSMapInfo;
            map->uri = FindAttribute(line, "URI");
            const UTF8String range = FindAttribute(line, "BYTERANGE");
            if (range.length) {
                // A range without '@' starts where the last segment byte range ended, but the
                // map's own range does not move that mark. Until AddInitSection is called the map
                // is still ours to delete.
                if (!ReadRange(range.data, nextRangeOffset_, &map->length, &map->offset)) {
                    delete map;
                    return 12;
                }
            }
            // The sink disposes of the map on failure, so currentMap is set only after success;
            // otherwise later segments would point at freed memory.
            const int32_t r = sink_->AddInitSection(map);
            if (r) return r;
            st.currentMap = map;
            return 0;
        }
        case kHLSProgramDateTime: {
            const std::string v = TagValue(line);
            int64_t seconds = 0;
            if (ParseProgramDateTime(UTF8String(v.size(), v.data()), &seconds) == 0) p->programDateTime = seconds;
            return 0;
        }
        case kHLSStart: {
            // The first usable start tag wins. One without a usable offset leaves present at 0, so
            // a later tag can still set it.
            if (start.present) return 0;
            const UTF8String offset = FindAttribute(line, "TIME-OFFSET");
            if (!offset.length) return 0;
            char* end = nullptr;
            const double d = strtod(offset.data, &end);
            // "nan" and "inf" read as numbers but give no place to start at.
            if (std::isfinite(d) && (d != 0 || (end && *end == '\0'))) {
                start.timeOffset = d;
                start.precise = FindAttribute(line, "PRECISE").CompareCString("YES") == 0;
                start.present = 1;
            }
            return 0;
        }
        case kHLSMediaTime: {
            // The tag counts only for playlists parsed with rendition type 2 and is skipped
            // without a report for others.
            if (st.renditionType != 2) return 0;
            int64_t ns = 0;
            if (SecondsToNs(ReadDouble(TagValue(line)), &ns))
                sink_->SetMediaTime(ns);
            else
                sink_->OnInvalidValue();
            return 0;
        }
        case kHLSCue: {
            auto* cue = new Metadata;
            const uint64_t n = NameLength(line);
            // The tag's name, '#' included, is stored as a pair of its own, so "#EXT-X-CUE:ID=1"
            // yields _tagName "#EXT-X-CUE" and ID "1". The sink takes over the reference.
            Metadata::SetValue(cue, UTF8String("_tagName"), UTF8String(n, line.data));
            StorePairs(cue, line);
            if (cue->Count() > 0)
                sink_->AddCue(cue);
            else
                cue->Release();
            return 0;
        }
        case kHLSMarker: {
            auto* marker = new Metadata;
            StorePairs(marker, line);
            UTF8String type;
            if (marker->ValueOf(UTF8String("TYPE"), &type) && type.CompareCString("PrerollPodBegin") == 0)
                prerollPending_ = 1;
            // A stored marker belongs to the pending segment, whose destructor releases it. An
            // empty marker, or one that could not be inserted, is released here instead.
            if (marker->Count() > 0 && p->tags.InsertAt(p->tags.count, marker)) return 0;
            marker->Release();
            return 0;
        }
        default:
            return 0;  // EXTM3U again, comments, the playlist type, version, other tags
    }
}

// Reads a variant or an I-frame stream, which differ in where the URI stands: the first has it on
// the following line, the second in its URI attribute, where a missing one is an error. A missing
// BANDWIDTH gives 0, and a RESOLUTION that cannot be read ends the parse with 12.
int32_t HLSPlaylistParser::HandleVariant(ParseState& st, HLSTagCode code, const UTF8String& line) {
    HLSVariantInfo v;
    if (code == kHLSStreamInf) {
        v.audio = FindAttribute(line, "AUDIO");
        v.subtitles = FindAttribute(line, "SUBTITLES");
    }
    v.video = FindAttribute(line, "VIDEO");
    v.programId = FindAttribute(line, "PROGRAM-ID");
    const UTF8String bandwidth = FindAttribute(line, "BANDWIDTH");
    v.bandwidth = bandwidth.length ? static_cast<int32_t>(strtol(bandwidth.data, nullptr, 10)) : 0;
    v.codecs = FindAttribute(line, "CODECS");
    const UTF8String resolution = FindAttribute(line, "RESOLUTION");
    if (resolution.length && ParseResolution(resolution, &v.width, &v.height) != 0) return 12;
    if (code == kHLSStreamInf) {
        UTF8String uri;
        // Taking the next line here keeps it out of Parse's loop, where it would be handled as a
        // segment's URI. If the text ends first, an empty URI is resolved.
        if (!NextLine(&uri)) uri = UTF8String();
        v.uri = ResolvePlaylistURL(uri, *st.playlistURL, keepQuery_);
        sink_->AddVariantStream(v);
        return 0;
    }
    const UTF8String uri = FindAttribute(line, "URI");
    if (!uri.length) {
        sink_->OnInvalidValue();
        return 12;
    }
    v.uri = ResolvePlaylistURL(uri, *st.playlistURL, keepQuery_);
    sink_->AddIFrameStream(v);
    return 0;
}

int32_t HLSPlaylistParser::HandleSegmentURI(ParseState& st, const UTF8String& line) {
    HLSSegment* s = st.pending;
    // A missing or bad duration is reported, yet the segment is still added.
    if (s->duration <= 0) sink_->OnInvalidValue();
    s->uri = line;
    s->sequenceNumber = static_cast<int64_t>(st.mediaSequence);
    // The sink gives the next segment the latest key, so this segment's own key must be added
    // before AddSegment. Our reference can go at once, as the sink takes its own.
    if (st.sequenceIVKey) {
        auto* key = new HLSSegmentKey(st.sequenceIVKey, s->sequenceNumber);
        const int32_t r = sink_->AddKey(key);
        key->Release();
        if (r) return r;
    }
    // Must run before AddSegment, while the last segment is still the previous one. URIs are
    // compared as written in the playlist; in an I-frame list a previous segment with a bounded
    // range counts as the same resource whatever its URI.
    if (HLSSegment* previous = sink_->GetLastSegment()) {
        const bool sameResource =
            UTF8String::Compare(previous->uri, s->uri) == 0 || (st.iFramesOnly && previous->byteLength != INT64_MAX);
        previous->endsResource = sameResource ? 0 : 1;
    }
    s->discontinuitySequence = st.discontinuities;
    s->map = st.currentMap;
    st.pending = nullptr;  // the sink has it now, or disposed of it
    const int32_t r = sink_->AddSegment(s);
    if (r) return r;
    // Reads s after the handover, which holds because a failed AddSegment, the case where the sink
    // disposes of it, has already returned. A preroll marker thus takes the start time of the
    // first segment added after it.
    if (prerollPending_) {
        prerollStart = s->startTime;
        prerollPending_ = 0;
    }
    ++st.mediaSequence;
    return 0;
}

int32_t HLSPlaylistParser::HandleKey(ParseState& st, const UTF8String& line) {
    const UTF8String method = FindAttribute(line, "METHOD");
    const bool aes = method.CompareCString("AES-128") == 0;
    const bool sampleAes = method.CompareCString("SAMPLE-AES") == 0;
    auto* key = new HLSKey;
    // NONE, a missing method and any unknown one end up here. A key with no decryption is still
    // sent, since the sink would otherwise go on giving the previous key to new segments.
    if (!aes && !sampleAes) {
        key->SetMethod(kDecryptNone);
        const int32_t r = sink_->AddKey(key);
        key->Release();
        if (st.sequenceIVKey) st.sequenceIVKey->Release();
        st.sequenceIVKey = nullptr;
        st.aesInForce = false;
        return r;
    }
    key->SetMethod(aes ? kDecryptAES128 : kDecryptSampleAES);
    st.aesInForce = aes;
    // Without a URI there is nothing to load: resolving the empty text would name
    // the playlist's folder as the key file.
    const UTF8String keyURI = FindAttribute(line, "URI");
    if (keyURI.length) key->SetURI(ResolvePlaylistURL(keyURI, *st.playlistURL, keepQuery_));
    const UTF8String iv = FindAttribute(line, "IV");
    if (st.sequenceIVKey) st.sequenceIVKey->Release();
    st.sequenceIVKey = nullptr;
    if (!iv.length) {
        // A second reference for the parse state, apart from the one released at the end of this
        // method. It lasts until the next key tag or the end of Parse.
        key->AddRef();
        st.sequenceIVKey = key;
    } else {
        // Two characters of prefix and 1 to 32 digits, at most the 16 bytes of an IV.
        if (iv.length < 3 || iv.length > 34) {
            sink_->OnInvalidValue();
            key->Release();
            return 12;
        }
        // Digits from the end in pairs, into the IV from its last byte back.
        int byte = 15;
        // The prefix is skipped unread. "0xABC" sets byte 15 to 0xBC and byte 14 to 0x0A; the
        // bytes before keep the zeros that HLSKey's constructor wrote.
        for (int64_t i = static_cast<int64_t>(iv.length) - 1; i >= 2 && byte >= 0; i -= 2, --byte) {
            const int low = HexValue(iv.data[i]);
            const int high = i - 1 >= 2 ? HexValue(iv.data[i - 1]) : 0;
            key->ivData[byte] = static_cast<uint8_t>(high << 4 | low);
        }
    }
    // If AddKey fails, Parse stops before LoadKeys, so the list is used only when the sink has
    // accepted every key in it.
    if (key->uri.length) st.keysToLoad.InsertAt(st.keysToLoad.count, key);
    const int32_t r = sink_->AddKey(key);
    key->Release();
    return r;
}

int32_t HLSPlaylistParser::HandleByteRange(ParseState& st, const UTF8String& line) {
    HLSSegment* s = st.pending;
    const uint64_t colon = NameLength(line);
    if (colon < line.length) {
        int64_t length = 0, offset = 0;
        if (!ReadRange(line.data + colon + 1, nextRangeOffset_, &length, &offset)) return 12;
        s->byteLength = length;
        s->byteOffset = offset;
    } else {
        s->byteOffset = nextRangeOffset_;
    }
    if (s->byteLength != INT64_MAX && s->byteOffset > INT64_MAX - s->byteLength) return 12;
    // Kept before AlignToCipherBlocks changes the range, so the next one follows the bytes the
    // playlist named. After "1000@200" the mark is 1200; a following "500" covers 1200 to 1700. A
    // length of INT64_MAX means open-ended.
    nextRangeOffset_ = s->byteLength == INT64_MAX ? INT64_MAX : s->byteOffset + s->byteLength;
    // Without a map the init section is taken from the start of the segment's own file, whose URL
    // GetInitSection then returns. The I-frames-only and map tags count only if they came before
    // this line.
    if (st.iFramesOnly && !st.currentMap) {
        s->initOffset = 0;
        s->initLength = 752;
    }
    if (st.aesInForce && st.iFramesOnly && !s->AlignToCipherBlocks()) return 12;
    return 0;
}
