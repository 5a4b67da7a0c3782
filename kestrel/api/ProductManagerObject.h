// orvane.utils.ProductManager: one of the maker's add-in products by its name, through the
// core's product manager and the desktop's side the player gives it.
#pragma once

#include <memory>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

class ProductManager;

namespace corvex {
class String;
}  // namespace corvex

namespace kestrel_api {

class ProductManagerObject : public EventDispatcherObject {
public:
    ProductManagerObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~ProductManagerObject() override;

    static void ctor(corvex::MethodEnv* env, ProductManagerObject* self, corvex::String* name);
    static bool get_installed(corvex::MethodEnv* env, ProductManagerObject* self);
    static bool get_running(corvex::MethodEnv* env, ProductManagerObject* self);
    static corvex::String* get_installedVersion(corvex::MethodEnv* env, ProductManagerObject* self);
    static bool launch(corvex::MethodEnv* env, ProductManagerObject* self, corvex::String* parameters);
    static bool download(corvex::MethodEnv* env, ProductManagerObject* self);

private:
    std::unique_ptr<ProductManager> m_manager;
};

using ProductManagerClass = NativeClassOf<ProductManagerObject>;

}  // namespace kestrel_api
