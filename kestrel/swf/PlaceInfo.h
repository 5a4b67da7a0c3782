#pragma once
// The record of one display-list placement, built by the control tags and handed to the
// player core's placement operations, which copy what they keep.
#include <cstdint>
#include <string>

#include "core/SMATRIX.h"
#include "kestrel/swf/SwfRecords.h"

struct CharacterDef;
class ScriptThread;

struct PlaceInfo {
    enum Flag : uint32_t {
        kMove = 0x1,
        kHasCharacter = 0x2,
        kHasMatrix = 0x4,
        kHasColorTransform = 0x8,
        kHasRatio = 0x10,
        kHasName = 0x20,
        kHasClipDepth = 0x40,
        kHasClipActions = 0x80,
        kHasFilterList = 0x100,
        kHasBlendMode = 0x200,
        kHasCacheAsBitmap = 0x400,
        kHasClassName = 0x800,
        kHasImage = 0x1000,
        kHasVisible = 0x2000,
        kHasOpaqueBackground = 0x4000,
        kExternalSprite = 0x10000,
        kDuplicated = 0x20000,
    };

    SMATRIX matrix{};
    ColorTransform cxform;
    uint32_t flags = 0;
    CharacterDef* character = nullptr;
    ScriptThread* thread = nullptr;
    int32_t depth = 0;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    // Node flags 0x4 (script-modified) and 0x80 carried over by a clip replacement.
    bool carriedScriptModified = false;
    bool carriedFlag80 = false;
    bool hasName = false;
    std::string name;
    int32_t clipActionsOffset = -1; // in the movie's byte image
    int32_t clipActionsLength = 0;
    int32_t version = 0;
    int32_t clipActionsFileOffset = 0;
    uint8_t blendMode = 1;
    int32_t filterListOffset = -1; // the FILTERLIST bytes, decoded by their users
    int32_t filterListLength = 0;
    // The FILTERLIST bytes themselves where they lie outside the placing timeline's data (a
    // button's records), valid while the placement is carried out; null: at the offset.
    const uint8_t* filterList = nullptr;
    uint8_t cacheAsBitmap = 0;
    uint8_t visible = 1;
    uint32_t opaqueBackground = 0;
    int32_t metadataOffset = -1; // PlaceObject4's attached AMF bytes
    int32_t metadataLength = 0;
    // Those bytes, valid while the placement is carried out.
    const uint8_t* metadata = nullptr;

    static void SetIdentity(SMATRIX& m)
    {
        m.a = m.d = 0x10000;
        m.b = m.c = 0;
        m.tx = m.ty = 0;
        m.kind = 0;
    }
};
