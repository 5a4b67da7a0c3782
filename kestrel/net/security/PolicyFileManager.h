#pragma once
// The player's cross-domain and socket policy files: the records of the files it knows
// (loaded, loading or failed), the check that grants or refuses what the sandbox rules leave
// open, the document grammar, the meta-policies a host declares, and the exchange with a
// socket policy server. The fetching itself belongs to the platform (`PolicyFileTransport`):
// the manager says what to fetch and hears how it ended. Player thread only; nothing here
// blocks: a check that needs a file parks its request until the file's load has ended.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/net/security/PolicyEntries.h"
#include "kestrel/net/security/UrlPermissionRequest.h"

class PolicyFileManager;
class PolicyFile;
class SecurityContextTable;
class SecurityDomain;
class XMLTokenizer;
struct XMLToken;

// Response headers of an HTTP policy load, as received.
using PolicyHeaders = std::vector<std::pair<std::string, std::string>>;

// The platform's end of a policy-server connection. Deleting it closes the connection.
class PolicySocketLink {
public:
    virtual ~PolicySocketLink() = default;
    virtual void Write(const uint8_t* bytes, size_t length) = 0;
    virtual void Close() = 0;
    // Hands what the connection reported since the last call to its reader, in order (the
    // manager calls it on the player's thread at each service).
    virtual void Deliver() = 0;
    // The numeric address of the server once connected ("10.0.0.1", "::1"); empty before.
    virtual std::string PeerAddress() const { return std::string(); }
};

// Reads a policy server's reply: sends the request once connected, gathers the bytes up to a
// zero byte or the end of the connection, refuses replies that are too large or that cannot
// begin a policy document, and reports the outcome to the manager once.
class PolicySocketReader {
public:
    static constexpr int32_t kMaxReply = 20480;
    PolicySocketReader(PolicyFileManager* manager, PolicyFile* file) : manager_(manager), file_(file) {}
    PolicySocketReader(const PolicySocketReader&) = delete;
    PolicySocketReader& operator=(const PolicySocketReader&) = delete;
    ~PolicySocketReader();

    void OnConnect(bool failed);
    void OnData(bool error, const uint8_t* bytes, int32_t length);
    void OnClose();

    void SetLink(std::unique_ptr<PolicySocketLink> link) { link_ = std::move(link); }
    PolicySocketLink* Link() const { return link_.get(); }
    // The file goes first: no more reports.
    void Detach() { file_ = nullptr; }
    bool Finished() const { return finished_; }
    // The request a policy server answers: the text and one zero byte.
    static const std::string& RequestBytes();

private:
    void Fail();
    void End();

    PolicyFileManager* manager_;
    PolicyFile* file_;
    std::unique_ptr<PolicySocketLink> link_;
    bool sniffed_ = false;
    bool failed_ = false;
    bool finished_ = false;
    std::vector<uint8_t> reply_;
    size_t capacity_ = 0;
    bool gotTerminator_ = false;
};

// How the platform fetches policy files.
class PolicyFileTransport {
public:
    virtual ~PolicyFileTransport() = default;
    // Starts the HTTP-family fetch of `url`; its end comes to OnHTTPPolicyLoaded with the same
    // URL. False when nothing could be started.
    virtual bool StartHTTPPolicyLoad(const std::string& url) = 0;
    // The same fetch through the player's network context of the media engine (for files the
    // engine's loads asked for); its end comes to OnHTTPPolicyLoaded too. False when there is
    // no such context.
    virtual bool StartNetContextPolicyLoad(const std::string& url) {
        (void)url;
        return false;
    }
    // Opens a connection to host:port (TLS when asked) whose events go to `reader`; null when
    // nothing could be started. With a known server `address` the connection goes there and
    // keeps `host` as its name (the one a secure handshake checks); empty: by the name.
    virtual std::unique_ptr<PolicySocketLink> OpenPolicySocket(PolicySocketReader& reader, const std::string& address,
                                                               const std::string& host, int32_t port, bool tls) = 0;
};

// Meta-policies of a host and where they came from.
enum PolicyMetaPolicy : int32_t {
    kMetaUnknown = 0,
    kMetaAll = 1,
    kMetaByContentType = 2,
    kMetaByFtpFilename = 3,
    kMetaMasterOnly = 4,
    kMetaNone = 5,
};
enum PolicyMetaSource : int32_t {
    kMetaSourceUnset = 0,
    kMetaSourceNoHeaders = 1,
    kMetaSourceDefault = 2,
    kMetaSourceContentType = 3,
    kMetaSourceHeader = 4,
    kMetaSourceSiteControl = 5,
};
// Two server address texts (ports left out) name the same host: two unknown (empty) ones do,
// an unknown and a known one do not.
bool SameHostAddress(const std::string& a, const std::string& b);

