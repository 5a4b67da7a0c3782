#pragma once
// Class descriptors of telemetry objects: the class name, the sealed member
// names and whether the class takes dynamic properties.
#include <cstdint>
#include <string>
#include <vector>

class TlmContext;
class TlmObjectValue;

class TlmTraits {
public:
    virtual ~TlmTraits() = default;
    // A new instance for the decoder to fill, or null when the class makes none.
    virtual TlmObjectValue* CreateInstance(TlmContext* context) = 0;
    virtual const char* ClassName() const = 0;
    virtual int32_t MemberCount() const = 0;
    // Null outside 0..MemberCount()-1.
    virtual const char* MemberName(int32_t i) const = 0;
    virtual bool IsDynamic() const = 0;
    virtual bool IsTransient() const { return false; }
    virtual void AddMember(const char* name, uint32_t length) = 0;
};

// A class as the decoder met it on the wire: anonymous when the registry does
// not know its name, else forwarding instances to the registered descriptor.
class TlmStreamTraits : public TlmTraits {
public:
    TlmStreamTraits(std::string className, int32_t capacity, bool dynamic, TlmTraits* registered);
    TlmObjectValue* CreateInstance(TlmContext* context) override;
    const char* ClassName() const override;
    int32_t MemberCount() const override { return static_cast<int32_t>(members_.size()); }
    const char* MemberName(int32_t i) const override;
    bool IsDynamic() const override { return dynamic_; }
    // Appends while fewer than the announced count are held.
    void AddMember(const char* name, uint32_t length) override;

private:
    std::string className_;
    int32_t capacity_;
    bool dynamic_;
    TlmTraits* registered_;
    std::vector<std::string> members_;
};

// A fixed class of the session's own records: constant names, never dynamic.
class TlmStaticTraits : public TlmTraits {
public:
    using Factory = TlmObjectValue* (*)(TlmContext*);
    TlmStaticTraits(const char* className, const char* const* members, int32_t count, Factory factory = nullptr)
        : className_(className), members_(members), count_(count), factory_(factory) {}
    TlmObjectValue* CreateInstance(TlmContext* context) override { return factory_ ? factory_(context) : nullptr; }
    const char* ClassName() const override { return className_; }
    int32_t MemberCount() const override { return count_; }
    const char* MemberName(int32_t i) const override { return i >= 0 && i < count_ ? members_[i] : nullptr; }
    bool IsDynamic() const override { return false; }
    void AddMember(const char*, uint32_t) override {}

private:
    const char* className_;
    const char* const* members_;
    int32_t count_;
    Factory factory_;
};

// Defines fn () answering the one static descriptor of a fixed class, built on
// first use from its name and member table (and, optionally, a factory).
#define TLM_DEFINE_TRAITS(fn, name, members, ...)                                                               \
    TlmTraits* fn() {                                                                                          \
        static TlmStaticTraits traits(name, members, int32_t(sizeof(members) / sizeof(members[0])) __VA_ARGS__); \
        return &traits;                                                                                        \
    }
