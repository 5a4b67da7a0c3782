// The player's side of an add-in product's download: the administrator's word on it, the
// user's question in the settings dialogs, and the two loads whose bytes the download gathers.
#include <cctype>
#include <memory>
#include <utility>

#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlatformProductManager.h"
#include "kestrel/player/ProductDownload.h"
#include "kestrel/player/ProductManager.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/swf/ScriptPlayer.h"

bool CorePlayer::StartProductDownload(const std::string& product, std::function<void(int32_t)> done) {
    PlatformGlobals* g = Globals();
    if (!g || g->IsProductDownloadDisabled() || !IsValidProductName(product)) return false;
    std::string lower = product;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string base;
    if (g->IsProductDisabled(lower) || !g->GetProductDownloadBaseUrl(product, &base) || base.empty()) return false;
    if (productDownload_ && !productDownload_->Ended()) return false;
    SettingsDialogManager* settings = SettingsDialogs();
    if (!settings) return false;
    if (CanAskProductDownload())
        settings->askProductDownload = [this, settings] {
            settings->AnswerProductDownload(productDownload_ && AskProductDownload(productDownload_->Product()));
        };
    else
        settings->askProductDownload = nullptr;
    settings->productDownloadAnswered = [this](bool accept) { OnProductDownloadAnswer(accept); };
    productDownload_ = std::make_unique<ProductDownload>(std::make_unique<ProductManager>(this, product), std::move(done));
    productDownloadBase_ = base;
    ScriptPlayer* root = RootScriptMovie();
    if (!settings->QueueProductDialog(root ? root->securityContext : nullptr)) {
        productDownload_.reset();
        return false;
    }
    return true;
}

void CorePlayer::OnProductDownloadAnswer(bool accept) {
    ProductDownload* download = productDownload_.get();
    if (!download || download->Ended()) return;
    if (!accept) {
        // Told as a failed installation; nothing was fetched.
        download->FinishData(ProductDownload::kPackage, false);
        download->FinishData(ProductDownload::kDigest, false);
        return;
    }
    const std::string product = download->Product();
    const std::string base = productDownloadBase_;
    // The player fetches both parts itself, for no movie: no movie's sandbox applies.
    LoadURL(ProductDownload::PartURL(base, product, ProductDownload::kPackage),
            LoadTarget::Object(download->Sink(ProductDownload::kPackage)), loadflags::kProductMode0, nullptr);
    // The first load may have ended the download already (it could not start).
    if (productDownload_.get() != download || download->Ended()) return;
    LoadURL(ProductDownload::PartURL(base, product, ProductDownload::kDigest),
            LoadTarget::Object(download->Sink(ProductDownload::kDigest)), loadflags::kProductMode1, nullptr);
}
