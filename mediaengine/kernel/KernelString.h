#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

constexpr uint64_t kNotFound = ~0ull;

template <typename Unit>
class KernelStringBuilder;

// Storage shared by the kernel's three string types: length plus a
// NUL-terminated block owned by the string, or one of the type's two shared
// one-unit buffers (null text and empty text). Kind keeps the shared buffers of
// the types apart.
template <typename Unit, int Kind>
class KernelString {
public:
    KernelString() : length(0), data(NullText()) {}
    KernelString(const KernelString& o) : length(0), data(NullText()) { InitFromUnits(o.length, o.data); }
    KernelString& operator=(const KernelString& o) {
        if (this != &o) InitFromUnits(o.length, o.data);
        return *this;
    }
    KernelString(KernelString&& o) noexcept : length(o.length), data(o.data) {
        o.length = 0;
        o.data = NullText();
    }
    KernelString& operator=(KernelString&& o) noexcept {
        if (this != &o) {
            Release();
            length = o.length;
            data = o.data;
            o.length = 0;
            o.data = NullText();
        }
        return *this;
    }
    ~KernelString() { Release(); }

    static Unit* NullText() {
        static Unit text[1] = {0};
        return text;
    }
    static Unit* EmptyText() {
        static Unit text[1] = {0};
        return text;
    }

    bool IsNull() const { return data == NullText(); }
    bool IsEmpty() const { return length == 0; }

    // Copies count units. Count 0 gives the null text only when units is this
    // type's null text (so a copy of a null string stays null), and the empty
    // text for any other pointer, a null one included.
    void InitFromUnits(uint64_t count, const Unit* units) {
        if (count == 0) {
            Release();
            data = units == NullText() ? NullText() : EmptyText();
            length = 0;
            return;
        }
        Unit* block = static_cast<Unit*>(malloc((count + 1) * sizeof(Unit)));
        memcpy(block, units, count * sizeof(Unit));
        block[count] = 0;
        Release();
        data = block;
        length = count;
    }

    // start at or beyond length gives the empty text; count is cut to what is left.
    void InitSubstring(uint64_t srcLength, const Unit* units, uint64_t start, uint64_t count) {
        if (start >= srcLength) {
            Release();
            data = EmptyText();
            length = 0;
            return;
        }
        if (count > srcLength - start) count = srcLength - start;
        InitFromUnits(count, count ? units + start : units);
    }

    void InitFromBuilder(KernelStringBuilder<Unit>& builder);

    void Release() {
        if (data != NullText() && data != EmptyText() && data != nullptr) free(data);
        data = NullText();
        length = 0;
    }

    uint64_t length;
    Unit* data;
};

template <typename Unit>
class KernelStringBuilder {
public:
    static constexpr uint64_t kInline = 63;

    KernelStringBuilder() : length(0), data(inlineBuf), capacity(kInline) { inlineBuf[0] = 0; }
    explicit KernelStringBuilder(uint64_t initialCapacity) : KernelStringBuilder() { SetInitialCapacity(initialCapacity); }
    ~KernelStringBuilder() { FreeHeap(); }
    KernelStringBuilder(const KernelStringBuilder&) = delete;
    KernelStringBuilder& operator=(const KernelStringBuilder&) = delete;

    bool IsInline() const { return data == inlineBuf; }

    // Grows by half plus one until at least needed units fit before the NUL.
    void EnsureCapacity(uint64_t needed) {
        if (capacity >= needed) return;
        uint64_t c = capacity;
        while (c < needed) c = c + c / 2 + 1;
        Unit* grown = static_cast<Unit*>(malloc((c + 1) * sizeof(Unit)));
        memcpy(grown, data, (length + 1) * sizeof(Unit));
        FreeHeap();
        data = grown;
        capacity = c;
    }

    void AppendUnits(uint64_t count, const Unit* units) {
        if (count == 0) return;
        EnsureCapacity(length + count + 1);
        memcpy(data + length, units, count * sizeof(Unit));
        length += count;
        data[length] = 0;
    }

    void AppendUnit(Unit u) {
        EnsureCapacity(length + 1);
        data[length++] = u;
        data[length] = 0;
    }

    Unit* Resize(uint64_t n) {
        EnsureCapacity(n);
        if (n > length) memset(data + length, 0, (n - length) * sizeof(Unit));
        length = n;
        data[length] = 0;
        return data;
    }

    // Leaves the builder empty on its inline buffer; returns the old block or
    // null when it was inline.
    Unit* Detach() {
        Unit* block = IsInline() ? nullptr : data;
        data = inlineBuf;
        capacity = kInline;
        length = 0;
        inlineBuf[0] = 0;
        return block;
    }

    // Builder constructors: from one text (one and a half times its length),
    // from two joined texts (total plus 8).
    void InitCopy(uint64_t n, const Unit* units) {
        SetInitialCapacity(n + n / 2);
        AppendUnits(n, units);
    }
    void InitConcatUnits(uint64_t an, const Unit* a, uint64_t bn, const Unit* b) {
        SetInitialCapacity(an + bn + 8);
        AppendUnits(an, a);
        AppendUnits(bn, b);
    }

    // Starts the builder afresh, whatever it held: small capacities stay on the inline buffer.
    void SetInitialCapacity(uint64_t c) {
        FreeHeap();
        if (c < 64) {
            data = inlineBuf;
            capacity = kInline;
        } else {
            data = static_cast<Unit*>(malloc((c + 1) * sizeof(Unit)));
            capacity = c;
        }
        data[0] = 0;
        length = 0;
    }

    uint64_t length;
    Unit* data;
    uint64_t capacity;
    Unit inlineBuf[64];

private:
    void FreeHeap() {
        if (data != inlineBuf) free(data);
    }
};

template <typename Unit, int Kind>
void KernelString<Unit, Kind>::InitFromBuilder(KernelStringBuilder<Unit>& builder) {
    uint64_t n = builder.length;
    if (builder.IsInline()) {
        Unit* block = static_cast<Unit*>(malloc((n + 1) * sizeof(Unit)));
        memcpy(block, builder.data, n * sizeof(Unit));
        block[n] = 0;
        builder.Detach();
        Release();
        data = block;
    } else {
        Unit* block = builder.Detach();
        Release();
        data = block;
    }
    length = n;
}
