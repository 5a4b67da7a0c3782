#include "kestrel/platform/mac/DownloadTransfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/player/FileOriginMarks.h"
#include "kestrel/player/TempFileSaveTarget.h"

namespace {

struct Shared {
    std::mutex* lock;
    DownloadTransfer::State* state;
    std::atomic<bool>* stop;
    FILE* out;
    bool writeFailed = false;
};

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Shared*>(user);
    const size_t n = size * count;
    if (std::fwrite(data, 1, n, s->out) != n) {
        s->writeFailed = true;
        return 0;
    }
    std::lock_guard<std::mutex> hold(*s->lock);
    s->state->opened = true;
    s->state->bytesDone += n;
    if (s->state->bytesTotal < s->state->bytesDone) s->state->bytesTotal = s->state->bytesDone;
    return n;
}

int Progress(void* user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<Shared*>(user);
    if (total > 0) {
        std::lock_guard<std::mutex> hold(*s->lock);
        s->state->bytesTotal = uint64_t(total);
    }
    return s->stop->load() ? 1 : 0;
}

}  // namespace

void DownloadTransfer::Judge(bool allowed) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_.heldFor.empty()) return;
        state_.heldFor.clear();
        if (!allowed) {
            state_.refused = true;
            state_.done = true;
        }
    }
    verdict_.notify_all();
}

bool DownloadTransfer::AwaitVerdict(const std::string& fetched) {
    std::unique_lock<std::mutex> hold(lock_);
    state_.heldFor = fetched;
    // A cancel sets `stop_` without the lock: look again now and then.
    while (!state_.heldFor.empty() && !stop_) verdict_.wait_for(hold, std::chrono::milliseconds(20));
    return !stop_ && !state_.refused;
}

void DownloadTransfer::Work(Request request) {
    auto fail = [this](int32_t status) { Fail(status); };
    // The sandbox judged the host our parser reads; libcurl must not reach another.
    if (HasUnsafeAuthority(request.url)) return fail(-1);
    // Whole or not at all: a download that fails or stops leaves the user's file as it was.
    TempFileSaveTarget target(request.path);
    FILE* out = target.CreateTemporaryFile() ? std::fopen(target.TemporaryPath().c_str(), "wb") : nullptr;
    if (!out) return fail(-1);
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(out);
        return fail(-1);
    }
    Shared shared{&lock_, &state_, &stop_, out};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_PROXY, SystemProxyFor(request.url).c_str());
    if (!request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &shared);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &shared);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string fetched = effective ? effective : request.url;
    curl_easy_cleanup(curl);
    const bool closed = std::fclose(out) == 0;
    const bool complete = !stop_ && code == CURLE_OK && !shared.writeFailed && closed && status >= 200 && status <= 299;
    bool wrote = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        wrote = state_.bytesDone > 0;
    }
    // An answer without a byte saves nothing: the server was reached, but the file is not
    // written and the download fails.
    if (complete && !wrote) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            state_.opened = true;
        }
        return fail(-1);
    }
    // The sandbox judged the address asked for; a redirect's answer is saved only if it may
    // also be fetched from where it came.
    if (complete && fetched != request.url && !AwaitVerdict(fetched)) return;
    // Marked before it takes the target's place, so the file is never there unmarked; a file
    // system without user attributes keeps the file all the same.
    if (complete && !request.requesterUrl.empty()) MarkFileOrigin(target.TemporaryPath(), fetched, request.requesterUrl);
    if (!complete || !target.Commit()) {
        if (stop_) return;
        return fail(status > 0 ? int32_t(status) : -1);
    }
    std::lock_guard<std::mutex> hold(lock_);
    state_.opened = true;
    state_.status = int32_t(status);
    state_.bytesTotal = state_.bytesDone;
    state_.done = true;
}
