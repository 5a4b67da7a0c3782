/*
 * Drops the one reference an object vector holds to each element.
 */
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"

#include "kestrel/debugger/telemetry/TlmArray.h"

TlmObjectVector::~TlmObjectVector() {
    for (TlmArray* element : elements) TlmValue::Release(element);
}