// The name of a meta-policy ("all", ...), empty for others.
const char* PolicyMetaPolicyName(int32_t value);

// Levels and message ids of the policy-file log.
enum PolicyLogLevel : int32_t { kPolicyLogOk = 0, kPolicyLogWarning = 2, kPolicyLogError = 3 };
enum PolicyMessage : int32_t {
    kPolicyMsgNoFile = 55,
    kPolicyMsgBadFile = 56,
    kPolicyMsgGoodFile = 60,
    kPolicyMsgBadType = 61,
    kPolicyMsgNoType = 62,
    kPolicyMsgNoHeaders = 63,
    kPolicyMsgRedirect = 64,
    kPolicyMsgCrossDomainRedirect = 65,
    kPolicyMsgRootMovie = 66,
    kPolicyMsgHeaderUnknown = 67,
    kPolicyMsgHeaderFtp = 68,
    kPolicyMsgHeaderConflict = 69,
    kPolicyMsgHeaderChange = 70,
    kPolicyMsgNoneThisResponse = 71,
    kPolicyMsgSiteControlNotMaster = 72,
    kPolicyMsgBadByType = 73,
    kPolicyMsgBadByFtp = 74,
    kPolicyMsgBadThisResponse = 75,
    kPolicyMsgSiteControlUnknown = 76,
    kPolicyMsgSiteControlChange = 77,
    kPolicyMsgDefaultMasterOnly = 78,
    kPolicyMsgSocketSameHost = 79,
    kPolicyMsgSocketTimeout = 80,
    kPolicyMsgImplicitByType = 81,
    kPolicyMsgMetaReject = 82,
    kPolicyMsgTooBig = 83,
    kPolicyMsgMasterSelfInvalid = 84,
    kPolicyMsgAllowed = 87,
    kPolicyMsgDenied = 88,
    kPolicyMsgSocketUnavailable = 89,
    kPolicyMsgReasonData = 93,
    kPolicyMsgReasonHeaders = 94,
    kPolicyMsgBadPolicyURL = 103,
    kPolicyMsgBadDataURL = 104,
};

// One policy document location and its state.
class PolicyFile {
public:
    enum State : int32_t {
        kNew = 0,
        kLoading = 1,
        kFailed = 2,
        kInvalid = 3,
        kDuplicate = 4,
        kValidRecheck = 5,
        kValid = 6,
    };
    enum ReadFailure : int32_t { kReadOk = 0, kReadTooLarge = 1, kReadNotPolicy = 2 };

    // An HTTP-family file.
    PolicyFile(PolicyFileManager* manager, std::shared_ptr<SecurityDomain> domain, const std::string& url,
               bool isExplicit, bool viaNetContext);
    // A socket file; `address` is the server's address text (empty for unknown).
    PolicyFile(PolicyFileManager* manager, std::shared_ptr<SecurityDomain> domain, const std::string& url,
               const std::string& host, const std::string& address, int32_t port, bool isExplicit);
    ~PolicyFile();
    PolicyFile(const PolicyFile&) = delete;
    PolicyFile& operator=(const PolicyFile&) = delete;

    // The file's URL (at construction, and the final URL of an HTTP response): master flag,
    // the domain record's master pointer and the scope.
    void SetURL(const std::string& url);
    // Reads the document into the entry lists; false (lists empty) for an invalid one.
    bool Parse(const std::string& text);
    bool Covers(const std::string& target) const;
    bool Allows(int32_t kind, const std::string& requesterDomain, bool insecure,
                const std::vector<std::string>* headers, int32_t port) const;
    void ApplySiteControl(const char* value);
    void ApplyMetaPolicyHeader(const std::string& value, bool* noneThisResponse);
    // The text does not (yet) contradict a policy document.
    static bool LooksLikePolicyDocument(const std::string& text);
    // `finalURL`, or `url` while that is empty.
    const std::string& EffectiveURL() const { return finalURL.empty() ? url : finalURL; }
    bool HasEntries() const { return !entries.accessEntries.empty() || !entries.headerEntries.empty(); }
    // Removes and returns the parked requests.
    std::deque<std::unique_ptr<UrlPermissionRequest>> TakeWaiting();

