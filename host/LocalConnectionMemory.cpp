#include "host/LocalConnectionMemory.h"

#include <cstring>
#include <vector>

namespace {

// Marker bytes of the two string forms that open a message.
constexpr uint8_t kShortString = 0x02;
constexpr uint8_t kLongString = 0x0C;
// Room for any target name the message area can hold, so that every posted message is checked
// against the registry: one to an unknown name must not sit in the only slot until it goes stale.
constexpr int32_t kTargetBufferSize = LocalConnectionSegment::kMessageSize + 1;
// The tick count wraps at 2^31 (PlatformGetTicks60): ages are taken in that period, so a message
// posted just before the wrap still goes stale after it.
constexpr uint32_t kTickPeriodMask = 0x7FFFFFFF;

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

bool IsTagString(const char* s) { return s[0] == ':' && s[1] == ':'; }

// Holds the channel for one shared operation.
class Hold {
public:
    explicit Hold(LocalConnectionMemory& memory) : memory_(memory), held_(memory.Lock() != 0) {}
    ~Hold() {
        if (held_) memory_.Unlock();
    }
    bool held() const { return held_ && memory_.Segment(); }

private:
    LocalConnectionMemory& memory_;
    bool held_;
};

}  // namespace

// One registry entry: where it starts, how many bytes its strings take, and its tags.
struct LocalConnectionMemory::Entry {
    size_t offset = 0;
    size_t size = 0;           // 0 when the search ended on the terminator
    const char* value = nullptr;
    const char* kind = nullptr;
    size_t terminator = 0;     // offset of the registry's ending empty string
};

bool LocalConnectionMemory::Search(const char* name, int32_t searchKind, Entry& found) const {
    const char* registry = shared_->registry;
    const size_t end = LocalConnectionSegment::kRegistrySize;
    // The length of the string at an offset, or end when it runs past the registry.
    auto length = [&](size_t at) { return at < end ? ::strnlen(registry + at, end - at) : end; };
    bool matched = false;
    size_t at = 0;
    for (;;) {
        size_t n = length(at);
        if (at + n >= end) return false;  // no terminator inside the registry: unusable
        if (n == 0) break;
        Entry entry;
        entry.offset = at;
        size_t next = at + n + 1;
        for (const char** tag : {&entry.value, &entry.kind}) {
            size_t t = length(next);
            if (next + t >= end || t < 2 || !IsTagString(registry + next)) break;
            *tag = registry + next;
            next += t + 1;
        }
        entry.size = next - at;
        if (!matched && EqualsIgnoringCase(registry + at, name)) {
            char kindChar = entry.kind ? entry.kind[2] : '\0';
            bool visible = searchKind == 1   ? kindChar != '1' && kindChar != '3'
                           : searchKind == 0 || searchKind == 2 ? kindChar != '2'
                                                                : true;
            if (visible) {
                found = entry;
                matched = true;
            }
        }
        at = next;
    }
    if (!matched) found = Entry{};
    found.terminator = at;
    if (!matched) found.offset = at;
    return true;
}

