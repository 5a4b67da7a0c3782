#include "kestrel/net/storage/Amf3Properties.h"

#include <algorithm>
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
    // Where its value starts in the file.
    size_t begin = 0;
    // The member's complex values are numbered from `first` up to `end`.
    uint32_t first = 0;
    uint32_t end = 0;
};

using Kind = AMFValue::Kind;

// One value of the newer format, cut out of a file whose tables it refers into, written again
// without those references: strings and traits inline, and an object of the file it refers to
// written inline in its place. A value it meets again inside itself (a cycle, or one value
// held twice) is a reference of its own, numbered from 0 for its first complex value: where
// it goes, its numbers are moved on to that place (AMFValueReader::RebaseAmf3). What all of
// it writes is bounded by a budget proportional to the file: values named many times cannot
// make it grow past that.
class SelfContained {
public:
    SelfContained(const AMFValueReader& reader, const uint8_t* bytes, size_t length)
        : reader_(reader), bytes_(bytes), length_(length), budget_(length * 16 + (size_t(1) << 20)) {
        for (uint32_t i = 0; i < reader.Amf3ValueCount(); ++i)
            if (reader.Amf3SpanOf(i).end) starts_[reader.Amf3SpanOf(i).begin] = i;
    }

    bool Write(size_t begin, std::vector<uint8_t>* out) {
        out_ = out;
        out->clear();
        own_.clear();
        ownCount_ = 0;
        pos_ = begin;
        const bool written = Value(0) && out->size() <= budget_;
        budget_ -= std::min(budget_, out->size());
        return written;
    }

private:
    bool Byte(uint8_t* b) {
        if (pos_ >= length_) return false;
        *b = bytes_[pos_++];
        return true;
    }
    bool Copy(size_t n) {
        if (n > length_ - pos_ || out_->size() + n > budget_) return false;
        out_->insert(out_->end(), bytes_ + pos_, bytes_ + pos_ + n);
        pos_ += n;
        return true;
    }
    bool ReadU29(uint32_t* v) { return AmfDecodeU29(bytes_, length_, &pos_, v); }
    void PutU29(uint32_t v) {
        uint8_t b[4];
        out_->insert(out_->end(), b, b + AmfEncodeU29(v & kAmfU29Max, b));
    }
    void PutString(const std::string& text) {
        PutU29(uint32_t(text.size()) << 1 | 1);
        out_->insert(out_->end(), text.begin(), text.end());
    }
    bool String(std::string* text = nullptr) {
        uint32_t word = 0;
        if (!ReadU29(&word)) return false;
        std::string own;
        std::string& t = text ? *text : own;
        if (word & 1) {
            if ((word >> 1) > length_ - pos_) return false;
            t.assign(reinterpret_cast<const char*>(bytes_ + pos_), word >> 1);
            pos_ += word >> 1;
        } else {
            const std::string* known = reader_.Amf3StringAt(word >> 1);
            if (!known || out_->size() + known->size() > budget_) return false;
            t = *known;
        }
        PutString(t);
        return true;
    }

    // The value at pos_, marker first.
    bool Value(int depth) {
        if (depth > AMFValueReader::kMaxDepth) return false;
        const size_t at = pos_;
        uint8_t marker = 0;
        if (!Byte(&marker)) return false;
        switch (marker) {
            case kAmf3Undefined:
            case kAmf3Null:
            case kAmf3False:
            case kAmf3True:
                out_->push_back(marker);
                return true;
            case kAmf3Integer: {
                uint32_t v = 0;
                out_->push_back(marker);
                if (!ReadU29(&v)) return false;
                PutU29(v);
                return true;
            }
            case kAmf3Double:
                out_->push_back(marker);
                return Copy(8);
            case kAmf3String:
                out_->push_back(marker);
                return String();
            default:
                break;
        }
        uint32_t word = 0;
        if (!ReadU29(&word)) return false;
        if (!(word & 1)) {
            // A value met before in the file: written here where it first was.
            const uint32_t index = word >> 1;
            if (index >= reader_.Amf3ValueCount() || !reader_.Amf3SpanOf(index).end) return false;
            if (auto own = own_.find(reader_.Amf3SpanOf(index).begin); own != own_.end()) {
                out_->push_back(marker);
                PutU29(own->second << 1);
                return true;
            }
            const size_t resume = pos_;
            pos_ = reader_.Amf3SpanOf(index).begin;
            if (!Value(depth + 1)) return false;
            pos_ = resume;
            return true;
        }
        if (!starts_.count(at) || !own_.emplace(at, ownCount_).second) return false;
        ++ownCount_;
        out_->push_back(marker);
        switch (marker) {
            case kAmf3XMLDocument:
            case kAmf3XML:
            case kAmf3ByteArray:
                PutU29(word);
                return Copy(word >> 1);
            case kAmf3Date:
                PutU29(word);
                return Copy(8);
            case kAmf3VectorInt:
            case kAmf3VectorUint:
            case kAmf3VectorDouble:
                PutU29(word);
                return Copy(1) && Copy(size_t(word >> 1) * (marker == kAmf3VectorDouble ? 8 : 4));
            case kAmf3VectorObject:
                PutU29(word);
                if (!Copy(1) || !String()) return false;
                for (uint32_t i = 0; i < word >> 1; ++i)
                    if (!Value(depth + 1)) return false;
                return true;
            case kAmf3Dictionary:
                PutU29(word);
                if (!Copy(1)) return false;
                for (uint32_t i = 0; i < word >> 1; ++i)
                    if (!Value(depth + 1) || !Value(depth + 1)) return false;
                return true;
            case kAmf3Array:
                PutU29(word);
                for (;;) {
                    std::string name;
                    if (!String(&name)) return false;
                    if (name.empty()) break;
                    if (!Value(depth + 1)) return false;
                }
                for (uint32_t i = 0; i < word >> 1; ++i)
                    if (!Value(depth + 1)) return false;
                return true;
            case kAmf3Object:
                return Object(word, depth);
            default:
                return false;
        }
    }

