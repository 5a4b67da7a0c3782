/*
 * Decodes both object formats from an AMFByteStream into AMFValue trees by recursive descent. Amf0
 * reads the older format and passes to Amf3 at the switch marker; Amf3 wraps Amf3Value and records
 * which bytes each complex value took. Strings, traits and complex values are numbered in the
 * order they are met, and later references are checked against those tables. Hostile sizes are
 * held off by a depth limit, by comparing counts with the bytes left, and by a budget for copies.
 * Amf3Rebase works apart from this, on raw bytes, and builds no AMFValue.
 */
#include "kestrel/net/rtmp/AMFValueReader.h"

using namespace corvex;

namespace {

// Copies made by references may cost this many times the message's own size (plus a floor for
// small messages) before the message is refused.
constexpr size_t kBudgetFactor = 16;
constexpr size_t kBudgetFloor = size_t(1) << 20;

}  // namespace

// The budget comes from the stream's whole length, not from what is left of it. A message of 1000
// bytes gets 16000 + 1048576 = 1064576 bytes of copies.
AMFValueReader::AMFValueReader(AMFByteStream& in) : in_(in), budget_(kBudgetFactor * in.Length() + kBudgetFloor) {}

// Keeps the first reason, since callers further up may fail again with a vaguer one. Marking the
// stream as failed matters as well: Amf3Reference's callers tell an error from an inline value by
// that flag alone. Returns false so that it can end a caller's return statement.
bool AMFValueReader::Fail(const char* why) {
    if (error_.empty()) error_ = why;
    in_.Fail();
    return false;
}

// Gives the next number to a complex value. It has to run before any nested value is read, because
// an outer value has a lower number than those inside it and may be referred to from within. The
// empty span added here is filled in by Amf3 once the value ends.
void AMFValueReader::Count(uint8_t marker) {
    amf3Complex_++;
    amf3Markers_.push_back(marker);
    amf3Spans_.emplace_back();
}

// True when the bytes are exactly one value, with nothing after it, that uses no reference at all,
// be it to a string, to traits or to a complex value. Such bytes mean the same wherever they are
// placed in a message.
bool AMFValueReader::SelfContainedAmf3(const uint8_t* bytes, size_t length) {
    AMFByteStream in(bytes, length);
    AMFValueReader reader(in);
    AMFValue value;
    return reader.ReadAmf3(&value) && in.AtEnd() && reader.references_ == 0;
}

namespace {

// Copies one value of the newer format, renumbering its references to its own complex values.
class Amf3Rebase {
public:
    // from is the number the copied value's first complex value had in its old message, and to is
    // the number it gets in the new one.
    Amf3Rebase(const uint8_t* bytes, size_t length, uint32_t from, uint32_t to, std::vector<uint8_t>* out)
        : bytes_(bytes), length_(length), from_(from), to_(to), out_(out) {}

    // Bytes left over after the value are a failure too. On failure out may hold a partial copy,
    // and count is not written.
    bool Run(uint32_t* count) {
        out_->clear();
        if (!Value(0) || pos_ != length_) return false;
        if (count) *count = count_;
        return true;
    }

private:
    bool Copy(size_t n) {
        if (n > length_ - pos_) return false;
        out_->insert(out_->end(), bytes_ + pos_, bytes_ + pos_ + n);
        pos_ += n;
        return true;
    }
    bool U29(uint32_t* v) { return AmfDecodeU29(bytes_, length_, &pos_, v); }
    // Encodes the word afresh instead of copying its bytes, since a renumbered reference can need
    // more or fewer bytes than before. Only the bytes the encoder reports are appended.
    void PutU29(uint32_t v) {
        uint8_t b[4];
        out_->insert(out_->end(), b, b + AmfEncodeU29(v & kAmfU29Max, b));
    }
    // An inline string (the empty one included); a reference to one is refused.
    bool String() {
        // The low bit marks inline text and the rest is its length: a word of 5 is followed by 2
        // bytes. References are refused because no string table is kept here, so their target
        // could not be checked or renumbered.
        uint32_t word = 0;
        if (!U29(&word) || !(word & 1)) return false;
        PutU29(word);
        return Copy(word >> 1);
    }

