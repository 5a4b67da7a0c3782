// kestrel.media.AVURLStream and AVURLLoader: a URLStream and a URLLoader whose transfers run
// through the media engine's HTTP client (the road the media engine's own loads take) rather
// than the platform's. The stream sends a cookie header the script sets and tells the response's
// status as an "avHttpResponseStatus" event as soon as it comes.
#pragma once

#include <string>

#include "kestrel/api/URLLoaderObject.h"
#include "kestrel/player/EngineURLStream.h"

namespace kestrel_api {

// The transfer of an AVURLStream or AVURLLoader.
class ScriptEngineURLStream final : public NetLoadJobOf<EngineURLStream> {
public:
    // `cookie`: the request's Cookie header (none when empty); `statusEvents`: the owner hears
    // the response's status as it comes.
    ScriptEngineURLStream(URLStreamHost* host, URLLoaderObject* owner, std::string cookie, bool statusEvents);

    bool Start() override;
    bool Open(const std::string& urlText) override;

protected:
    bool HasConsumer() override { return Live(); }
    void TellTotal(int64_t total) override { NetLoadJobOf<EngineURLStream>::OnTotalLength(total); }
    void TellResponse() override;

private:
    std::string m_requestCookie;
    bool m_statusEvents;
};

class AVURLStreamObject : public URLStreamObject {
public:
    AVURLStreamObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);

    // TypeError 2007 for a null request, the sandbox's violation for a target its content may not
    // read, ArgumentError 2096 for a header that may not be sent, IOError 2029 when the player
    // fetches nothing.
    static void load(corvex::MethodEnv* env, AVURLStreamObject* self, corvex::ScriptObject* request);
    // Null clears it; one final CR LF is dropped; ArgumentError 2004 for a CR LF anywhere else.
    static void set_cookieHeader(corvex::MethodEnv* env, AVURLStreamObject* self, corvex::String* value);

protected:
    LoadJob* newJob(URLStreamHost* streams) override;

private:
    std::string m_cookieHeader;
};

class AVURLLoaderObject : public URLLoaderObject {
public:
    AVURLLoaderObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : URLLoaderObject(vtable, delegate) {}

protected:
    LoadJob* newJob(URLStreamHost* streams) override;
};

using AVURLStreamClass = NativeClassOf<AVURLStreamObject>;
using AVURLLoaderClass = NativeClassOf<AVURLLoaderObject>;

}  // namespace kestrel_api
