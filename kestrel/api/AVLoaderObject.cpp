#include "kestrel/api/AVLoaderObject.h"

namespace kestrel_api {

void AVLoaderObject::_load(corvex::MethodEnv* env, AVLoaderObject* self, corvex::ScriptObject* request,
                           bool checkPolicyFile, ApplicationDomainObject* domain,
                           SecurityDomainObject* securityDomain, corvex::ScriptObject* requestedParent,
                           corvex::Atom parameters, double deblocking, bool allowCodeImport,
                           corvex::String* imageDecodingPolicy) {
    loadUrl(env, self, {"AVLoader.load", true, false}, request, checkPolicyFile, domain, securityDomain,
            requestedParent, parameters, deblocking, allowCodeImport, imageDecodingPolicy);
}

}  // namespace kestrel_api
