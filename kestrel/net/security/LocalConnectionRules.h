#pragma once
// The security rules of local connections: the domain a movie connects and sends under, the
// names it may use, the methods that are never sent, and the decision whether a received
// message may call its listener (the allowDomain and allowInsecureDomain callbacks, and the
// default policy when the listener has none). Knows nothing of the script machines.
#include <cstdint>
#include <string>

#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/net/LocalConnectionMessageFormat.h"

class SecurityContext;

// "localhost" for content from a local file, else the domain of its URL (the host when
// `exact`, else the host less its first label when it has two dots or more).
std::string GetLocalConnectionDomain(const SecurityContext* context, bool exact);
// A name without ":" that does not begin with "_" is qualified with the domain: "domain:name".
std::string QualifyLocalConnectionName(const std::string& name, const std::string& domain);
// connect, send, close, domain, allowDomain, allowInsecureDomain and onStatus, in any case.
bool IsReservedLocalConnectionMethod(const std::string& name);
// The local path of a local file's URL (escapes decoded), sent with messages of local files.
std::string LocalConnectionSenderPath(const SecurityContext* context);
// The sender is secure: its URL begins with "https:" (so is a sender without a context).
bool IsSecureLocalConnectionSender(const SecurityContext* context);

// What the receiver asks its listener before a message may call it.
struct LocalConnectionCallback {
    // "allowDomain" or "allowInsecureDomain".
    const char* name = "allowDomain";
    // The sender's domain as the callback gets it.
    std::string domain;
    bool insecure = false;
    bool strict = false;
};
LocalConnectionCallback LocalConnectionCallbackFor(const LocalConnectionMessageHeader& header,
                                                   const SecurityContext& receiver);
// The listener's callback answered `allowed`: true when the message may call it. Some
// crossings between local files and the network are refused even so, and the reported ones
// fill `violation`.
bool LocalConnectionCallbackAdmits(bool allowed, const LocalConnectionMessageHeader& header,
                                   const LocalConnectionCallback& callback, const SecurityContext& receiver,
                                   LocalConnectionViolation* violation);
// The listener has no callback: the default policy.
bool LocalConnectionDefaultAdmits(const LocalConnectionMessageHeader& header, const LocalConnectionCallback& callback,
                                  const SecurityContext& receiver);
// A refused crossing between a local file and the network, shown to the user by the receiver's
// table.
void ShowLocalConnectionViolation(const LocalConnectionViolation& violation);
// The front a movie of `context` sends `method` to `name` with: the qualified target, both forms
// of its domain, its flags and sandbox. Movies of the newer machine (`script3`) always use exact
// domains and send their arguments in the newer format.
LocalConnectionSenderFields LocalConnectionSenderFieldsFor(const SecurityContext& context, const std::string& name,
                                                           const std::string& method, bool script3);