    bool Object(uint32_t word, int depth) {
        // word is the U29 shifted by one: bit 0 inline traits, bit 1 externalizable, bit 2
        // dynamic, the rest the count of sealed members.
        uint32_t wordShifted = word >> 1;
        size_t sealed = 0;
        bool dynamic = false;
        if (!(wordShifted & 1)) {
            const AMFValueReader::Traits* t = reader_.Amf3TraitsAt(wordShifted >> 1);
            if (!t) return false;
            sealed = t->sealed.size();
            dynamic = t->dynamic;
            PutU29(uint32_t(sealed) << 4 | (dynamic ? 8u : 0u) | 3u);
            PutString(t->className);
            for (const std::string& n : t->sealed) PutString(n);
            if (out_->size() > budget_) return false;
        } else {
            if (wordShifted & 2) return false;
            sealed = wordShifted >> 3;
            dynamic = (wordShifted & 4) != 0;
            PutU29(word);
            for (size_t i = 0; i <= sealed; ++i)
                if (!String()) return false;
        }
        for (size_t i = 0; i < sealed; ++i)
            if (!Value(depth + 1)) return false;
        if (!dynamic) return true;
        for (;;) {
            std::string name;
            if (!String(&name)) return false;
            if (name.empty()) return true;
            if (!Value(depth + 1)) return false;
        }
    }

    const AMFValueReader& reader_;
    const uint8_t* bytes_;
    size_t length_;
    size_t budget_;
    size_t pos_ = 0;
    std::vector<uint8_t>* out_ = nullptr;
    std::map<size_t, uint32_t> starts_;
    // The values written so far by this write: where they were in the file, their own numbers.
    std::map<size_t, uint32_t> own_;
    uint32_t ownCount_ = 0;
};

class Converter {
public:
    Converter(const AMFValueReader& reader, const uint8_t* bytes, size_t length, std::vector<uint8_t>& kept)
        : reader_(reader), bytes_(bytes), kept_(kept), rewriter_(reader, bytes, length) {}

    // A value whose own references are numbered from 0, as it goes where the values behind
    // the switch markers have got to; false when it is no such value.
    bool Placed(const std::vector<uint8_t>& own, std::vector<uint8_t>* placed, uint32_t* count) const {
        return AMFValueReader::RebaseAmf3(own.data(), own.size(), 0, keptValues_, placed, count);
    }
    // Placed bytes join what goes behind the switch markers.
    void Commit(const std::vector<uint8_t>& placed, uint32_t count) {
        kept_.insert(kept_.end(), placed.begin(), placed.end());
        keptValues_ += count;
    }

    // The value whose number is `index`, in bytes that mean the same wherever they are put
    // (its own references numbered from 0); false when it cannot be had so.
    bool Standalone(uint32_t index, std::vector<uint8_t>* out) {
        const AMFValueReader::Amf3Span& span = reader_.Amf3SpanOf(index);
        if (AMFValueReader::SelfContainedAmf3(bytes_ + span.begin, span.end - span.begin)) {
            out->assign(bytes_ + span.begin, bytes_ + span.end);
            return true;
        }
        return rewriter_.Write(span.begin, out);
    }
    // The same for bytes of one value that may start with a reference.
    bool Standalone(const std::vector<uint8_t>& bytes, size_t begin, std::vector<uint8_t>* out) {
        if (AMFValueReader::SelfContainedAmf3(bytes.data(), bytes.size())) {
            *out = bytes;
            return true;
        }
        return rewriter_.Write(begin, out);
    }

