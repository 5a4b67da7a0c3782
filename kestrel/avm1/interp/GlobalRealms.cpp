// One global object, with its own built-in classes, for each security domain whose code runs:
// the interpreter keeps the active domain's objects in its fields (where the hot paths read
// them) and swaps them with a domain's record when the running code's context changes domain.
#include <string>

#include "gc/Telemetry.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

std::shared_ptr<const SecurityDomain> DomainOf(const SecurityContext* c)
{
    if (!c)
        return nullptr;
    return c->UsesExactDomain() ? c->exactDomain : c->superDomain;
}

} // namespace

std::array<ScriptObject**, Interpreter::kRealmObjects> Interpreter::RealmFields()
{
    return {&global_,    &objectProto_, &functionProto_,  &arrayProto_,   &numberProto_, &stringProto_,
            &booleanProto_, &clipProto_, &textFieldProto_, &buttonProto_, &videoProto_,  &errorProto_};
}

void Interpreter::ActivateRealm(size_t index)
{
    if (index == activeRealm_ || index >= realms_.size())
        return;
    const auto fields = RealmFields();
    Realm& from = *realms_[activeRealm_];
    Realm& to = *realms_[index];
    for (size_t k = 0; k < kRealmObjects; ++k) {
        from.objects[k] = *fields[k];
        *fields[k] = to.objects[k];
        to.objects[k] = nullptr;
    }
    activeRealm_ = index;
}

size_t Interpreter::RealmOf(const SecurityContext* c, bool make)
{
    const SecurityDomain* d = c ? c->GetSecurityDomain() : nullptr;
    // Code without a domain shares the first realm.
    if (!d)
        return 0;
    if (const Realm& a = *realms_[activeRealm_]; a.key == d && !a.domain.expired()) [[likely]]
        return activeRealm_;
    for (size_t i = 0; i < realms_.size(); ++i)
        if (realms_[i]->key == d && !realms_[i]->domain.expired()) {
            realms_[i]->used = true;
            return i;
        }
    // The built-ins made with the interpreter belong to the root movie's domain (without one,
    // to the first domain that runs code), so that a single movie costs one build and the
    // objects made before any code ran stay with the root movie.
    if (Realm& first = *realms_[0]; !first.taken) {
        ScriptThread* root = clips_ ? clips_->Root() : nullptr;
        const SecurityContext* rootContext = root && root->movie ? root->movie->securityContext.get() : nullptr;
        if (!rootContext || !rootContext->GetSecurityDomain())
            rootContext = c;
        first.taken = true;
        first.key = rootContext->GetSecurityDomain();
        first.domain = DomainOf(rootContext);
        if (first.key == d)
            return 0;
    }
    if (!make || buildingGlobals_)
        return activeRealm_;
    return MakeRealm(c);
}

size_t Interpreter::MakeRealm(const SecurityContext* c)
{
    Entry entry(gc_);
    size_t index = 0;
    while (index < realms_.size() && !realms_[index]->dead)
        ++index;
    if (index == realms_.size())
        realms_.push_back(std::make_unique<Realm>());
    Realm& realm = *realms_[index];
    realm.taken = true;
    realm.dead = false;
    realm.used = true;
    realm.key = c->GetSecurityDomain();
    realm.domain = DomainOf(c);
    ActivateRealm(index);
    BuildRealm(c);
    return index;
}

void Interpreter::BuildRealm(const SecurityContext* c)
{
    Entry entry(gc_);
    // The player's telemetry hears of the build, named by the code that needs it.
    ScriptThread* root = clips_ ? clips_->Root() : nullptr;
    const std::string spanText = c ? c->GetURL().url : std::string("(null context!)");
    corvex::TelemetrySpan span(root && root->movie ? root->movie->TelemetrySession() : nullptr, ".swf.globalobject",
                               spanText.c_str());
    // The built-ins carry a clone of the domain's context, not the context of the movie whose
    // code made them: another movie of the domain calling them keeps its own sandbox (its
    // grants stay its own). They are named as the newest movies name them (as when the
    // interpreter was made).
    std::shared_ptr<const SecurityContext> savedContext = currentContext_;
    if (c) {
        auto source = std::const_pointer_cast<SecurityContext>(c->shared_from_this());
        std::shared_ptr<SecurityContext> clone = c->isClone || !c->table ? nullptr : c->table->CloneContext(source);
        currentContext_ = clone ? std::move(clone) : std::move(source);
    }
    const int32_t savedVersion = version_;
    version_ = 10;
    buildingGlobals_ = true;
    makingRealm_ = true;
    building_ = realms_[activeRealm_].get();
    InstallBuiltins();
    InstallNatives(*this);
    building_ = nullptr;
    makingRealm_ = false;
    for (const auto& setup : globalSetups_)
        setup();
    buildingGlobals_ = false;
    version_ = savedVersion;
    currentContext_ = std::move(savedContext);
    if (notices_ && global_)
        notices_->GlobalsChanged(global_);
}

void Interpreter::DropRealmRoots(Realm& r)
{
    for (ScriptObject* o : r.roots)
        Drop(o);
    r.roots.clear();
}

void Interpreter::FreeRealm(size_t index)
{
    Realm& r = *realms_[index];
    for (ScriptObject*& o : r.objects) {
        Drop(o);
        o = nullptr;
    }
    DropRealmRoots(r);
    r.dead = true;
    r.used = false;
    r.key = nullptr;
    r.domain.reset();
}

