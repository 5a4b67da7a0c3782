#include "core/StringRep16.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/TextEncoding.h"

namespace {

int32_t UnitsUpToZero(const uint16_t* units, int32_t count)
{
    if (!units || count <= 0)
        return 0;
    int32_t n = 0;
    while (n < count && units[n])
        ++n;
    return n;
}

} // namespace

StringRep16::~StringRep16() = default;

void StringRep16::Release() const
{
    const StringRep16* s = this;
    // A long chain of concatenations is released iteratively.
    while (s && --s->refs_ == 0) {
        const StringRep16* next = s->left_;
        const_cast<StringRep16*>(s)->left_ = nullptr;
        delete s;
        s = next;
    }
}

StringRep16* StringRep16::Allocate(int32_t length, bool legacy)
{
    auto* s = new StringRep16;
    s->length_ = length;
    s->legacy_ = legacy;
    s->chars_ = std::shared_ptr<uint16_t[]>(new uint16_t[size_t(length) + 1]());
    return s;
}

StringRep16* StringRep16::Create(const uint16_t* units, int32_t count, bool legacy)
{
    return CreateExact(units, UnitsUpToZero(units, count), legacy);
}

StringRep16* StringRep16::CreateExact(const uint16_t* units, int32_t count, bool legacy)
{
    if (!units || count < 0)
        count = 0;
    StringRep16* s = Allocate(count, legacy);
    if (count)
        std::memcpy(s->chars_.get(), units, size_t(count) * 2);
    return s;
}

StringRep16* StringRep16::Empty()
{
    // One shared empty string; its count never reaches zero.
    static StringRep16* empty = [] {
        StringRep16* e = Allocate(0, false);
        e->Retain();
        return e;
    }();
    empty->Retain();
    return empty;
}

StringRep16* StringRep16::FromCString(const char* text, int32_t swfVersion, bool (*isLeadByte)(uint8_t))
{
    if (!text || !*text)
        return Empty();
    const int32_t L = int32_t(std::min<size_t>(std::strlen(text), size_t(kMaxLength)));
    if (swfVersion < 6) {
        std::u16string units = ByteStringToUnits(reinterpret_cast<const uint8_t*>(text), L, isLeadByte);
        return CreateExact(reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()), true);
    }
    std::vector<uint16_t> buffer(size_t(L) + 1);
    int32_t n = UTF8ToUTF16N(text, L, buffer.data(), L);
    // A conversion ending in a cut sequence counts its zero unit.
    if (n > 0 && buffer[size_t(n) - 1] == 0)
        --n;
    return CreateExact(buffer.data(), UnitsUpToZero(buffer.data(), n), false);
}

StringRep16* StringRep16::FromUTF16(const uint16_t* units, int32_t swfVersion)
{
    return FromUTF16N(units, std::numeric_limits<int32_t>::max(), swfVersion);
}

StringRep16* StringRep16::FromUTF16N(const uint16_t* units, int32_t count, int32_t swfVersion)
{
    return Create(units, count, swfVersion < 6);
}

StringRep16* StringRep16::Concat(StringRep16* left, StringRep16* right)
{
    if (!right || right->IsEmpty()) {
        StringRep16* r = left ? left : Empty();
        if (left)
            left->Retain();
        return r;
    }
    if (!left || left->IsEmpty()) {
        right->Retain();
        return right;
    }
    if (int64_t(left->length_) + right->length_ > kMaxLength)
        return Empty();
    right->Flatten();
    auto* node = new StringRep16;
    node->length_ = left->length_ + right->length_;
    node->legacy_ = left->legacy_;
    node->chars_ = right->chars_;
    node->left_ = left;
    left->Retain();
    return node;
}

StringRep16* StringRep16::Substring(StringRep16* source, int32_t start, int32_t end)
{
    if (!source)
        return Empty();
    const int32_t len = source->length_;
    if (end < 0 || end > len)
        end = len;
    if (start < 0)
        start = 0;
    if (len == 0 || start >= len || start >= end)
        return Empty();
    return CreateExact(source->GetChars() + start, end - start, source->legacy_);
}

// ASCII is mapped here; the rest of the string goes to the full table.
StringRep16* StringRep16::CaseCopy(bool upper)
{
    if (IsEmpty()) {
        Retain();
        return this;
    }
    StringRep16* s = CreateExact(GetChars(), length_, legacy_);
    uint16_t* u = s->chars_.get();
    const uint16_t from = upper ? 'a' : 'A';
    int32_t i = 0;
    for (; i < length_ && u[i] < 0x80; ++i)
        if (u[i] >= from && u[i] <= from + 25)
            u[i] = uint16_t(upper ? u[i] - 32 : u[i] + 32);
    if (i < length_) {
        if (upper)
            UTF16ToUpperInPlace(u + i);
        else
            UTF16ToLowerInPlace(u + i);
    }
    return s;
}

