// kestrel.display.NativeMenuItem and kestrel.ui.ContextMenuItem: a script's menu item over an
// item of the player's menu, made the first time the item's state is used, so that a menu
// built in script costs nothing until it is shown.
#pragma once

#include <memory>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/PlatformMenuItem.h"

namespace corvex {
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class MenuItemObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;
    ~MenuItemObject() override;

    static bool get_enabled(corvex::MethodEnv* env, MenuItemObject* self);
    static void set_enabled(corvex::MethodEnv* env, MenuItemObject* self, bool enabled);
    // The caption, or null while the item has none.
    corvex::String* GetCaption(corvex::MethodEnv* env);
    // Null sets the empty caption.
    void SetCaption(corvex::String* caption);

    // The platform's item, made on first use.
    PlatformMenuItem& EnsurePlatformItem();

    // Given to the platform when the item is made; later changes do not reach it.
    bool separator = false;

private:
    std::shared_ptr<PlatformMenuItem> platformItem_;
};

using MenuItemClass = NativeClassOf<MenuItemObject>;

// ContextMenuItem's caption.
struct ContextMenuItemObject {
    static corvex::String* get_caption(corvex::MethodEnv* env, MenuItemObject* self);
    static void set_caption(corvex::MethodEnv* env, MenuItemObject* self, corvex::String* caption);
};

} // namespace kestrel_api
