// kestrel.display.AVLoader: a Loader whose loads go down the media engine's road (its HTTP
// client) instead of the platform's transfers. Only the start of a load is its own; the events,
// the content and the LoaderInfo are the Loader's.
#pragma once

#include "kestrel/api/LoaderObject.h"

namespace kestrel_api {

class AVLoaderObject : public LoaderObject {
public:
    AVLoaderObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : LoaderObject(vtable, delegate) {}

    // Loader's load, named "AVLoader.load" in a sandbox violation, always down the engine's
    // road, and leaving the image decoding policy and deblocking strength as they were.
    static void _load(corvex::MethodEnv* env, AVLoaderObject* self, corvex::ScriptObject* request,
                      bool checkPolicyFile, ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                      corvex::ScriptObject* requestedParent, corvex::Atom parameters, double deblocking,
                      bool allowCodeImport, corvex::String* imageDecodingPolicy);
};

using AVLoaderClass = DisplayClassOf<AVLoaderObject>;

}  // namespace kestrel_api
