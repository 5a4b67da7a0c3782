// The policy-file manager: the per-frame service, the check of permission requests, the
// explicit locations scripts name, and the end of HTTP-family loads with their meta-policies.
#include "kestrel/net/security/PolicyFileManager.h"

#include <chrono>

#include "kestrel/net/IPAddress.h"
#include "kestrel/net/security/LegacyDomainAccess.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

bool PolicyURLBeginsWith(const std::string& text, const char* prefix) {
    return SkipPrefixIgnoringCase(text.c_str(), prefix) != nullptr;
}

// Milliseconds between two clock readings, modulo 2^31.
int32_t PolicyClockDiff(int32_t now, int32_t then) { return int32_t((uint32_t(now) - uint32_t(then)) & 0x7FFFFFFFu); }

// Matches the address asked for as well as the one a redirect led to, so either name finds the
// same file.
bool PolicyFileNamed(const PolicyFile& f, const std::string& url) {
    return EqualsIgnoringAsciiCase(f.url, url) || EqualsIgnoringAsciiCase(f.finalURL, url);
}


// Expects the bare type: parameters and blanks must have been cut off, or the comparison fails.
bool IsPolicyMediaType(const std::string& type) {
    return EqualsIgnoringAsciiCase(type, "text/x-cross-domain-policy") ||
           EqualsIgnoringAsciiCase(type, "text/cross-domain-policy");
}

// The first header of that name wins. The pointer leads into the list and is good for as long as
// the list lives.
const std::string* PolicyHeaderValue(const PolicyHeaders& headers, const char* name) {
    for (const auto& h : headers)
        if (EqualsIgnoringAsciiCase(h.first, name)) return &h.second;
    return nullptr;
}

// Brings URLs reported by the transport to the stored form, since files are found by comparing
// text.
std::string PolicyNormalURL(const std::string& url) {
    std::string out = NormalizeURLFileString(url);
    NormalizeURLHost(out);
    return out;
}

}  // namespace

PolicyFileManager::PolicyFileManager(SecurityContextTable* contexts) : table(contexts) {}

int32_t PolicyFileManager::Now() const {
    if (clock) return clock();
    using namespace std::chrono;
    // Masked to 31 bits, so the reading is not negative and wraps together with PolicyClockDiff.
    // From 0x7FFFFFF0 to 0x10 the difference comes out as 32 milliseconds.
    return int32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & 0x7FFFFFFF);
}

bool PolicyFileManager::Ending() const { return shuttingDown || (table && table->player && table->player->ending); }

// Requests still waiting are destroyed here without being completed by this function.
void PolicyFileManager::Clear() {
    for (auto& f : files_) f->waiting.clear();
    // The files' sockets close as the files go.
    files_.clear();
    retired_.clear();
    socketRequests_.clear();
    activeSocketLoads_ = 0;
}

void PolicyFileManager::Log(int32_t level, int32_t id, const std::vector<std::string>& args) {
    if (log) log(level, id, args);
}

PolicyFile* PolicyFileManager::Push(std::unique_ptr<PolicyFile> file) {
    // Returns null while ending, and the file passed in is then destroyed. Callers that use the
    // result must test it.
    if (!file || Ending()) return nullptr;
    // Newest first, which is also the order in which CheckRequest consults the files. The returned
    // pointer stays good when the list shifts, as the list owns files through pointers.
    files_.insert(files_.begin(), std::move(file));
    return files_.front().get();
}

// Takes a file out of the list but does not free it. Its waiting requests are destroyed, so a
// caller who still needs them must take them out beforehand.
void PolicyFileManager::Retire(PolicyFile* file) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->get() != file) continue;
        // Kept until the next service, so that a walk over the list that holds it ends safely.
        file->retired = true;
        file->waiting.clear();
        // Cleared now and not at destruction, so that no load in between mistakes the retired file
        // for the host's master.
        if (file->domain && file->domain->masterPolicyFile == file) file->domain->masterPolicyFile = nullptr;
        // Gives back the place of a load still running, to let another one start; a finished
        // reader is not counted down here.
        if (file->socket && !file->socket->Finished() && activeSocketLoads_ > 0) --activeSocketLoads_;
        file->socket.reset();
        retired_.push_back(std::move(*it));
        // The erase ends the use of the iterator, hence the return straight after it.
        files_.erase(it);
        return;
    }
}

