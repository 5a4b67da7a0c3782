// kestrel.media.AVSource and AVSegmentedSource: an adaptive stream (HLS, DASH or one ISO-BMFF
// file) that an AVStream plays. The segmented source owns the media engine's streamer, which
// loads the manifest and the segments on its own thread; what the streamer reports there is
// queued by the source's listener and dispatched as script events on the player's thread, at
// each frame service.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/player/CorePlayer.h"
#include "mediaengine/streaming/StreamerListener.h"
#include "vm/core/Atom.h"

class ClosedCaptions;
struct HLSTagSubscriptions;
class HTTPStreamer;
class Presenter;
class IEngine;
class INet;
class PlayerNetStreams;
class SecurityContext;

namespace corvex {
class GCWeakReference;
class MethodEnv;
class String;
class VectorObject;
}  // namespace corvex

namespace kestrel_api {

class AVStreamObject;

// What a source's streamer and a stream's presenter and captions hold of each other, shared by
// both script objects, so that whichever the collector finalizes first unhooks the other's
// before its engine components go.
struct AVPlaybackLink {
    HTTPStreamer* streamer = nullptr;
    Presenter* presenter = nullptr;
    ClosedCaptions* captions = nullptr;
    // The streamer feeds the presenter, and the captions read the streamer.
    void Connect(HTTPStreamer* streamer, Presenter* presenter, ClosedCaptions* captions);
    // Before the streamer goes.
    void DisconnectStreamer();
    // Before the presenter and its captions go.
    void DisconnectStream(Presenter* presenter);
};

// One report of a streamer, as its listener queued it.
struct AVSourceEventRecord {
    enum Kind : int32_t {
        kLoadComplete = 0,
        kLoadInfo = 1,
        kManifestUpdate = 2,
        kManifestLoaded = 3,
        kPeriodChange = 4,
        kError = 5,
        kBackgroundError = 9,
    };
    int32_t kind = 0;
    int32_t value = 0;
    int32_t value2 = 0;
    int64_t value3 = 0;
    int64_t timeNs = 0;
    bool hasText = false;
    std::string text;
    bool isError = false;
};

// Called by a streamer on its threads: each report is copied into one record under the lock.
class AVSourceListener : public StreamerListener {
public:
    explicit AVSourceListener(bool background) : background_(background) {}
    void OnTrackInfoChanged(int32_t what) override;
    void OnNotification(int32_t status, const UTF8String& text, bool error) override;
    void OnTimelineEvent(int32_t status, int64_t userValue, int32_t manifestId, int64_t durationNs) override;
    void OnManifestLoaded(int32_t status, const UTF8String& text) override;
    void OnDownloadInfo(const UTF8String& text) override;
    // The oldest record; false when none is queued.
    bool Pop(AVSourceEventRecord* out);

private:
    void Push(AVSourceEventRecord record);
    const bool background_;
    std::mutex lock_;
    std::deque<AVSourceEventRecord> records_;
};

class AVSourceObject : public EventDispatcherObject {
public:
    AVSourceObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static void ctor(corvex::MethodEnv*, AVSourceObject*) {}
    static void dispose(corvex::MethodEnv*, AVSourceObject* self) { self->Dispose(); }

    // The attached stream, null when none or collected.
    AVStreamObject* Stream() const;
    virtual void AttachStream(AVStreamObject* stream);
    virtual void Dispose();
    // The streamer the attached stream's presenter is fed by; null before a load.
    virtual HTTPStreamer* Streamer() const { return nullptr; }
    // The stream's first play.
    virtual void BeginPlayback() {}
    const std::shared_ptr<AVPlaybackLink>& Link() const { return m_link; }

protected:
    corvex::GCWeakReference* m_stream = nullptr;
    std::shared_ptr<AVPlaybackLink> m_link = std::make_shared<AVPlaybackLink>();
};

class AVSegmentedSourceObject : public AVSourceObject, public CorePlayer::FrameListener {
public:
    AVSegmentedSourceObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~AVSegmentedSourceObject() override;

