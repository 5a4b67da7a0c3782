// An item of the player's context menu as the platform keeps it, made for a script's menu item
// the first time that item's state is used: what the menu shows for it is read back from here.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kestrel_api {

class PlatformMenuItem {
public:
    virtual ~PlatformMenuItem() = default;
    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // The caption's UTF-16 units; none until one is set.
    virtual std::optional<std::u16string> GetCaption() const = 0;
    virtual void SetCaption(const std::u16string& caption) = 0;
};

// The item of a platform whose menu is built from the items' state when it is shown: it keeps
// what it is given, enabled at first.
std::shared_ptr<PlatformMenuItem> MakeDetachedMenuItem();

} // namespace kestrel_api
