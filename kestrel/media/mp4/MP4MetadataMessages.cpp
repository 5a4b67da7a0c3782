// "onMetaData", "onImageData" and "onXMPData".
#include <cmath>
#include <string>

#include "kestrel/media/mp4/MP4DataMessages.h"
#include "kestrel/media/mp4/MP4FileReader.h"
#include "kestrel/media/mp4/XMPScanner.h"

namespace {

constexpr uint32_t kValueText = 1;
constexpr uint32_t kValueJpeg = 13;
constexpr uint32_t kValuePng = 14;
constexpr uint32_t kValueIntegers = 21;
// The box reader's own type for the number and total of 'trkn' and 'disk'.
constexpr uint32_t kValuePair = 2;
// The matrix entries a script is told: a, b, c, d, x, y of {a, b, u, c, d, v, x, y, w}.
constexpr int kReportedMatrix[6] = {0, 1, 3, 4, 6, 7};

// A packed ISO 639-2/T code as three letters; a zero field is a space.
std::string LanguageText(uint32_t code) {
    std::string out;
    // Three fields of five bits, highest first, each counting from 1 for 'a'. 0x15C7 holds 5, 14
    // and 7, which gives "eng".
    for (int shift = 10; shift >= 0; shift -= 5) {
        const uint32_t field = (code >> shift) & 31;
        out += field ? static_cast<char>(field + 0x60) : ' ';
    }
    return out;
}

// Writes only the value: the caller has written a name first, or has opened a strict array of
// which this is one element.
void MatrixProperty(MetadataMessageWriter& w, const int32_t* matrix) {
    int32_t values[6];
    for (int i = 0; i < 6; ++i) values[i] = matrix[kReportedMatrix[i]];
    w.FixedPointArray(values, 6);
}

bool IsImage(uint32_t t) { return t == kValueJpeg || t == kValuePng; }

void WriteTags(MetadataMessageWriter& w, const std::vector<MP4MetadataItem>& tags) {
    w.Name("tags");
    w.EcmaArrayStart(static_cast<uint32_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        const MP4MetadataItem& tag = tags[i];
        std::string name = MetadataMessageWriter::FourCCText(tag.tag);
        // The language keeps apart the translations of one tag: a tag in English gets "-eng"
        // behind its four characters. A zero code adds nothing.
        if (tag.language) name += "-" + LanguageText(tag.language);
        w.Name(name);
        const uint32_t type = static_cast<uint32_t>(tag.valueType);
        if (type == 0 || type == kValueIntegers || type == kValuePair) {
            // A single integer is written as a plain number; any other count, even none, as an
            // array, so a pair such as track number and total stays together.
            if (tag.integers.size() == 1) {
                w.NumberValue(tag.integers[0]);
            } else {
                w.StrictArrayStart(static_cast<uint32_t>(tag.integers.size()));
                for (int32_t v : tag.integers) w.NumberValue(static_cast<uint32_t>(v));
            }
        } else if (type == kValueText) {
            w.ShortStringValue(MetadataMessageWriter::ConvertText(tag.text));
        } else if (IsImage(type) && w.Amf3()) {
            // Several pictures of one kind (cover images) form one array under one name.
            size_t last = i;
            // Only neighbours with the same tag and value type are joined. With three such
            // pictures at 4, 5 and 6, last becomes 6, the array gets 3 elements, and setting i to
            // 6 makes the loop go on at 7. The name written above is that of the first picture.
            while (last + 1 < tags.size() && tags[last + 1].tag == tag.tag && tags[last + 1].valueType == tag.valueType)
                ++last;
            w.StrictArrayStart(static_cast<uint32_t>(last - i + 1));
            for (size_t k = i; k <= last; ++k) w.ByteArrayValue(tags[k].data.data(), tags[k].data.size());
            i = last;
        } else {
            // The name is already written, so a value has to follow. Pictures end up here in AMF0
            // mode, as do value types not handled above.
            w.NumberValue(0);
        }
    }
    w.ObjectEnd();
}

// Adds its properties to the sample description object the caller has open, and leaves closing it
// to the caller.
void WriteTextDescription(MetadataMessageWriter& w, const MP4TextDescription& d) {
    w.Number("displayflags", d.displayFlags);
    w.Number("horizontaljustification", d.horizontalJustification);
    w.Number("verticaljustification", d.verticalJustification);
    w.Number("backgroundcolor", d.backgroundColor);
    w.Name("defaulttextbox");
    w.ObjectStart();
    w.Number("top", d.boxTop);
    w.Number("left", d.boxLeft);
    w.Number("bottom", d.boxBottom);
    w.Number("right", d.boxRight);
    w.ObjectEnd();
    w.Name("defaultstyle");
    w.ObjectStart();
    w.Number("startchar", d.styleStartChar);
    w.Number("endchar", d.styleEndChar);
    w.Number("fontid", d.styleFontId);
    w.Number("facestyleflags", d.styleFaceFlags);
    w.Number("fontsize", d.styleFontSize);
    w.Number("textcolor", d.styleTextColor);
    w.ObjectEnd();
    // Without fonts the property is left out rather than written as an empty array.
    if (d.fonts.empty()) return;
    w.Name("fonttable");
    w.StrictArrayStart(static_cast<uint32_t>(d.fonts.size()));
    for (const MP4TextFont& font : d.fonts) {
        w.ObjectStart();
        w.Number("fontid", font.fontId);
        w.Name("fontname");
        w.StringValue(MetadataMessageWriter::ConvertText(font.name));
        w.ObjectEnd();
    }
}

}  // namespace

