#include "kestrel/api/PlayerToplevel.h"

#include <algorithm>
#include <iterator>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace {

struct PlayerError {
    int32_t id;
    const char* text;
};

constexpr PlayerError kPlayerErrors[] = {
#define KESTREL_PLAYER_ERROR_ROW(name, id, text) {id, text},
    KESTREL_PLAYER_ERRORS(KESTREL_PLAYER_ERROR_ROW)
#undef KESTREL_PLAYER_ERROR_ROW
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