// Each request goes through the whole check again. The queue is held by value, so a request that
// is parked anew lands in some file's own queue and cannot keep this loop running.
void PolicyFileManager::Recheck(std::deque<std::unique_ptr<UrlPermissionRequest>> requests) {
    while (!requests.empty()) {
        std::unique_ptr<UrlPermissionRequest> r = std::move(requests.front());
        requests.pop_front();
        CheckRequest(std::move(r));
    }
}

void PolicyFileManager::AddSocketPolicyRequest(const std::string& host, int32_t port, bool tls) {
    SocketPolicyRequest r;
    r.url = std::string(tls ? "tlssocket://" : "xmlsocket://") + host + ":" + std::to_string(port);
    r.host = host;
    r.port = port;
    socketRequests_.insert(socketRequests_.begin(), std::move(r));
}

void PolicyFileManager::LoadPolicyFile(const std::string& url, const std::shared_ptr<SecurityContext>& context) {
    std::string host;
    int32_t port = 0;
    // Kept apart because it also tells the scheme: if this fails and the TLS form parses, the
    // location is a TLS one.
    const bool xml = ParseXMLSocketURL(url, &host, &port);
    if (xml || ParseTLSSocketURL(url, &host, &port)) {
        for (const SocketPolicyRequest& r : socketRequests_)
            if (EqualsIgnoringAsciiCase(r.host, host)) return;
        AddSocketPolicyRequest(host, port, !xml);
        return;
    }
    LoadHTTPPolicyFile(url, context);
}

// Queues an explicitly named URL. A refusal ends quietly, with no message from here.
void PolicyFileManager::LoadHTTPPolicyFile(const std::string& urlText,
                                           const std::shared_ptr<SecurityContext>& context) {
    std::string url = urlText;
    NormalizeURLHost(url);
    url = NormalizeURLFileString(url);
    // A known location is not queued again whatever its state. A failed one becomes available when
    // CheckRequest has retired it.
    for (const auto& f : files_)
        if (PolicyFileNamed(*f, url)) return;
    // 3. Network URLs only, and only where the content may send requests at all.
    bool network = false;
    for (const char* s : {"http://", "https://", "ftp://", "rtmp://"}) network = network || PolicyURLBeginsWith(url, s);
    // The loop above lets through the four network schemes; local paths and anything else stop
    // here, as does a call without a context.
    if (!network || !context) return;
    // A location the content could not load data from is not fetched for it either.
    SecurityPlayerState* player = table ? table->player : nullptr;
    if (player && player->checkDataTarget && player->checkDataTarget(url, context.get()) != kContentAccessAllowed) return;
    if (IsLocalFileRefusedTo(context.get(), context->GetURL().url, url)) return;
    if (context->GetSandboxType() == kSandboxLocalWithFile) return;
    std::shared_ptr<SecurityDomain> domain = table ? table->FindOrAddRemoteDomain(url) : nullptr;
    if (!domain) return;
    // The file enters as kNew and starts loading at the next service. Requests it covers that
    // arrive earlier find it pending and wait for it.
    Push(std::make_unique<PolicyFile>(this, std::move(domain), url, true, false));
}

void PolicyFileManager::StartLoad(PolicyFile* file) {
    if (!file->isSocket) {
        // Set before the transport is called, because a refused start reports failure at once and
        // that must have the last word on the state.
        file->state = PolicyFile::kLoading;
        // Without a transport, or when it refuses, the load is finished as a failure through the
        // normal path, which records the time and releases the waiting requests.
        const bool started = transport && (file->viaNetContext ? transport->StartNetContextPolicyLoad(file->url)
                                                               : transport->StartHTTPPolicyLoad(file->url));
        if (!started)
            OnHTTPPolicyLoaded(file->url, file->url, false, std::string(), nullptr);
        return;
    }
    if (activeSocketLoads_ >= kMaxSocketLoads) return;  // waits, new, for a later frame
    file->state = PolicyFile::kLoading;
    // The reader has to exist before the connection is opened, as it is handed to the transport to
    // receive the events.
    file->socket = std::make_unique<PolicySocketReader>(this, file);
    ++activeSocketLoads_;
    // The timeout runs from the start of the load, not from the time the file was queued behind
    // others.
    if (file->timeoutArmed) file->startTime = Now();
    std::unique_ptr<PolicySocketLink> link;
    if (transport)
        link = transport->OpenPolicySocket(*file->socket, file->address, file->host, file->port,
                                           PolicyURLBeginsWith(file->finalURL, "tlssocket://"));
    if (!link) {
        file->socket->OnConnect(true);
        return;
    }
    file->socket->SetLink(std::move(link));
}

