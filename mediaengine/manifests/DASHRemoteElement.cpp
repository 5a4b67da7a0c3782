// Remote DASH elements (xlink:href): the named document is read whole and its element parsed
// into the record that named it.
#include <cstring>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/manifests/DASHAdaptationSet.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/XmlTokenizer.h"

int32_t FetchRemoteElement(DASHPeriodParent* period, UTF8String* href, const char* name,
                           const std::function<int32_t(XmlTokenizer*, XmlToken*)>& reparse) {
    if (!href->length) return kSuccess;
    if (!period) return kParseError;
    int32_t& depth = period->RemoteDepth();
    // A server's elements that name one another would otherwise be fetched without end.
    if (depth >= kDASHRemotePeriodDepth) return kParseError;
    int32_t status = kSuccess;
    MediaBuffer* data = period->ReadRemoteElement(*href, &status);
    if (!data) return status != kSuccess ? status : int32_t(kFileNotFound);
    *href = UTF8String();
    XmlTokenizer remote;
    remote.Init(reinterpret_cast<const char*>(data->data), true, true, data->length);
    data->Release();
    XmlToken first;
    int32_t r = remote.Next(&first, "");
    while (r == 0 && first.kind == kXmlDeclaration) r = remote.Next(&first, "");
    if (r != 0 || first.kind != kXmlElementTag || strcmp(first.text, name) != 0) return kSuccess;
    ++depth;
    status = reparse(&remote, &first);
    --depth;
    return status;
}
