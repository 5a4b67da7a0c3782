#include "kestrel/api/MenuItemObject.h"

#include <optional>
#include <string>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/TextFormatObject.h"

using namespace corvex;

namespace kestrel_api {

MenuItemObject::~MenuItemObject()
{
    separator = false;
    platformItem_.reset();
}

PlatformMenuItem& MenuItemObject::EnsurePlatformItem()
{
    if (!platformItem_) {
        DisplayNodeHost* host = static_cast<PlayerAvmCore*>(core())->nodeHost();
        // A machine without a player keeps the item's state itself.
        platformItem_ = host ? host->CreateMenuItem(separator) : MakeDetachedMenuItem();
    }
    return *platformItem_;
}

bool MenuItemObject::get_enabled(MethodEnv*, MenuItemObject* self) { return self->EnsurePlatformItem().IsEnabled(); }

void MenuItemObject::set_enabled(MethodEnv*, MenuItemObject* self, bool enabled)
{
    self->EnsurePlatformItem().SetEnabled(enabled);
}

String* MenuItemObject::GetCaption(MethodEnv* env)
{
    const std::optional<std::u16string> caption = EnsurePlatformItem().GetCaption();
    return caption ? StringOfTextUnits(env, *caption) : nullptr;
}

void MenuItemObject::SetCaption(String* caption)
{
    const std::u16string units = caption ? TextUnitsOf(caption) : std::u16string();
    EnsurePlatformItem().SetCaption(units);
}

String* ContextMenuItemObject::get_caption(MethodEnv* env, MenuItemObject* self) { return self->GetCaption(env); }

void ContextMenuItemObject::set_caption(MethodEnv*, MenuItemObject* self, String* caption) { self->SetCaption(caption); }

} // namespace kestrel_api
