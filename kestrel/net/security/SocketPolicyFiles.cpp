// Socket policy files: the exchange with a policy server, the master file on port 843, the
// locations scripts named, and what the manager records when a load ends.
#include <cstring>

#include "kestrel/net/security/PolicyFileManager.h"
#include "kestrel/net/security/SecurityContextTable.h"

// Two empty addresses match, but an empty one never matches a filled one; letter case is ignored,
// since the hexadecimal digits of IPv6 addresses may differ in it.
bool SameHostAddress(const std::string& a, const std::string& b) {
    return a.empty() == b.empty() && EqualsIgnoringAsciiCase(a, b);
}

const std::string& PolicySocketReader::RequestBytes() {
    // The text has 22 characters; the length 23 takes in the literal's closing zero byte, which
    // ends the request on the wire.
    static const std::string request("<policy-file-request/>", 23);
    return request;
}

PolicySocketReader::~PolicySocketReader() {
    // A reader destroyed in mid-load still reports a failure, so that the manager, unless it is
    // ending, lowers its count of active loads and rechecks the requests waiting on the file.
    if (file_ && file_->state == PolicyFile::kLoading && !finished_) {
        finished_ = true;
        PolicyFile* file = file_;
        file_ = nullptr;
        manager_->OnSocketPolicyDone(file, false, std::string());
    }
}

void PolicySocketReader::End() {
    finished_ = true;
    reply_.clear();
    reply_.shrink_to_fit();
    if (link_) link_->Close();
}

void PolicySocketReader::OnConnect(bool failed) {
    if (finished_) return;
    if (!failed) {
        // The peer address goes to the manager before the request is written, so the file has its
        // address before a reply can arrive.
        if (file_ && link_) manager_->OnSocketPolicyConnected(file_, link_->PeerAddress());
        if (link_) link_->Write(reinterpret_cast<const uint8_t*>(RequestBytes().data()), RequestBytes().size());
        return;
    }
    finished_ = true;
    if (PolicyFile* file = file_) manager_->OnSocketPolicyDone(file, false, std::string());
    End();
}

// The caller sets readFailure first where it knows the cause, since the manager picks the file's
// state and log line from it.
void PolicySocketReader::Fail() {
    finished_ = true;
    if (PolicyFile* file = file_) manager_->OnSocketPolicyDone(file, false, std::string());
    End();
}

void PolicySocketReader::OnData(bool error, const uint8_t* bytes, int32_t length) {
    if (finished_ || !file_) return;
    if (error || length < 0) {
        failed_ = true;
    } else if (reply_.size() + size_t(length) > capacity_) {
        if (capacity_ + size_t(length) > size_t(kMaxReply)) {
            failed_ = true;
            file_->readFailure = PolicyFile::kReadTooLarge;
        } else {
            // The buffer grows in steps of 1000: with 900 bytes held, a capacity of 1000 and 300
            // arriving, missing is 201 and the capacity becomes 2000.
            const size_t missing = reply_.size() + size_t(length) + 1 - capacity_;
            capacity_ += 1000 * (missing / 1000 + 1);
            reply_.reserve(capacity_);
        }
    }
    if (!failed_) {
        const uint8_t* zero = bytes ? static_cast<const uint8_t*>(std::memchr(bytes, 0, size_t(length))) : nullptr;
        if (bytes) reply_.insert(reply_.end(), bytes, bytes + length);
        // A zero byte completes the reply without waiting for the server to close. This path skips
        // the look at the first chunk below.
        if (zero) {
            gotTerminator_ = true;
            OnClose();
            return;
        }
        // The look is taken once, at the first chunk, so a server that speaks another protocol is
        // dropped before it sends more.
        if (!sniffed_) {
            sniffed_ = true;
            if (!PolicyFile::LooksLikePolicyDocument(std::string(reply_.begin(), reply_.end()))) {
                failed_ = true;
                file_->readFailure = PolicyFile::kReadNotPolicy;
            }
        }
        if (!failed_) return;
    }
    Fail();
}

void PolicySocketReader::OnClose() {
    if (finished_ || !file_) return;
    // A close without a zero byte still delivers the bytes that came; a close with none is a
    // failure.
    if (reply_.empty()) failed_ = true;
    finished_ = true;
    PolicyFile* file = file_;
    if (failed_) {
        manager_->OnSocketPolicyDone(file, false, std::string());
    } else {
        // The reply is what came before the first zero byte.
        std::string text(reply_.begin(), reply_.end());
        text.resize(std::strlen(text.c_str()));
        manager_->OnSocketPolicyDone(file, true, text);
    }
    End();
}

PolicyFile* PolicyFileManager::FindOrCreateMasterSocketPolicy(const std::string& host, const std::string& address,
                                                              bool tls) {
    // A file whose address is still empty matches whatever address is asked for, so no second load
    // is made while its peer is unknown. Duplicates are passed over.
    for (const auto& f : files_)
        if (f->isSocket && f->host == host && f->port == masterSocketPort && f->state != PolicyFile::kDuplicate &&
            (f->address.empty() || SameHostAddress(f->address, address)))
            return f.get();
    std::shared_ptr<SecurityDomain> domain = table ? table->FindOrAddRemoteDomain(host) : nullptr;
    if (!domain) return nullptr;
    bool named = false;
    for (const SocketPolicyRequest& r : socketRequests_)
        named = named || (r.host == host && r.port == masterSocketPort);
    const std::string url =
        std::string(tls ? "tlssocket://" : "xmlsocket://") + host + ":" + std::to_string(masterSocketPort);
    return Push(std::make_unique<PolicyFile>(this, std::move(domain), url, host, address, masterSocketPort, named));
}

