#pragma once
#include <map>
#include <string>
#include <vector>

#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/UTF8String.h"

// Where timed requests are recorded. The networking parameters' owner
// implements it; the engine only calls it.
class RequestTracer {
public:
    virtual ~RequestTracer() = default;
    virtual int64_t BeginTrace(const char* name, const char* detail, const int64_t* startNs) = 0;
    virtual void EndTrace(int64_t token, const int64_t* elapsedNs) = 0;
};

// How the engine's HTTP loaders treat cookies, headers and tracing. The SDK
// fills it; loaders read it and merge received cookies into cookieHeader.
struct NetworkingParams {
    NetworkingParams() { cookieLock.Init(); }
    ~NetworkingParams() { cookieLock.Destroy(); }
    NetworkingParams(const NetworkingParams&) = delete;
    NetworkingParams& operator=(const NetworkingParams&) = delete;

    // Takes source's headers, cookies and flags; the trace client is not
    // taken (it is cleared). Nothing changes when source is this.
    void Assign(const NetworkingParams& source) {
        if (&source == this) return;
        {
            MutexLocker from(const_cast<Mutex*>(&source.cookieLock));
            MutexLocker to(&cookieLock);
            cookieHeader = source.cookieHeader;
        }
        networkCheckUrl = source.networkCheckUrl;
        randomQueryParameter = source.randomQueryParameter;
        useParentManifestQueryParameters = source.useParentManifestQueryParameters;
        useCookieHeaderForAllRequests = source.useCookieHeaderForAllRequests;
        forceNativeNetworking = source.forceNativeNetworking;
        readSetCookieHeader = source.readSetCookieHeader;
        useRedirectedUrl = source.useRedirectedUrl;
        keepAlive = source.keepAlive;
        customHeaders = source.customHeaders;
        tracer = nullptr;
    }

    // The URL that tells a dead network from a dead server: the network-check URL
    // (Latin-1, each byte a character) as UTF-8, or fallback when none is set.
    UTF8String NetworkCheckUrlOr(const UTF8String& fallback) const {
        if (networkCheckUrl.length == 0) return fallback;
        UTF8String url;
        url.InitFromLatin1(networkCheckUrl.data);
        return url;
    }

    // Values configured for a custom header, in order; false when none.
    bool FindCustomHeader(const char* name, std::vector<std::string>* values) const {
        auto it = customHeaders.find(name);
        if (it == customHeaders.end()) return false;
        *values = it->second;
        return true;
    }

    Latin1String cookieHeader;  // guarded by cookieLock
    Latin1String networkCheckUrl;  // read to tell a dead network from a dead server; empty: none
    UTF8String randomQueryParameter;  // added with a random number to playlist requests; empty: none
    bool useParentManifestQueryParameters = false;  // segment URLs keep the playlist's query
    bool useCookieHeaderForAllRequests = false;
    bool forceNativeNetworking = false;
    bool readSetCookieHeader = true;
    bool useRedirectedUrl = false;
    bool keepAlive = true;
    RequestTracer* tracer = nullptr;
    std::map<std::string, std::vector<std::string>> customHeaders;
    Mutex cookieLock;
};
