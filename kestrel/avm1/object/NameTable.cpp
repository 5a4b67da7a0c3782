#include "kestrel/avm1/object/NameTable.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/TextEncoding.h"

namespace avm1 {

namespace {

// Texts are equal when their units are; a legacy and a Unicode text only when both are ASCII.
bool SameText(StringRep16* s, const uint16_t* units, int32_t count, bool legacy) {
    if (s->Length() != count) return false;
    const uint16_t* u = s->GetChars();
    // Names that meet in a probe mostly differ in their last unit (numbered names, an
    // array's indexes): that one first, before the comparison of all.
    if (count > 0 && u[count - 1] != units[count - 1]) return false;
    if (std::memcmp(u, units, size_t(count) * 2) != 0) return false;
    if (s->Legacy() != legacy)
        for (int32_t i = 0; i < count; ++i)
            if (u[i] >= 0x80) return false;
    return true;
}

// The integer a name's text reads as: blanks, one sign, then decimal digits to the end.
bool IntegerText(const uint16_t* u, int32_t n, int32_t* value) {
    int32_t i = 0;
    while (i < n && (u[i] == ' ' || u[i] == '\t' || u[i] == '\n' || u[i] == '\r')) ++i;
    bool negative = false;
    if (i < n && (u[i] == '+' || u[i] == '-')) negative = u[i++] == '-';
    if (i >= n) return false;
    uint32_t v = 0;
    for (; i < n; ++i) {
        if (u[i] < '0' || u[i] > '9') return false;
        v = v * 10u + uint32_t(u[i] - '0');
    }
    *value = int32_t(negative ? 0u - v : v);
    return true;
}

}  // namespace

// Hooks the table's sweep into the heap's, after marking and before the sweep.
class NameTable::Sweeper : public corvex::GCCallback {
public:
    Sweeper(corvex::GC* gc, NameTable* table) : corvex::GCCallback(gc), table_(table) {}
    void presweep() override { table_->Sweep(); }

private:
    NameTable* table_;
};

namespace {

// Keeps the table's empty name alive.
class EmptyNameRoot : public corvex::GCRoot {
public:
    EmptyNameRoot(corvex::GC* gc, StringRep16** name) : corvex::GCRoot(gc, ExactTag()), name_(name) {}
    bool gcTrace(corvex::GC* gc, size_t) override {
        gc->markItem(*name_);
        return false;
    }

private:
    StringRep16** name_;
};

}  // namespace

NameTable::NameTable(corvex::GC* gc) : gc_(gc) {
    capacity_ = kInitialCapacity;
    slots_ = static_cast<uintptr_t*>(std::calloc(capacity_, sizeof(uintptr_t)));
    integers_.assign(kIntegerCacheSize, nullptr);
    empty_ = StringRep16::CreateExact(gc_, nullptr, 0, false);
    empty_->SetFoldedTwin(empty_);
    root_ = new EmptyNameRoot(gc_, &empty_);
    sweeper_ = new Sweeper(gc_, this);
}

NameTable::~NameTable() {
    delete sweeper_;
    delete root_;
    std::free(slots_);
}

int32_t NameTable::Hash(const uint16_t* units, int32_t count) {
    int32_t h = 0;
    for (int32_t i = 0; i < count; ++i) h = int32_t(uint32_t(h) << 4) ^ int32_t(units[i]) ^ (h >> 28);
    // Mixed before the mask takes its low bits: those of decimal texts ("0" to "99999", an
    // array's index names) hold ten values a unit out of sixteen and fall in long runs of
    // neighbouring slots, tens of probes a lookup.
    const uint32_t x = uint32_t(h) * 0x9E3779B1u;
    return int32_t(x ^ (x >> 16));
}

void NameTable::Insert(StringRep16* s) {
    const uint32_t mask = capacity_ - 1;
    uint32_t index = uint32_t(Hash(s->GetChars(), s->Length())) & mask & 0x7fffffffu;
    for (uint32_t step = 7; slots_[index] != kEmpty; ++step) index = (index + step) & mask;
    slots_[index] = reinterpret_cast<uintptr_t>(s) | (s->Length() ? s->GetChars()[0] & 7 : 0);
}

void NameTable::Rebuild() {
    uintptr_t* old = slots_;
    const uint32_t oldCapacity = capacity_;
    if (live_ * 2 > capacity_) capacity_ *= 2;
    slots_ = static_cast<uintptr_t*>(std::calloc(capacity_, sizeof(uintptr_t)));
    deleted_ = 0;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i] > kDeletedSlot) Insert(SlotString(old[i]));
    std::free(old);
}

