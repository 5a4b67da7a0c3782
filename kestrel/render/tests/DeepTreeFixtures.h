// Display trees nested deeper than a thread's stack holds a recursion over them, and the thread
// of a small stack the walks over them run on.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/tests/NodeFixtures.h"

constexpr uint32_t kDeepTreeBlue = 0x0000FF;

// A chain of `levels` empty sprites under the root (or `parent`, last of its children), each
// the only child of the one before, with a blue square at its bottom. Returns the chain's top.
inline SObject* DeepTreeChain(DisplayList& list, int32_t levels, SObject** bottom, SObject* parent = nullptr) {
    if (!parent)
        parent = list.Root();
    SObject* top = list.CreateDetachedNode(nullptr);
    list.InsertIntoParent(top, parent, int32_t(parent->childCount));
    SObject* n = top;
    for (int32_t i = 1; i < levels; ++i) {
        SObject* c = list.CreateDetachedNode(nullptr);
        list.InsertIntoParent(c, n, 0);
        n = c;
    }
    *bottom = bmptest::Square(list, n, kDeepTreeBlue, 10);
    return top;
}

// Runs `work` on a thread of a 1 MiB stack (or `stackBytes`): a tree a few ten thousand deep
// is then already deeper than the stack holds a recursion of any walk.
inline void OnDeepTreeStack(const std::function<void()>& work, size_t stackBytes = size_t(1) << 20) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

// A stack too small for even the walks with the smallest frames to recurse down the chain;
// the walks that stop short find their reserve in it and some room besides.
constexpr size_t kDeepTreeSmallStack = size_t(384) << 10;