// Needs a writer with a reader whose movie box is complete. Everything between Begin and Finish
// becomes a property of one array: first values for the whole file, then tags, chapters and
// download rates, then a description of each track, and in AMF3 mode the matrices and spherical
// video data.
std::vector<uint8_t> BuildOnMetaData(MetadataMessageWriter& w) {
    const MP4FileReader& r = *w.Reader();
    const MP4BoxParser& tables = r.Tables();
    const uint32_t count = r.TrackCount();
    // Completeness includes a nonzero time scale, which the divisions by a track's timescale below
    // rely on. Keep this test in front of them.
    auto played = [&r](uint32_t i) { return r.IsComplete(i) && r.IsSelected(i); };
    w.Begin("onMetaData");

    double duration = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const MP4Track& t = r.Track(i);
        // Each track counts in its own units, so they are compared in seconds: 441000 at 44100 is
        // 10 s and beats 270270 at 30000, which is 9.009 s.
        if (played(i)) duration = std::max(duration, static_cast<double>(t.mediaDuration) / t.timescale);
    }
    w.Number("duration", duration);
    w.Number("moovposition", static_cast<double>(r.MoovPosition()));

    for (uint32_t i = 0; i < count; ++i) {
        const MP4Track& t = r.Track(i);
        if (!played(i) || t.entries.empty()) continue;
        // The first sample description speaks for the track. One with a width and height is taken
        // as video, otherwise one with a sample rate as audio; a track with neither adds nothing
        // here.
        const MP4SampleEntry& e = t.entries[0];
        if (e.width != 0 && e.height != 0) {
            w.Number("width", static_cast<uint32_t>(e.width));
            w.Number("height", static_cast<uint32_t>(e.height));
            w.Name("videocodecid");
            w.ShortStringValue(MetadataMessageWriter::FourCCText(e.format));
        } else if (e.sampleRate > 0) {
            w.Name("audiocodecid");
            w.ShortStringValue(MetadataMessageWriter::FourCCText(e.format));
        }
    }
    // The index is checked before the cast, which would turn a negative one into a huge track
    // number.
    if (r.HasAVC() && r.VideoTrack() >= 0) {
        w.Number("avcprofile", r.AvcProfile(static_cast<uint32_t>(r.VideoTrack())));
        w.Number("avclevel", r.AvcLevel(static_cast<uint32_t>(r.VideoTrack())));
    }
    // The reader sets this kind only for a selected audio track, so the index needs no check of
    // its own.
    if (r.AudioKind() == 10) w.Number("aacaot", r.AacObjectType(static_cast<uint32_t>(r.AudioTrack())));

    for (uint32_t i = 0; i < count; ++i) {
        const MP4Track& t = r.Track(i);
        if (!played(i)) continue;
        if (t.video) {
            // Taken from the first run of equal sample durations only: 30000 / 1001 gives about
            // 29.97. A zero duration is skipped, as it would divide by zero.
            if (!t.stts.empty() && t.stts[0].value > 0)
                w.Number("videoframerate", static_cast<double>(t.timescale) / t.stts[0].value);
            // A sync-sample table of no entries says no sample is one: its seek points are none.
            if (t.hasStss) {
                w.Name("seekpoints");
                w.StrictArrayStart(static_cast<uint32_t>(t.stss.size()));
                for (const MP4SyncSample& point : t.stss) {
                    w.ObjectStart();
                    // Rounded to whole milliseconds, then given in seconds: 1001 at 30000 is 33.37
                    // ms and becomes 0.033.
                    const double ms = std::nearbyint(static_cast<double>(point.decodeTime) / t.timescale * 1000.0);
                    w.Number("time", ms / 1000.0);
                    w.Number("offset", static_cast<double>(point.offset));
                    w.ObjectEnd();
                }
            }
        } else if (t.audio && !t.entries.empty()) {
            w.Number("audiosamplerate", t.entries[0].sampleRate);
            w.Number("audiochannels", t.entries[0].channels);
        }
    }

    if (!tables.metadata.empty()) WriteTags(w, tables.metadata);
    if (!tables.chapters.empty()) {
        w.Name("chapters");
        w.StrictArrayStart(static_cast<uint32_t>(tables.chapters.size()));
        for (const MP4Chapter& c : tables.chapters) {
            w.ObjectStart();
            // Chapter times count in the movie's time scale, not a track's: 1500 at 600 is 2.5 s.
            // A movie without a time scale gives 0 instead of a division by zero.
            w.Number("time", tables.movieTimescale ? static_cast<double>(c.startTime) / tables.movieTimescale : 0);
            w.Name("title");
            w.StringValue(MetadataMessageWriter::ConvertText(c.title));
            w.ObjectEnd();
        }
    }
    if (!tables.downloadRates.empty()) {
        w.Name("progressivedownloadinfo");
        w.StrictArrayStart(static_cast<uint32_t>(tables.downloadRates.size()));
        for (const MP4DownloadRate& rate : tables.downloadRates) {
            w.ObjectStart();
            w.Number("rate", rate.rate);
            w.Number("initialdelay", rate.initialDelay);
            w.ObjectEnd();
        }
    }

    // Lists every track, played or not, so that a position in this array is the track index, the
    // number BuildOnImageData sends as "trackid".
    w.Name("trackinfo");
    w.StrictArrayStart(count);
    for (uint32_t i = 0; i < count; ++i) {
        const MP4Track& t = r.Track(i);
        w.ObjectStart();
        // In the track's own units, unlike "duration"; a script divides it by "timescale". No
        // division is made here because an incomplete track may have a time scale of 0.
        w.Number("length", static_cast<double>(t.mediaDuration));
        w.Number("timescale", t.timescale);
        if (t.language) {
            w.Name("language");
            w.StringValue(LanguageText(t.language));
        }
        w.Name("sampledescription");
        w.StrictArrayStart(static_cast<uint32_t>(t.entries.size()));
        for (const MP4SampleEntry& e : t.entries) {
            w.ObjectStart();
            w.Name("sampletype");
            w.ShortStringValue(MetadataMessageWriter::FourCCText(e.format));
            // A 'text' entry's layout is not read: it reports the zero defaults.
            if (played(i) && t.text) WriteTextDescription(w, e.text);
            w.ObjectEnd();
        }
        w.ObjectEnd();
    }

    if (w.Amf3()) {
        w.Name("movieHeaderBoxMatrix");
        MatrixProperty(w, tables.movieMatrix);
        // Collected first because a strict array states its length ahead of its elements.
        std::vector<uint32_t> video, spherical;
        for (uint32_t i = 0; i < count; ++i) {
            // Selection is not asked for, so a complete video track that does not play is listed
            // too. The elements carry no track number; they follow file order.
            if (!r.IsComplete(i) || !r.Track(i).video) continue;
            video.push_back(i);
            if (!r.Track(i).sphericalInfo.empty()) spherical.push_back(i);
        }
        if (!video.empty()) {
            w.Name("trackHeaderBoxMatrix");
            w.StrictArrayStart(static_cast<uint32_t>(video.size()));
            for (uint32_t i : video) MatrixProperty(w, r.Track(i).matrix);
        }
        if (!spherical.empty()) {
            w.Name("sphericalVideoInfo");
            w.StrictArrayStart(static_cast<uint32_t>(spherical.size()));
            for (uint32_t i : spherical) w.StringValue(r.Track(i).sphericalInfo);
        }
    }
    return w.Finish();
}

std::optional<std::vector<uint8_t>> BuildOnImageData(MetadataMessageWriter& w, uint32_t track, const uint8_t* data,
                                                     uint32_t size) {
    // Checked before Begin, so an unknown track leaves the writer untouched.
    if (track >= w.Reader()->TrackCount()) return std::nullopt;
    w.Begin("onImageData");
    w.Number("trackid", track);
    // In AMF0 mode the message tells only which track had an image; the bytes are left out.
    if (w.Amf3()) {
        w.Name("data");
        w.ByteArrayValue(data, size);
    }
    return w.Finish();
}

std::vector<uint8_t> BuildOnXMPData(const XMPScanner& scanner, bool amf3) {
    // No reader is needed, since the packet comes from the scanner alone.
    MetadataMessageWriter w(nullptr, amf3);
    w.Begin("onXMPData");
    w.Name("data");
    const std::string& packet = scanner.Packet();
    // The text ends at the first NUL, so zero padding behind the packet is not sent; a packet
    // without one is sent whole.
    w.StringValue(
        std::string_view(packet.data(), packet.find('\0') == std::string::npos ? packet.size() : packet.find('\0')));
    return w.Finish();
}
