/*
 * Keeps a menu item's state in plain memory behind the PlatformMenuItem interface, so callers of
 * MakeDetachedMenuItem never see the concrete class.
 */
#include "kestrel/api/PlatformMenuItem.h"

namespace kestrel_api {

namespace {

class DetachedMenuItem final : public PlatformMenuItem {
public:
    bool IsEnabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    std::optional<std::u16string> GetCaption() const override { return caption_; }
    void SetCaption(const std::u16string& caption) override { caption_ = caption; }

private:
    bool enabled_ = true;
    // Unset is distinct from empty: setting an empty caption still leaves a value here.
    std::optional<std::u16string> caption_;
};

} // namespace

std::shared_ptr<PlatformMenuItem> MakeDetachedMenuItem() { return std::make_shared<DetachedMenuItem>(); }

} // namespace kestrel_api