    bool Value(int depth) {
        if (depth > AMFValueReader::kMaxDepth || pos_ >= length_) return false;
        const uint8_t marker = bytes_[pos_++];
        out_->push_back(marker);
        switch (marker) {
            case kAmf3Undefined:
            case kAmf3Null:
            case kAmf3False:
            case kAmf3True:
                return true;
            case kAmf3Integer: {
                uint32_t v = 0;
                if (!U29(&v)) return false;
                PutU29(v);
                return true;
            }
            case kAmf3Double:
                return Copy(8);
            case kAmf3String:
                return String();
            default:
                break;
        }
        uint32_t word = 0;
        if (!U29(&word)) return false;
        if (!(word & 1)) {
            // Only a value begun before inside this one.
            const uint32_t index = word >> 1;
            // The first test also keeps the subtraction from wrapping. With from_ 5, to_ 2 and two
            // values begun, index 6 passes and is written as 6 - 5 + 2 = 3, while 4 and 7 are
            // refused.
            if (index < from_ || index - from_ >= count_) return false;
            PutU29((index - from_ + to_) << 1);
            return true;
        }
        // Counted before the contents are copied, so that a nested reference to this value passes
        // the test above. The limit is there because a reference word gives one of its bits to the
        // inline flag.
        if (++count_ > kAmfU29Max >> 1) return false;
        PutU29(word);
        const uint32_t n = word >> 1;
        switch (marker) {
            case kAmf3XMLDocument:
            case kAmf3XML:
            case kAmf3ByteArray:
                return Copy(n);
            case kAmf3Date:
                return Copy(8);
            case kAmf3VectorInt:
            case kAmf3VectorUint:
                // One byte for the fixed flag, then the elements of 4 bytes each.
                return Copy(1 + size_t(n) * 4);
            case kAmf3VectorDouble:
                return Copy(1 + size_t(n) * 8);
            case kAmf3VectorObject:
                if (!Copy(1) || !String()) return false;
                for (uint32_t i = 0; i < n; ++i)
                    if (!Value(depth + 1)) return false;
                return true;
            case kAmf3Dictionary:
                if (!Copy(1)) return false;
                for (uint32_t i = 0; i < n; ++i)
                    if (!Value(depth + 1) || !Value(depth + 1)) return false;
                return true;
            case kAmf3Array:
                for (;;) {
                    // The start is remembered so that the name's first byte can be tested after
                    // the copy: 1 is the word of an inline empty string, which ends the named
                    // members. The dense elements follow it.
                    const size_t at = pos_;
                    if (!String()) return false;
                    if (bytes_[at] == 1) break;
                    if (!Value(depth + 1)) return false;
                }
                for (uint32_t i = 0; i < n; ++i)
                    if (!Value(depth + 1)) return false;
                return true;
            case kAmf3Object: {
                // Inline traits only (bit 0 of n), not externalizable (bit 1).
                if (!(n & 1) || (n & 2)) return false;
                const uint32_t sealed = n >> 3;
                // Runs one time more than there are sealed members, because the class name comes
                // before their names. For n = 21 (binary 10101) the traits are inline and dynamic
                // with 21 >> 3 = 2 sealed members, so three strings are copied.
                for (uint32_t i = 0; i <= sealed; ++i)
                    if (!String()) return false;
                for (uint32_t i = 0; i < sealed; ++i)
                    if (!Value(depth + 1)) return false;
                if (!(n & 4)) return true;
                for (;;) {
                    const size_t at = pos_;
                    if (!String()) return false;
                    if (bytes_[at] == 1) return true;
                    if (!Value(depth + 1)) return false;
                }
            }
            default:
                return false;
        }
    }

    const uint8_t* bytes_;
    size_t length_;
    size_t pos_ = 0;
    uint32_t from_;
    uint32_t to_;
    uint32_t count_ = 0;
    std::vector<uint8_t>* out_;
};

}  // namespace

bool AMFValueReader::RebaseAmf3(const uint8_t* bytes, size_t length, uint32_t from, uint32_t to,
                                std::vector<uint8_t>* out, uint32_t* count) {
    return Amf3Rebase(bytes, length, from, to, out).Run(count);
}

