// One policy file: its URL and scope, the document grammar, the meta-policies its host
// declares in it or in the response, and the test a first reply chunk must pass.
#include <cstring>

#include "core/Utf16Text.h"
#include "kestrel/net/IPAddress.h"
#include "kestrel/net/XMLTokenizer.h"
#include "kestrel/net/security/PolicyFileManager.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

constexpr int32_t kPolicyTokenizerVersion = 6;

bool PolicyBeginsWith(const std::string& text, const char* prefix) {
    return SkipPrefixIgnoringCase(text.c_str(), prefix) != nullptr;
}

// UTF-8 as UTF-16; a byte that begins no valid sequence stands for itself (so that the
// UTF-16 byte-order marks are seen as their bytes).
std::u16string PolicyTextToUTF16(const std::string& text) {
    // Decodes one sequence per round and never fails: a byte that starts no complete sequence goes
    // through as its own value and the scan moves on by one. Bytes FF FE therefore come out as
    // 0xFF, 0xFE, the pair IsPolicyByteOrderMarkText looks for.
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = s + text.size();
    while (s < end) {
        const uint8_t c = *s;
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x80
        // matches none of them and yields 0.
        int32_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is tested before the continuation bytes are read, so a sequence cut off by
        // the end of the text does not read past it.
        bool ok = n > 0 && end - s >= n;
        for (int32_t k = 1; ok && k < n; ++k) ok = (s[k] & 0xC0) == 0x80;
        if (!ok) {
            out.push_back(char16_t(c));
            ++s;
            continue;
        }
        // Strips the length marker from the lead byte; each continuation byte then adds six bits.
        // EF BB BF gives 0xF, 0x3B, 0x3F and so 0xFEFF, the byte-order mark.
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (int32_t k = 1; k < n; ++k) cp = (cp << 6) | (s[k] & 0x3Fu);
        // Code points above the 16-bit range need a surrogate pair: 0x1F600 less 0x10000 is
        // 0xF600, whose upper part 0x3D gives 0xD83D and whose low ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        s += n;
    }
    return out;
}

std::string PolicyTextToUTF8(std::u16string_view text) { return Utf16ToUtf8(text); }

// A text token made of a byte-order mark and white space only.
bool IsPolicyByteOrderMarkText(std::u16string_view text) {
    size_t i = 0;
    // The mark is one unit when it was encoded in UTF-8, and two when the UTF-16 mark came through
    // byte by byte. Text without a mark is refused even if it is all white space.
    if (!text.empty() && text[0] == 0xFEFF)
        i = 1;
    else if (text.size() >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF)))
        i = 2;
    else
        return false;
    for (; i < text.size(); ++i)
        if (!IsXmlWhite(text[i])) return false;
    return true;
}

// Token positions index the tokenizer's source, so the same string must be passed here and must
// outlive the view.
std::u16string_view PolicyTokenText(const std::u16string& source, const XMLToken& token) {
    return std::u16string_view(source).substr(size_t(token.start), size_t(token.length));
}

// Compares exactly, case included, unlike attribute lookup. The name of an end tag keeps its
// slash, which is why callers ask for names such as "/site-control" in that form.
bool PolicyNameIs(std::u16string_view name, const char* want) {
    const size_t n = std::strlen(want);
    if (name.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] != char16_t(uint8_t(want[i]))) return false;
    return true;
}

// The attribute's value (names ignore ASCII case); false when absent.
bool PolicyAttribute(const XMLToken& token, const char* name, std::string* out) {
    // An absent attribute leaves the output untouched, so callers must use the result to tell it
    // from one that is present but empty.
    const std::u16string* value = token.GetAttribute(name);
    if (value) *out = PolicyTextToUTF8(*value);
    return value != nullptr;
}

}  // namespace

// The spelling used in log messages; a value outside the list gives an empty string rather than
// null.
const char* PolicyMetaPolicyName(int32_t value) {
    switch (value) {
        case kMetaAll:
            return "all";
        case kMetaByContentType:
            return "by-content-type";
        case kMetaByFtpFilename:
            return "by-ftp-filename";
        case kMetaMasterOnly:
            return "master-only";
        case kMetaNone:
            return "none";
        default:
            return "";
    }
}

// A file fetched by URL. The entries made here are a placeholder, as Parse replaces them once the
// effective URL is known.
PolicyFile::PolicyFile(PolicyFileManager* owner, std::shared_ptr<SecurityDomain> record, const std::string& fileURL,
                       bool named, bool netContext)
    : manager(owner),
      domain(std::move(record)),
      isExplicit(named),
      viaNetContext(netContext),
      entries(std::string(), false, 0) {
    url = fileURL;
    NormalizeURLHost(url);
    SetURL(url);
}

