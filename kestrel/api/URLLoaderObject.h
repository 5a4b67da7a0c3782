// Data loads of scripts: URLLoader (the whole answer, as text, bytes or URL variables),
// URLStream (the answer read as it arrives), URLVariables (the URL-encoded form), sendToURL
// and navigateToURL. A load runs as a job on the player's URL streams, under the same sandbox
// checks as the data loads of ActionScript 1 and 2; the stream's notifications become the object's
// "open", "progress", "httpStatus", "httpResponseStatus", "complete", "ioError" (2032) and
// "securityError" (2048) events. An error event no listener takes is an uncaught Error 2044.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/api/ByteInputNatives.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/ScriptStreamJob.h"

class PlayerAvmCore;
class ScriptPlayer;

namespace corvex {
class ArrayObject;
class ByteArrayObject;
class MethodEnv;
class ScriptObject;
class String;
class Toplevel;
}  // namespace corvex

namespace kestrel_api {

class LoadJob;

// What a URLRequest asks for, as the player's streams take it.
struct ScriptRequest {
    std::string url;
    std::vector<uint8_t> body;
    std::string headerText;
    uint32_t flags = 0;
};

// The parts of a URLRequest as script values: what may run script code (and so throw) is read
// here, before anything of C++ is made.
struct ScriptRequestValues {
    corvex::String* url = nullptr;
    corvex::String* method = nullptr;
    corvex::String* contentType = nullptr;
    corvex::String* dataText = nullptr;
    corvex::ByteArrayObject* dataBytes = nullptr;
    corvex::ScriptObject* headers = nullptr;
};
// TypeError 2007 for a null request.
void ReadRequestValues(corvex::MethodEnv* env, corvex::ScriptObject* request, ScriptRequestValues* v);
// The same for a request known not to be null.
void ReadRequestValues(corvex::Toplevel* top, corvex::ScriptObject* request, ScriptRequestValues* v);
// The request as the streams take it, resolved against `base`'s URL (the root movie's when
// null): a POST carries its data as the body with its headers, a GET in the query. Runs no
// script code; a header or content type that may not be sent is answered (null when there is
// none).
corvex::String* BuildScriptRequest(PlayerAvmCore* core, const ScriptRequestValues& v, ScriptRequest* out,
                                   const ScriptPlayer* base = nullptr);

// navigateToURL's work: the page of the request goes into `window` with the frame's other
// requests, as asked by `requester` (the root movie when null). Runs no script code; answers a
// header that may not be sent (null when there is none).
corvex::String* QueueNavigation(PlayerAvmCore* core, const ScriptRequestValues& v, const std::string& window,
                                ScriptPlayer* requester);

// The player's check of a load's URL (`kind`: a UrlStreamSecurity kind) for code of the
// requesting movie, with the rule that remote content reads no local files: 1 lets it go,
// else the sandbox violation's answer.
int32_t ScriptLoadTargetVerdict(PlayerAvmCore* core, ScriptPlayer* requester, const std::string& target, int32_t kind);

class URLLoaderObject : public EventDispatcherObject {
public:
    URLLoaderObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~URLLoaderObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // TypeError 2007 for a null request, ArgumentError 2096 for a header or content type a
    // script may not send, IOError 2032 when the player fetches nothing.
    static void load(corvex::MethodEnv* env, URLLoaderObject* self, corvex::ScriptObject* request);
    // IOError 2029 when no load is in progress.
    static void close(corvex::MethodEnv* env, URLLoaderObject* self);
    static corvex::Atom get_data(corvex::MethodEnv* env, URLLoaderObject* self);
    static void set_data(corvex::MethodEnv* env, URLLoaderObject* self, corvex::Atom value);
    static corvex::String* get_dataFormat(corvex::MethodEnv* env, URLLoaderObject* self);
    static void set_dataFormat(corvex::MethodEnv* env, URLLoaderObject* self, corvex::String* value);
    static uint32_t get_bytesLoaded(corvex::MethodEnv* env, URLLoaderObject* self);
    static uint32_t get_bytesTotal(corvex::MethodEnv* env, URLLoaderObject* self);

    // What the job reports, inside the machine.
    void jobOpened();
    void jobTotal(int64_t total);
    void jobData(const uint8_t* bytes, int32_t length);
    // The end of the transfer: `ok` false for a failed one. The response's URL and headers
    // come with it.
    void jobEnded(bool ok, int32_t httpStatus, const std::string& responseUrl,
                  const std::vector<std::pair<std::string, std::string>>& headers);
    // The sandbox refused the load (`id`: the error told, 2048 or 2170 for custom headers).
    void jobRefused(int32_t id = PlayerErrorId::kSandboxCannotLoad);
    void jobGone(LoadJob* job);
    // A load that ends while load() still runs (refused, or no transfer could start) tells
    // its end at the player's next pass instead, when the script's listeners are in place.
    bool starting() const { return m_starting; }
    void deferEnd(LoadJob* job, bool refused);
    void tellDeferredEnd();
    // The machine goes: a running load reports to nobody any more.
    void abandon();
    // The machines' loads in flight, for the machine that goes.
    static void AbandonLoadsOf(PlayerAvmCore* core);

protected:
    // The transfer of a new load; null when the player fetches nothing.
    virtual LoadJob* newJob(URLStreamHost* streams);
    // False when the player fetches nothing.
    bool startLoad(corvex::MethodEnv* env, ScriptRequest& request);
    // The URL of the load in progress or last made.
    corvex::String* loadUrl() const { return m_url; }

