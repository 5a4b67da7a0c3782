/*
 * Starts a movie's file uploads and downloads behind a sandbox check and reports them through one
 * polled job. The two entry points fill a request and pass it to Ask, which puts the permission
 * question and returns the job; the verdict then starts the transfer or marks it refused. Job and
 * verdict meet in a Shared block, which the job keeps alive while the callbacks hold weak pointers
 * to it. A download whose answer came from another address is put to the same sandbox a second
 * time, from within Poll.
 */
#include "kestrel/platform/mac/ScriptFileTransfers.h"

#include <chrono>
#include <type_traits>

#include "core/IntegerNoise.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/platform/mac/DownloadTransfer.h"
#include "kestrel/platform/mac/UploadTransfer.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

// A transfer that starts once the sandbox's verdict is in; until then it reports nothing.
template <class Transfer>
class PermittedTransfer final : public avm1::FileTransferJob {
public:
    struct Shared {
        Transfer transfer;
        typename Transfer::Request request;
        bool refused = false;
        bool started = false;
        // Who asked, for the verdict on where a redirected download's answer came from.
        CorePlayer* player = nullptr;
        std::shared_ptr<SecurityContext> requester;
        bool heldAsked = false;
    };

    explicit PermittedTransfer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Dropping the job cancels a running transfer. A verdict that arrives afterwards finds its
    // weak pointer expired and starts nothing.
    ~PermittedTransfer() override { shared_->transfer.Cancel(); }

    avm1::FileTransferState Poll() override {
        avm1::FileTransferState s;
        // A refusal is looked at before `started`, since a refused job never started and would
        // otherwise look as if it were still waiting.
        if (shared_->refused) {
            s.refused = true;
            return s;
        }
        if (!shared_->started) return s;
        const typename Transfer::State t = shared_->transfer.Poll();
        // The branch is discarded at compile time for uploads, so it may use fields that the
        // download's state alone has to offer.
        if constexpr (std::is_same_v<Transfer, DownloadTransfer>) {
            if (t.refused) {
                s.refused = true;
                return s;
            }
            if (!t.heldFor.empty()) AskAboutHeld(t.heldFor);
        }
        s.opened = t.opened;
        s.done = t.done;
        s.failed = t.failed;
        s.status = t.status;
        Fill(t, &s);
        return s;
    }

    // Asks the player's sandbox about `url` for the requester; the verdict starts or refuses.
    static std::unique_ptr<avm1::FileTransferJob> Ask(CorePlayer& player, ScriptPlayer* requester,
                                                      typename Transfer::Request request) {
        ScriptPlayer* movie = requester;
        if (movie) movie->AssignSecurityContext();
        auto shared = std::make_shared<Shared>();
        shared->request = std::move(request);
        auto job = std::make_unique<PermittedTransfer>(shared);
        std::weak_ptr<Shared> weak = shared;
        const std::string url = shared->request.url;
        // Without a sandbox to ask, the movie still gets a job and not null; its first Poll
        // reports the refusal.
        if (!movie || !movie->securityContext) {
            shared->refused = true;
            return job;
        }
        shared->player = &player;
        shared->requester = movie->securityContext;
        // The job already owns the shared block at this point, so the verdict may come during this
        // call or long after it.
        AskUrlPermission(player.contextTable, movie->securityContext, url,
                         [weak](UrlPermissionRequest&, bool allowed) {
                             std::shared_ptr<Shared> s = weak.lock();
                             if (!s) return;
                             if (!allowed) {
                                 s->refused = true;
                                 return;
                             }
                             s->started = s->transfer.Start(s->request);
                             // A transfer that could not start is reported like one the sandbox
                             // turned down, or Poll would say "waiting" for good.
                             if (!s->started) s->refused = true;
                         });
        return job;
    }

private:
    // A download's answer came from elsewhere: the same sandbox judges that address, once.
    void AskAboutHeld(const std::string& address) {
        // Poll may see the same held address many times; the flag keeps it to one question. The
        // player is a plain pointer and must still exist when a poll gets here.
        if (shared_->heldAsked || !shared_->player) return;
        shared_->heldAsked = true;
        std::weak_ptr<Shared> weak = shared_;
        AskUrlPermission(shared_->player->contextTable, shared_->requester, address,
                         [weak](UrlPermissionRequest&, bool allowed) {
                             if (std::shared_ptr<Shared> s = weak.lock()) s->transfer.Judge(allowed);
                         });
    }
    static void Fill(const UploadTransfer::State& t, avm1::FileTransferState* s) {
        s->bytesDone = t.bytesSent;
        s->bytesTotal = t.bytesTotal;
        s->response = t.response;
        s->location = t.location;
    }
    static void Fill(const DownloadTransfer::State& t, avm1::FileTransferState* s) {
        // Progress below kFirstProgressBytes is shown as 0, while the total is passed on as it
        // stands.
        s->bytesDone = t.bytesDone >= DownloadTransfer::kFirstProgressBytes ? t.bytesDone : 0;
        s->bytesTotal = t.bytesTotal;
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<avm1::FileTransferJob> StartScriptUpload(CorePlayer& player, ScriptPlayer* requester,
                                                         const avm1::FileUploadRequest& request) {
    UploadTransfer::Request r;
    r.url = request.url;
    r.path = request.path;
    r.fileName = request.fileName;
    r.postData = request.postData;
    r.fieldName = request.fieldName;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The cast keeps the low 32 bits of the millisecond count; the value feeds the noise and is
    // not used as a time.
    r.noise = IntegerNoise(int32_t(ms.count()));
    return PermittedTransfer<UploadTransfer>::Ask(player, requester, std::move(r));
}

std::unique_ptr<avm1::FileTransferJob> StartScriptDownload(CorePlayer& player, ScriptPlayer* requester,
                                                           const avm1::FileDownloadRequest& request) {
    DownloadTransfer::Request r;
    r.url = request.url;
    r.path = request.path;
    r.body = request.postData;
    // With no context the requester's URL stays empty, which does no harm: Ask refuses such a
    // request before anything is sent.
    if (requester && requester->AssignSecurityContext() && requester->securityContext)
        r.requesterUrl = requester->securityContext->GetURL().url;
    return PermittedTransfer<DownloadTransfer>::Ask(player, requester, std::move(r));
}
