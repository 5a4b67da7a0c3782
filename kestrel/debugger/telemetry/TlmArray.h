#pragma once
// The array value: dense elements and (name, value) pairs kept as two encoded
// streams. The array's own tables make every string and complex value inside
// them a reference to an entry the array holds, so sending it rewrites those
// references against the session's tables.
#include <memory>
#include <optional>
#include <string>

#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmValue.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"

class TlmPropertyIterator;

// Writer tables that capture: everything written is entered, held, and also
// entered in the array's reader tables under the same index.
class TlmArrayWriterTables : public TlmWriterTables {
public:
    explicit TlmArrayWriterTables(TlmReaderTables* readerTables) : reader_(readerTables) {}
    ~TlmArrayWriterTables() override;

    void AddString(const char* str) override;
    void AddStringN(const char* str, uint32_t length) override;
    void AddObject(TlmValue* value) override;
    int32_t FindString(const char* str, uint32_t length) override;
    int32_t FindObject(TlmValue* value) override;
    void ClearObjects() override;

private:
    TlmReaderTables* reader_;
};

class TlmArray : public TlmValue {
public:
    // isArray: false for a one-value array wrapping a single value.
    TlmArray(TlmContext* base, bool isArray);
    ~TlmArray() override;

    uint32_t DenseCount() const { return dense_.ValueCount(); }
    // Writes each (name, value) the iterator yields into the pairs.
    void AppendPairs(TlmPropertyIterator* iterator);
    // The next key of the pairs, or null at the end (which rewinds them).
    const char* NextKey();
    bool IsArray() const { return isArray_; }
    int32_t PairCount() const { return pairCount_; }

    // Dense elements are added by writing one top-level value each on it.
    TlmByteArray* DenseStream() { return &dense_; }
    TlmByteArray* AssociativeStream() { return &pairs_; }
    TlmContext* Context() const { return context_.get(); }

private:
    std::unique_ptr<TlmContext> context_;
    TlmReaderTables readerTables_{true};
    TlmArrayWriterTables writerTables_{&readerTables_};
    TlmByteArray dense_{nullptr};
    TlmByteArray pairs_{nullptr};
    int32_t pairCount_ = 0;
    bool isArray_;
    std::optional<std::string> currentKey_;
};
