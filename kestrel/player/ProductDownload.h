#pragma once
// One add-in product's download for the product manager, held by the player while it runs. Its
// two parts arrive as loads of their own kinds, the signed package (load kind 0x2000, part 0)
// and its signed digest document (kind 4, part 1), each collected whole; a part counts only
// when exactly as many bytes came as its server announced. Once both are in, the digest's
// signature is checked, the package is installed (the desktop's side checks its signature
// before it writes anything of it), and only then is the digest kept beside the product:
// nothing downloaded is run, and nothing is kept unchecked. The end is told once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DataLoadListener;
class DownloadCallback;
class ProductManager;

class ProductDownload {
public:
    enum Part : uint8_t { kPackage = 0, kDigest = 1 };
    // A part larger than this is refused: a package is never that large.
    static constexpr size_t kMaxPartBytes = size_t(256) << 20;

    // `done` hears a ProductInstallResult once both parts have ended (3 when either failed).
    ProductDownload(std::unique_ptr<ProductManager> manager, std::function<void(int32_t result)> done);
    ~ProductDownload();
    ProductDownload(const ProductDownload&) = delete;
    ProductDownload& operator=(const ProductDownload&) = delete;

    const std::string& Product() const;
    // Where the product's parts are fetched from below its base address.
    static std::string PartURL(const std::string& baseURL, const std::string& product, Part part);
    // The object a part's load goes into; it stops listening once the download is released.
    std::shared_ptr<DataLoadListener> Sink(Part part);

    // What the loads tell of a part: the length its server announced, its bytes, its end.
    void SetBytesTotal(Part part, int64_t total);
    void PushData(Part part, const uint8_t* bytes, size_t length);
    void FinishData(Part part, bool ok);

    // The player goes on without it (its reset): the loads are no longer heard, nothing is
    // installed and nobody is told.
    void Release();
    bool Ended() const { return ended_; }
    // The result once ended (a ProductInstallResult).
    int32_t Result() const { return result_; }

private:
    struct Received {
        std::string bytes;
        int64_t total = -1;
        bool ended = false, ok = false;
    };
    void EndIfComplete();
    int32_t InstallParts();
    // The part's bytes as the product manager's download callback holds them; null when they
    // cannot be had.
    std::unique_ptr<DownloadCallback> CallbackOf(const Received& part) const;

    std::unique_ptr<ProductManager> manager_;
    std::function<void(int32_t)> done_;
    Received parts_[2];
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool ended_ = false;
    int32_t result_ = 0;
};
