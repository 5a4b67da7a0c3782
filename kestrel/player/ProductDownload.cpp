/*
 * Collects the two parts of a product's download in memory and installs them once both have ended.
 * Loads report through the listeners that Sink makes, which pass total, bytes and end on to
 * SetBytesTotal, PushData and FinishData. Each part ends once, by finishing or by growing too
 * large, and the second end triggers InstallParts and then the callback. A shared alive_ flag cuts
 * the listeners off when the download is released or destroyed.
 */
#include "kestrel/player/ProductDownload.h"

#include <algorithm>
#include <utility>

#include "core/DownloadCallback.h"
#include "gc/FixedMalloc.h"
#include "kestrel/player/PlatformProductManager.h"
#include "kestrel/player/ProductManager.h"
#include "kestrel/swf/URLStream.h"

namespace {

// Hears one part's load; the download may have been released by the time it ends.
class PartListener final : public DataLoadListener {
public:
    // The download pointer does not keep its object alive, so each callback asks Live() before it
    // uses the pointer.
    PartListener(std::weak_ptr<bool> alive, ProductDownload* download, ProductDownload::Part part)
        : alive_(std::move(alive)), download_(download), part_(part) {}
    void OnDataProgress(int64_t, int64_t total) override {
        if (Live() && total > 0) download_->SetBytesTotal(part_, total);
    }
    void OnDataHTTPStatus(int32_t) override {}
    void OnDataBytes(const uint8_t* bytes, int32_t count) override {
        if (Live() && count > 0) download_->PushData(part_, bytes, size_t(count));
    }
    void OnDataLoaded(const std::string* text) override {
        // A null text is how a failed load is told apart here; the text itself is not used, since
        // the bytes came through OnDataBytes.
        if (Live()) download_->FinishData(part_, text != nullptr);
    }

private:
    bool Live() const {
        // Two cases end it: the flag object is gone with the download, or it still exists but
        // Release has set it to false.
        const std::shared_ptr<bool> alive = alive_.lock();
        return alive && *alive;
    }
    std::weak_ptr<bool> alive_;
    ProductDownload* download_;
    ProductDownload::Part part_;
};

}  // namespace

ProductDownload::ProductDownload(std::unique_ptr<ProductManager> manager, std::function<void(int32_t)> done)
    : manager_(std::move(manager)), done_(std::move(done)) {}

ProductDownload::~ProductDownload() { *alive_ = false; }

const std::string& ProductDownload::Product() const {
    static const std::string none;
    return manager_ ? manager_->name() : none;
}

std::string ProductDownload::PartURL(const std::string& baseURL, const std::string& product, Part part) {
    std::string url = baseURL;
    // Exactly one slash is ensured after the base: "base" and "base/" with product "abc" both give
    // "base/abc/abc.pkg" for the package.
    if (url.empty() || url.back() != '/') url += '/';
    url += product + "/";
    return url + (part == kPackage ? product + ".pkg" : std::string("digest.s"));
}

std::shared_ptr<DataLoadListener> ProductDownload::Sink(Part part) {
    return std::make_shared<PartListener>(alive_, this, part);
}

void ProductDownload::SetBytesTotal(Part part, int64_t total) {
    if (part > kDigest || parts_[part].ended) return;
    parts_[part].total = total;
}

void ProductDownload::PushData(Part part, const uint8_t* bytes, size_t length) {
    if (part > kDigest || ended_) return;
    Received& r = parts_[part];
    if (r.ended) return;
    // Checked before appending, so a part never holds more than 268435456 bytes. The oversized
    // part ends as failed at once, and the bytes and the end that its load still reports are
    // ignored.
    if (r.bytes.size() + length > kMaxPartBytes) {
        r.bytes.clear();
        r.ended = true;
        r.ok = false;
        EndIfComplete();
        return;
    }
    r.bytes.append(reinterpret_cast<const char*>(bytes), length);
}

void ProductDownload::FinishData(Part part, bool ok) {
    if (part > kDigest || ended_) return;
    // An empty part fails as well. With 1000 bytes announced, 999 received is a failure; a total
    // of 0 or below, such as the initial -1, means no length is known and any non-empty part
    // passes.
    Received& r = parts_[part];
    if (r.ended) return;
    r.ended = true;
    // A part cut short, or longer than announced, is not the file that was signed for.
    r.ok = ok && !r.bytes.empty() && (r.total <= 0 || int64_t(r.bytes.size()) == r.total);
    EndIfComplete();
}

void ProductDownload::Release() {
    *alive_ = false;
    // With this set, later pushes and finishes return early, and EndIfComplete can neither install
    // nor tell anyone.
    ended_ = true;
    done_ = nullptr;
    for (Received& r : parts_) r.bytes.clear();
}

void ProductDownload::EndIfComplete() {
    if (ended_ || !parts_[kPackage].ended || !parts_[kDigest].ended) return;
    // Set before the installation, so that a call that comes back in during it cannot start a
    // second one.
    ended_ = true;
    result_ = parts_[kPackage].ok && parts_[kDigest].ok ? InstallParts() : kProductInstallFailed;
    // The parts may be large and are no longer needed. The callback is then moved into a local, so
    // it survives if it destroys this object, and no member is touched after it.
    for (Received& r : parts_) r.bytes.clear();
    // Told last: the one told may let the download go.
    if (std::function<void(int32_t)> done = std::move(done_)) done(result_);
}

std::unique_ptr<DownloadCallback> ProductDownload::CallbackOf(const Received& part) const {
    // A copy is made because the digest's bytes are needed again for SaveDigest. The size fits the
    // int32_t below, as PushData caps a part at 256 MB.
    auto* data = static_cast<uint8_t*>(corvex::FixedMalloc::allocDataMayFail(part.bytes.size(), true));
    if (!data) return nullptr;
    std::copy(part.bytes.begin(), part.bytes.end(), data);
    std::unique_ptr<DownloadCallback> callback(new DownloadCallback(nullptr));
    callback->Attach(data, int32_t(part.bytes.size()));
    return callback;
}

// The order matters: the digest must verify before the package is installed, and it is saved only
// after the installation succeeded. A failure at any step returns before the later ones run.
int32_t ProductDownload::InstallParts() {
    if (!manager_ || !manager_->IsValid()) return kProductInstallFailed;
    std::unique_ptr<DownloadCallback> package = CallbackOf(parts_[kPackage]);
    std::unique_ptr<DownloadCallback> digest = CallbackOf(parts_[kDigest]);
    if (!package || !digest) return kProductInstallFailed;
    // Without the desktop's steps nothing can be checked, so nothing is installed.
    const int32_t signature = digest->Verify(manager_.get());
    if (signature == DownloadCallback::kNoPackageSteps) return kProductInstallFailed;
    if (signature != kProductInstalled) return kProductSignatureInvalid;
    const int32_t installed = package->Install(manager_.get());
    if (installed == DownloadCallback::kNoPackageSteps) return kProductInstallFailed;
    // Other installer results are passed on unchanged, so the caller hears the installer's own
    // reason.
    if (installed != kProductInstalled) return installed;
    return manager_->SaveDigest(reinterpret_cast<const uint8_t*>(parts_[kDigest].bytes.data()),
                                parts_[kDigest].bytes.size());
}