// The per-frame driver: it delivers socket events, starts new loads, ends overdue ones and
// releases requests held by files awaiting a recheck.
void PolicyFileManager::ServicePolicyFiles() {
    if (Ending()) return;
    // Freed here, before the walk begins, since pointers taken by the previous walk are no longer
    // in use.
    retired_.clear();
    // The walk takes the files as they stand; files made on the way wait for the next one.
    std::vector<PolicyFile*> walk;
    for (const auto& f : files_) walk.push_back(f.get());
    // Plain pointers are enough: a file retired during the walk moves to the retired list and
    // stays alive until the next call.
    for (PolicyFile* f : walk) {
        if (f->retired) continue;
        if (f->socket && !f->socket->Finished() && f->socket->Link()) f->socket->Link()->Deliver();
        // Tested again because the delivered events can retire this very file or end the player.
        if (f->retired || Ending()) continue;
        if (f->state == PolicyFile::kNew) {
            StartLoad(f);
        } else if (f->state == PolicyFile::kLoading && f->timeoutArmed && !f->timedOut &&
                   PolicyClockDiff(Now(), f->startTime) >= kSocketTimeoutMs) {
            // Marked first, so that the timeout fires once even if the file stays in the loading
            // state.
            f->timedOut = true;
            Log(kPolicyLogWarning, kPolicyMsgSocketTimeout, {f->finalURL});
            if (f->socket) f->socket->OnData(true, nullptr, 0);
        } else if (f->state == PolicyFile::kValidRecheck) {
            // The state must change before the recheck. CheckRequest treats kValidRecheck as
            // pending and would park the same requests again.
            f->state = PolicyFile::kValid;
            Recheck(f->TakeWaiting());
        }
    }
}

