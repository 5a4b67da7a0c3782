#include "kestrel/net/security/LocalConnectionRules.h"

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

constexpr const char* kLocalDomain = "localhost";

bool BeginsWithHttps(const std::string& url) {
    return url.size() >= 6 && EqualsIgnoringAsciiCase(url.substr(0, 6), "https:");
}

}  // namespace

std::string GetLocalConnectionDomain(const SecurityContext* context, bool exact) {
    if (!context) return "";
    const UrlResolution& url = context->GetURL();
    if (url.kind == UrlResolution::kLocalFile) return kLocalDomain;
    return GetURLDomain(url.url, exact);
}

std::string QualifyLocalConnectionName(const std::string& name, const std::string& domain) {
    if (name.empty() || name[0] == '_' || name.find(':') != std::string::npos) return name;
    return domain + ":" + name;
}

bool IsReservedLocalConnectionMethod(const std::string& name) {
    for (const char* reserved :
         {"connect", "send", "close", "domain", "allowDomain", "allowInsecureDomain", "onStatus"})
        if (EqualsIgnoringAsciiCase(name, reserved)) return true;
    return false;
}

std::string LocalConnectionSenderPath(const SecurityContext* context) {
    std::string path;
    if (context) ConvertURLToFilePath(context->GetOriginURLString(), path, false, true);
    return path;
}

bool IsSecureLocalConnectionSender(const SecurityContext* context) {
    return !context || BeginsWithHttps(context->GetURL().url);
}

LocalConnectionCallback LocalConnectionCallbackFor(const LocalConnectionMessageHeader& header,
                                                   const SecurityContext& receiver) {
    LocalConnectionCallback cb;
    cb.domain = header.domain;
    const bool receiverExact = receiver.UsesExactDomain();
    cb.strict = header.senderExactDomain || receiverExact;
    if (cb.strict) {
        // Only a secure receiver tells insecure senders apart.
        if (BeginsWithHttps(receiver.GetURL().url) && !header.senderSecure &&
            (receiver.swfVersion > 7 || header.domain != kLocalDomain)) {
            cb.insecure = true;
            if (receiverExact) cb.name = "allowInsecureDomain";
        }
    } else if (header.domain != kLocalDomain && header.level >= 7) {
        cb.domain = GetURLDomain("http://" + header.domain, false);
    }
    return cb;
}

bool LocalConnectionCallbackAdmits(bool allowed, const LocalConnectionMessageHeader& header,
                                   const LocalConnectionCallback& callback, const SecurityContext& receiver,
                                   LocalConnectionViolation* violation) {
    if (!allowed) return false;
    if (header.level < 8) return true;
    const int32_t s = header.senderSandboxType, t = receiver.GetSandboxType();
    if ((s == kSandboxLocalWithFile && t == kSandboxLocalWithNetwork) ||
        (s == kSandboxLocalWithNetwork && t == kSandboxLocalWithFile))
        return false;
    if (s == kSandboxLocalWithFile && t == kSandboxRemote) {
        if (violation) {
            violation->present = true;
            violation->localFile = header.senderPath;
            violation->remoteDomain = receiver.GetURL().GetDomainPart();
            violation->localIsReceiver = false;
            violation->localVersion = header.senderSwfVersion;
            violation->remoteVersion = receiver.swfVersion;
        }
        return false;
    }
    if (s == kSandboxRemote && t == kSandboxLocalWithFile) {
        if (violation) {
            violation->present = true;
            violation->localFile = receiver.GetURL().url;
            violation->remoteDomain = callback.domain;
            violation->localIsReceiver = true;
            violation->localVersion = receiver.swfVersion;
            violation->remoteVersion = header.senderSwfVersion;
        }
        return false;
    }
    return true;
}

bool LocalConnectionDefaultAdmits(const LocalConnectionMessageHeader& header, const LocalConnectionCallback& callback,
                                  const SecurityContext& receiver) {
    const std::string& d = callback.domain;
    int32_t s = header.senderSandboxType;
    const int32_t t = receiver.GetSandboxType();
    // Older senders do not say their sandbox: one from the network counts as remote.
    if (header.level <= 7 && d != kLocalDomain) s = kSandboxRemote;
    if (header.level < 8 && d == kLocalDomain) return true;
    if (callback.insecure) return false;
    if (callback.strict && header.level == 6) return false;
    if (header.level >= 8 && s == kSandboxLocalTrusted) return true;
    if (s != t) return false;
    if (s != kSandboxRemote) return true;
    return EqualsIgnoringAsciiCase(GetLocalConnectionDomain(&receiver, callback.strict), d);
}

void ShowLocalConnectionViolation(const LocalConnectionViolation& v) {
    if (v.table)
        v.table->ShowLocalSecurityWarning(v.localFile, v.remoteDomain, v.localIsReceiver, v.localVersion,
                                          v.remoteVersion);
}

LocalConnectionSenderFields LocalConnectionSenderFieldsFor(const SecurityContext& context, const std::string& name,
                                                           const std::string& method, bool script3) {
    LocalConnectionSenderFields f;
    f.looseDomain = GetLocalConnectionDomain(&context, false);
    f.exactDomain = GetLocalConnectionDomain(&context, true);
    f.target = QualifyLocalConnectionName(name, f.looseDomain);
    f.usesExactDomain = script3 || context.UsesExactDomain();
    f.secure = IsSecureLocalConnectionSender(&context);
    f.sandboxType = context.GetSandboxType();
    f.swfVersion = context.swfVersion;
    if (f.sandboxType == kSandboxLocalWithFile) f.senderPath = LocalConnectionSenderPath(&context);
    f.argumentEncoding = script3 ? kLocalConnectionArgumentsAmf3 : kLocalConnectionArgumentsAmf0;
    f.method = method;
    return f;
}