// Called where a short reference makes the reader copy text the message holds only once. Without
// the charge, a long string followed by many references of a byte or two could grow into far more
// memory than the message itself. Testing before subtracting keeps budget_ from wrapping.
bool AMFValueReader::Spend(size_t bytes) {
    if (bytes > budget_) return Fail("references copy more than the message holds");
    budget_ -= bytes;
    return true;
}

// maxValues limits the size of out, so values already in it count as well. Stopping at the limit
// is a success and leaves the remaining bytes unread. After a failure, the values read before it
// stay in out.
bool AMFValueReader::ReadAllAmf0(std::vector<AMFValue>* out, size_t maxValues) {
    while (!in_.AtEnd() && out->size() < maxValues) {
        AMFValue v;
        if (!ReadAmf0(&v)) return false;
        out->push_back(std::move(v));
    }
    return true;
}

bool AMFValueReader::Amf0(AMFValue* out, int depth) {
    if (depth > kMaxDepth) return Fail("values nested too deep");
    const uint8_t marker = in_.ReadU8();
    // A failed read answers 0, which is itself a valid marker (a number), so the flag is tested
    // before the marker is used. The simple cases below leave their own reads unchecked and rely
    // on the test after the switch.
    if (in_.Failed()) return Fail("the value is cut short");
    switch (marker) {
        case kAmf0Number:
            *out = AMFValue::Number(in_.ReadDouble());
            break;
        case kAmf0Boolean:
            *out = AMFValue::Boolean(in_.ReadU8() != 0);
            break;
        case kAmf0String:
        case kAmf0LongString:
            *out = AMFValue::String(in_.ReadUTF(marker));
            break;
        case kAmf0XMLDocument:
            *out = AMFValue::OfText(AMFValue::Kind::kXMLDocument, in_.ReadUTF(marker));
            break;
        case kAmf0Null:
            *out = AMFValue::Null();
            break;
        case kAmf0Undefined:
        case kAmf0Unsupported:
            *out = AMFValue::Undefined();
            break;
        case kAmf0Reference: {
            const uint16_t index = in_.ReadU16();
            // Numbers start at 0, so with two complex values begun only 0 and 1 are accepted. The
            // value stays a reference and nothing is copied, hence no charge to the budget.
            if (!in_.Failed() && index >= amf0Complex_) return Fail("a reference to a value not read yet");
            *out = AMFValue::Reference(index);
            break;
        }
        case kAmf0Date: {
            const double ms = in_.ReadDouble();
            in_.ReadU16();  // the time-zone field is reserved
            *out = AMFValue::Date(ms);
            break;
        }
        case kAmf0Object:
        case kAmf0TypedObject: {
            std::string className;
            if (marker == kAmf0TypedObject) className = in_.ReadUTF();
            *out = AMFValue::Object({}, std::move(className));
            // Counted before the members are read, so a member can refer to the object that holds
            // it.
            amf0Complex_++;
            return Amf0Members(out, depth + 1);
        }
        case kAmf0EcmaArray:
            in_.ReadU32();  // the count is a hint only
            *out = AMFValue::Associative({});
            amf0Complex_++;
            return Amf0Members(out, depth + 1);
        case kAmf0StrictArray: {
            const uint32_t count = in_.ReadU32();
            // Every element takes a byte at least.
            if (in_.Failed() || count > in_.Remaining()) return Fail("an array longer than its message");
            *out = AMFValue::Array({});
            amf0Complex_++;
            out->elements.resize(count);
            for (AMFValue& e : out->elements)
                if (!Amf0(&e, depth + 1)) return false;
            break;
        }
        // The newer format's value takes no number in amf0Complex_, and it goes one level deeper
        // under the same depth limit.
        case kAmf0SwitchToAmf3:
            return Amf3(out, depth + 1);
        default:
            return Fail("an unknown value marker");
    }
    return in_.Failed() ? Fail("the value is cut short") : true;
}