    PolicyFileManager* manager;
    std::shared_ptr<SecurityDomain> domain;
    std::string scope;
    std::string altScope;
    std::string url;
    std::string finalURL;
    std::string contentType;
    bool isMaster = false;
    bool isExplicit = false;
    bool isSocket = false;
    std::string host;
    std::string address;
    int32_t port = 0;
    std::unique_ptr<PolicySocketReader> socket;
    int32_t readFailure = kReadOk;
    bool timeoutArmed = false;
    int32_t startTime = 0;
    bool timedOut = false;
    bool viaNetContext = false;
    int32_t state = kNew;
    int32_t failTime = 0;
    // No longer in the manager's list (it is deleted at the next service).
    bool retired = false;
    std::deque<std::unique_ptr<UrlPermissionRequest>> waiting;
    // Non-master files waiting for this master file's meta-policy.
    std::vector<PolicyFile*> dependents;
    PolicyEntries entries;

private:
    bool SkipElement(XMLTokenizer& tokenizer, const std::u16string& source, const XMLToken& tag);
    bool ParseDocument(const std::u16string& source);
    void Log(int32_t level, int32_t id, std::vector<std::string> args) const;
};

class PolicyFileManager {
public:
    // Connections to policy servers open at one time.
    static constexpr int32_t kMaxSocketLoads = 2;
    static constexpr int32_t kSocketTimeoutMs = 3000;
    static constexpr int32_t kFailedRetryMs = 10000;

    explicit PolicyFileManager(SecurityContextTable* table = nullptr);
    ~PolicyFileManager() { Clear(); }
    PolicyFileManager(const PolicyFileManager&) = delete;
    PolicyFileManager& operator=(const PolicyFileManager&) = delete;

    // Deletes every file (parked requests go without a verdict) and every named socket location.
    void Clear();
    // A location a script named ahead of need.
    void LoadPolicyFile(const std::string& url, const std::shared_ptr<SecurityContext>& context);
    void AddSocketPolicyRequest(const std::string& host, int32_t port, bool tls);
    void LoadHTTPPolicyFile(const std::string& url, const std::shared_ptr<SecurityContext>& context);
    // The per-frame step: starts loads, delivers policy connections' events, the time-out and
    // the re-checks of valid socket files.
    void ServicePolicyFiles();
    // Grants, refuses or parks a request the sandbox rules left open.
    void CheckRequest(std::unique_ptr<UrlPermissionRequest> request);
    // The end of an HTTP-family load; `headers` null when the transport has none.
    void OnHTTPPolicyLoaded(const std::string& requested, const std::string& finalURL, bool succeeded,
                            const std::string& body, const PolicyHeaders* headers);
    void FinishHTTPPolicyFile(PolicyFile* file);
    PolicyFile* FindOrCreateMasterSocketPolicy(const std::string& host, const std::string& address, bool tls);
    void CreateRequestedSocketPolicyFiles(const std::string& host, const std::string& address, PolicyFile* master);
    void OnSocketPolicyConnected(PolicyFile* file, const std::string& peerAddress);
    void OnSocketPolicyDone(PolicyFile* file, bool gotReply, const std::string& reply);
    void Log(int32_t level, int32_t id, const std::vector<std::string>& args);
    // Links a new file at the head (or deletes it while the player goes); the file, or null.
    PolicyFile* Push(std::unique_ptr<PolicyFile> file);

    // Newest first.
    const std::vector<std::unique_ptr<PolicyFile>>& Files() const { return files_; }
    int32_t ActiveSocketLoads() const { return activeSocketLoads_; }

    SecurityContextTable* table;
    PolicyFileTransport* transport = nullptr;
    // The player's millisecond clock.
    std::function<int32_t()> clock;
    // Each policy-file log line: level, message id, arguments.
    std::function<void(int32_t level, int32_t id, const std::vector<std::string>& args)> log;
    // Whether a local address belongs to this machine (a socket file's "secure" attribute).
    std::function<bool(const std::string& address)> isLocalAddress;
    // The player goes: files made on the way are deleted at once, loads end unheard.
    bool shuttingDown = false;
    // The port of a host's master socket policy (843; a test serves it from a port of its own).
    int32_t masterSocketPort = 843;

private:
    struct SocketPolicyRequest {
        std::string url;
        std::string host;
        int32_t port = 0;
    };
    int32_t Now() const;
    bool Ending() const;
    void Retire(PolicyFile* file);
    void Recheck(std::deque<std::unique_ptr<UrlPermissionRequest>> requests);
    void StartLoad(PolicyFile* file);

    std::vector<std::unique_ptr<PolicyFile>> files_;
    std::vector<std::unique_ptr<PolicyFile>> retired_;
    std::vector<SocketPolicyRequest> socketRequests_;  // newest first
    int32_t activeSocketLoads_ = 0;
    bool loggedNoHeaders_ = false;
};
