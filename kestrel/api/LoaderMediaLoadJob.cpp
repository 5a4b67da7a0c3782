#include "kestrel/api/LoaderMediaLoadJob.h"

namespace kestrel_api {

bool LoaderMediaLoadJob::Start() {
    URLStreamProvider* provider = Provider();
    if (!provider) return false;
    // A refusal is told, and an approval still to come sends the request itself.
    if (!Admit(provider->url)) return true;
    return BeginTransfer();
}

bool LoaderMediaLoadJob::KeepsToApprovedOrigin() {
    if (!Provider()) return false;
    const LoaderApproval need = LoaderApproval::Of(*Provider());
    return need.headers || need.body;
}

bool LoaderMediaLoadJob::HasConsumer() {
    if (Live()) return true;
    if (Provider()) Provider()->Cancel();
    return false;
}

bool LoaderMediaLoadJob::TakeAnsweredUrl(const std::string& effective) {
    if (!Admit(effective)) return false;
    if (Live()) m_owner->jobAnswered(effective);
    return true;
}

}  // namespace kestrel_api
