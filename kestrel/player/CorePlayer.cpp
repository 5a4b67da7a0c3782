#include "kestrel/player/CorePlayer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "kestrel/platform/host/PlatformTime.h"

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
    char text[40];
    if (std::isnan(v)) {
        std::strcpy(text, "NaN");
    } else if (std::isinf(v)) {
        std::strcpy(text, v < 0 ? "-Infinity" : "Infinity");
    } else if (v >= -2147483648.0 && v <= 2147483647.0 && v == static_cast<double>(static_cast<int32_t>(v))) {
        std::snprintf(text, sizeof(text), "%d", static_cast<int32_t>(v));
    } else {
        // Shortest round-trip digits, laid out as script numbers are.
        char sci[32];
        auto r = std::to_chars(sci, sci + sizeof(sci), std::fabs(v), std::chars_format::scientific);
        *r.ptr = 0;
        char digits[24];
        int k = 0;
        const char* p = sci;
        for (; *p && *p != 'e'; ++p)
            if (*p != '.') digits[k++] = *p;
        int n = std::atoi(p + 1) + 1;  // decimal point after n digits
        char* o = text;
        if (v < 0) *o++ = '-';
        if (k <= n && n <= 21) {
            std::memcpy(o, digits, k);
            o += k;
            for (int i = k; i < n; ++i) *o++ = '0';
        } else if (0 < n && n <= 21) {
            std::memcpy(o, digits, n);
            o += n;
            *o++ = '.';
            std::memcpy(o, digits + n, k - n);
            o += k - n;
        } else if (-6 < n && n <= 0) {
            *o++ = '0';
            *o++ = '.';
            for (int i = 0; i < -n; ++i) *o++ = '0';
            std::memcpy(o, digits, k);
            o += k;
        } else {
            *o++ = digits[0];
            if (k > 1) {
                *o++ = '.';
                std::memcpy(o, digits + 1, k - 1);
                o += k - 1;
            }
            o += std::snprintf(o, 8, "e%c%d", n - 1 < 0 ? '-' : '+', std::abs(n - 1));
        }
        *o = 0;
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
