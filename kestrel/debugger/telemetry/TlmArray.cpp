#include "kestrel/debugger/telemetry/TlmArray.h"

#include <cstring>

#include "kestrel/debugger/telemetry/TlmObject.h"

TlmArrayWriterTables::~TlmArrayWriterTables() {
    ClearStrings();
    ClearObjects();
    ClearTraits();
}

void TlmArrayWriterTables::AddString(const char* str) { AddStringN(str, static_cast<uint32_t>(std::strlen(str))); }

void TlmArrayWriterTables::AddStringN(const char* str, uint32_t length) {
    TlmWriterTables::AddStringN(str, length);
    reader_->AddStringN(str, length);
}

void TlmArrayWriterTables::AddObject(TlmValue* value) {
    TlmValue::Retain(value);
    objects_.Put(value, nextObject_);
    SkipObject();
    reader_->AddObject(value);
}

int32_t TlmArrayWriterTables::FindString(const char* str, uint32_t length) {
    int32_t index = TlmWriterTables::FindString(str, length);
    if (index >= 0) return index;
    index = nextString_;
    AddStringN(str, length);
    return index;
}

int32_t TlmArrayWriterTables::FindObject(TlmValue* value) {
    int32_t index = TlmWriterTables::FindObject(value);
    if (index >= 0) return index;
    index = nextObject_;
    AddObject(value);
    return index;
}

void TlmArrayWriterTables::ClearObjects() {
    objects_.ForEach(
        [](const void* value, int32_t) { TlmValue::Release(static_cast<TlmValue*>(const_cast<void*>(value))); });
    TlmWriterTables::ClearObjects();
}

TlmArray::TlmArray(TlmContext* base, bool isArray)
    : context_(base ? base->Clone() : new TlmContext), isArray_(isArray) {
    context_->writerTables = &writerTables_;
    context_->readerTables = &readerTables_;
    dense_.SetContext(context_.get());
    pairs_.SetContext(context_.get());
}

TlmArray::~TlmArray() {
    // The held values go before the streams and the context.
    writerTables_.ClearObjects();
    readerTables_.ClearAll();
}

void TlmArray::AppendPairs(TlmPropertyIterator* iterator) {
    while (const char* name = iterator->Next()) {
        pairs_.WriteString(name);
        iterator->WriteCurrent(&pairs_);
        pairCount_++;
    }
}

const char* TlmArray::NextKey() {
    currentKey_.reset();
    if (pairs_.Available() == 0) {
        pairs_.Seek(0);
        return nullptr;
    }
    currentKey_ = pairs_.ReadString();
    return currentKey_ ? currentKey_->c_str() : nullptr;
}
