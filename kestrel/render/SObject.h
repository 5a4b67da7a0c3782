#pragma once
// The node of a display list: one placed character with its depth, transform and children.
// This holds what the timelines and the placement operations need; render data comes later.
#include <cstdint>
#include <string>

#include "core/SMATRIX.h"
#include "kestrel/swf/SwfRecords.h"

struct CharacterDef;
class ScriptThread;

class SObject {
public:
    enum Flag : uint32_t {
        kChanged = 0x1,
        kChildChanged = 0x2,
        kScriptModified = 0x4,
        kVisible = 0x10,
        kRemoving = 0x40,
        kPlacedFlag80 = 0x80,
        kDuplicated = 0x400,
        kDetached = 0x20000,
        kScript3Root = 0x80000,
        kOwnsCharacter = 0x200000,
        kScript3Thread = 0x80000000,
    };

    bool destroyed = false;
    int32_t kind = -1;
    SObject* parent = nullptr;
    SObject* nextSibling = nullptr;
    SObject* firstChild = nullptr;
    bool hasName = false;
    std::string name;
    CharacterDef* character = nullptr;
    int32_t depth = 0;
    uint32_t flags = 0;
    SMATRIX matrix{};
    ColorTransform cxform;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    uint8_t blendMode = 1;
    int32_t tabIndex = -1;
    SRECT bounds;
    ScriptThread* thread = nullptr;
    // The timeline this node drives and owns (placed sprites), or null.
    ScriptThread* ownThread = nullptr;

    void SetCharacter(CharacterDef* ch);
    // Marks the node changed and gives every ancestor the child-changed bit.
    void Modify(uint32_t bits = kChanged);
    SObject* ChildAtDepth(int32_t d) const;
    // Links `child` into the children, kept in ascending depth order.
    void InsertChild(SObject* child);
    void UnlinkChild(SObject* child);
    int CountChildren() const;
};