// Decides one request, which it owns: the request is completed, parked on a file that is still
// loading, or handed on. Parked requests return here through Recheck, so each step must stand
// being run again.
void PolicyFileManager::CheckRequest(std::unique_ptr<UrlPermissionRequest> request) {
    if (!request) return;
    auto deny = [](std::unique_ptr<UrlPermissionRequest> r) { UrlPermissionRequest::Complete(std::move(r), false); };
    // Marks the first pass, so that the reasons are logged once and files that reached no server
    // are forgotten once, not at each recheck.
    const bool first = request->firstCheck;
    request->firstCheck = false;
    // Copies, because the messages below still need both texts after the request has been moved
    // away.
    const std::string target = request->targetURL;
    const std::string requester = request->requesterURL;
    if (HasNonASCIIBeforeQuery(target)) {
        Log(kPolicyLogError, kPolicyMsgBadDataURL, {target});
        deny(std::move(request));
        return;
    }
    if (first && request->needsDataAccess && !request->quiet)
        Log(kPolicyLogOk, kPolicyMsgReasonData, {target, requester});
    if (request->needsHeaderAccess) {
        // A request for header access that names no header has nothing a policy could grant.
        if (request->requestHeaders.empty() || request->requestHeaders.front().empty()) {
            deny(std::move(request));
            return;
        }
        if (first && !request->quiet) Log(kPolicyLogOk, kPolicyMsgReasonHeaders, {target, requester});
    }
    const int32_t now = Now();
    {
        // Collected first and retired afterwards, as Retire erases from the list being walked. A
        // location that failed long enough ago is thus forgotten and can be tried anew below.
        std::vector<PolicyFile*> stale;
        for (const auto& f : files_)
            if (f->state == PolicyFile::kFailed && PolicyClockDiff(now, f->failTime) >= kFailedRetryMs)
                stale.push_back(f.get());
        for (PolicyFile* f : stale) Retire(f);
    }
    const SecurityContext* context = request->requesterContext.get();
    const bool localWithNetwork = context && context->GetSandboxType() == kSandboxLocalWithNetwork;
    // Content in the local-with-network sandbox is matched as "*", not by a domain taken from its
    // URL.
    const std::string requesterDomain = localWithNetwork ? std::string("*") : GetURLDomain(requester, true);
    // Everything but an "https:" requester counts as insecure, which entries may refuse.
    const bool insecure = !PolicyURLBeginsWith(requester, "https:");
    std::string socketHost;
    int32_t targetPort = 0;
    const bool socket =
        ParseXMLSocketURL(target, &socketHost, &targetPort) || ParseTLSSocketURL(target, &socketHost, &targetPort);
    std::shared_ptr<SecurityDomain> domain;
    // For sockets the record is looked up by host alone, so all ports of a host share it.
    if (table) domain = table->FindOrAddRemoteDomain(socket ? socketHost : target);
    if (!domain) {
        deny(std::move(request));
        return;
    }
    std::string policyURL;
    if (!socket) {
        policyURL = MasterPolicyURL(target);
    } else {
        // An address already known for the host is reused when the request brings none, with the
        // origin set to 2 to mark where it came from.
        if (request->address.empty() && request->addressOrigin == 0 && !domain->address.empty()) {
            request->address = domain->address;
            request->addressOrigin = 2;
        }
        // 8.2 A retry by name forgets the files that never reached a server.
        if (first && request->addressOrigin == 1) {
            std::vector<PolicyFile*> unreached;
            for (const auto& f : files_)
                if (f->isSocket && f->host == socketHost && f->address.empty() && f->state == PolicyFile::kFailed)
                    unreached.push_back(f.get());
            for (PolicyFile* f : unreached) Retire(f);
        }
        PolicyFile* master = FindOrCreateMasterSocketPolicy(socketHost, request->address, request->secureSocket);
        if (!master) {
            deny(std::move(request));
            return;
        }
        // For a socket the host's master is heard before anything else is decided. The request
        // comes back when that file is settled.
        if (master->state == PolicyFile::kNew || master->state == PolicyFile::kLoading ||
            master->state == PolicyFile::kValidRecheck) {
            master->waiting.push_back(std::move(request));
            return;
        }
        // When no other file answers, the socket's own host and port serve as the policy location.
        policyURL = target;
        CreateRequestedSocketPolicyFiles(socketHost, request->address, master);
    }
    // Data and header access are tracked apart across the walk, so one file may grant the data and
    // another the headers.
    bool policyKnown = false, evaluatedValid = false, dataGranted = false, headersGranted = false;
    PolicyFile* pending = nullptr;
    PolicyFile* grantedBy = nullptr;
    // Nothing in this loop may add or retire files, since that would invalidate the iteration.
    for (const auto& owned : files_) {
        PolicyFile* f = owned.get();
        // A policy read from one server speaks for that server only.
        if (socket && f->isSocket && !f->address.empty() && !SameHostAddress(f->address, request->address)) continue;
        // Recorded before the scope and state tests, so a file that failed recently still counts
        // as known and its location is not loaded again.
        if (PolicyFileNamed(*f, policyURL)) policyKnown = true;
        if (!f->Covers(target)) continue;
        if (f->state == PolicyFile::kNew || f->state == PolicyFile::kLoading || f->state == PolicyFile::kValidRecheck) {
            // A pending file does not stop the walk: another one may already grant the request and
            // spare the wait.
            pending = f;
            continue;
        }
        if (f->state != PolicyFile::kValid) continue;
        if (socket && f->isSocket) {
            dataGranted = f->Allows(PolicyEntries::kAccess, requesterDomain, insecure, nullptr, targetPort);
        } else {
            if (request->needsDataAccess && !dataGranted)
                dataGranted = f->Allows(PolicyEntries::kAccess, requesterDomain, insecure, nullptr, 0);
            if (request->needsHeaderAccess && !headersGranted)
                headersGranted =
                    f->Allows(PolicyEntries::kHeaders, requesterDomain, insecure, &request->requestHeaders, 0);
        }
        // Remembers that some valid file had its say, which closes the way to the legacy rules in
        // finalDenial.
        evaluatedValid = true;
        if (request->needsDataAccess && !dataGranted) continue;
        if (headersGranted || !request->needsHeaderAccess) {
            grantedBy = f;
            break;
        }
    }
    if (grantedBy) {
        // A connection that must be secure cannot rest on a policy that was itself fetched without
        // TLS.
        if (request->secureSocket && !PolicyURLBeginsWith(grantedBy->finalURL, "tlssocket://")) {
            Log(kPolicyLogError, kPolicyMsgDenied, {target, requester});
            deny(std::move(request));
            return;
        }
        if (!request->quiet) Log(kPolicyLogOk, kPolicyMsgAllowed, {target, requester, grantedBy->finalURL});
        UrlPermissionRequest::Complete(std::move(request), true);
        return;
    }
    // Returns the request when it may go on to finalDenial, or null when it has been denied and is
    // gone.
    auto socketChecks = [&](std::unique_ptr<UrlPermissionRequest> r) -> std::unique_ptr<UrlPermissionRequest> {
        // Every policy location was tried and none reached a server: nothing vouches for the
        // host, and no later rule may let the socket go there.
        if (r->address.empty()) {
            Log(kPolicyLogError, kPolicyMsgSocketUnavailable, {target, requester});
            deny(std::move(r));
            return nullptr;
        }
        if (targetPort > 1023 && requesterDomain == socketHost) {
            Log(kPolicyLogError, kPolicyMsgSocketSameHost, {r->originText});
            deny(std::move(r));
            return nullptr;
        }
        return r;
    };
    auto finalDenial = [&](std::unique_ptr<UrlPermissionRequest> r) {
        // A valid file that leaves the requester out has the last word; else the player's.
        if (evaluatedValid || !table || !table->player) {
            Log(kPolicyLogError, kPolicyMsgDenied, {target, requester});
            deny(std::move(r));
            return;
        }
        if (!DecideLegacyDomainAccess(table->player, std::move(r)) && !Ending())
            Log(kPolicyLogError, kPolicyMsgDenied, {target, requester});
    };
    // From here on a query neither waits nor starts a load. With a file pending or the location
    // untried, the answer is that a policy is needed.
    if (request->queryOnly) {
        if (!pending && policyKnown) {
            Log(kPolicyLogError, kPolicyMsgDenied, {target, requester});
            deny(std::move(request));
            return;
        }
        if (request->queryResult) *request->queryResult = kContentAccessNeedsPolicy;
        return;
    }
    if (pending) {
        // The request waits on one file; if others are pending too, the recheck finds them and
        // parks it again.
        pending->waiting.push_back(std::move(request));
        return;
    }
    bool create = false;
    if (!policyKnown) {
        if (socket)
            create = domain->socketMetaPolicy == kMetaAll;
        else
            create = domain->httpMetaPolicy != kMetaNone;
    }
    if (!create) {
        if (socket) {
            request = socketChecks(std::move(request));
            if (!request) return;
        }
        finalDenial(std::move(request));
        return;
    }
    std::unique_ptr<PolicyFile> made;
    if (socket) {
        std::string host;
        int32_t port = 0;
        if (!ParseXMLSocketURL(policyURL, &host, &port)) ParseTLSSocketURL(policyURL, &host, &port);
        made = std::make_unique<PolicyFile>(this, domain, policyURL, host, request->address, port, false);
    } else {
        made = std::make_unique<PolicyFile>(this, domain, policyURL, false, request->viaNetContext);
    }
    // Attached before the file enters the list, so the request is in place when the load ends.
    made->waiting.push_back(std::move(request));
    Push(std::move(made));
}