// A file served by a socket policy server, for which the address may be empty when none is known.
// It does not go through SetURL, so it leaves the domain's masterPolicyFile alone.
PolicyFile::PolicyFile(PolicyFileManager* owner, std::shared_ptr<SecurityDomain> record, const std::string& fileURL,
                       const std::string& serverHost, const std::string& serverAddress, int32_t serverPort, bool named)
    : manager(owner),
      domain(std::move(record)),
      isExplicit(named),
      isSocket(true),
      host(serverHost),
      address(serverAddress),
      port(serverPort),
      entries(std::string(), true, serverPort) {
    url = fileURL;
    NormalizeURLHost(url);
    finalURL = url;
    // For sockets the port alone makes a file the master; without a manager the customary port 843
    // is assumed.
    isMaster = port == (manager ? manager->masterSocketPort : 843);
    // Locations named explicitly wait without limit, while for the others ServicePolicyFiles
    // enforces kSocketTimeoutMs.
    timeoutArmed = !named;
    // The scopes name the host but no port, and cover both socket schemes. Which ports are open is
    // decided later, from the port ranges of the entries and the targetPort given to Allows.
    scope = "xmlsocket://" + host;
    altScope = "tlssocket://" + host;
    NormalizeURLHost(scope);
    NormalizeURLHost(altScope);
}

PolicyFile::~PolicyFile() {
    // The domain record is shared and can outlive this file, so its raw pointer must be cleared,
    // but not when another file has since taken the place.
    if (domain && domain->masterPolicyFile == this) domain->masterPolicyFile = nullptr;
    if (socket) socket->Detach();
}

// Runs at construction and again when a load reports its final URL, so a redirect can turn a
// master into an ordinary file or the reverse. The domain's pointer follows in both directions.
void PolicyFile::SetURL(const std::string& fileURL) {
    isMaster = fileURL == MasterPolicyURL(fileURL);
    if (domain) {
        if (isMaster)
            domain->masterPolicyFile = this;
        else if (domain->masterPolicyFile == this)
            domain->masterPolicyFile = nullptr;
    }
    scope = PolicyScope(fileURL);
    NormalizeURLHost(scope);
}

std::deque<std::unique_ptr<UrlPermissionRequest>> PolicyFile::TakeWaiting() {
    std::deque<std::unique_ptr<UrlPermissionRequest>> out;
    // Swapping empties the member before any request is looked at again, so a request that must
    // wait once more joins a fresh queue.
    out.swap(waiting);
    return out;
}

bool PolicyFile::Covers(const std::string& target) const {
    // A file with neither scope governs nothing. URL files have just the first, socket files have
    // both.
    if (scope.empty() && altScope.empty()) return false;
    return PolicyCovers(scope, altScope, target);
}

bool PolicyFile::Allows(int32_t kind, const std::string& requesterDomain, bool insecure,
                        const std::vector<std::string>* headers, int32_t targetPort) const {
    // The file's state is not consulted here, so a caller must first see that it is kValid.
    return entries.Allows(kind, requesterDomain, insecure, headers, targetPort);
}

void PolicyFile::Log(int32_t level, int32_t id, std::vector<std::string> args) const {
    if (manager) manager->Log(level, id, args);
}

// Builds the entries afresh from the text. The socket flag, port and effective URL have to be
// settled before the call, since the entries take them at construction.
bool PolicyFile::Parse(const std::string& text) {
    entries = PolicyEntries(EffectiveURL(), isSocket, port);
    if (isSocket) {
        // A server of this machine or its link may say "secure" without a warning. The
        // connection reports an IPv6 peer without brackets.
        IPAddress ip;
        // The bracketed form is tried first, then the bare one. An address that is empty or not
        // numeric counts as remote.
        const bool numeric =
            !address.empty() && (ip.Parse(address, IPAddress::kBracketed) || ip.Parse(address, IPAddress::kBare));
        entries.serverHost = host;
        entries.serverIsLocal = numeric && (ip.IsLoopback() || ip.IsLinkLocal() ||
                                            (manager && manager->isLocalAddress && manager->isLocalAddress(address)));
    }
    // Set after the assignment above, which would otherwise replace it. The callback captures this
    // file's address, so the file must not be moved or copied while its entries can warn.
    entries.warn = [this](int32_t id, const std::string& a, const std::string& b) {
        if (id == PolicyEntries::kMsgSecureFromRemoteSocket || id == PolicyEntries::kMsgSecureOverHttp ||
            id == PolicyEntries::kMsgPortRangeRefused || id == PolicyEntries::kMsgEntrySkipped)
            Log(kPolicyLogWarning, id, b.empty() ? std::vector<std::string>{a} : std::vector<std::string>{a, b});
    };
    const std::u16string source = PolicyTextToUTF16(text);
    const bool valid = ParseDocument(source);
    // A document is accepted whole or not at all: grants read before the error are dropped too.
    if (!valid) {
        entries.accessEntries.clear();
        entries.headerEntries.clear();
    }
    return valid;
}

