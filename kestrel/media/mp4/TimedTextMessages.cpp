// "onTextData": one 3GPP timed-text sample, its text and modifier boxes, for a script to show.
#include <cstring>
#include <string>
#include <string_view>

#include "kestrel/media/mp4/MP4DataMessages.h"
#include "kestrel/media/mp4/MP4FileReader.h"

namespace {

// The sample's bytes, read big-endian; a field cut by the sample's end is made of the bytes
// that are there, most significant first.
class SampleBytes {
public:
    SampleBytes(const uint8_t* data, int64_t size) : data_(data), size_(size > 0 ? size : 0) {}
    int64_t Remaining(int64_t at) const { return at < size_ ? size_ - at : 0; }
    uint64_t Read(int64_t at, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n && at + i < size_; ++i) v = v << 8 | data_[at + i];
        return v;
    }
    // The bytes as they are (cut by the sample's end).
    std::string_view Bytes(int64_t at, int64_t length) const {
        if (length > Remaining(at)) length = Remaining(at);
        if (length <= 0) return std::string_view();
        return std::string_view(reinterpret_cast<const char*>(data_ + at), static_cast<size_t>(length));
    }
    // Text up to its first NUL.
    std::string Text(int64_t at, int64_t length) const {
        const std::string_view bytes = Bytes(at, length);
        return std::string(bytes.substr(0, bytes.find('\0')));
    }

private:
    const uint8_t* data_;
    int64_t size_;
};

// The URL and alternative text of a hyperlink are kept in buffers of this size.
constexpr int64_t kLinkTextMax = 255;

