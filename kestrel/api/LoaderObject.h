// Loaders as scripts see them: a container that fetches a movie or an image (from a URL or
// from bytes) and shows what it loaded as its only child, with a LoaderInfo that describes the
// content and carries the load's events. A URL load runs as a job on the player's URL streams;
// the whole file is gathered and then played as a movie under the loader's node (images are
// rewritten into such a movie by the intake), whose root (or, for an image, its bitmap)
// becomes the content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/ScriptStreamJob.h"

class ScriptPlayer;

namespace corvex {
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class LoaderObject;
class LoaderLoadJob;

class LoaderInfoObject : public EventDispatcherObject {
public:
    LoaderInfoObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~LoaderInfoObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // Forgets the content: what a new load or an unload starts from. The loader and the
    // loader's URL stay.
    void reset();
    // The content of a movie (a SWF or a rewritten image) is known: sizes, kind, versions.
    void describe(const ScriptPlayer* movie, DisplayObjectObject* content);
    void setLoader(LoaderObject* loader);
    void setUrl(corvex::String* url);
    void setLoaderUrl(corvex::String* url);
    LoaderObject* loader() const { return m_loader; }
    // The bytes counts, as the loader reports them (0 for none).
    uint32_t bytesLoaded = 0;
    uint32_t bytesTotal = 0;

    static corvex::Atom get_loader(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::Atom get_content(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::String* get_url(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::String* get_loaderURL(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_bytesLoaded(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_bytesTotal(corvex::MethodEnv* env, LoaderInfoObject* self);
    static int32_t get_width(corvex::MethodEnv* env, LoaderInfoObject* self);
    static int32_t get_height(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_swfVersion(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_actionScriptVersion(corvex::MethodEnv* env, LoaderInfoObject* self);
    static double get_frameRate(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::String* get_contentType(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::ScriptObject* get_bytes(corvex::MethodEnv* env, LoaderInfoObject* self);

private:
    // Error 2099 before the content is known, and 2098 for SWF properties of an image.
    void checkAvailable(corvex::MethodEnv* env) const;
    void checkSwf(corvex::MethodEnv* env) const;

    LoaderObject* m_loader = nullptr;
    DisplayObjectObject* m_content = nullptr;
    corvex::String* m_url = nullptr;
    corvex::String* m_loaderUrl = nullptr;
    corvex::String* m_contentType = nullptr;
    int32_t m_width = 0, m_height = 0;
    int32_t m_swfVersion = 0, m_actionScriptVersion = 0;
    double m_frameRate = 0;
    bool m_available = false;
    bool m_isSwf = false;
};

class LoaderObject : public DisplayObjectObject {
public:
    LoaderObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~LoaderObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    LoaderInfoObject* info() const { return m_info; }
    DisplayObjectObject* content() const { return m_content; }
    const std::vector<uint8_t>& loadedBytes() const { return m_data; }

    // What the load job reports, on the player's thread.
    void jobOpened();
    void jobTotal(int64_t total);
    void jobData(const uint8_t* bytes, int32_t length);
    void jobComplete(int32_t httpStatus);
    void jobFailed(int32_t httpStatus, bool opened);
    void jobGone(LoaderLoadJob* job);
    // The machine goes: a running load reports to nobody any more.
    void abandonLoad() { detachJob(); }

    // The events that loadBytes leaves for the next frame: delivered there, in order.
    enum Pending : uint8_t {
        kPendingOpen = 1,
        kPendingProgress = 2,
        kPendingInit = 4,
        kPendingComplete = 8,
        kPendingError = 16
    };
    uint8_t pending = 0;
    int32_t pendingError = 0;
    void deliverPending();

    static void initLoader(corvex::MethodEnv* env, LoaderObject* self);
    static void _load(corvex::MethodEnv* env, LoaderObject* self, corvex::ScriptObject* request);
    static void _loadBytes(corvex::MethodEnv* env, LoaderObject* self, corvex::ScriptObject* bytes);
    static void _close(corvex::MethodEnv* env, LoaderObject* self);
    static void _unload(corvex::MethodEnv* env, LoaderObject* self, bool stop, bool gc);
    static DisplayObjectObject* get_content(corvex::MethodEnv* env, LoaderObject* self);
    static LoaderInfoObject* get_contentLoaderInfo(corvex::MethodEnv* env, LoaderObject* self);
    // The container methods that a loader does not have (IllegalOperationError 2069).
    static DisplayObjectObject* refuseChild(corvex::MethodEnv* env, LoaderObject* self, DisplayObjectObject* child);
    static DisplayObjectObject* refuseChildAt(corvex::MethodEnv* env, LoaderObject* self, DisplayObjectObject* child,
                                              int32_t index);
    static DisplayObjectObject* refuseIndex(corvex::MethodEnv* env, LoaderObject* self, int32_t index);
    static void refuseSetIndex(corvex::MethodEnv* env, LoaderObject* self, DisplayObjectObject* child, int32_t index);

private:
    // The old content and the old load go: "unload" on the info when there was content.
    void dropContent();
    void detachJob();
    // Plays the gathered bytes as a movie under the loader and makes its content; false for
    // bytes that are no movie and no image.
    bool takeContent();
    void dispatchPlain(const char* type);
    void dispatchProgress();
    void dispatchHttpStatus(int32_t status);
    void dispatchIOError(int32_t id);
    // Held by the machine while a load runs or its events wait, so that a loader no script
    // refers to still finishes.
    void keepAlive(bool keep);

    LoaderInfoObject* m_info = nullptr;
    DisplayObjectObject* m_content = nullptr;
    corvex::String* m_url = nullptr;
    LoaderLoadJob* m_job = nullptr;
    ScriptPlayer* m_movie = nullptr;
    std::vector<uint8_t> m_data;
    bool m_kept = false;
};

// One URL load of a loader: the stream's notifications become the loader's events; the bytes
// are gathered by the loader.
class LoaderLoadJob : public ScriptStreamJob<LoaderObject> {
public:
    LoaderLoadJob(URLStreamHost* host, LoaderObject* loader) : ScriptStreamJob(host, loader) {}
    ~LoaderLoadJob() override;

    bool Open(const std::string& urlText) override;
    int NotifyPlayer(int argument) override;
    void OnTotalLength(int64_t total) override;
    void OnData(const uint8_t* bytes, int32_t length) override;
    void OnClose() override;
    void OnFailed() override;
};

using LoaderInfoClass = NativeClassOf<LoaderInfoObject>;

using LoaderClass = DisplayClassOf<LoaderObject>;

}  // namespace kestrel_api
