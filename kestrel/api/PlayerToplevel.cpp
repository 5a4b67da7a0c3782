#include "kestrel/api/PlayerToplevel.h"

#include <algorithm>
#include <iterator>

#include "kestrel/api/PlayerAvmCore.h"
#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace {

struct PlayerError {
    int32_t id;
    const char* text;
};

// Sorted by id. The machine's own table holds the ids below that the player shares.
constexpr PlayerError kPlayerErrors[] = {
    {2000, "No active security context."},
    {2001, "Too few arguments were specified; got %1, %2 expected."},
    {2005, "Parameter %1 is of the incorrect type. Should be type %2."},
    {2023, "Class %1 must inherit from Sprite to link to the root."},
    {2024, "An object cannot be added as a child of itself."},
    {2025, "The supplied DisplayObject must be a child of the caller."},
    {2027, "Parameter %1 must be a non-negative number; got %2."},
    {2037, "Functions called in incorrect sequence, or earlier call was unsuccessful."},
    {2078, "The name property of a Timeline-placed object cannot be modified."},
    {2094, "Event dispatch recursion overflow."},
    {2109, "Frame label %1 not found in scene %2."},
    {2136, "The SWF file %1 contains invalid data."},
    {2150, "An object cannot be added as a child to one of it's children (or children's children, etc.)."},
};

}  // namespace

const char* PlayerErrorText(int32_t id)
{
    auto it = std::lower_bound(std::begin(kPlayerErrors), std::end(kPlayerErrors), id,
                               [](const PlayerError& e, int32_t v) { return e.id < v; });
    return it != std::end(kPlayerErrors) && it->id == id ? it->text : nullptr;
}

PlayerToplevel::PlayerToplevel(PlayerAvmCore* core) : Toplevel(core) {}

PlayerAvmCore* PlayerToplevel::playerCore() const { return static_cast<PlayerAvmCore*>(core()); }

void PlayerToplevel::checkNull(const void* p, const char* name)
{
    if (!p)
        throwTypeErrorName(2007, name);
}

void PlayerToplevel::checkNonNegative(int32_t value, const char* name)
{
    if (value < 0)
        throwRangeError2(2027, core()->internConstantStringLatin1(name), core()->internInt(value));
}

void PlayerToplevel::checkArgumentCount(int32_t got, int32_t expected)
{
    if (got < expected)
        throwArgumentError2(2001, core()->internInt(got), core()->internInt(expected));
}

void PlayerToplevel::throwPlayerError(int32_t playerClass, int32_t id, String* a1)
{
    core()->throwErrorV(playerCore()->playerClass(playerClass), id, a1, nullptr, nullptr);
}