// Ends a URL load, successful or not. It settles the final URL, the headers and the duplicates,
// parses the body, and then either finishes the file or leaves it waiting for its host's master.
void PolicyFileManager::OnHTTPPolicyLoaded(const std::string& requestedText, const std::string& finalText,
                                           bool succeeded, const std::string& body, const PolicyHeaders* headers) {
    if (Ending()) return;
    // Files are found by the URL that was asked for, because the final one may differ after a
    // redirect.
    const std::string requested = PolicyNormalURL(requestedText);
    const std::string finalURL = PolicyNormalURL(finalText.empty() ? requestedText : finalText);
    PolicyFile* file = nullptr;
    for (const auto& f : files_)
        if (!f->isSocket && EqualsIgnoringAsciiCase(f->url, requested)) {
            file = f.get();
            break;
        }
    if (!file) return;
    if (!succeeded) {
        // A missing file is logged when some request depended on it, and more severely when a
        // script had named it.
        if (!file->waiting.empty())
            Log(file->isExplicit ? kPolicyLogError : kPolicyLogWarning, kPolicyMsgNoFile, {requested});
        file->state = PolicyFile::kFailed;
        // Starts the interval after which CheckRequest forgets the failure.
        file->failTime = Now();
        FinishHTTPPolicyFile(file);
        return;
    }
    // Both values must be read before SetURL replaces them.
    const bool wasMaster = file->isMaster;
    const std::string oldScope = file->scope;
    file->finalURL = finalURL;
    file->SetURL(finalURL);
    const bool badURL = HasNonASCIIBeforeQuery(finalURL);
    const bool sameScope = EqualsIgnoringAsciiCase(oldScope, file->scope);
    const bool sameHost = IsSameDomainURL(finalURL, requested, true);
    // Another file already known by either address makes this one redundant. Files that are
    // duplicates themselves do not count, or two could cancel each other out.
    bool duplicate = false;
    for (const auto& f : files_)
        if (f.get() != file && f->state != PolicyFile::kDuplicate &&
            (PolicyFileNamed(*f, requested) || PolicyFileNamed(*f, finalURL)))
            duplicate = true;
    bool acceptable = true;
    bool noneThisResponse = false;
    if (PolicyURLBeginsWith(file->EffectiveURL(), "http:") || PolicyURLBeginsWith(file->EffectiveURL(), "https:")) {
        if (!headers) {
            if (!loggedNoHeaders_) Log(kPolicyLogWarning, kPolicyMsgNoHeaders, {});
            loggedNoHeaders_ = true;
            if (file->domain) {
                file->domain->httpMetaPolicy = kMetaAll;
                file->domain->httpMetaSource = kMetaSourceNoHeaders;
            }
        } else {
            // With headers at hand the type has to prove itself, so a missing Content-Type leaves
            // the file unacceptable.
            acceptable = false;
            if (const std::string* type = PolicyHeaderValue(*headers, "Content-Type")) {
                // "text/xml; charset=utf-8" is cut to "text/xml". Without a semicolon the whole
                // value is taken, and blanks on both sides are then removed.
                std::string cut = type->substr(0, type->find(';'));
                while (!cut.empty() && cut.back() == ' ') cut.pop_back();
                const size_t lead = cut.find_first_not_of(' ');
                cut = lead == std::string::npos ? std::string() : cut.substr(lead);
                file->contentType = cut;
                acceptable = PolicyURLBeginsWith(cut, "text/") || EqualsIgnoringAsciiCase(cut, "application/xml") ||
                             EqualsIgnoringAsciiCase(cut, "application/xhtml+xml");
            }
            const std::string* meta = PolicyHeaderValue(*headers, "X-Permitted-Cross-Domain-Policies");
            // The plain name is consulted when the one with the "X-" prefix is absent.
            if (!meta) meta = PolicyHeaderValue(*headers, "Permitted-Cross-Domain-Policies");
            // Applied even if the file is refused further down, as the header speaks for the host
            // and not just for this file.
            if (meta) file->ApplyMetaPolicyHeader(*meta, &noneThisResponse);
        }
    }
    if (sameHost && !sameScope) Log(kPolicyLogWarning, kPolicyMsgRedirect, {requested, finalURL});
    // The first matching cause sets the state and the message, and the body is parsed when none
    // applies.
    if (badURL) {
        Log(kPolicyLogError, kPolicyMsgBadPolicyURL, {finalURL});
        file->state = PolicyFile::kInvalid;
    } else if (!sameHost) {
        Log(kPolicyLogError, kPolicyMsgCrossDomainRedirect, {requested, finalURL});
        file->state = PolicyFile::kInvalid;
    } else if (duplicate) {
        // No message is needed here: waiting requests are rechecked and meet the file that already
        // holds this location.
        file->state = PolicyFile::kDuplicate;
    } else if (noneThisResponse) {
        Log(kPolicyLogError, kPolicyMsgNoneThisResponse, {finalURL});
        file->state = PolicyFile::kInvalid;
    } else if (acceptable) {
        if (file->Parse(body)) {
            file->state = PolicyFile::kValid;
        } else {
            Log(kPolicyLogError, kPolicyMsgBadFile, {file->finalURL});
            file->state = PolicyFile::kInvalid;
        }
    } else {
        if (file->contentType.empty())
            Log(kPolicyLogError, kPolicyMsgNoType, {finalURL});
        else
            Log(kPolicyLogError, kPolicyMsgBadType, {finalURL, file->contentType});
        file->state = PolicyFile::kInvalid;
    }
    // 3.6 A valid non-master file waits for its host's master to say what the host permits.
    if (file->state == PolicyFile::kValid && !wasMaster && !file->isMaster && file->domain &&
        file->domain->httpMetaSource == kMetaSourceUnset) {
        PolicyFile* master = file->domain->masterPolicyFile;
        // No master has been asked for yet, so one is queued on behalf of this file, fetched the
        // same way and not marked as explicit.
        if (!master) {
            const std::string masterURL = MasterPolicyURL(finalURL);
            std::shared_ptr<SecurityDomain> masterDomain = table ? table->FindOrAddRemoteDomain(finalURL) : nullptr;
            if (masterDomain)
                master = Push(std::make_unique<PolicyFile>(this, masterDomain, masterURL, false, file->viaNetContext));
        }
        // A master that has already been settled without naming a policy is not waited for; the
        // defaults in FinishHTTPPolicyFile then apply.
        if (master && (master->state == PolicyFile::kNew || master->state == PolicyFile::kLoading ||
                       master->state == PolicyFile::kValidRecheck)) {
            // Set back to loading, so requests covered by this file keep waiting instead of using
            // grants the host may not permit.
            file->state = PolicyFile::kLoading;
            master->dependents.push_back(file);
            return;
        }
    }
    FinishHTTPPolicyFile(file);
}