    // The member's complex values take their numbers, in the order the reader gave them; false
    // (and no numbers usable) when the older format has no form for the member's own value, or
    // a value the older format has no form for, deep inside it, refers to what is outside
    // itself or is referred to.
    bool Define(const Member& m) {
        const size_t start = defs_.size();
        const size_t keptBefore = cut_.size();
        // The member's own value comes first among its numbers, unless it is a reference.
        bool convertible = m.value.Is(Kind::kReference) || m.end == m.first || !Foreign(m.first, m.first + 1);
        if (convertible) Number(m.value, &convertible);
        if (convertible && defs_.size() == m.end && Resolvable(m.value, 0)) return true;
        // Its numbers still count for the members after it, but name nothing they can use.
        defs_.resize(start);
        defs_.resize(m.end, nullptr);
        for (size_t i = keptBefore; i < cut_.size(); ++i) cutNodes_.erase(cut_[i]);
        cut_.resize(keptBefore);
        return false;
    }

    void Write(const AMFValue& value, AMFByteStream& out) {
        if (auto cut = cutNodes_.find(&value); cut != cutNodes_.end()) {
            // A value the older layer keeps unseen, as its own bytes, in its place.
            std::vector<uint8_t> placed;
            uint32_t count = 0;
            if (!Placed(cut->second, &placed, &count)) {
                out.WriteU8(kAmf0Undefined);
                return;
            }
            out.WriteU8(kAmf0SwitchToAmf3);
            out.WriteBytes(placed.data(), placed.size());
            Commit(placed, count);
            return;
        }
        const AMFValue& v = value.Is(Kind::kReference) ? *defs_[size_t(value.number)] : value;
        switch (v.kind()) {
            case Kind::kObject:
            case Kind::kArray:
                break;
            case Kind::kXMLDocument: {
                // The newer format's own kind, so that it comes back as the document it was.
                AMFByteStream doc;
                AMFValueWriter(doc).WriteAmf3(v);
                const std::vector<uint8_t> bytes = doc.Release();
                out.WriteU8(kAmf0SwitchToAmf3);
                out.WriteBytes(bytes.data(), bytes.size());
                Commit(bytes, 1);
                return;
            }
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
        const bool associative = v.Is(Kind::kArray) && (!v.members.empty() || HoldsCut(v));
        if (v.Is(Kind::kObject) && !v.className.empty() && v.className.size() <= kAmf0ShortStringMax) {
            out.WriteU8(kAmf0TypedObject);
            out.WriteUTF(v.className);
        } else if (v.Is(Kind::kObject)) {
            out.WriteU8(kAmf0Object);
        } else if (!associative) {
            out.WriteU8(kAmf0StrictArray);
            out.WriteU32(uint32_t(v.elements.size()));
            for (const AMFValue& e : v.elements) Write(e, out);
        } else {
            out.WriteU8(kAmf0EcmaArray);
            // The count is the array's length, as readers take it; the named members follow it.
            out.WriteU32(uint32_t(v.elements.size()));
            for (size_t i = 0; i < v.elements.size(); ++i) {
                out.WriteUTF(std::to_string(i));
                Write(v.elements[i], out);
            }
        }
        if (v.Is(Kind::kObject) || associative) {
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
    // Whether one of the complex values numbered from `first` to `end` has no form in the older
    // format (a byte array, a vector, a dictionary).
    bool Foreign(uint32_t first, uint32_t end) const {
        for (uint32_t i = first; i < end; ++i) {
            const uint8_t marker = reader_.Amf3Marker(i);
            if (marker != kAmf3Object && marker != kAmf3Array && marker != kAmf3Date && marker != kAmf3XML &&
                marker != kAmf3XMLDocument)
                return true;
        }
        return false;
    }

    // An array element the older layer keeps unseen needs a name: the array goes associative.
    bool HoldsCut(const AMFValue& v) const {
        for (const AMFValue& e : v.elements)
            if (cutNodes_.count(&e)) return true;
        return false;
    }

    // Numbers in the reader's order: an array's named members before its elements. A value
    // deeper down that the older format has no form for is cut out whole (its bytes must mean
    // the same anywhere), its own numbers going to nothing.
    void Number(const AMFValue& v, bool* ok, bool top = true) {
        if (!top && v.Is(Kind::kReference) && v.number < reader_.Amf3ValueCount()) {
            // One of the file's values the older format has no form for, met again: a copy of
            // it goes in this place.
            const uint32_t target = uint32_t(v.number);
            std::vector<uint8_t> standalone;
            if (Foreign(target, target + 1) && Standalone(target, &standalone)) {
                cutNodes_[&v] = std::move(standalone);
                cut_.push_back(&v);
            }
            return;
        }
        const uint32_t index = uint32_t(defs_.size());
        if (!top && (v.Is(Kind::kObject) || v.Is(Kind::kArray) || v.Is(Kind::kByteArray)) &&
            index < reader_.Amf3ValueCount()) {
            const AMFValueReader::Amf3Span& span = reader_.Amf3SpanOf(index);
            if (Foreign(index, span.endCount)) {
                const uint8_t marker = reader_.Amf3Marker(index);
                std::vector<uint8_t> standalone;
                if (marker == kAmf3Object || marker == kAmf3Array) {
                    // Only part of it is foreign: it stays, the part is cut deeper down.
                } else if (Standalone(index, &standalone)) {
                    cutNodes_[&v] = std::move(standalone);
                    cut_.push_back(&v);
                    defs_.resize(span.endCount, nullptr);
                    return;
                } else {
                    *ok = false;
                    return;
                }
            }
        }
        switch (v.kind()) {
            case Kind::kObject:
                defs_.push_back(&v);
                for (const AMFValue::Member& m : v.members) Number(m.second, ok, false);
                return;
            case Kind::kArray:
                defs_.push_back(&v);
                for (const AMFValue::Member& m : v.members) Number(m.second, ok, false);
                for (const AMFValue& e : v.elements) Number(e, ok, false);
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
        if (cutNodes_.count(&v)) return true;
        if (v.Is(Kind::kReference)) return size_t(v.number) < defs_.size() && defs_[size_t(v.number)];
        for (const AMFValue::Member& m : v.members)
            if (m.first.size() > kAmf0ShortStringMax || !Resolvable(m.second, depth + 1)) return false;
        for (const AMFValue& e : v.elements)
            if (!Resolvable(e, depth + 1)) return false;
        return true;
    }

    const AMFValueReader& reader_;
    const uint8_t* bytes_;
    // The bytes of what goes behind the switch marker, in order (see below).
    std::vector<uint8_t>& kept_;
    // The complex values in kept_: the number the next one placed there takes.
    uint32_t keptValues_ = 0;
    SelfContained rewriter_;
    // The values cut out, each as the bytes it goes as.
    std::map<const AMFValue*, std::vector<uint8_t>> cutNodes_;
    std::vector<const AMFValue*> cut_;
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
        m.begin = start;
        m.state = in.ReadU8();
        if (in.Failed()) return Amf3PropertiesRead::kDamaged;
        members.push_back(std::move(m));
    }
    AMFByteStream written;
    // The values that go behind the switch marker, in order: the older layer reads them with
    // one table of their own, so a value naming a string or object of a converted member
    // (a member's name, say) cannot go.
    std::vector<uint8_t> kept;
    Converter converter(reader, bytes, length, kept);
    // Whether the value reads after what is kept, and the complex values it adds there.
    auto readsAfterKept = [&kept](const std::vector<uint8_t>& value, uint32_t* count) {
        std::vector<uint8_t> all = kept;
        all.insert(all.end(), value.begin(), value.end());
        AMFByteStream s(all.data(), all.size());
        AMFValueReader r(s);
        AMFValue v;
        while (s.Position() < kept.size())
            if (!r.ReadAmf3(&v)) return false;
        const uint32_t before = r.Amf3ValueCount();
        if (!r.ReadAmf3(&v) || !s.AtEnd()) return false;
        *count = r.Amf3ValueCount() - before;
        return true;
    };
    for (const Member& m : members) {
        const bool convertible = converter.Define(m);
        if (m.name.empty()) continue;
        // Kept whole: without references into the rest of the file where it can be, its own
        // numbered on from the values kept before it; else as it was (the reading layer then
        // keeps the file as it is).
        std::vector<uint8_t> whole;
        std::vector<uint8_t> placed;
        uint32_t count = 0;
        if (!convertible && !(converter.Standalone(m.bytes, m.begin, &whole) && converter.Placed(whole, &placed, &count)))
            placed = m.bytes;
        if (m.name.size() > kAmf0ShortStringMax || (!convertible && !readsAfterKept(placed, &count))) {
            result = Amf3PropertiesRead::kPartly;
            continue;
        }
        written.WriteUTF(m.name);
        if (convertible) {
            converter.Write(m.value, written);
        } else {
            written.WriteU8(kAmf0SwitchToAmf3);
            written.WriteBytes(placed.data(), placed.size());
            converter.Commit(placed, count);
        }
        written.WriteU8(m.state);
    }
    if (written.Failed()) return Amf3PropertiesRead::kDamaged;
    *out = written.Release();
    return result;
}