// Reads name and value pairs until an empty name followed by the end marker, that is two zero
// bytes and then the marker. depth is already that of the members, as the callers have added the
// one. A repeated name is kept as a second member.
bool AMFValueReader::Amf0Members(AMFValue* out, int depth) {
    for (;;) {
        std::string name = in_.ReadUTF();
        if (in_.Failed()) return Fail("the object is cut short");
        if (name.empty()) {
            const uint8_t end = in_.ReadU8();
            if (in_.Failed()) return Fail("the object is cut short");
            if (end == kAmf0ObjectEnd) return true;
            return Fail("an empty member name without the end marker");
        }
        AMFValue value;
        if (!Amf0(&value, depth)) return false;
        out->members.emplace_back(std::move(name), std::move(value));
    }
}

// Up to three bytes give 7 bits each, with the high bit telling that more follow; a fourth gives
// all its 8 bits, 29 in total. The bytes 0x81 0x00 make 1 << 7 | 0 = 128. Past the end ReadU8
// answers 0, which has no high bit, so the loop stops and the flag is tested then.
bool AMFValueReader::U29(uint32_t* out) {
    uint32_t value = 0;
    for (int i = 0; i < 3; i++) {
        const uint8_t b = in_.ReadU8();
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *out = value;
            return !in_.Failed() || Fail("the value is cut short");
        }
    }
    *out = value << 8 | in_.ReadU8();
    return !in_.Failed() || Fail("the value is cut short");
}

// Reads a string given inline or by its number in amf3Strings_. Member names, class names and
// string values share that one table, so each of them has to be read through here for later
// numbers to fit.
bool AMFValueReader::Amf3String(std::string* out) {
    uint32_t word = 0;
    if (!U29(&word)) return false;
    if (!(word & 1)) {
        const uint32_t index = word >> 1;
        if (index >= amf3Strings_.size()) return Fail("a string reference to a string not read yet");
        if (!Spend(amf3Strings_[index].size())) return false;
        references_++;
        *out = amf3Strings_[index];
        return true;
    }
    const uint32_t length = word >> 1;
    const uint8_t* p = in_.ReadBytes(length);
    if (!p) return Fail("a string longer than its message");
    out->assign(reinterpret_cast<const char*>(p), length);
    // The format never refers to the empty string by number; entering it would shift the numbers
    // of all later strings.
    if (length) amf3Strings_.push_back(*out);
    return true;
}

// Returns true when the word was a reference, whether good or refused, and false when an inline
// value follows or the word could not be read. Callers must therefore look at in_.Failed() after
// either answer. For an inline value, word gets the remaining 28 bits: a length, a count or the
// traits flags.
bool AMFValueReader::Amf3Reference(AMFValue* out, uint32_t* word) {
    uint32_t u = 0;
    if (!U29(&u)) return false;
    if (u & 1) {
        *word = u >> 1;
        return false;
    }
    if ((u >> 1) >= amf3Complex_) {
        Fail("a reference to a value not read yet");
        return true;
    }
    *out = AMFValue::Reference(u >> 1);
    references_++;
    return true;
}

// Records the span of a complex value: where it begins, marker included, where it ends, and the
// count of complex values reached by then. An array numbered 3 that holds two dates gets 6 as the
// last figure, so numbers 3 to 5 lie inside its bytes. Simple values and references leave the
// count as it was and get no span.
bool AMFValueReader::Amf3(AMFValue* out, int depth) {
    const size_t begin = in_.Position();
    // Taken before reading, because nested values raise the count.
    const uint32_t index = amf3Complex_;
    if (!Amf3Value(out, depth)) return false;
    // The first value counted in there is this one.
    if (amf3Complex_ > index) amf3Spans_[index] = {begin, in_.Position(), amf3Complex_};
    return true;
}

