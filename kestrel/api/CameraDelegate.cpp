#include "kestrel/api/CameraDelegate.h"

#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/CameraObject.h"
#include "kestrel/api/MicrophoneObject.h"
#include "kestrel/api/NativeEnv.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The names as a new Array of interned strings.
ArrayObject* NameArray(MethodEnv* env, const std::vector<std::string>& names) {
    auto* arrays = static_cast<ArrayClass*>(Top(env)->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    for (const std::string& name : names) {
        const Atom a = Core(env)->internStringUTF8(name.data(), int32_t(name.size()))->toAtom();
        out->push(&a, 1);
    }
    return out;
}

}  // namespace

bool CameraDelegate::IsSupported() { return true; }

CameraObject* CameraDelegate::GetCamera(MethodEnv* env, String* name) {
    auto* core = static_cast<PlayerAvmCore*>(m_class->core());
    // The privacy answer is the calling code's, not the root movie's.
    std::shared_ptr<const SecurityContext> asker = Top(env)->currentSecurityContextShared();
    if (!name) return CameraHub::Of(core)->GetCamera(m_class, nullptr, std::move(asker));
    const std::string index = Utf8Text(name);
    return CameraHub::Of(core)->GetCamera(m_class, &index, std::move(asker));
}

ArrayObject* CameraDelegate::GetNames(MethodEnv* env) { return NameArray(env, CameraHub::Of(Core(env))->Names()); }

bool MicrophoneDelegate::IsSupported() { return true; }

MicrophoneObject* MicrophoneDelegate::GetMicrophone(MethodEnv* env, int32_t index) {
    return MicrophoneHub::Of(static_cast<PlayerAvmCore*>(m_class->core()))
        ->GetMicrophone(m_class, index, false, Top(env)->currentSecurityContextShared());
}

ArrayObject* MicrophoneDelegate::GetNames(MethodEnv* env) {
    return NameArray(env, MicrophoneHub::Of(Core(env))->Names());
}

MicrophoneObject* MicrophoneDelegate::GetEnhancedMicrophone(MethodEnv* env, int32_t index) {
    return MicrophoneHub::Of(static_cast<PlayerAvmCore*>(m_class->core()))
        ->GetMicrophone(m_class, index, true, Top(env)->currentSecurityContextShared());
}

}  // namespace kestrel_api
