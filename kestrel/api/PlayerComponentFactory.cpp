#include "kestrel/api/PlayerComponentFactory.h"

#include "gc/GC.h"
#include "kestrel/api/CameraDelegate.h"
#include "kestrel/api/PointerNatives.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/StageDelegate.h"
#include "kestrel/api/X509CertificateObject.h"

namespace kestrel_api {

StageDelegate* PlayerComponentFactory::CreateStageDelegate(corvex::GC* gc, DisplayNodeHost* displayList,
                                                           PlayerToplevel* toplevel) const {
    return new (gc, StageDelegate::kAllocFlags) StageDelegate(displayList, toplevel, nullptr);
}

StageDelegate* PlayerComponentFactory::CreateStageDelegate(corvex::GC* gc, const void* owner) const {
    return new (gc, StageDelegate::kAllocFlags) StageDelegate(nullptr, nullptr, owner);
}

StageDelegate* WorkerComponentFactory::CreateStageDelegate(corvex::GC* gc, DisplayNodeHost* displayList,
                                                           PlayerToplevel* toplevel) const {
    return new (gc, StageDelegate::kAllocFlags) WorkerStageDelegate(displayList, toplevel, nullptr);
}

StageDelegate* WorkerComponentFactory::CreateStageDelegate(corvex::GC* gc, const void* owner) const {
    return new (gc, StageDelegate::kAllocFlags) WorkerStageDelegate(nullptr, nullptr, owner);
}

std::unique_ptr<CameraDelegate> PlayerComponentFactory::CreateCameraDelegate(CameraClass* cls) const {
    return std::make_unique<CameraDelegate>(cls);
}

std::unique_ptr<MicrophoneDelegate> PlayerComponentFactory::CreateMicrophoneDelegate(MicrophoneClass* cls) const {
    return std::make_unique<MicrophoneDelegate>(cls);
}

std::unique_ptr<CameraDelegate> WorkerComponentFactory::CreateCameraDelegate(CameraClass* cls) const {
    return std::make_unique<WorkerCameraDelegate>(cls);
}

std::unique_ptr<MouseCursorDelegate> PlayerComponentFactory::CreateMouseCursorDelegate() const {
    return std::make_unique<MouseCursorDelegate>();
}

std::unique_ptr<MouseCursorDelegate> WorkerComponentFactory::CreateMouseCursorDelegate() const {
    return std::make_unique<WorkerMouseCursorDelegate>();
}

X509CertificateDelegate* PlayerComponentFactory::CreateX509CertificateDelegate(corvex::GC* gc,
                                                                              PlayerToplevel* toplevel) const {
    return new (gc, X509CertificateDelegate::kAllocFlags) X509CertificateDelegate(toplevel);
}

X500NameDelegate* PlayerComponentFactory::CreateX500NameDelegate(corvex::GC* gc) const {
    return new (gc, X500NameDelegate::kAllocFlags) X500NameDelegate();
}

const PlayerComponentFactory& PlayerComponentFactory::Of(const PlayerAvmCore* core) {
    static const PlayerComponentFactory player;
    static const WorkerComponentFactory worker;
    if (core && core->workerMachine) return worker;
    return player;
}

}  // namespace kestrel_api
