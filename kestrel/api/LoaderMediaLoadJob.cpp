#include "kestrel/api/LoaderMediaLoadJob.h"

namespace kestrel_api {

bool LoaderMediaLoadJob::Start() {
    URLStreamProvider* provider = Provider();
    if (!provider) return false;
    // A refusal is told, and an approval still to come sends the request itself.
    if (!Admit(provider->url)) return true;
    return BeginTransfer();
}

}  // namespace kestrel_api