// Writes one modifier box; false when the box or one of its records does not fit.
bool WriteModifier(MetadataMessageWriter& w, const SampleBytes& s, uint32_t type, int64_t at, int64_t end,
                   double timescale) {
    const auto fits = [&](int64_t n) { return at + n <= end; };
    const auto u16 = [&](int64_t offset) { return static_cast<double>(s.Read(at + offset, 2)); };
    const auto u32 = [&](int64_t offset) { return static_cast<double>(s.Read(at + offset, 4)); };
    const auto range = [&](const char* name) {
        w.Name(name);
        w.ObjectStart();
        w.Number("startchar", u16(0));
        w.Number("endchar", u16(2));
        w.ObjectEnd();
    };
    switch (type) {
        case FourCC("styl"): {
            if (!fits(2)) return false;
            const uint32_t count = static_cast<uint32_t>(s.Read(at, 2));
            if (!fits(2 + int64_t(count) * 12)) return false;
            w.Name("style");
            w.StrictArrayStart(count);
            for (uint32_t i = 0; i < count; ++i) {
                const int64_t r = at + 2 + int64_t(i) * 12;
                w.ObjectStart();
                w.Number("startchar", static_cast<double>(s.Read(r, 2)));
                w.Number("endchar", static_cast<double>(s.Read(r + 2, 2)));
                w.Number("fontid", static_cast<double>(s.Read(r + 4, 2)));
                w.Number("facestyleflags", static_cast<double>(s.Read(r + 6, 1)));
                w.Number("fontsize", static_cast<double>(s.Read(r + 7, 1)));
                w.Number("textcolor", static_cast<double>(s.Read(r + 8, 4)));
                w.ObjectEnd();
            }
            return true;
        }
        case FourCC("hlit"):
            if (!fits(4)) return false;
            range("highlight");
            return true;
        case FourCC("hclr"):
            if (!fits(4)) return false;
            w.Number("highlightcolor", u32(0));
            return true;
        case FourCC("krok"): {
            if (!fits(6)) return false;
            const uint32_t count = static_cast<uint32_t>(s.Read(at + 4, 2));
            if (!fits(6 + int64_t(count) * 8)) return false;
            w.Name("karaoke");
            w.ObjectStart();
            w.Number("starttime", u32(0) / timescale);
            w.Name("highlight");
            w.StrictArrayStart(count);
            for (uint32_t i = 0; i < count; ++i) {
                const int64_t e = at + 6 + int64_t(i) * 8;
                w.ObjectStart();
                w.Number("endtime", static_cast<double>(s.Read(e, 4)) / timescale);
                w.Number("startchar", static_cast<double>(s.Read(e + 4, 2)));
                w.Number("endchar", static_cast<double>(s.Read(e + 6, 2)));
                w.ObjectEnd();
            }
            w.ObjectEnd();
            return true;
        }
        case FourCC("dlay"):
            if (!fits(4)) return false;
            w.Number("scrolldelay", u32(0) / timescale);
            return true;
        case FourCC("href"): {
            if (!fits(5)) return false;
            const int64_t urlLength = static_cast<int64_t>(s.Read(at + 4, 1));
            // The URL must leave a byte for the alternative text's length.
            if (!fits(5 + urlLength + 1)) return false;
            const int64_t altLength = static_cast<int64_t>(s.Read(at + 5 + urlLength, 1));
            if (!fits(6 + urlLength + altLength)) return false;
            w.Name("hypertext");
            w.ObjectStart();
            w.Number("startchar", u16(0));
            w.Number("endchar", u16(2));
            w.Name("url");
            w.StringValue(s.Text(at + 5, std::min(urlLength, kLinkTextMax)));
            w.Name("alt");
            w.StringValue(s.Text(at + 6 + urlLength, std::min(altLength, kLinkTextMax)));
            w.ObjectEnd();
            return true;
        }
        case FourCC("tbox"):
            if (!fits(8)) return false;
            w.Name("textbox");
            w.ObjectStart();
            w.Number("top", u16(0));
            w.Number("left", u16(2));
            w.Number("bottom", u16(4));
            w.Number("right", u16(6));
            w.ObjectEnd();
            return true;
        case FourCC("blnk"):
            if (!fits(4)) return false;
            range("blink");
            return true;
        case FourCC("twrp"):
            if (!fits(1)) return false;
            w.Number("wrapflag", static_cast<double>(s.Read(at, 1)));
            return true;
        case FourCC("drpo"):
            if (!fits(4)) return false;
            w.Number("dropshadowoffsetx", static_cast<int16_t>(s.Read(at, 2)));
            w.Number("dropshadowoffsety", static_cast<int16_t>(s.Read(at + 2, 2)));
            return true;
        case FourCC("drpt"):
            if (!fits(2)) return false;
            w.Number("dropshadowalpha", u16(0));
            return true;
        default:
            return true;
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> BuildOnTextData(MetadataMessageWriter& w, uint32_t track, const uint8_t* sample,
                                                    int64_t size) {
    const MP4FileReader& r = *w.Reader();
    if (track >= r.TrackCount()) return std::nullopt;
    const SampleBytes s(sample, size);
    // Times of the modifiers are in the movie's time scale, not the track's.
    const double timescale = r.Tables().movieTimescale ? r.Tables().movieTimescale : 1;
    w.Begin("onTextData");
    w.Number("trackid", track);
    const int64_t textLength = static_cast<int64_t>(s.Read(0, 2));
    w.Name("text");
    w.StringValue(MetadataMessageWriter::ConvertText(s.Bytes(2, textLength)));
    int64_t at = 2 + std::min(textLength, s.Remaining(2));
    while (s.Remaining(at) > 0) {
        uint64_t boxSize = s.Read(at, 4);
        const uint32_t type = static_cast<uint32_t>(s.Read(at + 4, 4));
        int64_t header = 8;
        if (boxSize == 0) break;
        if (boxSize == 1) {
            boxSize = s.Read(at + 8, 8);
            header = 16;
        }
        if (boxSize < static_cast<uint64_t>(header)) return std::nullopt;
        // Fields are judged against the sample's end; the next box starts at this one's end.
        if (!WriteModifier(w, s, type, at + header, size, timescale)) return std::nullopt;
        if (boxSize >= static_cast<uint64_t>(s.Remaining(at))) break;
        at += static_cast<int64_t>(boxSize);
    }
    return w.Finish();
}
