#pragma once
// Reads values of the object format, in its older form (with the switch to the newer one) or
// in the newer form, into AMFValues. One reader serves one message: its reference tables span
// the values read through it. Hostile bytes end in a refusal with a reason, never in deep
// recursion or a large allocation: nesting is bounded, every count is checked against the
// bytes left before room is made for it, and the text that string and traits references copy
// is bounded by a budget proportional to the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValue.h"

class AMFValueReader {
public:
    // Deeper nesting is refused; the script layers' own readers stop at the same depth.
    static constexpr int kMaxDepth = 256;

    explicit AMFValueReader(AMFByteStream& in);

    bool ReadAmf0(AMFValue* out) { return Amf0(out, 0); }
    bool ReadAmf3(AMFValue* out) { return Amf3(out, 0); }
    // Values of the older format up to the end of the bytes (at most maxValues); false, with
    // what was read before kept, when one of them is damaged.
    bool ReadAllAmf0(std::vector<AMFValue>* out, size_t maxValues = SIZE_MAX);
    // Why the last read was refused; empty when none was.
    const std::string& Error() const { return error_; }
    // The refusal was of an object only its own class can read: the bytes need not be damaged.
    bool NeedsClass() const { return needsClass_; }

    // One value of the newer format whose references name only complex values inside itself
    // (its strings and class descriptions inline), moved to another place in a stream: its
    // first complex value numbered `from` where it was read becomes `to` in `out`, its own
    // references following. False when it refers to anything else or is damaged. `count` gets
    // the complex values it holds, itself included.
    static bool RebaseAmf3(const uint8_t* bytes, size_t length, uint32_t from, uint32_t to, std::vector<uint8_t>* out,
                           uint32_t* count = nullptr);

    // A name of the newer format (a shared object's member names).
    bool ReadAmf3String(std::string* out) { return Amf3String(out); }
    // The complex values of the newer format read so far, in the order references number
    // them, and the marker each was read from (vectors and dictionaries read as arrays and
    // objects keep their own).
    uint32_t Amf3ValueCount() const { return amf3Complex_; }
    uint8_t Amf3Marker(uint32_t index) const { return amf3Markers_[index]; }
    // Where the complex value of that number lies in the stream (marker to end), and the count
    // of complex values once it was read (those inside it come before).
    struct Amf3Span {
        size_t begin = 0;
        size_t end = 0;
        uint32_t endCount = 0;
    };
    const Amf3Span& Amf3SpanOf(uint32_t index) const { return amf3Spans_[index]; }
    // The string and traits tables of the newer format as read so far (null past their ends),
    // so that bytes referring into them can be written out without the references.
    const std::string* Amf3StringAt(uint32_t index) const {
        return index < amf3Strings_.size() ? &amf3Strings_[index] : nullptr;
    }
    struct Traits {
        std::string className;
        std::vector<std::string> sealed;
        bool dynamic = false;
    };
    const Traits* Amf3TraitsAt(uint32_t index) const {
        return index < amf3Traits_.size() ? &amf3Traits_[index] : nullptr;
    }
    // References to strings, traits or values read before that the reads followed.
    size_t ReferencesFollowed() const { return references_; }
    // One value of the newer format that means the same wherever it is placed: it refers to
    // nothing outside itself, so its bytes can move to another message or file unchanged.
    static bool SelfContainedAmf3(const uint8_t* bytes, size_t length);

private:

    bool Amf0(AMFValue* out, int depth);
    bool Amf0Members(AMFValue* out, int depth);
    bool Amf3(AMFValue* out, int depth);
    bool Amf3Value(AMFValue* out, int depth);
    bool Amf3Object(AMFValue* out, int depth);
    bool Amf3Array(AMFValue* out, int depth);
    bool Amf3String(std::string* out);
    // The first word of a complex value: true with *reference filled for a reference, false
    // with *word the inline value (word >> 1).
    bool Amf3Reference(AMFValue* out, uint32_t* word);
    bool U29(uint32_t* out);
    // Charges bytes of copied text against the budget.
    bool Spend(size_t bytes);
    bool Fail(const char* why);
    void Count(uint8_t marker);

    AMFByteStream& in_;
    uint32_t amf0Complex_ = 0;
    uint32_t amf3Complex_ = 0;
    std::vector<std::string> amf3Strings_;
    std::vector<uint8_t> amf3Markers_;
    std::vector<Amf3Span> amf3Spans_;
    std::vector<Traits> amf3Traits_;
    size_t references_ = 0;
    bool needsClass_ = false;
    size_t budget_;
    std::string error_;
};
