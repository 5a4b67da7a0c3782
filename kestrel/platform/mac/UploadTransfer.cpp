/*
 * Carries out one upload on the transfer's thread, from checking the file to publishing the
 * outcome. Work spools the body, then runs libcurl's blocking perform, which calls the four
 * callbacks on that same thread. They reach the transfer through one Shared record and take its
 * lock whenever they touch the state the owner polls. The stop flag is looked at while spooling,
 * on each progress call and after the request, and a stopped run returns without setting done.
 */
#include "kestrel/platform/mac/UploadTransfer.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kestrel/net/MultipartBody.h"
#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/CorePlayer.h"

namespace {

// Lives on Work's stack and borrows everything it points to. That holds because the callbacks run
// only inside curl_easy_perform, which returns before Work closes the body or leaves.
struct Shared {
    std::mutex* lock;
    UploadTransfer::State* state;
    std::atomic<bool>* stop;
    FILE* body;
    uint64_t fileSize;
};

// A short count is normal here: libcurl sends what it got and asks again, and 0 ends the body.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* s = static_cast<Shared*>(user);
    return std::fread(buffer, 1, size * count, s->body);
}

// Returning less than the size offered would make libcurl abort the transfer, so the full count
// goes back. KeepHeader must do the same for lines it ignores.
size_t KeepResponse(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Shared*>(user);
    std::lock_guard<std::mutex> hold(*s->lock);
    s->state->response.append(data, size * count);
    return size * count;
}

size_t KeepHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Shared*>(user);
    const size_t n = size * count;
    // Header names compare without regard to case, and the data has a length but no terminating
    // zero, hence the length test first. "location: /done\r\n" is kept as "/done".
    if (n > 9 && strncasecmp(data, "Location:", 9) == 0) {
        std::string value(data + 9, n - 9);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        std::lock_guard<std::mutex> hold(*s->lock);
        s->state->location = value;
    }
    return n;
}

// Runs during the transfer even when no data moves, which is how a cancel gets through a stalled
// connection: a nonzero return makes curl_easy_perform give up. With a 1000 byte file and 1200
// request bytes sent, bytesSent reads 1000.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* s = static_cast<Shared*>(user);
    std::lock_guard<std::mutex> hold(*s->lock);
    // The head counts too, so the count reaches the file's size before its last bytes go.
    s->state->bytesSent = std::min<uint64_t>(uint64_t(sent), s->fileSize);
    return s->stop->load() ? 1 : 0;
}

}  // namespace

void UploadTransfer::Work(Request request) {
    // Takes lock_, which is not recursive, so it must not be called while Work holds that lock.
    auto fail = [this](int32_t status) { Fail(status); };
    // The sandbox judged the host our parser reads; libcurl must not reach another.
    if (HasUnsafeAuthority(request.url)) return fail(-1);
    struct stat info;
    // Only regular files below 4 GiB pass: 4294967295 bytes are accepted, 4294967296 are refused.
    if (request.path.empty() || ::stat(request.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        uint64_t(info.st_size) >= (uint64_t(1) << 32))
        return fail(-1);
    const uint64_t fileSize = uint64_t(info.st_size);
    MultipartBodyBuilder builder;
    builder.MakeBoundary(request.noise);
    builder.Build(request.fileName, request.postData, request.fieldName);
    // The whole body goes to a temporary file first; the file itself is never held whole.
    char spool[] = "/tmp/kestrel-upload-XXXXXX";
    // mkstemp fills in the name in place. With the name unlinked straight away, the spool lasts
    // only as long as its descriptor, so closing it is the whole cleanup on every path below.
    const int fd = ::mkstemp(spool);
    if (fd < 0) return fail(-1);
    ::unlink(spool);
    FILE* body = ::fdopen(fd, "w+b");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes both; only this
    // failure path closes the descriptor itself.
    if (!body) {
        ::close(fd);
        return fail(-1);
    }
    const bool written = builder.WriteBody(
        request.path, fileSize, [&](const uint8_t* p, size_t n) { return std::fwrite(p, 1, n, body) == n; },
        [this] { return stop_.load(); });
    // Tested before the write result, so that a cancelled spooling ends silently and is not
    // reported as a failure.
    if (stop_) {
        std::fclose(body);
        return;
    }
    // The flush brings out write errors still hidden in the stream's buffer; the seek puts
    // ReadBody at the first byte.
    if (!written || std::fflush(body) != 0 || std::fseek(body, 0, SEEK_SET) != 0) {
        std::fclose(body);
        return fail(-1);
    }
    // Uploads run on threads of their own, so two may get here together; the global set-up must
    // happen once for the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(body);
        return fail(-1);
    }
    {
        // The scope ends before the request starts, because the callbacks take the same lock on
        // this thread and would deadlock.
        std::lock_guard<std::mutex> hold(lock_);
        state_.bytesTotal = fileSize;
        state_.opened = true;
    }
    Shared shared{&lock_, &state_, &stop_, body, fileSize};
    // One upload a connection: the server may close as soon as it has answered. The player
    // names itself as on every other request.
    curl_slist* headers = curl_slist_append(nullptr, "Connection: Close");
    headers = curl_slist_append(headers, ("User-Agent: " + CorePlayer::UserAgent()).c_str());
    headers = curl_slist_append(headers, (std::string("x-kestrel-version: ") + CoreProfiler::kPlayerVersion).c_str());
    headers = curl_slist_append(headers, "Accept-Types: text/*");
    headers = curl_slist_append(headers, ("Content-Type: " + builder.contentType()).c_str());
    // No wait for an interim answer before the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // No POST fields are set, so libcurl pulls the body through ReadBody. This length covers head,
    // file and tail and has to match what was spooled.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(builder.BodyLength(fileSize)));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &shared);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepResponse);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &shared);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &shared);
    // Without this libcurl never calls Progress, and a cancel would have to wait for the request
    // to end.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &shared);
    // A redirect is an outcome for the owner: a 302 ends with failed set, status 302 and the
    // target in location.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which do not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it is freed only after the request has run.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    std::fclose(body);
    if (stop_) return;
    // A transfer that broke off counts as -1 even if a status line had already arrived.
    if (code != CURLE_OK || status <= 0) return fail(-1);
    std::lock_guard<std::mutex> hold(lock_);
    state_.status = int32_t(status);
    // The whole 2xx range succeeds: 204 leaves failed false, while 199, 300 and 404 set it. The
    // response text is kept either way.
    state_.failed = status < 200 || status > 299;
    state_.done = true;
}