// Tests a valid file against the host's meta-policy, then releases what waited on it. Failed and
// invalid files pass through as well, since their requests and dependents must also move on.
void PolicyFileManager::FinishHTTPPolicyFile(PolicyFile* file) {
    if (file->state == PolicyFile::kValid && file->domain) {
        SecurityDomain& d = *file->domain;
        bool admitted = false;
        if (d.httpMetaSource != kMetaSourceUnset) {
            switch (d.httpMetaPolicy) {
                case kMetaAll:
                    admitted = true;
                    break;
                case kMetaByContentType:
                    admitted = IsPolicyMediaType(file->contentType);
                    break;
                case kMetaByFtpFilename: {
                    const size_t slash = file->finalURL.rfind('/');
                    admitted = slash != std::string::npos &&
                               EqualsIgnoringAsciiCase(file->finalURL.substr(slash), "/crossdomain.xml");
                    break;
                }
                case kMetaMasterOnly:
                    admitted = file->isMaster;
                    break;
                // Covers "none" and any value not listed above, so an unknown policy admits
                // nothing.
                default:
                    admitted = false;
                    break;
            }
        } else if (IsPolicyMediaType(file->contentType)) {
            Log(kPolicyLogWarning, kPolicyMsgImplicitByType, {d.url.host, file->finalURL});
            // The choice is stored on the domain and so binds later files of this host, not just
            // this one.
            d.httpMetaPolicy = kMetaByContentType;
            d.httpMetaSource = kMetaSourceContentType;
            admitted = true;
        } else {
            Log(kPolicyLogWarning, kPolicyMsgDefaultMasterOnly, {d.url.host});
            // With no word from the host, the master alone is trusted. A "text/xml" file in a
            // subdirectory whose master failed to load ends here and becomes invalid.
            d.httpMetaPolicy = kMetaMasterOnly;
            d.httpMetaSource = kMetaSourceDefault;
            admitted = file->isMaster;
        }
        if (admitted) {
            Log(kPolicyLogOk, kPolicyMsgGoodFile, {file->finalURL});
        } else {
            file->state = PolicyFile::kInvalid;
            // A master that forbids all policy files rejects itself. If it did so through its own
            // site-control element, that is an error worth logging when it also carries grants.
            if (file->isMaster && d.httpMetaPolicy == kMetaNone) {
                if (d.httpMetaSource != kMetaSourceSiteControl)
                    Log(kPolicyLogError, kPolicyMsgMetaReject, {file->finalURL, "none"});
                else if (file->HasEntries())
                    Log(kPolicyLogError, kPolicyMsgMasterSelfInvalid, {file->finalURL});
            } else {
                Log(kPolicyLogError, kPolicyMsgMetaReject, {file->finalURL, PolicyMetaPolicyName(d.httpMetaPolicy)});
            }
        }
    }
    // Taken out before the recheck, which can change the list of files and retire this one. The
    // file is not used after that.
    std::vector<PolicyFile*> dependents;
    dependents.swap(file->dependents);
    Recheck(file->TakeWaiting());
    for (PolicyFile* dependent : dependents) {
        bool linked = false;
        // The stored pointer is compared with the files still listed before it is followed, so a
        // dependent that has been retired meanwhile is passed over.
        for (const auto& f : files_) linked = linked || f.get() == dependent;
        if (!linked) continue;
        // Valid again after its wait, the dependent now meets whatever policy the master left, or
        // the defaults if it left none.
        dependent->state = PolicyFile::kValid;
        FinishHTTPPolicyFile(dependent);
    }
}
