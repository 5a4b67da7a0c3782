/*
 * Keeps the links between a parser, its byte source and its sink, and decides whether a sink may
 * receive the samples. The source's capability mask drives that decision, which is taken when a
 * sink is set and again when the mask changes.
 */
#include "mediaengine/parsers/ParserComponent.h"

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/SampleSink.h"

namespace {

// Component types whose instances never receive protected samples.
bool RefusedType(int32_t type) { return type == 17 || type == 18 || type == 19; }

}  // namespace

ParserComponent::~ParserComponent() {
    if (source_) source_->Detach(this);
    source_ = nullptr;
    if (engine) engine->UnregisterComponent(this);
}

MediaBufferPool* ParserComponent::Pool() const { return engine ? engine->GetBufferPool() : nullptr; }

bool ParserComponent::SinkAllowed(ISampleSink* sink) {
    // Null passes so that an output can always be removed. Otherwise all bits of 0x1E0 must be
    // set: 0xFFFF qualifies, 0xFFDF leaves 0x1C0 and goes on to the registry check.
    if (!sink || (capabilities & kUnprotectedCapabilities) == kUnprotectedCapabilities) return true;
    auto* e = dynamic_cast<Engine*>(engine);
    if (!e) return false;
    bool external = false;
    // The cast to void yields the address of the complete object, whichever base the pointer came
    // through.
    int32_t type = Engine::LookupComponentType(e->registry, dynamic_cast<const void*>(sink), external);
    return type != kUnknownComponent && !external && !RefusedType(type);
}

bool ParserComponent::SetOutput(ISampleSink* sink) {
    if (sink) {
        if (source_) capabilities = source_->QueryCapabilities();
        // A refused sink leaves the current output connected.
        if (!SinkAllowed(sink)) return false;
    }
    if (sink == output_) return true;
    if (output_) output_->SetSource(nullptr);
    output_ = sink;
    if (output_) output_->SetSource(this);
    return true;
}

void ParserComponent::SetSource(IByteSource* source) {
    // Loaders are owned by whoever made them; the parser only remembers its source.
    IByteSource* previous = source_;
    source_ = source;
    if (previous && previous != source) previous->Detach(this);
}

void ParserComponent::UpdateCapabilities(uint16_t mask) {
    capabilities &= mask;
    if (!output_) return;
    if (source_) capabilities = source_->QueryCapabilities();
    if (!SinkAllowed(output_)) SetOutput(nullptr);
}