void Interpreter::RebuildActiveRealm()
{
    Realm& r = *realms_[activeRealm_];
    for (ScriptObject** field : RealmFields()) {
        Drop(*field);
        *field = nullptr;
    }
    DropRealmRoots(r);
    BuildRealm(nullptr);
}

bool Interpreter::RealmHasClips(const Realm& r) const
{
    for (const auto& [clip, o] : clipObjects_) {
        // An object whose clip went no longer names it.
        if (o->GetSObject() != clip || !clip->movie || !clip->movie->securityContext)
            continue;
        if (clip->movie->securityContext->GetSecurityDomain() == r.key)
            return true;
    }
    return false;
}

void Interpreter::TakeSecurityReset()
{
    if (securityState != resetsOf_) {
        resetsOf_ = securityState;
        resetsSeen_ = securityState ? securityState->globalObjectResets : 0;
        return;
    }
    if (!securityState || securityState->globalObjectResets == resetsSeen_ || realmScopes_ > 0 || buildingGlobals_)
        return;
    resetsSeen_ = securityState->globalObjectResets;
    // Back to the state of a new interpreter: one set of built-ins, carrying no context, for
    // the first domain whose code runs.
    ActivateRealm(0);
    for (size_t i = 1; i < realms_.size(); ++i)
        if (!realms_[i]->dead)
            FreeRealm(i);
    Realm& first = *realms_[0];
    first.taken = false;
    first.dead = false;
    first.key = nullptr;
    first.domain.reset();
    std::shared_ptr<const SecurityContext> saved = std::move(currentContext_);
    currentContext_ = nullptr;
    RebuildActiveRealm();
    currentContext_ = std::move(saved);
}

void Interpreter::ReleaseIdleRealms()
{
    // A run or a scope up the stack may go back to any realm.
    if (Running() || realmScopes_ > 0 || buildingGlobals_)
        return;
    TakeSecurityReset();
    for (size_t i = 0; i < realms_.size(); ++i) {
        Realm& r = *realms_[i];
        if (i == activeRealm_ || r.dead || !r.taken)
            continue;
        if (r.used) {
            r.used = false;
            continue;
        }
        if (!RealmHasClips(r))
            FreeRealm(i);
    }
}

size_t Interpreter::GlobalCount() const
{
    size_t n = 0;
    for (const auto& r : realms_)
        n += r->dead ? 0 : 1;
    return n;
}

void Interpreter::SwitchContext(std::shared_ptr<const SecurityContext> c)
{
    const size_t index = RealmOf(c.get(), true);
    currentContext_ = std::move(c);
    ActivateRealm(index);
}

void Interpreter::CallContextSwitch::Enter(Interpreter& in, const std::shared_ptr<const SecurityContext>& c)
{
    const SecurityContext* running = in.currentContext_.get();
    // A data context does not displace running code's. A clone of the running domain's
    // context (its built-ins') leaves code of version 7 and later where it is; older code's
    // security commands still act for it.
    bool sandbox = !(c->isData && running);
    bool keepActing = false;
    if (sandbox && c->isClone && running && !in.buildingGlobals_ &&
        running->GetSecurityDomain() == c->GetSecurityDomain()) {
        sandbox = running->swfVersion < 7;
        keepActing = sandbox;
    }
    // Made now (a domain whose objects outlived its realm), the realm is already active.
    const size_t caller = in.activeRealm_;
    const size_t realm = in.RealmOf(c.get(), true);
    if (realm == caller && !sandbox)
        return;
    in_ = &in;
    savedRealm_ = caller;
    ++in.realmScopes_;
    if (sandbox) {
        savedContext_ = in.currentContext_;
        savedActingFor_ = std::move(in.actingFor_);
        savedActingIn_ = in.actingIn_;
        in.actingFor_ = keepActing ? savedContext_ : nullptr;
        in.actingIn_ = keepActing ? c.get() : nullptr;
        in.currentContext_ = c;
        switched_ = true;
    }
    in.ActivateRealm(realm);
}

bool Interpreter::ForEachGlobal(const std::function<bool(ScriptObject* global)>& work)
{
    const size_t start = activeRealm_;
    bool going = true;
    ++realmScopes_;
    for (size_t i = 0; going && i < realms_.size(); ++i) {
        if (realms_[i]->dead)
            continue;
        ActivateRealm(i);
        if (global_)
            going = work(global_);
    }
    ActivateRealm(start);
    --realmScopes_;
    return going;
}

void Interpreter::AddGlobalSetup(std::function<void()> work)
{
    Entry entry(gc_);
    ForEachGlobal([&](ScriptObject*) {
        work();
        return true;
    });
    globalSetups_.push_back(std::move(work));
}

void Interpreter::MarkRealms(corvex::GC* gc)
{
    for (size_t i = 0; i < realms_.size(); ++i) {
        if (i != activeRealm_)
            for (ScriptObject* o : realms_[i]->objects)
                gc->markItem(o);
        for (ScriptObject* o : realms_[i]->roots)
            gc->markItem(o);
    }
}

void Interpreter::DropRealms()
{
    for (size_t i = 0; i < realms_.size(); ++i) {
        if (i != activeRealm_)
            for (ScriptObject*& o : realms_[i]->objects) {
                Drop(o);
                o = nullptr;
            }
        for (ScriptObject* o : realms_[i]->roots)
            Drop(o);
        realms_[i]->roots.clear();
    }
}

} // namespace avm1
