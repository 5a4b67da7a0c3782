#pragma once
// What a script function defined by DefineFunction or DefineFunction2 keeps: a copy of its
// body (so that it stays callable whatever happens to the movie's buffer), its parameters,
// the register layout of DefineFunction2, the constant pool and scope chain in force where
// it was defined, and the version of the movie it came from.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/avm1/object/ScriptAtom.h"

class ScriptThread;

namespace avm1 {

using ConstantPool = std::vector<StringRef>;
using ScopeChain = std::vector<ScriptObject*>;

// DefineFunction2 flags.
enum FunctionFlags : uint16_t {
    kPreloadThis = 0x0001,
    kSuppressThis = 0x0002,
    kPreloadArguments = 0x0004,
    kSuppressArguments = 0x0008,
    kPreloadSuper = 0x0010,
    kSuppressSuper = 0x0020,
    kPreloadRoot = 0x0040,
    kPreloadParent = 0x0080,
    kPreloadGlobal = 0x0100,
};

struct FunctionCode {
    struct Param {
        StringRef name;
        uint8_t reg = 0; // 0: stored as a local by name
    };
    std::shared_ptr<const std::vector<uint8_t>> body;
    std::vector<Param> params;
    StringRef name;
    bool isFunction2 = false;
    uint8_t registerCount = 0;
    uint16_t flags = 0;
    int32_t version = 6;
    std::shared_ptr<const ConstantPool> pool;
    std::shared_ptr<const ScopeChain> scope;
    // The timeline the function was defined on (its calls default to it as target).
    ClipRef target;
    // The movie that defined the function, and where the body lies in its file (-1: not known).
    ClipRef originMovie;
    int32_t origin = -1;

    void Trace(const std::function<void(ScriptObject*)>& visit) const
    {
        if (scope)
            for (ScriptObject* o : *scope)
                visit(o);
    }
};

} // namespace avm1
