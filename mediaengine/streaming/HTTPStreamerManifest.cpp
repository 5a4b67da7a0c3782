// The streamer's dealings with the main manifest: the first load (with the
// loopback-name retry), live refreshes and the network probe.
#include <cctype>
#include <string>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaUtilities.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/SegmentDecryptor.h"

namespace {

// Where the authority of an absolute URL starts (after "//" or two
// backslashes) and ends; false when it has none.
bool FindAuthority(const std::string& u, size_t* start, size_t* end) {
    size_t slashes = u.find("//");
    const size_t back = u.find("\\\\");
    if (back != std::string::npos && (slashes == std::string::npos || back < slashes)) slashes = back;
    if (slashes == std::string::npos) return false;
    *start = slashes + 2;
    const size_t stop = u.find_first_of("/\\", *start);
    *end = stop == std::string::npos ? u.size() : stop;
    return true;
}

std::string Text(const UTF8String& s) { return s.data ? std::string(s.data, s.length) : std::string(); }

}  // namespace

UTF8String ReplaceUrlAuthority(const UTF8String& url, const char* authority) {
    if (ClassifyURL(url) != 2) return UTF8String("");
    const std::string u = Text(url);
    size_t start = 0, end = 0;
    if (!FindAuthority(u, &start, &end)) return UTF8String("");
    const std::string out = u.substr(0, start) + authority + u.substr(end);
    return UTF8String(out.c_str());
}

UTF8String UrlPath(const UTF8String& url) {
    if (ClassifyURL(url) != 2) return url;
    const std::string u = Text(url);
    size_t start = 0, end = 0;
    if (!FindAuthority(u, &start, &end) || end >= u.size()) return UTF8String("");
    return UTF8String(u.substr(end + 1).c_str());
}

void HTTPStreamer::LoadAndParseMainManifest() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UTF8StringBuilder b;
        b.InitFromCString("url::=");
        b.AppendString(url);
        UTF8String errorText;
        errorText.InitFromBuilder(b);
        const int32_t bufferMs = presenter ? presenter->GetBufferTimeMs() : 40000;
        if (!timeline) {
            timeline = engine ? dynamic_cast<PeriodTimeline*>(engine->CreateComponent(kPeriodTimeline)) : nullptr;
            if (!timeline) {
                listenerFanout.OnManifestLoaded(kParseError, errorText);
                state = kStreamerStopped;
                return;
            }
        }
        timeline->Init(&listenerFanout, subscribedTags, networkContext, &networkConfiguration, &abr);
        timeline->SetClosedCaptions(closedCaptions);
        TraceSpan span(networkConfiguration.tracer, "streamer.loadAndParseMainManifest", url.c_str());
        ManifestBase* manifest = manifestFactory ? manifestFactory->CreateManifest(manifestKind, url, timeline,
                                                                                   &networkConfiguration,
                                                                                   networkConfiguration.useRedirectedUrl)
                                                 : nullptr;
        UTF8String body;
        int32_t t = kContainerNotSupported;
        if (manifest) {
            t = timeline->SetMainManifest(manifest, loaderType, loadArgument, &body);
            if (t != kSuccess) manifest->ClearPeriods();
            manifest->Release();
        }
        if (t != kSuccess) {
            if (attempt == 0 && (t == kNetworkUnavailable || t == kNetworkError || t == kHttpTimeOut || t == kNetworkDown)) {
                const std::string u = Text(url);
                size_t start = 0, end = 0;
                if (FindAuthority(u, &start, &end)) {
                    std::string authority = u.substr(start, end - start);
                    for (char& c : authority) c = char(std::tolower(static_cast<unsigned char>(c)));
                    if (authority.rfind("localhost", 0) == 0) {
                        const size_t colon = authority.find(':');
                        const std::string replaced =
                            "127.0.0.1" + (colon == std::string::npos ? std::string() : authority.substr(colon));
                        url = ReplaceUrlAuthority(url, replaced.c_str());
                        continue;
                    }
                }
            }
            if ((t == kFileNotFound || t == kParseError) && body.length) {
                UTF8StringBuilder e;
                e.InitFromString(errorText);
                e.AppendCString(",content::=");
                e.AppendSanitized(body);
                errorText.InitFromBuilder(e);
            }
            listenerFanout.OnManifestLoaded(t, errorText);
            state = kStreamerStopped;
            return;
        }
        if (timeline->IsDynamic()) {
            const int64_t live = timeline->GetLiveStartTime(bufferMs);
            timeline->SeekByVirtualTime(live, 0);
            if (live < timeline->GetReadPosition(false)) Notify(kTimelineTooShort, UTF8String(""), false);
        } else {
            timeline->SeekByVirtualTime(0, 0);
        }
        timeline->SetManifestServerParameters(manifestServerParameters);
        liveRefreshIntervalMs = nextRefreshWaitMs = timeline->GetTargetDurationMs();
        audioPosition = videoPosition = sentPosition = timeline->GetReadPosition(false);
        needsSync = true;
        if (presenter) presenter->SetStartPosition(sentPosition);
        SegmentRequest first;
        const int32_t r = timeline->GetSegment(&first, 0);
        if (r == kSuccess && first.set && first.set->GetStreamCount() > 0) {
            DecryptionInfo* key = first.set->GetDecryptionInfo(0, false);
            hasKeys = key && key->GetMethod() != 0;
        }
        for (SegmentSet* extra : first.extraSets) delete extra;
        first.extraSets.Clear();
        listenerFanout.OnManifestLoaded(r, errorText);
        if (state != kStreamerStopped) {
            MutexLocker l(&lock);
            state = loadMode == 1 ? kStreamerRefreshOnly : kStreamerPaused;
            mediaInfoPending = true;
            abr.SetDirectChoices(3);
        }
        return;
    }
}

