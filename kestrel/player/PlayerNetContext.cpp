/*
 * Sends the player's HTTP requests through the bound engine context and decides which redirected
 * transfers may go on. SendRequest lists a request once it has started; Service, on the player's
 * thread, takes out one finished request per call, hands its answer on and deletes it.
 * ApproveRedirect answers at once where it can and otherwise queues the transfer, which the next
 * Service passes to the check and FinishRedirectCheck settles. Requests and redirects have
 * separate locks, and neither is held while a request is deleted or a connection is given its
 * answer.
 */
#include "kestrel/player/PlayerNetContext.h"

#include <algorithm>

#include "kestrel/player/NetContextRequest.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/net/ParsedURL.h"

namespace {

Latin1String LatinText(const std::string& s) {
    Latin1String out;
    out.InitFromBytes(s.size(), s.data());
    return out;
}

}  // namespace

PlayerNetContext::PlayerNetContext(std::string userAgent, std::function<void()> wake)
    : userAgent_(std::move(userAgent)), wake_(std::move(wake)) {}

PlayerNetContext::~PlayerNetContext() {
    // Set first, so that a redirect arriving from here on is refused instead of queued. Clearing
    // the shared flag then makes a late verdict return before it touches this object.
    detached_ = true;
    *alive_ = false;
    {
        // Checks still out hear nothing more; their loaders hold their own transports.
        std::lock_guard<std::mutex> hold(redirectLock_);
        waiting_.clear();
        checking_.clear();
    }
    // From the end of the list, one at a time, the lock let go around each destruction: a
    // request that is still running stops its transfer and waits for its thread.
    std::unique_lock<std::mutex> hold(requestsLock_);
    while (!requests_.empty()) {
        NetContextRequest* last = requests_.back();
        // Out of the list before the lock is let go, so no other method can find a request that is
        // being destroyed.
        requests_.pop_back();
        hold.unlock();
        delete last;
        hold.lock();
    }
    hold.unlock();
    if (net_) {
        // Requests go before this point because they were attached to the context. The owner is
        // cleared before the release, since the context may live on through other references.
        net_->SetOwner(nullptr);
        net_->Release();
    }
    net_ = nullptr;
}

bool PlayerNetContext::SendRequest(const std::string& contentType, const std::string& body, const std::string& url,
                                   bool deliverToPolicyFiles, const std::vector<std::string>& headerLines) {
    if (!net_ || detached_) return false;
    // The URL's bytes as the script gave them (UTF-8 text stays UTF-8).
    ParsedURLRef parsed = ParsedURLRef::Create(UTF8String(url.c_str()));
    if (!parsed) return false;
    // The body alone decides: with an empty one, contentType is ignored.
    const bool post = !body.empty();
    SharedRef<HTTPRequestRecord> record = net_->CreateRequest(parsed, post ? 3 : 1, true);
    if (!record) return false;
    SharedRef<HTTPHeaderCollection> headers = net_->CreateRequestHeaders();
    for (const std::string& line : headerLines) {
        // "Accept:  text/plain" has its colon at 6 and its value at 9, giving "Accept" and
        // "text/plain". A line with no colon, or starting with one, is skipped without failing the
        // request; "X:" gives an empty value.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        headers->Set(LatinText(line.substr(0, colon)), LatinText(line.substr(value)));
    }
    if (post) {
        headers->SetById(kHeaderContentType, LatinText(contentType.empty() ? "application/x-www-form-urlencoded" : contentType));
        record->SetBody(HTTPRequestBody::Copy(body.data(), uint32_t(body.size())));
    }
    headers->SetById(kHeaderUserAgent, net_->GetUserAgent());
    record->SetHeaders(headers);

    auto* request = new NetContextRequest(url, deliverToPolicyFiles);
    // Set before Start, because the transfer may end on an engine thread straight away.
    request->SetWake(wake_);
    SharedRef<IHttpConnection> handle;
    // Start runs only if Attach succeeded. The request is not listed yet, so deleting it here is
    // the whole cleanup.
    if (!request->Attach(&handle, net_, record) || !request->Start(record)) {
        delete request;
        return false;
    }
    std::lock_guard<std::mutex> hold(requestsLock_);
    requests_.push_back(request);
    return true;
}

