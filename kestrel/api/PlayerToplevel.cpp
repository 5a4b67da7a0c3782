#include "kestrel/api/PlayerToplevel.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerCodeContext.h"
#include "kestrel/api/PlayerConstantStrings.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"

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

bool PlayerToplevel::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_systemEnv);
        gc->markItem(m_movieEnv);
        for (ClassClosure* c : m_playerClasses) gc->markItem(c);
        for (const SymbolClassMovie& m : m_symbolClassMovies)
            for (ClassClosure* c : m.classes) gc->markItem(c);
    }
    return Toplevel::gcTrace(gc, cursor);
}

void PlayerToplevel::setSandboxEnvs(DomainEnv* system, DomainEnv* movies, PlayerCodeContext* context) {
    GC* gc = GC::getGC(this);
    GC::writeBarrier(gc, this, &m_systemEnv, system);
    GC::writeBarrier(gc, this, &m_movieEnv, movies);
    m_movieContext = context;
}

const char* const PlayerToplevel::kPlayerClassNames[kPlayerClassSlots] = {"kestrel.errors.StackOverflowError",
                                                                          "kestrel.errors.ScriptTimeoutError",
                                                                          "kestrel.errors.InvalidSWFError",
                                                                          "kestrel.errors.IllegalOperationError",
                                                                          "kestrel.events.Event",
                                                                          "kestrel.system.Worker",
                                                                          "kestrel.system.WorkerDomain",
                                                                          "kestrel.system.MessageChannel",
                                                                          "kestrel.geom.Point"};

ClassClosure* PlayerToplevel::playerClass(int32_t number) {
    if (number < 0 || number >= kPlayerClassSlots) return nullptr;
    // The boot makes the classes it must be able to throw when the stack or the time is
    // spent; the others are made when first asked for, from the player's own domain (where
    // the boot found them, before any movie's domain had classes).
    if (!m_playerClasses[number] && number >= kFirstLazyPlayerClass && m_systemEnv)
        setPlayerClass(number, playerCore()->findClassInDomain(m_systemEnv, kPlayerClassNames[number]));
    return m_playerClasses[number];
}

void PlayerToplevel::setPlayerClass(int32_t number, ClassClosure* cls) {
    if (number >= 0 && number < kPlayerClassSlots)
        GC::writeBarrier(GC::getGC(this), this, &m_playerClasses[number], cls);
}

ClassClosure* PlayerToplevel::findClassByName(const char* dottedName) {
    return playerCore()->findClassInDomain(m_movieEnv ? m_movieEnv : m_systemEnv, dottedName);
}

PlayerToplevel* PlayerToplevel::callerToplevel() {
    PlayerCodeContext* context = callerCodeContext();
    Toplevel* caller = context && context->domainEnv() ? context->domainEnv()->toplevel() : nullptr;
    return caller ? static_cast<PlayerToplevel*>(caller) : this;
}

void PlayerToplevel::checkNull(const void* p, const char* name)
{
    if (!p) callerToplevel()->throwTypeErrorName(2007, name);
}

void PlayerToplevel::checkNullArgumentOf(const ScriptObject* object, const void* p, const char* name)
{
    static_cast<PlayerToplevel*>(object->toplevel())->checkNull(p, name);
}

void PlayerToplevel::checkNonNegative(int32_t value, const char* name)
{
    if (value < 0)
        callerToplevel()->throwRangeError2(2027, core()->internConstantStringLatin1(name), core()->internInt(value));
}

void PlayerToplevel::checkArgumentCount(int32_t got, int32_t expected)
{
    if (got < expected)
        callerToplevel()->throwArgumentError2(2001, core()->internInt(got), core()->internInt(expected));
}

int32_t PlayerToplevel::checkEnumArgument(const EnumRow* rows, const char* name, String* value)
{
    checkNull(value, name);
    for (const EnumRow* r = rows; r->name; ++r)
        if (value->equalsLatin1(r->name))
            return r->value;
    callerToplevel()->throwArgumentErrorName(2008, name);
}

String* PlayerToplevel::enumToString(const EnumRow* rows, const char* name, int32_t value)
{
    for (const EnumRow* r = rows; r->name; ++r)
        if (r->value == value)
            return core()->newStringUTF8(r->name);
    callerToplevel()->throwArgumentErrorName(2008, name);
}

int32_t PlayerToplevel::checkEnumConstant(const EnumConstantRow* rows, const char* name, String* value)
{
    checkNull(value, name);
    // Every constant string is interned: one identity test per row.
    String* interned = value->isInterned() ? value : core()->internString(value);
    for (const EnumConstantRow* r = rows; r->constant; ++r)
        if (interned == playerCore()->getConstantString(r->constant))
            return r->value;
    callerToplevel()->throwArgumentErrorName(2008, name);
}