bool HTTPStreamer::UpdateLiveManifest() {
    if (!timeline || !timeline->IsDynamic()) return true;
    TraceSpan span(networkConfiguration.tracer, "streamer.updateLiveManifest", url.c_str());
    int32_t r = kSuccess;
    const int64_t now = NowMs();
    if (uint32_t(now - lastLiveRefreshMs) > uint32_t(liveRefreshIntervalMs)) {
        bool changed = false;
        r = timeline->Refresh(&changed);
        if (r == kSuccess) {
            lastLiveRefreshMs = now;
            const int64_t live = GetLiveStartPosition();
            if (loadMode == 2 && engine && engine->GetSettings()->streamerFlag2 && live != lastLiveStart) {
                lastLiveStart = live;
                if (presenter) presenter->OnLiveStartMoved(live);
            }
        }
        nextRefreshWaitMs = changed ? liveRefreshIntervalMs : liveRefreshIntervalMs / 2;
    }
    switch (r) {
        case kSuccess:
        case kLiveWindowMovedBackward: return true;
        case kOperationAborted: return false;
        case kCurrentPeriodExpired:
            NotifyPeriod(kCurrentPeriodExpired);
            advanceMask = ~0u;
            redownloadMask = 0;
            return true;
        default: HandleResult(ProbeNetwork() ? r : int32_t(kCannotLoadPlayList)); return false;
    }
}

void HTTPStreamer::CheckMainUpdate() {
    if (!timeline || !timeline->IsDynamic() || mainUpdateIntervalMin <= 0 || !abrCheckPending) return;
    const uint32_t now = EngineClockMillis();
    if (lastMainUpdateMs == 0) lastMainUpdateMs = now;
    if (int32_t(now - lastMainUpdateMs) <= int64_t(mainUpdateIntervalMin) * 60000) return;
    const int32_t r = UpdateMainManifest(false);
    if (r == kManifestUpdateToBeHandled) mainUpdatePending = true;
    else if (r == kCannotHandleMainManifestUpdate) Notify(kCannotHandleMainManifestUpdate, url, false);
    lastMainUpdateMs = now;
}

int32_t HTTPStreamer::UpdateMainManifest(bool apply) {
    TraceSpan span(networkConfiguration.tracer, "streamer.updateMainManifest", url.c_str());
    ManifestBase* reloaded =
        manifestFactory && timeline ? manifestFactory->CreateManifest(manifestKind, url, timeline, &networkConfiguration,
                                                                      networkConfiguration.useRedirectedUrl)
                                    : nullptr;
    if (!reloaded) return kCannotHandleMainManifestUpdate;
    int32_t r = reloaded->Load(&abr, false, nullptr, nullptr, loadArgument);
    r = r != kSuccess ? int32_t(kCannotHandleMainManifestUpdate) : timeline->UpdateMaster(reloaded, apply);
    reloaded->ClearPeriods();
    reloaded->Release();
    return r;
}

bool HTTPStreamer::ProbeNetwork() {
    if (networkDown || quitRequested) return true;
    {
        MutexLocker l(&lock);
        // What the failed pass had open starts afresh once the network answers.
        for (LoaderComponent* loader : segmentLoaders) DestroyLoader(loader);
        segmentLoaders.Clear();
        for (DecryptionState* d : segmentBuffers)
            if (d) d->Release();
        segmentBuffers.Clear();
        trackDecryptors.Clear();
    }
    LoaderComponent* probe = NewLoader(false);
    if (!probe) return false;
    bool stopping = false;
    {
        // A stop cancels the probe rather than waiting out a server that does not answer.
        MutexLocker l(&lock);
        stopping = quitRequested;
        if (!stopping) networkProbe = probe;
    }
    if (stopping) {
        engine->DestroyComponent(probe);
        return true;
    }
    LoadRequest request;
    request.url = networkConfiguration.NetworkCheckUrlOr(url);
    bool unreachable = probe->Open(request, &networkConfiguration) != kSuccess;
    if (!unreachable && !quitRequested) {
        NullByteSink drop;
        probe->Attach(&drop);
        const EngineStatus first = probe->RequestData(1);
        unreachable = first != kSuccess && first != kEof;
        probe->Detach(&drop);
    }
    {
        MutexLocker l(&lock);
        networkProbe = nullptr;
    }
    engine->DestroyComponent(probe);
    return unreachable;
}