void PolicyFileManager::CreateRequestedSocketPolicyFiles(const std::string& host, const std::string& address,
                                                         PolicyFile* master) {
    // With no master, or one whose meta-policy is still unknown, meta is kMetaUnknown and newly
    // named locations are rejected below.
    const int32_t meta = master && master->domain ? master->domain->socketMetaPolicy : kMetaUnknown;
    const bool othersAdmitted = master && meta == kMetaAll;
    // The loop runs over a copy, so a change to socketRequests_ while files are pushed cannot
    // invalidate it.
    const std::vector<SocketPolicyRequest> named = socketRequests_;
    for (const SocketPolicyRequest& r : named) {
        if (r.host != host) continue;
        bool exists = false;
        // Unlike in the master lookup, an empty address matches only an empty one here, and
        // duplicates count as existing.
        for (const auto& f : files_)
            exists = exists || (f->isSocket && f->host == host && f->port == r.port && SameHostAddress(f->address, address));
        if (exists) continue;
        std::shared_ptr<SecurityDomain> domain = table ? table->FindOrAddRemoteDomain(host) : nullptr;
        if (!domain) continue;
        auto file = std::make_unique<PolicyFile>(this, domain, r.url, host, address, r.port, true);
        if (!othersAdmitted) {
            Log(kPolicyLogError, kPolicyMsgMetaReject, {file->url, PolicyMetaPolicyName(meta)});
            // The rejected file is still pushed, so a later call for the same host, port and
            // address finds it and does not log the rejection again.
            file->state = PolicyFile::kInvalid;
        }
        Push(std::move(file));
    }
}

void PolicyFileManager::OnSocketPolicyConnected(PolicyFile* file, const std::string& peerAddress) {
    if (!file || !file->isSocket || !file->socket || !file->domain || file->state != PolicyFile::kLoading ||
        !file->address.empty() || peerAddress.empty())
        return;
    // 1.-2.
    file->address = peerAddress;
    for (auto& r : file->waiting) {
        r->address = peerAddress;
        r->addressOrigin = 3;
    }
    // 3. Another server for the host (or the first one seen): its master policy is read
    // again, so a name that moves to another server does not keep the old one's grants.
    if (!SameHostAddress(file->domain->address, peerAddress)) {
        file->domain->address = peerAddress;
        file->domain->socketMetaPolicy = kMetaUnknown;
        file->domain->socketMetaSource = kMetaSourceUnset;
    }
    for (const auto& f : files_)
        if (f.get() != file && f->isSocket && f->host == file->host && f->port == file->port &&
            EqualsIgnoringAsciiCase(f->address, peerAddress)) {
            // The transfer is not stopped here; when it ends, OnSocketPolicyDone sees this mark,
            // ignores the reply and rechecks the waiting requests.
            file->state = PolicyFile::kDuplicate;
            return;
        }
}

void PolicyFileManager::OnSocketPolicyDone(PolicyFile* file, bool gotReply, const std::string& reply) {
    if (Ending() || !file || file->retired) return;
    if (activeSocketLoads_ > 0) --activeSocketLoads_;
    if (file->state == PolicyFile::kDuplicate) {
        Recheck(file->TakeWaiting());
        return;
    }
    SecurityDomain* domain = file->domain.get();
    if (gotReply) {
        const bool valid = file->Parse(reply);
        // This comes after Parse, so a meta-policy already set is kept, and before the master test
        // below, which needs a settled value.
        if (domain && domain->socketMetaSource == kMetaSourceUnset) {
            domain->socketMetaPolicy = kMetaAll;
            domain->socketMetaSource = kMetaSourceDefault;
        }
        // kMetaNone voids even the master's own entries, however well they parsed.
        if (file->isMaster && domain && domain->socketMetaPolicy == kMetaNone) {
            file->state = PolicyFile::kInvalid;
            if (file->HasEntries()) Log(kPolicyLogError, kPolicyMsgMasterSelfInvalid, {file->finalURL});
        } else if (valid) {
            file->state = PolicyFile::kValid;
            Log(kPolicyLogOk, kPolicyMsgGoodFile, {file->finalURL});
        } else {
            file->state = PolicyFile::kInvalid;
            Log(file->isExplicit ? kPolicyLogError : kPolicyLogWarning, kPolicyMsgBadFile, {file->finalURL});
        }
    } else if (file->timedOut) {
        file->state = PolicyFile::kFailed;
        file->failTime = Now();
    } else {
        switch (file->readFailure) {
            case PolicyFile::kReadTooLarge:
                Log(kPolicyLogError, kPolicyMsgTooBig, {file->url});
                file->state = PolicyFile::kInvalid;
                break;
            case PolicyFile::kReadNotPolicy:
                Log(file->isExplicit ? kPolicyLogError : kPolicyLogWarning, kPolicyMsgBadFile, {file->url});
                file->state = PolicyFile::kInvalid;
                break;
            // Refused connections and empty replies end here: kFailed goes with a failure time,
            // which kInvalid does not get.
            default:
                file->state = PolicyFile::kFailed;
                file->failTime = Now();
                if (file->isExplicit) Log(kPolicyLogError, kPolicyMsgNoFile, {file->url});
                break;
        }
    }
    // A load without a reply settles an unset meta-policy too: if nothing answers on port 843, the
    // domain gets kMetaAll, and CreateRequestedSocketPolicyFiles then admits a location named on
    // port 8080.
    if (domain && domain->socketMetaSource == kMetaSourceUnset) {
        domain->socketMetaPolicy = kMetaAll;
        domain->socketMetaSource = kMetaSourceDefault;
    }
    if (file->state == PolicyFile::kValid) {
        file->state = PolicyFile::kValidRecheck;
        // The waiting requests stay on the file here; the other outcomes hand them to Recheck.
        return;
    }
    Recheck(file->TakeWaiting());
}