    static void ctor(corvex::MethodEnv* env, AVSegmentedSourceObject* self);
    static corvex::Atom load(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::String* url,
                             corvex::String* containerType, int32_t userData);
    static corvex::Atom loadWithBackgroundManifest(corvex::MethodEnv* env, AVSegmentedSourceObject* self,
                                                   corvex::String* url, corvex::String* containerType,
                                                   int32_t userData, corvex::String* backgroundUrl);
    static corvex::Atom loadManifest(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::String* url,
                                     int32_t userData, corvex::String* containerType);
    static corvex::Atom getTimeline(corvex::MethodEnv* env, AVSegmentedSourceObject* self);
    static corvex::Atom getBackgroundTimeline(corvex::MethodEnv* env, AVSegmentedSourceObject* self);
    static corvex::Atom releaseManifest(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t handle);
    static corvex::Atom getPeriodInfo(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period);
    static corvex::Atom getPeriodInfoWithTagsAcrossIndexes(corvex::MethodEnv* env, AVSegmentedSourceObject* self,
                                                           int32_t period, int32_t tagIndex);
    static corvex::Atom getBackgroundPeriodInfo(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period);
    static int32_t getTrackCount(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                 corvex::String* type);
    static corvex::Atom getTrackInfo(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                     corvex::String* type, int32_t index);
    static corvex::Atom selectTrack(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                    corvex::String* type, int32_t index);
    static corvex::Atom selectTrackString(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                          corvex::String* type, corvex::String* name);
    static corvex::Atom getSubscribedTag(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                         int32_t index);
    static corvex::Atom getSubscribedTagForBackgroundManifest(corvex::MethodEnv* env, AVSegmentedSourceObject* self,
                                                              int32_t period, int32_t index);
    static corvex::Atom getTimelineSubscribedTag(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t index);
    static corvex::Atom getTimelineSubscribedTagForBackgroundManifest(corvex::MethodEnv* env,
                                                                      AVSegmentedSourceObject* self, int32_t index);
    static corvex::Atom getCuePoint(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period, int32_t index);
    static corvex::Atom insertByVirtualTime(corvex::MethodEnv* env, AVSegmentedSourceObject* self, double time,
                                            int32_t handle, int32_t userData, double replaceDuration);
    static corvex::Atom insertByLocalTime(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                          double time, int32_t handle, int32_t userData, double replaceDuration);
    static corvex::Atom removeByVirtualTime(corvex::MethodEnv* env, AVSegmentedSourceObject* self, double start,
                                            double end);
    static corvex::Atom removeByVirtualTimeWithReplacement(corvex::MethodEnv* env, AVSegmentedSourceObject* self,
                                                           double start, double end, bool replace);
    static corvex::Atom removeByLocalTime(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                          double start, double end, bool replace);
    static corvex::Atom setPauseAtPeriodEnd(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                            int32_t userData);
    static corvex::Atom clearPauseAtPeriodEnd(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period);
    static corvex::Atom setCuePointTags(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::Atom tags);
    static corvex::Atom setSubscribedTags(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::Atom tags);
    static corvex::Atom setSubscribedTagsForBackgroundManifest(corvex::MethodEnv* env, AVSegmentedSourceObject* self,
                                                               corvex::Atom tags);
    static void set_masterUpdateInterval(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t value);
    static corvex::Atom setHoldAt(corvex::MethodEnv* env, AVSegmentedSourceObject* self, double time);
    static double getMediaPreferredStartTime(corvex::MethodEnv* env, AVSegmentedSourceObject* self);
    static corvex::Atom setABRParameters(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::Atom params);
    static int32_t getABRProfileCount(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period);
    static corvex::Atom getABRProfileInfoAtIndex(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                                 int32_t index);
    static corvex::Atom setBandwidth(corvex::MethodEnv* env, AVSegmentedSourceObject* self, int32_t bitsPerSecond);
    static uint32_t getPerceivedBandwidth(corvex::MethodEnv* env, AVSegmentedSourceObject* self);
    static void set_cookieHeader(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::String* value);
    static void addCustomHeader(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::String* name,
                                corvex::Atom args);
    static void set_networkingParams(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::Atom params);
    static corvex::Atom get_networkingParams(corvex::MethodEnv* env, AVSegmentedSourceObject* self);
    static void set_useRedirectedUrl(corvex::MethodEnv* env, AVSegmentedSourceObject* self, bool value);