bool PlayerNetContext::Service(PolicyFileManager* policyFiles) {
    // First the engine's redirects wait for their check, then one finished request goes.
    StartRedirectChecks();
    NetContextRequest* finished = nullptr;
    {
        std::lock_guard<std::mutex> hold(requestsLock_);
        auto it = std::find_if(requests_.begin(), requests_.end(), [](NetContextRequest* r) { return r->Done(); });
        // False says only that no request had finished; redirect checks may still have been
        // started above.
        if (it == requests_.end()) return false;
        finished = *it;
        // Once unlisted, the request belongs to this call alone, so delivery runs unlocked and may
        // itself send another request.
        requests_.erase(it);
    }
    if (policyFiles) finished->DeliverToPolicyFiles(*policyFiles);
    delete finished;
    return true;
}

size_t PlayerNetContext::OutstandingRequests() {
    std::lock_guard<std::mutex> hold(requestsLock_);
    return requests_.size();
}

bool PlayerNetContext::HasFinishedRequest() {
    std::lock_guard<std::mutex> hold(requestsLock_);
    return std::any_of(requests_.begin(), requests_.end(), [](NetContextRequest* r) { return r->Done(); });
}

UTF8String PlayerNetContext::GetUserAgent() { return UTF8String(userAgent_.c_str()); }

void PlayerNetContext::ApproveRedirect(const UTF8String& requestedURL, const UTF8String& finalURL,
                                       const SharedRef<IHttpConnection>& connection) {
    if (!connection) return;
    const std::string requested = requestedURL.data ? std::string(requestedURL.data, size_t(requestedURL.length)) : "";
    const std::string answered = finalURL.data ? std::string(finalURL.data, size_t(finalURL.length)) : "";
    // Refused without asking. StartRedirectChecks calls check_ untested, so it must stay set while
    // entries wait.
    if (detached_ || !check_ || requested.empty() || answered.empty()) {
        connection->Approve(false);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(redirectLock_);
        // The URL asked for was judged before the loader opened, and so was one a check let
        // through; any other waits for the player's thread.
        const bool known = requested == answered ||
                           std::find(approved_.begin(), approved_.end(), answered) != approved_.end();
        if (!known) {
            waiting_.push_back({++nextRedirectId_, requested, answered, connection});
            // Called with redirectLock_ held: wake_ must only signal, never call back into a
            // redirect method.
            if (wake_) wake_();
            return;
        }
    }
    connection->Approve(true);
}

void PlayerNetContext::ReleaseConnection(IHttpConnection* connection) {
    std::lock_guard<std::mutex> hold(redirectLock_);
    for (std::vector<RedirectEntry>* list : {&waiting_, &checking_})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [connection](const RedirectEntry& e) { return e.connection.get() == connection; }),
                    list->end());
}

void PlayerNetContext::StartRedirectChecks() {
    std::vector<RedirectEntry> starting;
    {
        std::lock_guard<std::mutex> hold(redirectLock_);
        // Entries reach checking_ before check_ runs, because a verdict given inside that call
        // already looks for its id there.
        starting.swap(waiting_);
        for (const RedirectEntry& e : starting) checking_.push_back(e);
    }
    for (const RedirectEntry& e : starting) {
        const int64_t id = e.id;
        const std::string answered = e.answered;
        // The flag is a plain bool, so verdicts must arrive on the thread that destroys this
        // object.
        std::shared_ptr<bool> alive = alive_;
        check_(e.requested, e.answered, [this, alive, id, answered](bool allowed) {
            if (*alive) FinishRedirectCheck(id, answered, allowed);
        });
    }
}

void PlayerNetContext::FinishRedirectCheck(int64_t id, const std::string& answered, bool allowed) {
    SharedRef<IHttpConnection> connection;
    {
        std::lock_guard<std::mutex> hold(redirectLock_);
        // Kept even if the loader has let go. Refusals are not remembered, so that URL is checked
        // again next time.
        if (allowed && std::find(approved_.begin(), approved_.end(), answered) == approved_.end())
            approved_.push_back(answered);
        auto it = std::find_if(checking_.begin(), checking_.end(), [id](const RedirectEntry& e) { return e.id == id; });
        if (it == checking_.end()) return;  // its loader let go meanwhile
        // This copy keeps the connection alive past the erase, so it can be answered after the
        // lock is released.
        connection = it->connection;
        checking_.erase(it);
    }
    connection->Approve(allowed);
}