bool AMFValueReader::Amf3Value(AMFValue* out, int depth) {
    if (depth > kMaxDepth) return Fail("values nested too deep");
    const uint8_t marker = in_.ReadU8();
    if (in_.Failed()) return Fail("the value is cut short");
    uint32_t word = 0;
    switch (marker) {
        case kAmf3Undefined:
            *out = AMFValue::Undefined();
            return true;
        case kAmf3Null:
            *out = AMFValue::Null();
            return true;
        case kAmf3False:
        case kAmf3True:
            *out = AMFValue::Boolean(marker == kAmf3True);
            return true;
        case kAmf3Integer:
            // For example 0x1FFFFFFF becomes 0xFFFFFFF8 when shifted left and -1 when shifted
            // back.
            if (!U29(&word)) return false;
            // Sign-extended from 29 bits.
            *out = AMFValue::Number(double(int32_t(word << 3) >> 3));
            return true;
        case kAmf3Double:
            *out = AMFValue::Number(in_.ReadDouble());
            return !in_.Failed() || Fail("the value is cut short");
        case kAmf3String: {
            std::string text;
            if (!Amf3String(&text)) return false;
            *out = AMFValue::String(text);
            return true;
        }
        case kAmf3XMLDocument:
        case kAmf3XML:
        case kAmf3ByteArray: {
            if (Amf3Reference(out, &word)) return !in_.Failed();
            if (in_.Failed()) return false;
            Count(marker);
            const uint8_t* p = in_.ReadBytes(word);
            if (!p) return Fail("a value longer than its message");
            const AMFValue::Kind kind = marker == kAmf3ByteArray ? AMFValue::Kind::kByteArray
                                        : marker == kAmf3XML     ? AMFValue::Kind::kXML
                                                                 : AMFValue::Kind::kXMLDocument;
            *out = AMFValue::OfText(kind, std::string_view(reinterpret_cast<const char*>(p), word));
            return true;
        }
        // An inline date has nothing of use in word; the time is in the 8 bytes that follow.
        case kAmf3Date:
            if (Amf3Reference(out, &word)) return !in_.Failed();
            if (in_.Failed()) return false;
            Count(marker);
            *out = AMFValue::Date(in_.ReadDouble());
            return !in_.Failed() || Fail("the value is cut short");
        case kAmf3Array:
            return Amf3Array(out, depth);
        case kAmf3Object:
            return Amf3Object(out, depth);
        case kAmf3VectorInt:
        case kAmf3VectorUint:
        case kAmf3VectorDouble: {
            if (Amf3Reference(out, &word)) return !in_.Failed();
            if (in_.Failed()) return false;
            Count(marker);
            in_.ReadU8();  // fixed
            const size_t size = marker == kAmf3VectorDouble ? 8 : 4;
            // Dividing the bytes left avoids a product that could overflow. With 20 bytes left, at
            // most 2 doubles or 5 integers pass, which also bounds the reserve below.
            if (in_.Failed() || word > in_.Remaining() / size) return Fail("a vector longer than its message");
            *out = AMFValue::Array({});
            out->elements.reserve(word);
            for (uint32_t i = 0; i < word; i++) {
                const uint32_t bits = marker == kAmf3VectorDouble ? 0 : in_.ReadU32();
                const double v = marker == kAmf3VectorDouble ? in_.ReadDouble()
                                 : marker == kAmf3VectorInt  ? double(int32_t(bits))
                                                             : double(bits);
                out->elements.push_back(AMFValue::Number(v));
            }
            return true;
        }
        case kAmf3VectorObject: {
            if (Amf3Reference(out, &word)) return !in_.Failed();
            if (in_.Failed()) return false;
            Count(marker);
            in_.ReadU8();  // fixed
            std::string typeName;
            if (!Amf3String(&typeName)) return false;
            // Every element takes at least its marker byte, so this bounds the resize. The element
            // type's name is kept in className, which a plain array leaves empty.
            if (word > in_.Remaining()) return Fail("a vector longer than its message");
            *out = AMFValue::Array({});
            out->className = std::move(typeName);
            out->elements.resize(word);
            for (AMFValue& e : out->elements)
                if (!Amf3(&e, depth + 1)) return false;
            return true;
        }
        case kAmf3Dictionary: {
            if (Amf3Reference(out, &word)) return !in_.Failed();
            if (in_.Failed()) return false;
            Count(marker);
            in_.ReadU8();  // weak keys
            // A pair takes at least two bytes, one marker for the key and one for the value.
            if (word > in_.Remaining() / 2) return Fail("a dictionary longer than its message");
            // Keys that are not strings have no member name here; the pairs are read and the
            // string-keyed ones kept.
            *out = AMFValue::Object();
            for (uint32_t i = 0; i < word; i++) {
                AMFValue key, value;
                // Pairs that are dropped are still read in full, so the complex values and strings
                // in them take their numbers and later references keep their meaning.
                if (!Amf3(&key, depth + 1) || !Amf3(&value, depth + 1)) return false;
                if (key.IsString()) out->members.emplace_back(std::move(key.text), std::move(value));
            }
            return true;
        }
        default:
            return Fail("an unknown value marker");
    }
}

