#include "kestrel/api/PlayerToplevel.h"

#include <algorithm>
#include <iterator>

#include "kestrel/api/PlayerAvmCore.h"
#include "vm/builtins/String.h"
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
    {2015, "Invalid BitmapData."},
    {2023, "Class %1 must inherit from Sprite to link to the root."},
    {2024, "An object cannot be added as a child of itself."},
    {2025, "The supplied DisplayObject must be a child of the caller."},
    {2027, "Parameter %1 must be a non-negative number; got %2."},
    {2037, "Functions called in incorrect sequence, or earlier call was unsuccessful."},
    {2077, "This filter operation cannot be performed with the specified input parameters."},
    {2078, "The name property of a Timeline-placed object cannot be modified."},
    {2094, "Event dispatch recursion overflow."},
    {2109, "Frame label %1 not found in scene %2."},
    {2136, "The SWF file %1 contains invalid data."},
    {2150, "An object cannot be added as a child to one of it's children (or children's children, etc.)."},
    {3732, "The primordial worker cannot be terminated."},
    {3733, "Only the sending worker of a message channel may send on it."},
    {3734, "Only the receiving worker of a message channel may receive from it."},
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

int32_t PlayerToplevel::checkEnumArgument(const EnumRow* rows, const char* name, String* value)
{
    checkNull(value, name);
    for (const EnumRow* r = rows; r->name; ++r)
        if (value->equalsLatin1(r->name))
            return r->value;
    throwArgumentErrorName(2008, name);
}

String* PlayerToplevel::enumToString(const EnumRow* rows, const char* name, int32_t value)
{
    for (const EnumRow* r = rows; r->name; ++r)
        if (r->value == value)
            return core()->newStringUTF8(r->name);
    throwArgumentErrorName(2008, name);
}

namespace {

constexpr PlayerToplevel::EnumRow kBlendModes[] = {
    {"opaque", 0},  {"normal", 1},      {"layer", 2},     {"multiply", 3}, {"screen", 4},   {"lighten", 5},
    {"darken", 6},  {"difference", 7},  {"add", 8},       {"subtract", 9}, {"invert", 10},  {"alpha", 11},
    {"erase", 12},  {"overlay", 13},    {"hardlight", 14}, {"shader", 15}, {nullptr, 0},
};

} // namespace

int32_t PlayerToplevel::checkBlendMode(String* value) { return checkEnumArgument(kBlendModes, "blendMode", value); }

String* PlayerToplevel::blendModeName(int32_t mode) { return enumToString(kBlendModes, "blendMode", mode); }

void PlayerToplevel::throwPlayerError(int32_t playerClass, int32_t id, String* a1)
{
    core()->throwErrorV(playerCore()->playerClass(playerClass), id, a1, nullptr, nullptr);
}

ClassClosure* PlayerToplevel::workerClassObject() { return playerCore()->playerClass(PlayerAvmCore::kWorkerClass); }

ClassClosure* PlayerToplevel::workerDomainClassObject()
{
    return playerCore()->playerClass(PlayerAvmCore::kWorkerDomainClass);
}
