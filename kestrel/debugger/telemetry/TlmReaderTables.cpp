/*
 * Keeps the strings, class descriptors and values that are looked up by index, in the order they
 * were added. Mark records the three table lengths and Rollback cuts back to them, so a partly
 * read message leaves no entries behind. Object entries each hold a counted reference; strings and
 * descriptors belong to the tables outright.
 */
#include "kestrel/debugger/telemetry/TlmReaderTables.h"

#include "kestrel/debugger/telemetry/TlmTraits.h"
#include "kestrel/debugger/telemetry/TlmValue.h"

TlmReaderTables::~TlmReaderTables() { ClearAll(); }

void TlmReaderTables::AddTraits(TlmTraits* traits) { traits_.emplace_back(traits); }

void TlmReaderTables::AddObject(TlmValue* value) {
    // An open cycle group counts table references but ignores plain ones, so the kind chosen here
    // decides what the group's count holds once it closes.
    if (plain_)
        TlmValue::Retain(value);
    else
        TlmValue::TableRetain(value);
    objects_.push_back(value);
}

const std::string* TlmReaderTables::GetString(uint32_t index) const {
    return index < strings_.size() ? &strings_[index] : nullptr;
}

TlmTraits* TlmReaderTables::GetTraits(uint32_t index) const {
    return index < traits_.size() ? traits_[index].get() : nullptr;
}

TlmValue* TlmReaderTables::GetObject(uint32_t index) const {
    return index < objects_.size() ? objects_[index] : nullptr;
}

void TlmReaderTables::Mark() {
    markStrings_ = strings_.size();
    markTraits_ = traits_.size();
    markObjects_ = objects_.size();
}

void TlmReaderTables::Rollback() {
    if (strings_.size() > markStrings_) strings_.resize(markStrings_);
    while (objects_.size() > markObjects_) {
        TlmValue* v = objects_.back();
        objects_.pop_back();
        TlmValue::Release(v);
    }
    // Objects go before the traits their instances were made from.
    if (traits_.size() > markTraits_) traits_.resize(markTraits_);
}

void TlmReaderTables::ReleaseObjects() {
    std::vector<TlmValue*> objects;
    // Emptied before anything is released, so a destructor that reaches this table finds no stale
    // pointers.
    objects.swap(objects_);
    for (TlmValue* v : objects) TlmValue::Release(v);
    // A mark left at 5 over an emptied table would make a later Rollback keep the next five
    // values.
    if (markObjects_ > objects_.size()) markObjects_ = 0;
}

void TlmReaderTables::ClearAll() {
    ClearStrings();
    ReleaseObjects();
    ClearTraits();
    markStrings_ = markTraits_ = markObjects_ = 0;
}

uint64_t TlmReaderTables::MemoryEstimate() const {
    // Text lengths are not counted: 10 strings, 2 descriptors and 3 values give 120 bytes plus
    // this object.
    return (strings_.size() + traits_.size() + objects_.size()) * 8 + sizeof(*this);
}