// Walks the tokens with a few flags instead of a tree. One root is required, grant elements may
// not nest in each other, and each opened element must be closed by the end of the input.
bool PolicyFile::ParseDocument(const std::u16string& source) {
    XMLTokenizer tokenizer(source, kPolicyTokenizerVersion, false, true);
    bool rootSeen = false, insideRoot = false, rootClosed = false, siteControlSeen = false;
    bool insideAccess = false, insideHeaders = false;
    bool first = true;
    XMLToken token;
    for (;;) {
        const int32_t status = tokenizer.Next(&token);
        if (status == kXmlEnd) break;
        if (status != kXmlOk) return false;
        const bool wasFirst = first;
        // Cleared before the token is judged, so a byte-order mark is accepted as the very first
        // token and nowhere later.
        first = false;
        const std::u16string_view name = PolicyTokenText(source, token);
        switch (token.type) {
            case kXmlTokenText:
                if (wasFirst && IsPolicyByteOrderMarkText(name)) continue;
                return false;
            case kXmlTokenCdata:
                return false;
            case kXmlTokenDeclaration:
            case kXmlTokenDoctype:
                // Declarations and document types belong before the root; after it has opened they
                // make the file invalid.
                if (rootSeen) return false;
                continue;
            case kXmlTokenTag:
                break;
            default:
                return false;
        }
        if (!rootSeen) {
            if (token.endTag || !PolicyNameIs(name, "cross-domain-policy")) return false;
            rootSeen = true;
            // A root written as "<cross-domain-policy/>" opens and closes at once. Such a file is
            // valid and grants nothing.
            insideRoot = !token.empty;
            rootClosed = token.empty;
            continue;
        }
        // Once the root is closed any further tag fails the document, including a second root.
        if (rootClosed) return false;
        std::string domainText, secure, ports, headers;
        if (PolicyNameIs(name, "cross-domain-policy")) return false;
        if (PolicyNameIs(name, "/cross-domain-policy")) {
            if (!insideRoot) return false;
            insideRoot = false;
            rootClosed = true;
        } else if (PolicyNameIs(name, "site-control")) {
            // At most one site-control is accepted, directly under the root and as an empty
            // element.
            if (insideAccess || insideHeaders || !insideRoot || siteControlSeen || !token.empty) return false;
            siteControlSeen = true;
            std::string value;
            const bool has = PolicyAttribute(token, "permitted-cross-domain-policies", &value);
            // Null stands for a missing attribute, which ApplySiteControl treats differently from
            // an unknown value. The document stays valid whatever it decides.
            ApplySiteControl(has ? value.c_str() : nullptr);
        } else if (PolicyNameIs(name, "allow-access-from") || PolicyNameIs(name, "allow-http-request-headers-from")) {
            const bool access = PolicyNameIs(name, "allow-access-from");
            if (insideAccess || insideHeaders || !insideRoot) return false;
            // An opened grant sets the flag of its own kind, which its matching end tag must
            // clear. An empty element leaves both flags down.
            if (!token.empty) (access ? insideAccess : insideHeaders) = true;
            const bool hasDomain = PolicyAttribute(token, "domain", &domainText);
            const bool hasSecure = PolicyAttribute(token, "secure", &secure);
            // Each kind reads its own list: "to-ports" on a header grant, or "headers" on an
            // access grant, is ignored.
            const bool hasPorts = access && PolicyAttribute(token, "to-ports", &ports);
            const bool hasHeaders = !access && PolicyAttribute(token, "headers", &headers);
            const bool added =
                entries.AddEntry(access ? PolicyEntries::kAccess : PolicyEntries::kHeaders,
                                 hasDomain ? domainText.c_str() : nullptr, hasSecure ? secure.c_str() : nullptr,
                                 hasHeaders ? headers.c_str() : nullptr, hasPorts ? ports.c_str() : nullptr);
            // A bad entry is logged and left out, but the rest of the file still counts.
            if (!added)
                Log(kPolicyLogWarning, PolicyEntries::kMsgEntrySkipped,
                    {access ? "allow-access-from" : "allow-http-request-headers-from", hasDomain ? domainText : "",
                     EffectiveURL()});
        } else if (PolicyNameIs(name, "/allow-access-from")) {
            if (!insideAccess) return false;
            insideAccess = false;
        } else if (PolicyNameIs(name, "/allow-http-request-headers-from")) {
            if (!insideHeaders) return false;
            insideHeaders = false;
        } else if (PolicyNameIs(name, "tls-required")) {
            // A file already fetched over TLS satisfies the element and parsing goes on.
            if (isSocket && !PolicyBeginsWith(finalURL, "tlssocket://")) {
                // The same location over TLS replaces this file.
                const size_t xml = finalURL.find_first_not_of(' ');
                const std::string tlsURL = "tls" + finalURL.substr(xml == std::string::npos ? 0 : xml + 3);
                if (manager)
                    manager->Push(
                        std::make_unique<PolicyFile>(manager, domain, tlsURL, host, address, port, isExplicit));
                // Failing here keeps the grants of the copy read without TLS from being used.
                return false;
            }
        } else if (!SkipElement(tokenizer, source, token)) {
            return false;
        }
    }
    // Input that ends inside the root or inside a grant is refused, as is one without a root.
    return rootSeen && rootClosed && !insideAccess && !insideHeaders;
}

