/*
 * Holds one reference to a configuration sample and compares others with it byte by byte.
 */
#include "mediaengine/engine/ParameterSetParser.h"

#include <cstring>

#include "mediaengine/engine/MediaSample.h"

ParameterSetParser::~ParameterSetParser() { KeepConfiguration(nullptr, false); }

void ParameterSetParser::KeepConfiguration(MediaSample* sample, bool keep) {
    // Adding the new reference first means that keeping the same sample again cannot free it.
    if (keep && sample) sample->AddRef();
    if (kept) kept->Release();
    kept = keep ? sample : nullptr;
}

bool ParameterSetParser::IsSameConfiguration(MediaSample* s) {
    if (!kept || !s || kept->size != s->size) return false;
    return kept->size == 0 || memcmp(kept->data, s->data, static_cast<size_t>(kept->size)) == 0;
}
