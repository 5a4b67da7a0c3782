// A loader's URL load down the media engine's road: every load of an AVLoader, and a Loader's
// load made by content that came down that road. The engine's HTTP client fills the stream's
// buffer on its threads; at the stream's service turn the player's thread hands the opening,
// the length, the response and the bytes to the loader as a platform stream's notifications
// would, so that what follows the start of the load is the Loader's own.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/api/LoaderObject.h"
#include "kestrel/player/EngineURLStream.h"

namespace kestrel_api {

class LoaderMediaLoadJob final : public LoaderLoadJobOf<EngineURLStream> {
public:
    using LoaderLoadJobOf<EngineURLStream>::LoaderLoadJobOf;

    // The sandbox's say and the target's approval come first: only then does the request go
    // out. False when no transfer could start.
    bool Start() override;
    // The engine asks about the URL that answered (the one asked for, or where a redirect led)
    // before it hands out a byte of it: the engine road's checks, then the loader's.
    bool Open(const std::string& urlText) override { return EngineURLStream::Open(urlText); }

protected:
    bool BeginTransfer() override { return StartEngineRequest(std::string()); }
    bool PoliciesViaEngine() const override { return true; }
    // Custom headers or a body the target had to approve go to no other origin.
    bool KeepsToApprovedOrigin() override;
    // The sandbox's say and the target's approval on where the request was answered from, which
    // the content is then of.
    bool TakeAnsweredUrl(const std::string& effective) override;
    // A loader that went without closing its load wants nothing more either: the transfer stops
    // rather than gathering a body nobody takes.
    bool HasConsumer() override;
    void TellTotal(int64_t total) override { LoaderLoadJobOf<EngineURLStream>::OnTotalLength(total); }
};

}  // namespace kestrel_api
