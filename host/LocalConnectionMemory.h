#pragma once
// The shared segment through which players on one machine pass local-connection
// messages: one pending message and a registry of connection names. The
// operations here work on an attached segment; a derived class supplies the
// segment and the cross-process lock.
#include <cstdint>

struct LocalConnectionSegment {
    static constexpr int32_t kMessageSize = 40960;
    static constexpr int32_t kRegistrySize = 23552;

    uint32_t marker;         // 1 once initialised; any other value is refused
    uint32_t reserved;       // 1, not read
    uint32_t postTime;       // ticks of the pending message (the poster's lock time)
    uint32_t messageLength;  // 0: no message pending
    uint8_t message[kMessageSize];
    // Names, each followed by "::<value digit>" and "::<'1' + kind>", ended by an empty string.
    char registry[kRegistrySize];
};
static_assert(sizeof(LocalConnectionSegment) == 64528, "the segment size is shared with other players");

// Results of PostMessage.
constexpr int32_t kPostBusy = 0;      // a message is pending already, or no segment
constexpr int32_t kPostDone = 1;      // posted
constexpr int32_t kPostRejected = 2;  // no receiver, the wrong receiver, or too long

class LocalConnectionMemory {
public:
    // Error kind when the process had too many open files to attach the segment.
    static constexpr int32_t kErrorTooManyFiles = 1;
    // How long a message may wait for its receiver, in 1/60-second ticks.
    static constexpr int32_t kMessageTimeoutTicks = 300;

    virtual ~LocalConnectionMemory() = default;

    // The thread's hold count after taking the channel (recursive); 0 when the channel is unusable.
    virtual int32_t Lock() = 0;
    virtual int32_t Unlock() = 0;
    // Ticks when this thread last took the channel at the outermost level.
    virtual uint64_t LockTime() const = 0;

    // The value digit of the name's registration, 1 for an entry of the older form, 0 for none.
    // searchKind is the searching movie's sandbox type and hides registrations it may not see.
    virtual int32_t FindValue(const char* name, int32_t searchKind);
    virtual bool RemoveName(const char* name, int32_t searchKind);
    virtual bool AddName(const char* name, int32_t searchKind, int32_t kind, char value);
    // The pending message's target connection name.
    virtual bool GetTargetName(char* buffer, int32_t size);
    virtual int32_t PostMessage(const void* data, int32_t length, int32_t senderVersion, int32_t expectedValue,
                                int32_t searchKind);
    virtual bool ClearMessage();
    // Drops a message older than MessageTimeout ticks, with every registration of its target.
    virtual bool DropStaleMessage();
    virtual int32_t MessageTimeout() const { return kMessageTimeoutTicks; }
    // The pending message; the pointer is good while the caller holds the lock.
    virtual bool GetMessage(const void** data, int32_t* length);

    LocalConnectionSegment* Segment() const { return shared_; }

    bool error = false;
    int32_t errorKind = 0;

protected:
    LocalConnectionSegment* shared_ = nullptr;

private:
    struct Entry;
    // The lock is held. Walks only inside the registry, whatever another process wrote there.
    bool Search(const char* name, int32_t searchKind, Entry& found) const;
};
