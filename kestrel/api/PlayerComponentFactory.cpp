#include "kestrel/api/PlayerComponentFactory.h"

#include "gc/GC.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/StageDelegate.h"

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

const PlayerComponentFactory& PlayerComponentFactory::Of(const PlayerAvmCore* core) {
    static const PlayerComponentFactory player;
    static const WorkerComponentFactory worker;
    if (core && core->workerMachine) return worker;
    return player;
}

}  // namespace kestrel_api
