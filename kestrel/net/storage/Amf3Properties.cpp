#include "kestrel/net/storage/Amf3Properties.h"

#include <deque>
#include <map>
#include <set>
#include <string>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"

using namespace corvex;

namespace {

struct Member {
    std::string name;
    AMFValue value;
    std::vector<uint8_t> bytes;
    uint8_t state = 0;
    // The member's complex values are numbered from `first` up to `end`.
    uint32_t first = 0;
    uint32_t end = 0;
};

using Kind = AMFValue::Kind;

class Converter {
public:
    explicit Converter(const AMFValueReader& reader) : reader_(reader) {}

    // The member's complex values take their numbers, in the order the reader gave them; false
    // (and no numbers usable) when the older format has no form for one of them.
    bool Define(const Member& m) {
        bool convertible = true;
        for (uint32_t i = m.first; i < m.end; ++i) {
            const uint8_t marker = reader_.Amf3Marker(i);
            if (marker != kAmf3Object && marker != kAmf3Array && marker != kAmf3Date && marker != kAmf3XML &&
                marker != kAmf3XMLDocument)
                convertible = false;
        }
        const size_t start = defs_.size();
        if (convertible) Number(m.value);
        if (convertible && defs_.size() == m.end && Resolvable(m.value, 0)) return true;
        // Its numbers still count for the members after it, but name nothing they can use.
        defs_.resize(start);
        defs_.resize(m.end, nullptr);
        return false;
    }

    void Write(const AMFValue& value, AMFByteStream& out) {
        const AMFValue& v = value.Is(Kind::kReference) ? *defs_[size_t(value.number)] : value;
        switch (v.kind()) {
            case Kind::kObject:
            case Kind::kArray:
                break;
            case Kind::kXML:
                // The older layer knows one XML: the text goes as its document.
                out.WriteU8(kAmf0XMLDocument);
                out.WriteUTF(v.text, kAmf0XMLDocument);
                return;
            default: {
                AMFValueWriter scalar(out);
                scalar.WriteAmf0(v);
                return;
            }
        }
        if (auto seen = written_.find(&v); seen != written_.end()) {
            if (seen->second <= kAmf0MaxReference) {
                out.WriteU8(kAmf0Reference);
                out.WriteU16(uint16_t(seen->second));
                return;
            }
            // Past what a reference can name: a copy, unless it holds itself.
            if (open_.count(&v)) {
                out.WriteU8(kAmf0Undefined);
                return;
            }
        }
        written_[&v] = next_++;
        open_.insert(&v);
        if (v.Is(Kind::kObject)) {
            out.WriteU8(kAmf0Object);
        } else if (v.members.empty()) {
            out.WriteU8(kAmf0StrictArray);
            out.WriteU32(uint32_t(v.elements.size()));
            for (const AMFValue& e : v.elements) Write(e, out);
        } else {
            out.WriteU8(kAmf0EcmaArray);
            out.WriteU32(uint32_t(v.elements.size() + v.members.size()));
            for (size_t i = 0; i < v.elements.size(); ++i) {
                out.WriteUTF(std::to_string(i));
                Write(v.elements[i], out);
            }
        }
        if (v.Is(Kind::kObject) || !v.members.empty()) {
            for (const AMFValue::Member& m : v.members) {
                if (m.first.empty()) continue;
                out.WriteUTF(m.first);
                Write(m.second, out);
            }
            out.WriteU16(0);
            out.WriteU8(kAmf0ObjectEnd);
        }
        open_.erase(&v);
    }

private:
    // Numbers in the reader's order: an array's named members before its elements.
    void Number(const AMFValue& v) {
        switch (v.kind()) {
            case Kind::kObject:
                defs_.push_back(&v);
                for (const AMFValue::Member& m : v.members) Number(m.second);
                return;
            case Kind::kArray:
                defs_.push_back(&v);
                for (const AMFValue::Member& m : v.members) Number(m.second);
                for (const AMFValue& e : v.elements) Number(e);
                return;
            case Kind::kDate:
            case Kind::kXML:
            case Kind::kXMLDocument:
                defs_.push_back(&v);
                return;
            default:
                return;
        }
    }

    // Every reference names a value of the older format's forms, and every name fits it.
    bool Resolvable(const AMFValue& v, int depth) const {
        if (depth > AMFValueReader::kMaxDepth) return false;
        if (v.Is(Kind::kReference)) return size_t(v.number) < defs_.size() && defs_[size_t(v.number)];
        for (const AMFValue::Member& m : v.members)
            if (m.first.size() > kAmf0ShortStringMax || !Resolvable(m.second, depth + 1)) return false;
        for (const AMFValue& e : v.elements)
            if (!Resolvable(e, depth + 1)) return false;
        return true;
    }

    const AMFValueReader& reader_;
    std::vector<const AMFValue*> defs_;
    std::map<const AMFValue*, uint32_t> written_;
    std::set<const AMFValue*> open_;
    // The data object is the first of the older format's references.
    uint32_t next_ = 1;
};

}  // namespace

Amf3PropertiesRead Amf3PropertiesToAmf0(const uint8_t* bytes, size_t length, std::vector<uint8_t>* out) {
    out->clear();
    AMFByteStream in(bytes, length);
    AMFValueReader reader(in);
    // Later members may refer to the values of earlier ones: all stay where they are.
    std::deque<Member> members;
    Amf3PropertiesRead result = Amf3PropertiesRead::kRead;
    while (!in.AtEnd()) {
        Member m;
        if (!reader.ReadAmf3String(&m.name)) return Amf3PropertiesRead::kDamaged;
        const size_t start = in.Position();
        m.first = reader.Amf3ValueCount();
        if (!reader.ReadAmf3(&m.value)) {
            if (!reader.NeedsClass()) return Amf3PropertiesRead::kDamaged;
            result = Amf3PropertiesRead::kPartly;
            break;
        }
        m.end = reader.Amf3ValueCount();
        m.bytes.assign(bytes + start, bytes + in.Position());
        m.state = in.ReadU8();
        if (in.Failed()) return Amf3PropertiesRead::kDamaged;
        members.push_back(std::move(m));
    }
    Converter converter(reader);
    AMFByteStream written;
    // The values that go behind the switch marker, in order: the older layer reads them with
    // one table of their own, so a value naming a string or object of a converted member
    // (a member's name, say) cannot go.
    std::vector<uint8_t> kept;
    auto readsAfterKept = [&kept](const std::vector<uint8_t>& value) {
        std::vector<uint8_t> all = kept;
        all.insert(all.end(), value.begin(), value.end());
        AMFByteStream s(all.data(), all.size());
        AMFValueReader r(s);
        AMFValue v;
        while (s.Position() < kept.size())
            if (!r.ReadAmf3(&v)) return false;
        return r.ReadAmf3(&v) && s.AtEnd();
    };
    for (const Member& m : members) {
        const bool convertible = converter.Define(m);
        if (m.name.empty()) continue;
        if (m.name.size() > kAmf0ShortStringMax || (!convertible && !readsAfterKept(m.bytes))) {
            result = Amf3PropertiesRead::kPartly;
            continue;
        }
        written.WriteUTF(m.name);
        if (convertible) {
            converter.Write(m.value, written);
        } else {
            written.WriteU8(kAmf0SwitchToAmf3);
            written.WriteBytes(m.bytes.data(), m.bytes.size());
            kept.insert(kept.end(), m.bytes.begin(), m.bytes.end());
        }
        written.WriteU8(m.state);
    }
    if (written.Failed()) return Amf3PropertiesRead::kDamaged;
    *out = written.Release();
    return result;
}