int32_t LocalConnectionMemory::FindValue(const char* name, int32_t searchKind) {
    Hold hold(*this);
    Entry entry;
    if (!hold.held() || !name || !Search(name, searchKind, entry) || entry.size == 0) return 0;
    if (!entry.value) return 1;
    char digit = entry.value[2];
    return digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

bool LocalConnectionMemory::AddName(const char* name, int32_t searchKind, int32_t kind, char value) {
    Hold hold(*this);
    Entry entry;
    if (!hold.held() || !name || !*name || !Search(name, searchKind, entry) || entry.size != 0) return false;
    size_t nameLength = std::strlen(name);
    // The name, "::v", "::k", each ended by NUL, and the new terminator.
    size_t needed = nameLength + 10;
    if (entry.terminator + needed > static_cast<size_t>(LocalConnectionSegment::kRegistrySize)) return false;
    char* out = shared_->registry + entry.terminator;
    std::memcpy(out, name, nameLength + 1);
    out += nameLength + 1;
    const char tags[] = {':', ':', value, '\0', ':', ':', static_cast<char>('1' + kind), '\0', '\0'};
    std::memcpy(out, tags, sizeof tags);
    return true;
}

bool LocalConnectionMemory::RemoveName(const char* name, int32_t searchKind) {
    Hold hold(*this);
    Entry entry;
    if (!hold.held() || !name || !Search(name, searchKind, entry) || entry.size == 0) return false;
    char* registry = shared_->registry;
    // Everything after the entry, terminator included, moves down over it.
    std::memmove(registry + entry.offset, registry + entry.offset + entry.size,
                 entry.terminator + 1 - (entry.offset + entry.size));
    return true;
}

bool LocalConnectionMemory::GetTargetName(char* buffer, int32_t size) {
    Hold hold(*this);
    if (!hold.held() || !buffer || size <= 0) return false;
    uint64_t length = shared_->messageLength;
    if (length < 2 || length > LocalConnectionSegment::kMessageSize) return false;
    const uint8_t* m = shared_->message;
    uint64_t header, nameLength;
    if (m[0] == kShortString) {
        header = 3;
        if (length < header) return false;
        nameLength = static_cast<uint64_t>(m[1]) << 8 | m[2];
    } else if (m[0] == kLongString) {
        header = 5;
        if (length < header) return false;
        nameLength = static_cast<uint64_t>(m[1]) << 24 | static_cast<uint64_t>(m[2]) << 16 |
                     static_cast<uint64_t>(m[3]) << 8 | m[4];
        if (nameLength == 0xFFFFFFFFu) return false;
    } else {
        return false;
    }
    if (header + nameLength > length || nameLength + 1 > static_cast<uint64_t>(size)) return false;
    std::memcpy(buffer, m + header, nameLength);
    buffer[nameLength] = '\0';
    return true;
}

int32_t LocalConnectionMemory::PostMessage(const void* data, int32_t length, int32_t senderVersion,
                                           int32_t expectedValue, int32_t searchKind) {
    Hold hold(*this);
    if (!hold.held() || shared_->messageLength != 0) return kPostBusy;
    // A message that cannot be posted is not reported as posted.
    if (!data || length <= 0 || length > LocalConnectionSegment::kMessageSize) return kPostRejected;
    shared_->postTime = static_cast<uint32_t>(LockTime());
    shared_->messageLength = static_cast<uint32_t>(length);
    std::memcpy(shared_->message, data, static_cast<size_t>(length));
    std::vector<char> target(kTargetBufferSize);
    if (!GetTargetName(target.data(), static_cast<int32_t>(target.size()))) return kPostDone;
    int32_t value = FindValue(target.data(), searchKind);
    if (value == 0) {
        ClearMessage();
        return kPostRejected;
    }
    if (senderVersion >= 9 && value != expectedValue) {
        if (senderVersion >= 11) ClearMessage();
        return kPostRejected;
    }
    return kPostDone;
}

bool LocalConnectionMemory::ClearMessage() {
    Hold hold(*this);
    if (!hold.held()) return false;
    shared_->postTime = 0;
    shared_->messageLength = 0;
    return true;
}

bool LocalConnectionMemory::DropStaleMessage() {
    Hold hold(*this);
    if (!hold.held() || shared_->messageLength == 0) return false;
    uint32_t age = (static_cast<uint32_t>(LockTime()) - shared_->postTime) & kTickPeriodMask;
    if (age <= static_cast<uint32_t>(MessageTimeout())) return false;
    std::vector<char> target(kTargetBufferSize);
    if (GetTargetName(target.data(), static_cast<int32_t>(target.size())))
        while (RemoveName(target.data(), 3)) {
        }
    ClearMessage();
    return true;
}

bool LocalConnectionMemory::GetMessage(const void** data, int32_t* length) {
    Hold hold(*this);
    bool pending = hold.held() && shared_->messageLength >= 1 &&
                   shared_->messageLength <= static_cast<uint32_t>(LocalConnectionSegment::kMessageSize);
    if (data) *data = pending ? shared_->message : nullptr;
    if (length) *length = pending ? static_cast<int32_t>(shared_->messageLength) : 0;
    return pending;
}