StringRep16* NameTable::Lookup(const uint16_t* units, int32_t count, bool legacy, StringRep16* reuse,
                               const int32_t* integer) {
    if (count == 0) return empty_;
    // 1. Rebuild before probing when the table is too full.
    if (uint64_t(live_ + deleted_) * 5 + 5 > uint64_t(capacity_) * 4) Rebuild();
    // 2. Probe from the hash's start: steps of 7, 8, 9 and so on.
    const uint32_t mask = capacity_ - 1;
    const uintptr_t filter = units[0] & 7;
    uint32_t index = uint32_t(Hash(units, count)) & mask & 0x7fffffffu;
    int64_t firstDeleted = -1;
    for (uint32_t step = 7; slots_[index] != kEmpty; ++step) {
        const uintptr_t slot = slots_[index];
        if (slot == kDeletedSlot) {
            if (firstDeleted < 0) firstDeleted = index;
        } else if ((slot & 7) == filter && SameText(SlotString(slot), units, count, legacy)) {
            return SlotString(slot);
        }
        index = (index + step) & mask;
    }
    return Add(index, firstDeleted, filter, units, count, legacy, reuse, integer);
}

StringRep16* NameTable::Add(uint32_t index, int64_t firstDeleted, uintptr_t filter, const uint16_t* units,
                            int32_t count, bool legacy, StringRep16* reuse, const int32_t* integer) {
    // 5. A new entry, in the first deleted slot met when there was one.
    StringRep16* s = reuse ? reuse : StringRep16::CreateExact(gc_, units, count, legacy);
    if (firstDeleted >= 0) {
        index = uint32_t(firstDeleted);
        --deleted_;
    }
    slots_[index] = reinterpret_cast<uintptr_t>(s) | filter;
    ++live_;
    if (integer) {
        // Digits and a sign: no path unit, and no upper case to have a twin of.
        s->SetIntegerValue(*integer);
        s->SetPathUnits(false);
        s->SetFoldedTwin(s);
    } else {
        Complete(s);
    }
    NoteInteger(s, units, count, integer);
    return s;
}

void NameTable::NoteInteger(StringRep16* s, const uint16_t* units, int32_t count, const int32_t* integer) {
    int32_t value = 0;
    if (integer) {
        value = *integer;
    } else {
        // Digits alone, without a leading zero, few enough to be cached: the one text of its
        // integer.
        if (count > 6 || (count > 1 && units[0] == '0')) return;
        for (int32_t i = 0; i < count; ++i) {
            if (units[i] < '0' || units[i] > '9') return;
            value = value * 10 + (units[i] - '0');
        }
    }
    if (value < 0 || value > kLargestCachedInteger) return;
    if (size_t(value) < integers_.size()) {
        if (!integers_[size_t(value)]) integers_[size_t(value)] = s;
    } else if (value > uncachedInteger_) {
        uncachedInteger_ = value;
    }
}

void NameTable::Complete(StringRep16* s) {
    const uint16_t* u = s->GetChars();
    const int32_t n = s->Length();
    int32_t value = 0;
    if (IntegerText(u, n, &value)) s->SetIntegerValue(value);
    s->SetPathUnits(HasPathUnit(u, n));
    // The lower-case twin: itself for ASCII text already in lower case; otherwise the name of
    // the lowered text, ASCII by table and what lies beyond by the full mapping, so that
    // older movies find "\u00c9t\u00e9" and "\u00e9t\u00e9" to be one name as they do "Foo" and "foo".
    bool fold = false;
    for (int32_t i = 0; i < n && !fold; ++i)
        fold = u[i] >= 0x80 || (u[i] >= 'A' && u[i] <= 'Z');
    if (!fold) {
        s->SetFoldedTwin(s);
        return;
    }
    std::u16string lower(reinterpret_cast<const char16_t*>(u), size_t(n));
    uint16_t* l = reinterpret_cast<uint16_t*>(lower.data());
    if (s->Legacy() && SystemCodePageLeadByteTest()) {
        // Units of a double-byte code page are no Unicode: a byte of half-width kana would
        // be taken for a Latin capital. Only their ASCII is folded.
        for (int32_t i = 0; i < n; ++i)
            if (l[i] >= 'A' && l[i] <= 'Z') l[i] = uint16_t(l[i] + 32);
    } else {
        StringRep16::MapCase(l, n, false);
    }
    // The twin is set before the lookup of the lower text, which may rebuild the table.
    s->SetFoldedTwin(s);
    StringRep16* twin = Lookup(reinterpret_cast<const uint16_t*>(lower.data()), n, s->Legacy(), nullptr);
    // The lowered name is its own twin, even where a second lowering would change it again.
    twin->SetFoldedTwin(twin);
    s->SetFoldedTwin(twin);
}

