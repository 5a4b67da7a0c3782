/*
 * Gives script a core ProductManager, made by ctor for a product name and owned by the script
 * object. The other natives forward to it and answer false or an empty string while there is none.
 */
#include "kestrel/api/ProductManagerObject.h"

#include <string>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/ProductManager.h"
#include "vm/builtins/String.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

ProductManagerObject::ProductManagerObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate)
{
}

// Defined here because the header only declares ProductManager, and unique_ptr needs the complete
// type to delete it.
ProductManagerObject::~ProductManagerObject() { m_manager.reset(); }

// Runs apart from the C++ constructor, so m_manager is null until script has constructed the
// object.
void ProductManagerObject::ctor(MethodEnv* env, ProductManagerObject* self, String* name)
{
    // A null name names no product, like any other the core refuses.
    self->m_manager = std::make_unique<ProductManager>(Core(env)->streamPlayer(), name ? Utf8Text(name) : std::string());
}

bool ProductManagerObject::get_installed(MethodEnv*, ProductManagerObject* self)
{
    return self->m_manager && self->m_manager->IsInstalled();
}

bool ProductManagerObject::get_running(MethodEnv*, ProductManagerObject* self)
{
    return self->m_manager && self->m_manager->IsRunning();
}

String* ProductManagerObject::get_installedVersion(MethodEnv* env, ProductManagerObject* self)
{
    // Empty when it cannot be found out.
    return ScriptText(env->core(), self->m_manager ? self->m_manager->InstalledVersion() : std::string());
}

bool ProductManagerObject::launch(MethodEnv*, ProductManagerObject* self, String* parameters)
{
    if (!self->m_manager) return false;
    const std::string text = parameters ? Utf8Text(parameters) : std::string();
    // Null parameters are passed on as null and not as an empty string; text lives until Launch
    // returns.
    return self->m_manager->Launch(parameters ? text.c_str() : nullptr);
}

bool ProductManagerObject::download(MethodEnv* env, ProductManagerObject* self)
{
    CorePlayer* player = Core(env)->streamPlayer();
    // What the download installs, `installed` tells afterwards.
    return player && self->m_manager && self->m_manager->IsValid() &&
           player->StartProductDownload(self->m_manager->name(), nullptr);
}

}  // namespace kestrel_api