bool AMFValueReader::Amf3Array(AMFValue* out, int depth) {
    uint32_t dense = 0;
    if (Amf3Reference(out, &dense)) return !in_.Failed();
    if (in_.Failed()) return false;
    // Tested before the array is counted or anything is stored. Named members come first in the
    // bytes, up to an empty name, and the dense elements after them.
    if (dense > in_.Remaining()) return Fail("an array longer than its message");
    Count(kAmf3Array);
    *out = AMFValue::Array({});
    for (;;) {
        std::string name;
        if (!Amf3String(&name)) return false;
        if (name.empty()) break;
        AMFValue value;
        if (!Amf3(&value, depth + 1)) return false;
        out->members.emplace_back(std::move(name), std::move(value));
    }
    out->associative = !out->members.empty();
    out->elements.resize(dense);
    for (AMFValue& e : out->elements)
        if (!Amf3(&e, depth + 1)) return false;
    return true;
}

// Reads the traits (class name, sealed names, dynamic flag) inline or by number, then the sealed
// values in the order of their names, then, for a dynamic object, name and value pairs up to an
// empty name.
bool AMFValueReader::Amf3Object(AMFValue* out, int depth) {
    uint32_t word = 0;
    if (Amf3Reference(out, &word)) return !in_.Failed();
    if (in_.Failed()) return false;
    // word is the U29 shifted by one: bit 0 tells inline traits, bit 1 externalizable, bit 2
    // dynamic, the rest the count of sealed members.
    const Traits* traits = nullptr;
    if (!(word & 1)) {
        const uint32_t index = word >> 1;
        if (index >= amf3Traits_.size()) return Fail("a traits reference to traits not read yet");
        references_++;
        traits = &amf3Traits_[index];
    } else {
        if (word & 2) {
            // Sets this failure apart from damaged input: the body's layout is known only to the
            // class, so nothing after it can be found either.
            needsClass_ = true;
            return Fail("an externalizable object, which only its class can read");
        }
        Traits t;
        t.dynamic = (word & 4) != 0;
        const uint32_t count = word >> 3;
        // Each sealed name takes at least one byte, so the count is bounded before the resize.
        if (count > in_.Remaining()) return Fail("more members than the message holds");
        if (!Amf3String(&t.className)) return false;
        t.sealed.resize(count);
        for (std::string& name : t.sealed)
            if (!Amf3String(&name)) return false;
        // Entered only when all names have been read. Names are strings and cannot bring in other
        // traits, so the table's order is still that of the message.
        amf3Traits_.push_back(std::move(t));
        traits = &amf3Traits_.back();
    }
    Count(kAmf3Object);
    // The traits stay where they are while this object's members are read: a nested object's
    // new traits may move the table, so what is needed is copied first.
    const std::vector<std::string> sealed = traits->sealed;
    const bool dynamic = traits->dynamic;
    *out = AMFValue::Object({}, traits->className);
    size_t names = out->className.size();
    for (const std::string& n : sealed) names += n.size();
    // Only a traits reference is charged here. Inline names were paid for by their own bytes, or
    // by Amf3String where they were string references.
    if (!(word & 1) && !Spend(names)) return false;
    // Needed for traits taken by number, where a word of a few bytes can call for many members;
    // each value needs at least its marker.
    if (sealed.size() > in_.Remaining()) return Fail("more members than the message holds");
    for (const std::string& name : sealed) {
        AMFValue value;
        if (!Amf3(&value, depth + 1)) return false;
        out->members.emplace_back(name, std::move(value));
    }
    if (!dynamic) return true;
    for (;;) {
        std::string name;
        if (!Amf3String(&name)) return false;
        if (name.empty()) return true;
        AMFValue value;
        if (!Amf3(&value, depth + 1)) return false;
        out->members.emplace_back(std::move(name), std::move(value));
    }
}
