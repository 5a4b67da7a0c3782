#include "kestrel/debugger/telemetry/TlmContext.h"

#include "kestrel/debugger/telemetry/TlmTraits.h"

void TlmClassRegistry::Register(TlmTraits* descriptor) { classes_[descriptor->ClassName()] = descriptor; }

TlmTraits* TlmClassRegistry::Lookup(const char* name) const {
    auto it = classes_.find(name ? name : "");
    return it == classes_.end() ? nullptr : it->second;
}