// Consumes an unknown element up to its end tag so that it does not disturb the grammar. The
// tokenizer is shared with the caller, which continues after the skipped part.
bool PolicyFile::SkipElement(XMLTokenizer& tokenizer, const std::u16string& source, const XMLToken& tag) {
    if (tag.empty) return true;
    // An end tag arriving here closes nothing that was opened, so the document fails.
    if (tag.endTag) return false;
    const std::u16string open(PolicyTokenText(source, tag));
    XMLToken token;
    for (;;) {
        if (tokenizer.Next(&token) != kXmlOk) return false;
        if (token.type == kXmlTokenText || token.type == kXmlTokenCdata) continue;
        if (token.type != kXmlTokenTag) return false;
        const std::u16string_view name = PolicyTokenText(source, token);
        if (!token.endTag) {
            // The recursive call eats the child and its end tag. For "<a><b></b></a>" it returns
            // after "/b", and the loop at this level then meets "/a".
            if (!SkipElement(tokenizer, source, token)) return false;
            continue;
        }
        // The first end tag at this level must be a slash followed by the opening name, compared
        // exactly.
        return name.size() == open.size() + 1 && name.substr(1) == open;
    }
}

// Records the host's meta-policy from a master file. Values are compared with case, unlike those
// of the response header.
void PolicyFile::ApplySiteControl(const char* value) {
    if (!isMaster) {
        Log(kPolicyLogWarning, kPolicyMsgSiteControlNotMaster, {EffectiveURL()});
        return;
    }
    if (!value || !domain) return;
    const std::string v = value;
    const std::string& fileURL = EffectiveURL();
    int32_t meta = kMetaUnknown;
    if (v == "all") {
        meta = kMetaAll;
    } else if (v == "by-content-type") {
        // The media type is known for HTTP responses alone, so this value has no meaning for
        // sockets or FTP.
        if (isSocket || !(PolicyBeginsWith(fileURL, "http:") || PolicyBeginsWith(fileURL, "https:"))) {
            Log(kPolicyLogError, kPolicyMsgBadByType, {EffectiveURL()});
            return;
        }
        meta = kMetaByContentType;
    } else if (v == "by-ftp-filename") {
        if (isSocket || !PolicyBeginsWith(fileURL, "ftp:")) {
            Log(kPolicyLogError, kPolicyMsgBadByFtp, {EffectiveURL()});
            return;
        }
        meta = kMetaByFtpFilename;
    } else if (v == "master-only") {
        meta = kMetaMasterOnly;
    } else if (v == "none") {
        meta = kMetaNone;
    } else if (v == "none-this-response") {
        // This value speaks of a single response and is accepted from the header, not from inside
        // the file.
        Log(kPolicyLogError, kPolicyMsgBadThisResponse, {EffectiveURL()});
        return;
    } else {
        Log(kPolicyLogError, kPolicyMsgSiteControlUnknown, {EffectiveURL(), v});
        return;
    }
    // Sockets and URL loads keep separate policies on the same domain record, so one does not
    // settle the other.
    int32_t& policy = isSocket ? domain->socketMetaPolicy : domain->httpMetaPolicy;
    int32_t& source = isSocket ? domain->socketMetaSource : domain->httpMetaSource;
    // The element counts where nothing has spoken yet. A policy from a header stays in force, and
    // a differing value is just logged.
    if (source == kMetaSourceUnset) {
        policy = meta;
        source = kMetaSourceSiteControl;
    } else if (source == kMetaSourceHeader && policy != meta) {
        Log(kPolicyLogError, kPolicyMsgSiteControlChange, {v, EffectiveURL(), PolicyMetaPolicyName(policy)});
    }
}

