// The player's notices over the stage (the full-screen notices): one at a time at the front of
// the dialogs' queue, in front of a dialog that waits, which comes back once the notice closes.
#include <algorithm>
#include <cmath>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace {

constexpr int32_t kOverlayWidth = 600, kOverlayHeight = 145;

}  // namespace

std::string OverlayDomainText(const SecurityContext& root)
{
    const UrlResolution& url = root.GetURL();
    return url.kind == UrlResolution::kLocalFile ? "local" : url.host;
}

std::string OverlayText(int32_t overlay, const std::string& domain)
{
    if (overlay == 6) return "Press Esc to exit full screen mode.";
    if (overlay != 7) return std::string();
    std::string text = "%1 is now full screen. Press Esc to exit.";
    return text.replace(0, 2, domain);
}

OverlayPlacement PlaceOverlay(int32_t width, int32_t height, bool onFullScreen, double contentScale)
{
    OverlayPlacement p;
    if (onFullScreen) {
        if (width < kOverlayWidth + 1 || height < kOverlayHeight + 1) {
            p.scale = 2;
            p.x = (width - 2 * kOverlayWidth) / 2;
            p.y = (height - 2 * kOverlayHeight) / 2;
        } else {
            p.x = (width - kOverlayWidth) / 2;
            p.y = ((height - kOverlayHeight) / 2 - height / 7) / 4;
        }
        return p;
    }
    double scale = std::max(1.0, contentScale);
    if (width < kOverlayWidth * scale) scale = double(width) / kOverlayWidth;
    if (!(scale > 0)) scale = 1;
    p.scale = scale;
    const int32_t scaledWidth = int32_t(std::lround(kOverlayWidth * scale));
    const int32_t scaledHeight = int32_t(std::lround(kOverlayHeight * scale));
    // Offsets in the overlay's own units, then back to the view's pixels.
    const double x = double((width - scaledWidth) / 2) / scale;
    const double y = double((height - scaledHeight) / 2 - height / 7) / scale / 4;
    p.x = int32_t(std::lround(std::lround(x) * scale));
    p.y = int32_t(std::lround(std::lround(y) * scale));
    return p;
}

bool SettingsDialogManager::ShowOverlay(const std::shared_ptr<SecurityContext>& root, int32_t overlay)
{
    using R = SettingsPanelRequest;
    if ((overlay != 6 && overlay != 7) || !root || !showOverlay) return false;
    // One notice at a time: a new one takes the place of the one shown.
    CloseOverlay();
    auto request = std::make_unique<R>(nullptr, R::kOverlay, root);
    request->panel = overlay;
    if (!QueueDialog(std::move(request))) return false;
    ShowFront();
    return true;
}

void SettingsDialogManager::CloseOverlay()
{
    using R = SettingsPanelRequest;
    SettingsPanelRequest* current = CurrentDialog();
    if (!current || !current->IsOverlay()) return;
    if (current->state == R::kOverlayShown || current->state == R::kOverlayWaiting) current->state = R::kOverlayClosing;
}

bool SettingsDialogManager::IsDialogOpen() const
{
    const SettingsPanelRequest* current = CurrentDialog();
    return current && (current->state == SettingsPanelRequest::kWaiting || current->state == SettingsPanelRequest::kShown);
}

bool SettingsDialogManager::IsOverlayShown() const
{
    const SettingsPanelRequest* current = CurrentDialog();
    return current && current->IsOverlay() &&
           (current->state == SettingsPanelRequest::kOverlayShown || current->state == SettingsPanelRequest::kOverlayWaiting);
}
