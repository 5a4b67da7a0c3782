#pragma once
// The grants of cross-domain policy files and how they are matched: the entries that
// "allow-access-from" and "allow-http-request-headers-from" elements yield, the header-name
// and port lists they carry, the URLs a policy file governs, and the socket URLs that policy
// checks take. Pure functions and values; the loading of policy files lies elsewhere.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PolicyPortRange {
    bool wildcard = false;
    int32_t from = 0;
    int32_t to = 0;
};

// One grant.
struct PolicyEntry {
    // "*", "*." and a host name, a host name, or an IP address in its text form.
    std::string domain;
    // Requesters not themselves loaded over HTTPS are admitted.
    bool insecureAllowed = false;
    // Header entries: the names granted ("*", or a name that may end in "*").
    std::vector<std::string> headerNames;
    // Socket policy files: the ports granted.
    std::vector<PolicyPortRange> portRanges;
};

// The grants of one policy file, with what their creation and matching need of the file.
class PolicyEntries {
public:
    enum ListKind : int32_t { kAccess = 0, kHeaders = 1 };
    // Warnings of entry creation: 85 a refused port range, 86 a skipped entry, 91 a secure
    // attribute of an http file, 92 one of a socket file served from another machine.
    enum Message : int32_t { kMsgPortRangeRefused = 85, kMsgEntrySkipped = 86, kMsgSecureOverHttp = 91,
                             kMsgSecureFromRemoteSocket = 92 };

    // `url` is the file's URL as loaded; `port` the port it was served from.
    PolicyEntries(std::string fileURL, bool socketFile, int32_t servedFromPort);

    // Appends a valid entry; attributes are null when absent.
    bool AddEntry(int32_t kind, const char* domain, const char* secure, const char* headers, const char* toPorts);
    bool Allows(int32_t kind, const std::string& requesterDomain, bool insecureRequester,
                const std::vector<std::string>* headerNames, int32_t targetPort) const;

    // The socket policy server is loopback, link-local or this machine (no warning 92).
    bool serverIsLocal = false;
    // The socket policy server's host as written, named by warning 92.
    std::string serverHost;
    // Warnings, with the message's texts.
    std::function<void(int32_t id, const std::string& a, const std::string& b)> warn;

    std::vector<PolicyEntry> accessEntries;
    std::vector<PolicyEntry> headerEntries;

    const std::string& URL() const { return url_; }

private:
    bool ParsePortRangeList(const char* text, std::vector<PolicyPortRange>* out) const;
    void Warn(int32_t id, const std::string& a, const std::string& b = std::string()) const;

    std::string url_;
    bool socket_;
    int32_t port_;
};

// A comma-separated list of header names without blanks, each optionally ending in "*"; false
// for anything else.
bool ParseHeaderNameList(const char* text, std::vector<std::string>* out);
// The host-name rule of policy entries and socket URLs: no leading, trailing or doubled ".",
// no leading "[", no trailing "]", no ":", and at least one ASCII letter or "-".
bool IsPolicyHostName(const std::string& name);
// The URL prefix a policy file at `url` governs: its directory, "/" included.
std::string PolicyScope(const std::string& url);
// The target lies inside the scope (or alternative scope) after its escapes and ".." segments
// are resolved.
bool PolicyCovers(const std::string& scope, const std::string& altScope, const std::string& target);
// The host's master policy file: scheme, host and port, then "/crossdomain.xml".
std::string MasterPolicyURL(const std::string& url);
// "xmlsocket://host:port" (or "tlssocket://") with a valid host and a port from 1 to 65535;
// the host comes back in canonical form when numeric.
bool ParseXMLSocketURL(const std::string& url, std::string* host, int32_t* port);
bool ParseTLSSocketURL(const std::string& url, std::string* host, int32_t* port);