namespace {

constexpr PlayerToplevel::EnumRow kBlendModes[] = {
    {"opaque", 0},  {"normal", 1},      {"layer", 2},     {"multiply", 3}, {"screen", 4},   {"lighten", 5},
    {"darken", 6},  {"difference", 7},  {"add", 8},       {"subtract", 9}, {"invert", 10},  {"alpha", 11},
    {"erase", 12},  {"overlay", 13},    {"hardlight", 14}, {"shader", 15}, {nullptr, 0},
};

// The blend-mode names are the constant strings from "opaque" on, in the order of their modes.
constexpr int32_t kBlendModeCount = 16;
constexpr auto kBlendModeConstants = [] {
    std::array<PlayerToplevel::EnumConstantRow, kBlendModeCount + 1> rows{};
    for (int32_t mode = 0; mode < kBlendModeCount; ++mode)
        rows[size_t(mode)] = {kestrel_api::kConstBlendModeOpaque + uint32_t(mode), mode};
    return rows;
}();

} // namespace

int32_t PlayerToplevel::checkBlendMode(String* value)
{
    return checkEnumConstant(kBlendModeConstants.data(), "blendMode", value);
}

String* PlayerToplevel::blendModeName(int32_t mode) { return enumToString(kBlendModes, "blendMode", mode); }

void PlayerToplevel::throwPlayerError(int32_t playerClass, int32_t id, String* a1)
{
    core()->throwErrorV(callerToplevel()->playerClass(playerClass), id, a1, nullptr, nullptr);
}

ClassClosure* PlayerToplevel::workerClassObject() { return playerClass(PlayerAvmCore::kWorkerClass); }

ClassClosure* PlayerToplevel::workerDomainClassObject() { return playerClass(PlayerAvmCore::kWorkerDomainClass); }

PlayerCodeContext* PlayerToplevel::currentCodeContext()
{
    PlayerCodeContext* context = callerCodeContext();
    if (!context)
        throwSecurityError(PlayerErrorId::kNoSecurityContext);
    return context;
}

PlayerCodeContext* PlayerToplevel::callerCodeContext()
{
    // The innermost movie code: the player API's own methods (written in script as well) act
    // for their caller. Every context of this machine is made by the player's factory.
    PlayerAvmCore* player = playerCore();
    for (const MethodFrame* f = core()->currentMethodFrame; f; f = f->next()) {
        CodeContext* cc = f->codeContext();
        if (!cc) {
            MethodEnv* env = f->env();
            if (!env || env->method()->pool() == core()->builtinPool())
                continue;
            AbcEnv* abc = env->abcEnv();
            cc = abc ? abc->codeContext() : nullptr;
        }
        if (cc && !player->isSystemDomainEnv(cc->domainEnv())) return static_cast<PlayerCodeContext*>(cc);
    }
    return nullptr;
}

ScriptPlayer* PlayerToplevel::callerMovie()
{
    PlayerCodeContext* context = callerCodeContext();
    ScriptPlayer* movie = context ? context->movie() : nullptr;
    return movie || !context ? movie : playerCore()->rootMovie();
}

DomainEnv* PlayerToplevel::currentDomainEnv() { return currentCodeContext()->domainEnv(); }

ScriptPlayer* PlayerToplevel::currentScriptPlayer()
{
    currentCodeContext();
    return callerMovie();
}

SecurityContext* PlayerToplevel::currentSecurityContext()
{
    return currentSecurityContextShared().get();
}

std::shared_ptr<SecurityContext> PlayerToplevel::currentSecurityContextShared()
{
    ScriptPlayer* movie = currentScriptPlayer();
    return movie ? movie->securityContext : nullptr;
}

void PlayerToplevel::throwSecurityError(int32_t id, String* a1, String* a2, String* a3)
{
    core()->throwErrorV(callerToplevel()->findClassByName("SecurityError"), id, a1, a2, a3);
}

void PlayerToplevel::requireStageOwner() { requireStageOwner(currentSecurityContext()); }

void PlayerToplevel::requireStageOwner(SecurityContext* caller) {
    ScriptPlayer* root = playerCore()->rootMovie();
    SecurityContext* owner = root ? root->securityContext.get() : nullptr;
    if (caller && owner && caller != owner && !caller->CanAccess(owner, true))
        throwSecurityError(PlayerErrorId::kStageOwnerOnly, urlOf(caller), urlOf(owner));
}

void PlayerToplevel::requireStageOwnerOf(const ScriptObject* object) {
    if (object && object == playerCore()->stage()) requireStageOwner();
}

String* PlayerToplevel::urlOf(const SecurityContext* context)
{
    return core()->newStringUTF8(context ? context->GetURL().url.c_str() : "");
}

void PlayerToplevel::throwSandboxViolation(int32_t access, const char* operation, String* callerUrl, String* targetUrl)
{
    String* op = core()->newStringUTF8(operation);
    switch (access) {
    case kContentAccessNeedsPolicy:
        throwSecurityError(PlayerErrorId::kSandboxNeedsPolicy, op, callerUrl, targetUrl);
    case kContentAccessRefusedByCheck:
        throwSecurityError(PlayerErrorId::kSandboxNoPolicy, op, callerUrl, targetUrl);
    case kContentAccessRefusedLocal:
        throwSecurityError(PlayerErrorId::kLocalResource, callerUrl, targetUrl);
    case kContentAccessRefusedNetwork:
        throwSecurityError(PlayerErrorId::kLocalInternetURL, callerUrl, targetUrl);
    default:
        throwSecurityError(PlayerErrorId::kSandboxAllowDomain, op, callerUrl, targetUrl);
    }
}
