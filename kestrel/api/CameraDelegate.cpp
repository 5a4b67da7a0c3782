#include "kestrel/api/CameraDelegate.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/api/CameraObject.h"
#include "kestrel/api/MicrophoneObject.h"
#include "kestrel/api/NativeEnv.h"

using namespace corvex;

namespace kestrel_api {

bool CameraDelegate::IsSupported() { return true; }

CameraObject* CameraDelegate::GetCamera(MethodEnv* env, String* name) {
    auto* core = static_cast<PlayerAvmCore*>(m_class->core());
    // The privacy answer is the calling code's, not the root movie's.
    std::shared_ptr<const SecurityContext> asker = Top(env)->currentSecurityContextShared();
    if (!name) return CameraLink::Of(core)->GetCamera(m_class, nullptr, std::move(asker));
    const std::string index = Utf8Text(name);
    return CameraLink::Of(core)->GetCamera(m_class, &index, std::move(asker));
}

ArrayObject* CameraDelegate::GetNames(MethodEnv* env) { return InternedTextArray(env, CameraLink::Of(Core(env))->Names()); }

bool MicrophoneDelegate::IsSupported() { return true; }

MicrophoneObject* MicrophoneDelegate::GetMicrophone(MethodEnv* env, int32_t index) {
    return MicrophoneHub::Of(static_cast<PlayerAvmCore*>(m_class->core()))
        ->GetMicrophone(m_class, index, false, Top(env)->currentSecurityContextShared());
}

ArrayObject* MicrophoneDelegate::GetNames(MethodEnv* env) {
    return InternedTextArray(env, MicrophoneHub::Of(Core(env))->Names());
}

MicrophoneObject* MicrophoneDelegate::GetEnhancedMicrophone(MethodEnv* env, int32_t index) {
    return MicrophoneHub::Of(static_cast<PlayerAvmCore*>(m_class->core()))
        ->GetMicrophone(m_class, index, true, Top(env)->currentSecurityContextShared());
}

}  // namespace kestrel_api