    // URLStream reads the bytes as they come; a loader gathers them.
    bool m_streaming = false;
    bool m_connected = false;
    corvex::ByteArrayObject* m_buffer = nullptr;

private:
    void detachJob();
    void keep(bool keep);
    // The gathered bytes as the data format asks; may throw (2101 for variables that are none).
    void takeData();

    LoadJob* m_job = nullptr;
    corvex::String* m_url = nullptr;
    // The URL of the movie whose code asked for the load (refusals name it).
    std::string m_requesterUrl;
    corvex::String* m_dataFormat = nullptr;
    corvex::Atom m_data = corvex::undefinedAtom;
    uint32_t m_bytesLoaded = 0;
    uint32_t m_bytesTotal = 0;
    std::vector<uint8_t> m_bytes;
    bool m_kept = false;
    bool m_starting = false;
    // The end that waits for the next pass: 0 none, 1 failed, 2 refused; and its call's id.
    int32_t m_deferredEnd = 0;
    int32_t m_later = 0;
};

class URLStreamObject : public URLLoaderObject {
public:
    URLStreamObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);

    static bool get_connected(corvex::MethodEnv* env, URLStreamObject* self);
    static uint32_t get_bytesAvailable(corvex::MethodEnv* env, URLStreamObject* self);
    static corvex::String* get_endian(corvex::MethodEnv* env, URLStreamObject* self);
    static void set_endian(corvex::MethodEnv* env, URLStreamObject* self, corvex::String* value);
    static uint32_t get_objectEncoding(corvex::MethodEnv* env, URLStreamObject* self);
    static void set_objectEncoding(corvex::MethodEnv* env, URLStreamObject* self, uint32_t value);

    // The bytes that arrived and are not read yet.
    static corvex::ByteArrayObject* input(corvex::MethodEnv* env, URLStreamObject* self);
};

using URLStreamReads = ByteInputNatives<URLStreamObject, &URLStreamObject::input>;

// The URL-encoded form of a URLVariables object's own properties.
struct URLVariablesNatives {
    // The pairs become properties (a name given twice, an Array of its values); Error 2101 for
    // a text that is no such form.
    static void decode(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::String* source);
    static corvex::String* toString(corvex::MethodEnv* env, corvex::ScriptObject* self);
};

// The request goes out as a load whose answer nobody reads.
void sendToURL(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* request);
// The request's page in the browser window named (a new one for null), as a getURL of
// ActionScript 1 and 2 opens it, under the same sandbox rules.
void navigateToURL(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* request,
                   corvex::String* window);

// What a loader holds of its transfer.
class LoadJob {
public:
    // The owner lets go: nothing more reaches it and the transfer stops.
    virtual void Close() = 0;
    // The owner lets go and the transfer goes on to its end unheard.
    virtual void Forget() = 0;
    virtual URLStream* Stream() = 0;

protected:
    ~LoadJob() = default;
};

// One data load of a URLLoader or URLStream (or a send without one), on the stream
// `S` (a platform provider's, or the media engine's road).
template <class S>
class NetLoadJobOf : public ScriptStreamJob<URLLoaderObject, S>, public LoadJob {
public:
    NetLoadJobOf(URLStreamHost* host, URLLoaderObject* owner) : ScriptStreamJob<URLLoaderObject, S>(host, owner) {}
    ~NetLoadJobOf() override;

    void Close() override { ScriptStreamJob<URLLoaderObject, S>::Close(); }
    void Forget() override { ScriptStreamJob<URLLoaderObject, S>::Forget(); }
    URLStream* Stream() override { return this; }

    bool Open(const std::string& urlText) override;
    int NotifyPlayer(int argument) override;
    void OnTotalLength(int64_t total) override;
    void OnData(const uint8_t* bytes, int32_t length) override;
    void OnClose() override;
    void OnFailed() override;
    void OnHeadersRefused(const std::string& targetUrl) override;

protected:
    void End(bool ok);
};
using NetLoadJob = NetLoadJobOf<URLStream>;

// The script objects of a load's response headers: URLRequestHeader objects, in order.
corvex::ArrayObject* ResponseHeaderObjects(corvex::Toplevel* top,
                                           const std::vector<std::pair<std::string, std::string>>& headers);

using URLLoaderClass = NativeClassOf<URLLoaderObject>;
using URLStreamClass = NativeClassOf<URLStreamObject>;

}  // namespace kestrel_api