// Reads a comma-separated header value. It must run before Parse, so that the header takes
// precedence over a site-control element in the body.
void PolicyFile::ApplyMetaPolicyHeader(const std::string& value, bool* noneThisResponse) {
    *noneThisResponse = false;
    if (!domain) return;
    int32_t collected = kMetaUnknown;
    bool conflict = false, ftp = false, unknown = false;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
        // Trailing commas or blanks leave nothing to read and end the loop without an empty token.
        if (i >= value.size()) break;
        const size_t comma = value.find(',', i);
        const std::string token = value.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        // Stops on the comma itself, which the next round skips. With "all, none" the first token
        // ends at 3, the next begins at 5.
        i = comma == std::string::npos ? value.size() : comma;
        int32_t meta = kMetaUnknown;
        if (EqualsIgnoringAsciiCase(token, "none-this-response"))
            *noneThisResponse = true;
        else if (EqualsIgnoringAsciiCase(token, "all"))
            meta = kMetaAll;
        else if (EqualsIgnoringAsciiCase(token, "by-content-type"))
            meta = kMetaByContentType;
        else if (EqualsIgnoringAsciiCase(token, "master-only"))
            meta = kMetaMasterOnly;
        else if (EqualsIgnoringAsciiCase(token, "none"))
            meta = kMetaNone;
        else if (EqualsIgnoringAsciiCase(token, "by-ftp-filename"))
            ftp = true;
        else
            unknown = true;
        // Of several differing values the numerically largest is kept and the conflict is logged
        // afterwards. Repeating the same value is no conflict.
        if (meta != kMetaUnknown) {
            if (collected != kMetaUnknown && meta != collected) conflict = true;
            if (meta > collected) collected = meta;
        }
    }
    bool changed = false;
    // Kept for the message below, since the policy may be overwritten before it is logged.
    int32_t previous = domain->httpMetaPolicy;
    if (collected != kMetaUnknown) {
        // A header may replace a policy from another source in either direction, while against an
        // earlier header it can raise the value but not lower it. The difference is logged in both
        // cases.
        if (domain->httpMetaSource != kMetaSourceUnset) {
            if (domain->httpMetaPolicy != collected) changed = true;
            // A header never relaxes what an earlier header said.
            if (!(domain->httpMetaSource == kMetaSourceHeader && domain->httpMetaPolicy > collected)) {
                domain->httpMetaPolicy = collected;
                domain->httpMetaSource = kMetaSourceHeader;
            }
        } else {
            domain->httpMetaPolicy = collected;
            domain->httpMetaSource = kMetaSourceHeader;
        }
    }
    if (unknown) Log(kPolicyLogError, kPolicyMsgHeaderUnknown, {EffectiveURL(), value});
    if (ftp) Log(kPolicyLogError, kPolicyMsgHeaderFtp, {EffectiveURL()});
    if (conflict) Log(kPolicyLogError, kPolicyMsgHeaderConflict, {EffectiveURL(), value});
    if (changed) Log(kPolicyLogError, kPolicyMsgHeaderChange, {value, EffectiveURL(), PolicyMetaPolicyName(previous)});
}

// Judges the first meaningful token, so that a reply can be turned down before it is complete. An
// empty text passes.
bool PolicyFile::LooksLikePolicyDocument(const std::string& text) {
    const std::u16string source = PolicyTextToUTF16(text);
    XMLTokenizer tokenizer(source, kPolicyTokenizerVersion, false, true);
    XMLToken token;
    bool first = true;
    for (;;) {
        // An incomplete document may still become one.
        if (tokenizer.Next(&token) != kXmlOk) return true;
        const bool wasFirst = first;
        first = false;
        if (token.type == kXmlTokenText && wasFirst && IsPolicyByteOrderMarkText(PolicyTokenText(source, token)))
            continue;
        if (token.type == kXmlTokenDeclaration || token.type == kXmlTokenDoctype) continue;
        // The root may still be open or the rest malformed; Parse decides that later.
        return token.type == kXmlTokenTag && !token.endTag &&
               PolicyNameIs(PolicyTokenText(source, token), "cross-domain-policy");
    }
}