StringRep16* StringRep16::ToLowerCopy()
{
    return CaseCopy(false);
}

StringRep16* StringRep16::ToUpperCopy()
{
    return CaseCopy(true);
}

void StringRep16::Flatten()
{
    if (!left_)
        return;
    std::shared_ptr<uint16_t[]> buffer(new uint16_t[size_t(length_) + 1]());
    // Each node of the left chain fills its own range; the flat string at the end fills
    // the start. The nodes' buffers stay as they are, so other nodes sharing them hold.
    const StringRep16* s = this;
    while (s) {
        const int32_t from = s->left_ ? s->left_->length_ : 0;
        std::memcpy(buffer.get() + from, s->chars_.get(), size_t(s->length_ - from) * 2);
        s = s->left_;
    }
    chars_ = std::move(buffer);
    StringRep16* l = left_;
    left_ = nullptr;
    l->Release();
}

const uint16_t* StringRep16::GetChars()
{
    Flatten();
    return chars_.get();
}

double StringRep16::CharCodeAt(int32_t index)
{
    if (index >= 0 && index < length_)
        return GetChars()[index];
    if (index >= length_ && legacy_)
        return 0;
    return std::numeric_limits<double>::quiet_NaN();
}

int32_t StringRep16::Compare(StringRep16* a, StringRep16* b)
{
    if (a == b)
        return 0;
    if (!b)
        return a->length_;
    if (a->IsEmpty())
        return b->IsEmpty() ? 0 : 1;
    if (b->IsEmpty())
        return -1;
    const uint16_t* ua = a->GetChars();
    const uint16_t* ub = b->GetChars();
    if (a->legacy_ != b->legacy_) {
        auto high = [](const uint16_t* u, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                if (u[i] >= 0x80)
                    return true;
            return false;
        };
        if (high(ua, a->length_) || high(ub, b->length_))
            return 1;
    }
    // Unit by unit over the whole lengths: zero units inside a string count.
    const int32_t n = std::min(a->length_, b->length_);
    for (int32_t i = 0; i < n; ++i)
        if (ua[i] != ub[i])
            return int32_t(ua[i]) - int32_t(ub[i]);
    return a->length_ - b->length_;
}

bool StringRep16::RegionEquals(int32_t start, int32_t end, StringRep16* other)
{
    if (end < 0 || end > length_)
        end = length_;
    if (start < 0)
        start = 0;
    if (start >= length_ || start >= end || IsEmpty())
        return !other || other->IsEmpty();
    if (!other || end - start != other->length_)
        return false;
    if (legacy_ || other->legacy_) {
        StringRef sub = StringRef::Adopt(Substring(this, start, end));
        return Compare(sub.get(), other) == 0;
    }
    return std::memcmp(GetChars() + start, other->GetChars(), size_t(end - start) * 2) == 0;
}

int32_t StringRep16::IndexOfUnit(uint16_t unit, int32_t from)
{
    const uint16_t* u = GetChars();
    for (int32_t i = std::max(from, 0); i < length_; ++i)
        if (u[i] == unit)
            return i;
    return -1;
}

std::string StringRep16::ToUTF8()
{
    if (IsEmpty())
        return {};
    const uint16_t* u = GetChars();
    int32_t need = UTF16ToUTF8N(u, length_, nullptr, 0);
    std::string out(size_t(need), '\0');
    int32_t written = UTF16ToUTF8N(u, length_, out.data(), need);
    out.resize(size_t(std::max(written, 0)));
    return out;
}

std::string StringRep16::ToCString()
{
    if (IsEmpty())
        return {};
    if (legacy_)
        return UnitsToByteString(GetChars(), length_);
    return ToUTF8();
}

std::u16string ByteStringToUnits(const uint8_t* bytes, int32_t n, bool (*isLeadByte)(uint8_t))
{
    std::u16string out;
    if (!bytes || n <= 0)
        return out;
    out.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        if (isLeadByte && isLeadByte(bytes[i])) {
            if (i + 1 >= n)
                break; // a lead byte without its trail
            out.push_back(char16_t(bytes[i] * 256 + bytes[i + 1]));
            ++i;
        } else {
            out.push_back(char16_t(bytes[i]));
        }
    }
    return out;
}

std::string UnitsToByteString(const uint16_t* units, int32_t n)
{
    std::string out;
    for (int32_t i = 0; units && i < n; ++i) {
        if (units[i] < 256) {
            out.push_back(char(units[i]));
        } else {
            out.push_back(char(units[i] >> 8));
            out.push_back(char(units[i] & 0xFF));
        }
    }
    return out;
}
