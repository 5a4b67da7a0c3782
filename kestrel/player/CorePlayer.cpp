#include "kestrel/player/CorePlayer.h"

#include <cmath>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "kestrel/platform/host/PlatformTime.h"
#include "vm/builtins/MathUtils.h"

CorePlayer::~CorePlayer() {
    // Events nobody will run.
    for (ObjectEventNode* n = TakeObjectEvents(); n;) {
        ObjectEventNode* next = n->next;
        n->Discard();
        n = next;
    }
}

int32_t CorePlayer::GetMilliseconds() { return PlatformGetMilliseconds(); }

char* CorePlayer::NumberToString(double v) {
    char text[corvex::MathUtils::kDoubleBufferSize];
    if (std::isnan(v)) {
        std::strcpy(text, "NaN");
    } else if (std::isinf(v)) {
        std::strcpy(text, v < 0 ? "-Infinity" : "Infinity");
    } else if (v >= -2147483648.0 && v <= 2147483647.0 && v == static_cast<double>(static_cast<int32_t>(v))) {
        corvex::MathUtils::convertIntToString(static_cast<int32_t>(v), false, text);
    } else {
        corvex::MathUtils::convertDoubleToString(v, corvex::MathUtils::kModeNormal, 0, text);
    }
    size_t len = std::strlen(text);
    char* out = static_cast<char*>(FixedMalloc::allocArray(len + 1, 1, FixedMalloc::kZero, true, FixedMalloc::kData));
    std::memcpy(out, text, len + 1);
    return out;
}

void CorePlayer::QueueObjectEvent(CorePlayer* player, ObjectEventNode* node) {
    bool wasEmpty;
    {
        CriticalSectionLock hold(player->eventLock_);
        node->next = nullptr;
        wasEmpty = player->eventHead_ == nullptr;
        if (player->eventTail_)
            player->eventTail_->next = node;
        else
            player->eventHead_ = node;
        player->eventTail_ = node;
    }
    if (wasEmpty) player->WakeForObjectEvents();
}

ObjectEventNode* CorePlayer::TakeObjectEvents() {
    CriticalSectionLock hold(eventLock_);
    ObjectEventNode* head = eventHead_;
    eventHead_ = eventTail_ = nullptr;
    return head;
}

void CorePlayer::DropObjectEvents(CorePlayer* player) {
    ObjectEventNode* node = player->TakeObjectEvents();
    ObjectEventNode* keep = nullptr;
    ObjectEventNode* lastKept = nullptr;
    while (node) {
        ObjectEventNode* next = node->next;
        IdentifiedObject* object =
            player->globals ? player->globals->identifiedObjects.FindById(node->objectId) : nullptr;
        if (object && object->owner && object->owner != player) {
            node->next = nullptr;
            if (lastKept)
                lastKept->next = node;
            else
                keep = node;
            lastKept = node;
        } else {
            node->Discard();
        }
        node = next;
    }
    // The kept ones go back in front of anything queued meanwhile.
    if (!keep) return;
    CriticalSectionLock hold(player->eventLock_);
    lastKept->next = player->eventHead_;
    if (!player->eventHead_) player->eventTail_ = lastKept;
    player->eventHead_ = keep;
}