StringRep16* NameTable::InternUnits(const uint16_t* units, int32_t count, bool legacy) {
    return Lookup(units, count, legacy, nullptr);
}

StringRep16* NameTable::InternString(StringRep16* s, bool legacy) {
    if (!s || s->IsEmpty()) return empty_;
    if (IsInterned(s)) return s;
    // The string itself becomes the entry when its encoding is the one asked for.
    return Lookup(s->GetChars(), s->Length(), legacy, s->Legacy() == legacy ? s : nullptr);
}

StringRep16* NameTable::MakeName(const char* text, int32_t version, bool (*isLeadByte)(uint8_t)) {
    if (!text || !*text) return empty_;
    if (version < 6) {
        // Older movies' names are in the system's code page, whose double-byte characters
        // are one unit each.
        if (!isLeadByte) isLeadByte = SystemCodePageLeadByteTest();
        const std::u16string units =
            ByteStringToUnits(reinterpret_cast<const uint8_t*>(text), int32_t(std::strlen(text)), isLeadByte);
        return Lookup(reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()), true, nullptr);
    }
    // Texts of up to 255 bytes are decoded on the stack.
    const int32_t length = int32_t(std::strlen(text));
    uint16_t small[256];
    std::vector<uint16_t> large;
    uint16_t* buffer = small;
    if (length >= 256) {
        large.resize(size_t(length) + 1);
        buffer = large.data();
    }
    int32_t n = UTF8ToUTF16N(text, length, buffer, length);
    if (n > 0 && buffer[n - 1] == 0) --n;
    int32_t end = 0;
    while (end < n && buffer[end]) ++end;
    return Lookup(buffer, end, false, nullptr);
}

StringRep16* NameTable::IntName(int32_t i, bool legacy) {
    const int64_t size = int64_t(integers_.size());
    const bool cached = i >= 0 && i <= kLargestCachedInteger && int64_t(i) < size * 5 / 4;
    if (cached) {
        if (int64_t(i) >= size) integers_.resize(size_t(size * 5 / 4), nullptr);
        if (StringRep16* entry = integers_[size_t(i)]) return entry;
    }
    // The decimal units laid out from the end of a buffer on the stack.
    uint16_t units[12];
    int32_t at = 12;
    uint32_t v = i < 0 ? 0u - uint32_t(i) : uint32_t(i);
    do {
        units[--at] = uint16_t('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (i < 0) units[--at] = '-';
    if (!cached || i <= uncachedInteger_) {
        // An entry found is cached too.
        StringRep16* s = Lookup(units + at, 12 - at, legacy, nullptr, &i);
        if (cached) integers_[size_t(i)] = s;
        return s;
    }
    // The table lacks the text: only the slot the lookup would end at is sought, by the
    // same probes, without comparing texts on the way.
    if (uint64_t(live_ + deleted_) * 5 + 5 > uint64_t(capacity_) * 4) Rebuild();
    const uint32_t mask = capacity_ - 1;
    uint32_t index = uint32_t(Hash(units + at, 12 - at)) & mask & 0x7fffffffu;
    int64_t firstDeleted = -1;
    for (uint32_t step = 7; slots_[index] != kEmpty; ++step) {
        if (slots_[index] == kDeletedSlot && firstDeleted < 0) firstDeleted = index;
        index = (index + step) & mask;
    }
    return Add(index, firstDeleted, units[at] & 7, units + at, 12 - at, legacy, nullptr, &i);
}

void NameTable::Sweep() {
    for (uint32_t i = 0; i < capacity_; ++i) {
        if (slots_[i] > kDeletedSlot && !corvex::GC::isMarked(SlotString(slots_[i]))) {
            slots_[i] = kDeletedSlot;
            ++deleted_;
            --live_;
        }
    }
    for (StringRep16*& s : integers_)
        if (s && !corvex::GC::isMarked(s)) s = nullptr;
}

}  // namespace avm1
