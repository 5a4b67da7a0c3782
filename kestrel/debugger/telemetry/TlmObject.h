#pragma once
// The object interface of the telemetry encoder and decoder, and the generic
// object the decoder builds for classes nobody registered.
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmTraits.h"
#include "kestrel/debugger/telemetry/TlmValue.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"

class TlmReader;
class TlmWriter;

// Walks (name, value) pairs for an array's associative part.
class TlmPropertyIterator {
public:
    virtual const char* Next() = 0;
    virtual void WriteCurrent(TlmWriter* writer) = 0;

protected:
    ~TlmPropertyIterator() = default;
};

class TlmObjectValue : public TlmValue, public TlmPropertyIterator {
public:
    virtual TlmTraits* GetTraits() = 0;
    // Writes the MemberCount() sealed values in member order.
    virtual void WriteSealedMembers(TlmWriter* writer) = 0;
    // False when the object has no member of that name (the decoder skips it).
    virtual bool ReadSealedMember(TlmReader* reader, const char* name) = 0;
    virtual const char* NextDynamicName() { return nullptr; }
    virtual void WriteDynamicValue(TlmWriter*) {}
    virtual bool ReadDynamicMember(TlmReader* reader, const char* name);
    // A transient object takes an object index when written but is never referenced.
    virtual bool IsTransient() { return false; }

    const char* Next() override { return NextDynamicName(); }
    void WriteCurrent(TlmWriter* writer) override { WriteDynamicValue(writer); }
};

// Base of the session's stack records: transient, no dynamic members, reads nothing.
class TlmRecordValue : public TlmObjectValue {
public:
    bool ReadSealedMember(TlmReader*, const char*) override { return false; }
    bool IsTransient() override { return true; }
};

class TlmObject : public TlmObjectValue {
public:
    explicit TlmObject(TlmTraits* traits);
    ~TlmObject() override;

    TlmTraits* GetTraits() override { return traits_; }
    void WriteSealedMembers(TlmWriter* writer) override;
    bool ReadSealedMember(TlmReader* reader, const char* name) override;
    const char* NextDynamicName() override;
    void WriteDynamicValue(TlmWriter* writer) override;
    bool ReadDynamicMember(TlmReader* reader, const char* name) override;

    // Null when the slot was never filled.
    const TlmVariant* Sealed(int32_t i) const;
    int32_t DynamicCount() const { return static_cast<int32_t>(dynamicNames_.size()); }
    const std::string& DynamicName(int32_t i) const { return dynamicNames_[i]; }
    const TlmVariant* Dynamic(int32_t i) const { return dynamicValues_[i]; }
    void AddDynamic(const char* name, const TlmVariant& value);
    // Copies value into sealed slot i (texts duplicated, values retained).
    void SetSealed(int32_t i, const TlmVariant& value);

private:
    TlmTraits* traits_;  // not counted: the decoder's tables own it
    std::vector<TlmVariant*> sealed_;
    std::vector<std::string> dynamicNames_;
    std::vector<TlmVariant*> dynamicValues_;
    int32_t iteration_ = -1;
};