    void AttachStream(AVStreamObject* stream) override;
    void Dispose() override;
    HTTPStreamer* Streamer() const override { return m_streamer; }
    void BeginPlayback() override;
    // The queued reports as script events, oldest first.
    void DispatchEngineEvents();
    void OnService(CorePlayer* player) override;

    // Splits a load-information text ("key::=value" entries separated by ",") into the pairs
    // the dictionary gets.
    static void ForEachLoadInfoEntry(const std::string& text,
                                     const std::function<void(const std::string&, const std::string&)>& entry);
    // The cookie header a script's text gives: one trailing CR LF is dropped; false for a CR LF
    // anywhere else (a header would be smuggled into the request).
    static bool CookieHeaderOf(const std::string& text, std::string* header);

private:
    // Destroys the streamers; a full release also forgets the tag settings.
    void Release(bool full);
    HTTPStreamer* MakeStreamer(AVSourceListener* listener);
    // The player's network context for the streamers, null when it has none.
    INet* NetworkContext();
    // The URL resolved against the calling movie's.
    static std::string Resolve(corvex::MethodEnv* env, const std::string& url);
    // Whether the calling movie's sandbox lets it read the URL.
    bool MayLoad(corvex::MethodEnv* env, const std::string& url);
    void GiveNetworkingParams();
    // The tag subscriptions and the main manifest's update interval, to the streamers there are.
    void GiveStreamerSettings();
    // Which list of a tag setter.
    enum TagList { kCueTags, kSubscribedTags, kBackgroundSubscribedTags };
    static corvex::Atom SetTags(corvex::MethodEnv* env, AVSegmentedSourceObject* self, corvex::Atom tags, TagList list);
    corvex::Atom Result(corvex::MethodEnv* env, int32_t code);
    static corvex::Atom TimelineOf(corvex::MethodEnv* env, HTTPStreamer* streamer);
    static corvex::Atom PeriodInfoOf(corvex::MethodEnv* env, HTTPStreamer* streamer, int32_t period, int32_t tagsFrom);
    static corvex::Atom TagOf(corvex::MethodEnv* env, HTTPStreamer* streamer, int32_t period, int32_t index);
    // True while a native of the settings reads script values (a getter may call back in).
    bool m_busy = false;

    CorePlayer* m_player = nullptr;
    // Alive while the player is: the frame listener is removed only from a live player.
    std::weak_ptr<PlayerNetStreams> m_streams;
    IEngine* m_engine = nullptr;
    // One reference of our own: the player lets go of its context before the collector finalizes
    // its scripts' sources, and the streamers use it until they go.
    INet* m_net = nullptr;
    HTTPStreamer* m_streamer = nullptr;
    HTTPStreamer* m_backgroundStreamer = nullptr;
    AVSourceListener m_listener{false};
    std::unique_ptr<AVSourceListener> m_backgroundListener;
    SecurityContext* m_securityContext = nullptr;
    // What every new streamer is given.
    bool m_forceNativeNetworking = false;
    bool m_readSetCookieHeader = true;
    bool m_useCookieHeaderForAllRequests = false;
    bool m_useRedirectedUrl = false;
    std::string m_networkDownVerificationUrl;
    std::string m_appendRandomQueryParameter;
    std::string m_cookieHeader;
    std::map<std::string, std::vector<std::string>> m_customHeaders;
    // The tags the manifests are read for. A streamer keeps the record's address and reads it
    // on its own threads, so a change makes a new record and the old ones stay until the
    // streamers go.
    std::vector<std::shared_ptr<HLSTagSubscriptions>> m_tagRecords;
    HLSTagSubscriptions* m_tags = nullptr;
    HLSTagSubscriptions* m_backgroundTags = nullptr;
    bool m_masterUpdateIntervalSet = false;
    int32_t m_masterUpdateInterval = 0;
};

using AVSourceClass = NativeClassOf<AVSourceObject>;
using AVSegmentedSourceClass = NativeClassOf<AVSegmentedSourceObject>;

}  // namespace kestrel_api
