#include "kestrel/api/PlayerAvmCore.h"

#include <map>

#include "kestrel/api/ClipboardObject.h"
#include "kestrel/api/ClipboardReferenceTable.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "host/PlatformSystem.h"
#include "host/PlatformTime.h"
#include "kestrel/api/AVM1MovieObject.h"
#include "gc/Telemetry.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/FrameLabelObject.h"
#include "kestrel/api/PlayerAbc.h"
#include "kestrel/api/PlayerCodeContext.h"
#include "kestrel/api/PlayerConstantStrings.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerErrorTexts.h"
#include "kestrel/api/TelemetryCommandHandlers.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/PlayerVMDebugger.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/PlayerScriptBlocks.h"
#include "kestrel/api/PlayerWorkers.h"
#include "kestrel/api/ShaderJobObject.h"
#include "kestrel/api/SharedObjectObject.h"
#include "kestrel/api/UncaughtErrors.h"
#include "kestrel/debugger/telemetry/MemoryTelemetrySampler.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/ErrorMessages.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ListImpl.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/StackTrace.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"

using namespace corvex;

namespace {

// The character kinds a class may be linked to: shapes, bitmaps, buttons, fonts, texts,
// sounds, sprites, morphs, edit texts, videos, image sprites and binary data.
constexpr uint32_t kLinkableKinds = 0x36FF;

uint64_t NowMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uintptr_t StackPointer()
{
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

std::string Utf8(const String* s)
{
    if (!s)
        return "";
    StringUTF8Buffer b(s);
    return std::string(b.c_str(), size_t(b.length()));
}

class PlayerCodeContextFactory : public CodeContextFactory {
public:
    CodeContext* create(DomainEnv* env, BugCompatibility* b) override { return createFor(env, b, nullptr); }
    PlayerCodeContext* createFor(DomainEnv* env, BugCompatibility* b, ScriptPlayer* movie)
    {
        made.push_back(std::make_unique<PlayerCodeContext>(env, b, movie));
        return made.back().get();
    }
    // A movie's context (the root movie's for a null movie): its fixes follow the version.
    PlayerCodeContext* createForMovie(DomainEnv* env, ScriptPlayer* movie)
    {
        made.push_back(std::make_unique<PlayerCodeContext>(env, core->builtinBugCompatibility(), movie, core));
        return made.back().get();
    }
    PlayerAvmCore* core = nullptr;
    std::vector<std::unique_ptr<PlayerCodeContext>> made;
};

} // namespace

// What the core keeps alive for the collector: the toplevel, the domains, the player's
// classes and the script environments waiting for their initializers.
struct PlayerAvmCore::Roots : public corvex::GCRoot {
    explicit Roots(corvex::GC* gc)
        : corvex::GCRoot(gc, corvex::GCRoot::ExactTag()),
          constantStrings(gc, kestrel_api::kPlayerConstantStringCount) {}
    ~Roots() override
    {
        constantStrings.destroy();
        gcRelease(documentClass);
        gcRelease(loaderInfo);
        gcRelease(stage);
        gcRelease(audioDeviceManager);
        gcRelease(generalClipboard);
        gcRelease(keptAlive);
        for (auto& table : fonts)
            for (auto& [key, font] : table)
                gcRelease(font);
    }
    bool gcTrace(corvex::GC* gc, size_t) override
    {
        constantStrings.gcTrace(gc);
        gc->markItem(toplevel);
        gc->markItem(playerEnv);
        gc->markItem(movieEnv);
        gc->markItem(playerDomain);
        gc->markItem(playerPool);
        for (PoolObject* pool : addedPools)
            gc->markItem(pool);
        for (SandboxToplevel& t : sandboxes) gc->markItem(t.toplevel);
        for (ScriptEnv* env : pending)
            gc->markItem(env);
        for (const std::vector<ScriptEnv*>* batch : running)
            for (ScriptEnv* env : *batch)
                gc->markItem(env);
        gc->markItem(documentClass);
        gc->markItem(loaderInfo);
        gc->markItem(stage);
        gc->markItem(audioDeviceManager);
        gc->markItem(generalClipboard);
        gc->markItem(keptAlive);
        for (auto& table : fonts)
            for (auto& [key, font] : table)
                gc->markItem(font);
        for (const auto& list : broadcastListeners)
            for (corvex::GCWeakReference* w : list)
                gc->markItem(w);
        for (corvex::GCWeakReference* w : allCompleteListeners)
            gc->markItem(w);
        for (MovieDomain& d : movieDomains) {
            gc->markItem(d.env);
            gc->markItem(d.loader);
        }
        for (PoolMovie& p : poolMovies)
            gc->markItem(p.pool);
        for (corvex::BugCompatibility* b : fixesByLevel)
            gc->markItem(b);
        gc->markItem(scriptDebugger);
        return false;
    }
    std::map<std::string, corvex::ScriptObject*> fonts[2]; // registered: classic, compact
    PlayerVMDebugger* scriptDebugger = nullptr;
    // Interned for the machine's life, by their fixed indexes (getConstantString).
    corvex::RCList<corvex::String*> constantStrings;
    Toplevel* toplevel = nullptr;
    DomainEnv* playerEnv = nullptr;
    DomainEnv* movieEnv = nullptr;
    // The keep-alive list: objects with work in flight (loads, timers, sounds, jobs), one
    // entry a keep, in the order kept; made on first use.
    corvex::ArrayObject* keptAlive = nullptr;
    // The player API's block, read once and made again on each sandbox's toplevel.
    Domain* playerDomain = nullptr;
    PoolObject* playerPool = nullptr;
    // The blocks areas above the player API add, read after it, in registration order.
    std::vector<std::unique_ptr<NativeInitializer>> addedNatives;
    std::vector<PoolObject*> addedPools;
    // The toplevels of sandboxes other than the root movie's, by their exact security domain
    // (the record held weakly: a key whose record went may be reused by a new one).
    struct SandboxToplevel {
        const SecurityDomain* key;
        std::weak_ptr<SecurityDomain> record;
        PlayerToplevel* toplevel;
    };
    std::vector<SandboxToplevel> sandboxes;
    // The dispatchers that listen for each broadcast type, in the order they first did.
    std::vector<corvex::GCWeakReference*> broadcastListeners[PlayerAvmCore::kBroadcastKinds];
    std::vector<corvex::GCWeakReference*> allCompleteListeners;
    // One compatibility record per level that content has asked for.
    corvex::BugCompatibility* fixesByLevel[35] = {};
    std::vector<ScriptEnv*> pending;
    std::vector<const std::vector<ScriptEnv*>*> running;
    // The movies with domains of their own, and which movie's block made which pool.
    struct MovieDomain {
        ScriptPlayer* movie;
        DomainEnv* env;
        PlayerCodeContext* context;
        corvex::GCWeakReference* loader;
    };
    std::vector<MovieDomain> movieDomains;
    struct PoolMovie {
        corvex::GCWeakReference* pool;
        ScriptPlayer* movie;
    };
    std::vector<PoolMovie> poolMovies;
    MovieDomain* domainOf(const ScriptPlayer* movie)
    {
        for (MovieDomain& d : movieDomains)
            if (d.movie == movie)
                return &d;
        return nullptr;
    }
    ClassClosure* documentClass = nullptr;
    ScriptObject* loaderInfo = nullptr;
    ScriptObject* stage = nullptr;
    ScriptObject* audioDeviceManager = nullptr;
    ScriptObject* generalClipboard = nullptr;
    PlayerCodeContextFactory factory;
    CodeContext* movieContext = nullptr;
    std::unique_ptr<NativeInitializer> natives;
};

// ---- construction

// API series 1: the versions a movie's SWF version gives (getDefaultAPI) are its own
// rows, so namespaces made at run time in the running version match the movie's own.
PlayerAvmCore::PlayerAvmCore(corvex::GC* gc, TraceOutput traceOutput, uintptr_t scriptStackSize, Role role)
    : AvmCore(gc, 1), m_traceOutput(std::move(traceOutput)), m_console(this)
{
    setStackBase(StackPointer() - scriptStackSize);
    setConsoleStream(&m_console);
    m_roots = new Roots(gc);
    m_roots->factory.core = this;
    for (uint32_t i = 0; i < kestrel_api::kPlayerConstantStringCount; ++i)
        m_roots->constantStrings.add(internConstantStringLatin1(kestrel_api::PlayerConstantStringText(i)));
    m_startTime = PlatformGetMilliseconds();
    m_bitmapHost = std::make_shared<BitmapDataHost>();
    m_bitmapHost->gc = gc;
    if (role == Role::kRootPlayer)
        m_watchdog = std::thread([this] { watchdog(); });
    struct Avm1MovieWatch : corvex::GCCallback {
        Avm1MovieWatch(corvex::GC* gc, PlayerAvmCore* core) : corvex::GCCallback(gc), core(core) {}
        void presweep() override { kestrel_api::AVM1MovieObject::ReleaseUnmarked(core); }
        PlayerAvmCore* core;
    };
    m_avm1MovieWatch = std::make_unique<Avm1MovieWatch>(gc, this);
}

PlayerAvmCore::~PlayerAvmCore()
{
    // Shared objects write what changed while the machine can still run their serializer.
    kestrel_api::CloseSharedObjects(this);
    // The shader jobs' threads render into buffers of the jobs: they end before any job goes.
    m_shaderJobs.reset();
    // What the clipboards referred to goes while the collector can still take it.
    for (auto& references : m_clipboardReferences) references.reset();
    if (telemetryCommands)
        telemetryCommands->CoreGone();
    // The watchdog wakes the waits of the machine's worker: it ends before the worker goes.
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        m_stopWatchdog = true;
        m_blockedWaits = nullptr;
    }
    m_timerWake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    m_workers.reset();
    // Its timer thread asks this machine for samples.
    m_telemetrySampler.reset();
    setConsoleStream(nullptr);
    kestrel_api::AVM1MovieObject::ReleaseAll(this);
    m_avm1MovieWatch.reset();
    // A root of the collector: it goes while the collector is still whole.
    netMonitors.reset();
    delete m_roots;
    // Cores that outlive the machine are freed while the collector is being torn down.
    m_bitmapHost->gc = nullptr;
}

TelemetrySampler* PlayerAvmCore::createTelemetrySampler(bool traceMemory)
{
    if (m_telemetrySampler)
        return m_telemetrySampler.get();
    if (traceMemory)
        m_telemetrySampler = std::make_unique<MemoryTelemetrySampler>(this);
    else
        m_telemetrySampler = std::make_unique<TelemetrySampler>(this);
    return m_telemetrySampler.get();
}

String* PlayerAvmCore::getConstantString(uint32_t index) const {
    const corvex::RCList<String*>& strings = m_roots->constantStrings;
    return index < strings.length() ? strings.get(index) : nullptr;
}

void PlayerAvmCore::startWorkers(std::shared_ptr<kestrel_api::SharedTraceOutput> output)
{
    if (!m_workers)
        m_workers = std::make_unique<kestrel_api::WorkerGroup>(this, std::move(output));
    if (corvex::Isolate* own = isolate()) {
        std::lock_guard<std::mutex> lock(m_timerLock);
        m_blockedWaits = own->waitInterrupt();
    }
}

void PlayerAvmCore::stopWorkers() {
    if (corvex::Aggregate* group = workerAggregate()) group->requestShutdown();
}

corvex::Aggregate* PlayerAvmCore::workerAggregate() const { return m_workers ? m_workers->aggregate() : nullptr; }

bool PlayerAvmCore::boot()
{
    if (m_toplevel)
        return true;
    initBuiltinPool(scriptTraceLevel);
    // The player always has its profiler; the machine makes it only along with a debugger.
    if (!sampler) {
        sampler = createSampler();
        sampler->initSampling();
    }
    Roots* r = m_roots;
    Exception* failure = buildToplevel([&] {
        PlayerToplevel* top = makeSandboxToplevel();
        r->toplevel = top;
        m_toplevel = top;
        r->playerEnv = top->systemEnv();
        r->movieEnv = top->movieEnv();
        r->movieContext = top->movieContext();
    });
    if (failure) {
        traceLine("The player's script classes failed to start.");
        m_toplevel = nullptr;
        return false;
    }
    return true;
}

template <class F> Exception* PlayerAvmCore::buildToplevel(F make) {
    // Outside the try: a failure unwinds to it, and the flag and the frame end either way.
    CallStackEntry frame(this, pseudoFrameName("[builtins]"));
    m_buildingToplevel = true;
    Exception* failure = catchException(this, make, 2);
    m_buildingToplevel = false;
    return failure;
}

PlayerToplevel* PlayerAvmCore::makeSandboxToplevel() {
    Roots* r = m_roots;
    auto* top = static_cast<PlayerToplevel*>(initToplevel(&r->factory));
    // Kept from here on: what follows allocates.
    r->sandboxes.push_back({nullptr, {}, top});
    // The player API's classes sit between the builtin classes and the movies.
    if (!r->playerDomain) r->playerDomain = Domain::create(this, builtinDomain());
    DomainEnv* playerEnv = DomainEnv::create(this, r->playerDomain, top->abcEnv()->domainEnv());
    playerEnv->setToplevel(top);
    top->setSandboxEnvs(playerEnv, nullptr, nullptr);
    CodeContext* playerContext = r->factory.create(playerEnv, builtinBugCompatibility());
    ScriptEnv* env = nullptr;
    if (!r->playerPool) {
        r->natives = std::make_unique<NativeInitializer>(this, PlayerAbc_versionedURIs, PlayerAbc_abcData,
                                                         PlayerAbc_abcLength, PlayerAbc_methodCount,
                                                         PlayerAbc_classCount);
        r->natives->fillMethods(PlayerAbc_methodEntries);
        r->natives->fillClasses(PlayerAbc_classEntries);
        // Read once, with the first world (in its "[builtins]" frame).
        CallStackEntry frame(this, pseudoFrameName("[vevuverovide.abc]"));
        CodeBuffer* code = CodeBuffer::copyOf(getGC(), PlayerAbc_abcData, PlayerAbc_abcLength);
        env = handleActionBlock(code, top, r->playerDomain, playerContext, kApiVersions - 1, r->natives.get());
        r->playerPool = env->abcEnv()->pool();
    } else {
        env = prepareActionPool(top, AbcEnv::create(getGC(), r->playerPool, playerContext));
    }
    runScript(env);
    const std::vector<const kestrel_api::PlayerScriptBlock*> added = kestrel_api::AddedPlayerScriptBlocks();
    for (size_t i = 0; i < added.size(); ++i) {
        ScriptEnv* addedEnv = nullptr;
        if (i >= r->addedPools.size()) {
            const kestrel_api::PlayerScriptBlock* b = added[i];
            r->addedNatives.push_back(std::make_unique<NativeInitializer>(this, b->versionedURIs, b->abcData,
                                                                          b->abcLength, b->methodCount, b->classCount));
            r->addedNatives.back()->fillMethods(b->methodEntries);
            r->addedNatives.back()->fillClasses(b->classEntries);
            CodeBuffer* code = CodeBuffer::copyOf(getGC(), b->abcData, b->abcLength);
            addedEnv = handleActionBlock(code, top, r->playerDomain, playerContext, kApiVersions - 1,
                                         r->addedNatives.back().get());
            r->addedPools.push_back(addedEnv->abcEnv()->pool());
        } else {
            addedEnv = prepareActionPool(top, AbcEnv::create(getGC(), r->addedPools[i], playerContext));
        }
        runScript(addedEnv);
    }
    DomainEnv* movieEnv = DomainEnv::create(this, Domain::create(this, r->playerDomain), playerEnv);
    movieEnv->setToplevel(top);
    top->setSandboxEnvs(playerEnv, movieEnv, r->factory.createForMovie(movieEnv, nullptr));
    for (int32_t i = 0; i < PlayerToplevel::kFirstLazyPlayerClass; ++i)
        top->setPlayerClass(i, top->findClassByName(PlayerToplevel::kPlayerClassNames[i]));
    return top;
}

PoolObject* PlayerAvmCore::playerPool() const { return m_roots ? m_roots->playerPool : nullptr; }

PlayerToplevel* PlayerAvmCore::getToplevelForMovie(const ScriptPlayer* movie) {
    if (!m_toplevel) return nullptr;
    const SecurityContext* context = movie ? movie->securityContext.get() : nullptr;
    const SecurityDomain* record = context ? context->GetSecurityDomain(SecurityContext::kExactDomain) : nullptr;
    const SecurityContext* rootContext = m_rootMovie ? m_rootMovie->securityContext.get() : nullptr;
    if (!record || !rootContext || record == rootContext->GetSecurityDomain(SecurityContext::kExactDomain))
        return m_toplevel;
    Roots* r = m_roots;
    // A domain whose record went is gone with it: a new record at its address is a new world.
    r->sandboxes.erase(std::remove_if(r->sandboxes.begin(), r->sandboxes.end(),
                                      [](const Roots::SandboxToplevel& t) { return t.key && t.record.expired(); }),
                       r->sandboxes.end());
    for (Roots::SandboxToplevel& t : r->sandboxes)
        if (t.key == record) return t.toplevel;
    PlayerToplevel* made = nullptr;
    Exception* failure = buildToplevel([&] {
        made = makeSandboxToplevel();
        Roots::SandboxToplevel& entry = r->sandboxes.back();
        entry.key = record;
        entry.record = context->exactDomain;
    });
    if (failure) {
        traceLine("The script classes of a movie's sandbox failed to start.");
        return nullptr;
    }
    return made;
}

PlayerAvmCore::MovieScriptPlace PlayerAvmCore::movieScriptPlace(ScriptPlayer* movie, PlayerToplevel* top) {
    Roots* r = m_roots;
    Roots::MovieDomain* own = r->domainOf(movie);
    if (own && own->env->toplevel() != top) {
        // Content of another sandbox does not join the loader's domain: it gets a domain of its
        // own below its sandbox's system domain.
        own->env = newDomainEnv(top->systemEnv());
        own->context = r->factory.createForMovie(own->env, movie);
    } else if (!own && top != m_toplevel && movie) {
        // Its sandbox's movies share one domain; the context tells whose code runs.
        r->movieDomains.push_back(
            {movie, top->movieEnv(), r->factory.createForMovie(top->movieEnv(), movie), nullptr});
        own = &r->movieDomains.back();
    }
    if (own) return {own->env, own->context};
    return {top->movieEnv(), top->movieContext()};
}

Toplevel* PlayerAvmCore::createToplevel(AbcEnv*)
{
    return new (getGC(), Toplevel::kAllocFlags) PlayerToplevel(this);
}

ClassClosure* PlayerAvmCore::playerClass(int32_t number)
{
    return m_toplevel ? m_toplevel->playerClass(number) : nullptr;
}

ClassClosure* PlayerAvmCore::findClassByName(const char* dottedName) { return m_toplevel->findClassByName(dottedName); }

ClassClosure* PlayerAvmCore::findClassInDomain(DomainEnv* env, const char* dottedName)
{
    const char* dot = std::strrchr(dottedName, '.');
    String* uri = dot ? internStringUTF8(dottedName, int32_t(dot - dottedName)) : internConstantStringLatin1("");
    String* name = internStringUTF8(dot ? dot + 1 : dottedName);
    Namespace* ns = internNamespace(newNamespace(uri->toAtom()));
    Multiname mn(ns, name);
    ScriptEnv* script = domainMgr()->findScriptEnvInDomainEnvByMultiname(env, mn);
    Toplevel* top = env->toplevel();
    if (!script || script == DomainMgr::ambiguousScriptEnv())
        top->throwReferenceError(ErrorId::kVariableNotDefined, &mn);
    ScriptObject* global = script->ensureInitialized();
    Atom value = top->getproperty(global->toAtom(), &mn, global->vtable());
    top->toClassITraits(value);  // TypeError unless it is a class
    return static_cast<ClassClosure*>(atomPtr(value));
}

// ---- application domains

DomainEnv* PlayerAvmCore::systemDomainEnv() const { return m_roots->playerEnv; }

bool PlayerAvmCore::isSystemDomainEnv(const DomainEnv* env) const {
    return env && m_roots->playerDomain && env->domain() == m_roots->playerDomain;
}

DomainEnv* PlayerAvmCore::rootDomainEnv() const { return m_roots->movieEnv; }

DomainEnv* PlayerAvmCore::newDomainEnv(DomainEnv* parent)
{
    if (!parent)
        parent = m_roots->playerEnv;
    if (!parent)
        return nullptr;
    DomainEnv* env = DomainEnv::create(this, Domain::create(this, parent->domain()), parent);
    env->setToplevel(parent->toplevel());
    return env;
}

void PlayerAvmCore::setMovieDomain(ScriptPlayer* movie, DomainEnv* env, ScriptObject* loader)
{
    if (!env)
        env = m_roots->movieEnv;
    if (!movie || !env)
        return;
    Roots* r = m_roots;
    corvex::GCWeakReference* weakLoader = loader ? getGC()->getWeakReference(loader) : nullptr;
    if (Roots::MovieDomain* d = r->domainOf(movie)) {
        d->env = env;
        d->context = r->factory.createForMovie(env, movie);
        d->loader = weakLoader;
        return;
    }
    r->movieDomains.push_back({movie, env, r->factory.createForMovie(env, movie), weakLoader});
}

void PlayerAvmCore::forgetMovie(const ScriptPlayer* movie)
{
    Roots* r = m_roots;
    for (Roots::SandboxToplevel& t : r->sandboxes)
        t.toplevel->forgetSymbolClassMovie(movie);
    for (auto it = r->movieDomains.begin(); it != r->movieDomains.end();) {
        if (it->movie == movie) {
            // Its code may still run (objects it made live on): the code finds no movie.
            it->context->forgetMovie();
            it = r->movieDomains.erase(it);
        } else {
            ++it;
        }
    }
    r->poolMovies.erase(std::remove_if(r->poolMovies.begin(), r->poolMovies.end(),
                                       [&](const Roots::PoolMovie& p) { return p.movie == movie || !p.pool->get(); }),
                        r->poolMovies.end());
    if (r->scriptDebugger)
        r->scriptDebugger->forgetMovie(movie);
}

DomainEnv* PlayerAvmCore::domainEnvOf(const ScriptPlayer* movie) const
{
    Roots::MovieDomain* d = m_roots->domainOf(movie);
    return d ? d->env : m_roots->movieEnv;
}

ScriptObject* PlayerAvmCore::loaderOfMovie(const ScriptPlayer* movie) const
{
    Roots::MovieDomain* d = movie ? m_roots->domainOf(movie) : nullptr;
    return d && d->loader ? static_cast<ScriptObject*>(d->loader->get()) : nullptr;
}

ScriptPlayer* PlayerAvmCore::firstMovieIn(const DomainEnv* env) const
{
    if (env && env == m_roots->movieEnv)
        return m_rootMovie;
    for (const Roots::MovieDomain& d : m_roots->movieDomains)
        if (d.env == env)
            return d.movie;
    return nullptr;
}

ScriptPlayer* PlayerAvmCore::movieOfPool(const PoolObject* pool) const
{
    for (const Roots::PoolMovie& p : m_roots->poolMovies)
        if (p.pool->get() == pool)
            return p.movie;
    return nullptr;
}

// ---- the profiler

namespace {

// The pseudo frames of the player's own work, in the order the sampler is given them.
const char* const kPlayerPseudoFrames[] = {
    "[swf]", "[update-screen]", "[render]", "[pre-render]", "[avm1]", "[abc-decode]", "[parse-query-string]",
    "[mouseEvent]", "[enter-frame]", "[pailwire]", "[io]", "[focusEvent]", "[keyboardEvent]", "[textEvent]",
    "[openEvent]", "[progressEvent]", "[stageEvent]", "[fullScreenEvent]", "[fullScreenInteractiveAcceptedEvent]",
    "[enterFrameEvent]", "[activateEvent]", "[all-complete]", "[builtins]", "[vevuverovide.abc]",
    "[execute-queued]", "[connectEvent]", "[io]"};

} // namespace

Sampler* PlayerAvmCore::createSampler()
{
    Sampler* made = AvmCore::createSampler();
    for (const char* name : kPlayerPseudoFrames)
        made->addPseudoFrameName(name);
    made->configure(m_samplingAllowed, m_autoStartSampling);
    return made;
}

String* PlayerAvmCore::pseudoFrameName(const char* name)
{
    return sampler && name ? sampler->lookupPseudoFrameName(name) : nullptr;
}

namespace {

// The profiler's frames of the frame broadcasts (the names it was not given make none) and
// their telemetry spans (null: none).
struct FrameBroadcastNames {
    const char* frame;
    const char* span;
};

FrameBroadcastNames FrameBroadcastNamesOf(kestrel_api::PlayerConstantString type)
{
    switch (type) {
    case kestrel_api::kConstEnterFrame:
        return {"[enterFrameEvent]", ".player.enterframe"};
    case kestrel_api::kConstFrameConstructed:
        return {"[frameConstructedEvent]", nullptr};
    case kestrel_api::kConstExitFrame:
        return {"[exitFrameEvent]", ".player.exitframe"};
    case kestrel_api::kConstFrameLabel:
        return {"[frameLabelEvent]", ".player.framelabel"};
    case kestrel_api::kConstActivate:
    case kestrel_api::kConstDeactivate:
        return {"[activateEvent]", nullptr};
    default:
        return {nullptr, nullptr};
    }
}

} // namespace

// ---- trace output

void PlayerAvmCore::traceLine(const std::string& line)
{
    // A line the profiler takes reaches neither the output nor the debugger or telemetry.
    if (CoreProfiler::TakeTrace(line.c_str()))
        return;
    if (m_traceOutput)
        m_traceOutput(line);
    if (CorePlayer* player = streamPlayer())
        player->ScriptTrace(line);
}

void PlayerAvmCore::LineStream::write(const char* text) { write(text, std::strlen(text)); }

void PlayerAvmCore::LineStream::write(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0')
            break;
        if (text[i] == '\n') {
            std::string line;
            line.swap(m_line);
            m_core->traceLine(line);
        } else {
            m_line += text[i];
        }
    }
}

// ---- error texts

String* PlayerAvmCore::getErrorMessage(int32_t errorID)
{
    String* text = String::concat(this, internConstantStringLatin1("Error #"), internInt(errorID));
    String* message = nullptr;
    int32_t language = determineLanguage();
    if (language < 0 || language >= kErrorLanguages)
        language = 0;
    if (const char* own = kestrel_api::PlayerErrorTextIn(errorID, language))
        message = newStringUTF8(own);
    else
        message = errorTextFromTable(errorID, kErrorIdIndexPairs, kErrorMessageTexts + language * kErrorMessageCount,
                                     kErrorMessageCount);
    if (!message)
        return text;
    return String::concat(this, String::concat(this, text, internConstantStringLatin1(": ")), message);
}

String* PlayerAvmCore::formatErrorMessage(int32_t errorID, String* a1, String* a2, String* a3)
{
    return formatErrorMessage(errorID, {a1, a2, a3});
}

String* PlayerAvmCore::formatErrorMessage(int32_t errorID, std::initializer_list<String*> args)
{
    String* message = getErrorMessage(errorID);
    if (!message)
        return emptyString();
    StringUTF8Buffer utf8(message);
    return formatMessageText(utf8.c_str(), args);
}

String* PlayerAvmCore::formatMessageText(const char* format, std::initializer_list<String*> args)
{
    const String* list[kMaxErrorArguments] = {};
    int32_t count = 0;
    for (String* a : args) {
        if (count == kMaxErrorArguments)
            break;
        list[count++] = a;
    }
    StringBuilder builder(getGC());
    TextWriter writer(this);
    writer.setSink(&builder);
    writer.formatMessage(format, list, count, true);
    return builder.toString(this);
}

int32_t PlayerAvmCore::determineLanguage()
{
    if (storedLanguage() < 0)
        setLanguage(kestrel_api::PlayerErrorLanguageForCode(PlatformGetUILanguage()));
    return storedLanguage();
}

// ---- script time limit

void PlayerAvmCore::setScriptTimeLimit(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    // The player's limit is taken as it is: the user's setting may exceed what a movie may set.
    m_timeLimitMs = ms == 0 ? kDefaultScriptTimeoutMs : ms;
}

uint32_t PlayerAvmCore::scriptTimeLimit() const
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    return m_timeLimitMs;
}

bool PlayerAvmCore::startScriptTimer()
{
    // A run the profiler samples, or the debugger's evaluation, may take as long as it takes.
    if (samplingNow() || debuggerEvaluating.load())
        return false;
    if (m_roots->scriptDebugger && !debugger)
        activateScriptDebugger();
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        if (m_armed)
            return false;
        m_timeoutReported = false;
        m_deadline = NowMs() + m_timeLimitMs;
        m_armed = true;
    }
    m_timerWake.notify_all();
    return true;
}

void PlayerAvmCore::stopScriptTimer()
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    m_armed = false;
}

void PlayerAvmCore::pauseScriptTimer()
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    if (!m_paused) {
        m_pauseStart = NowMs();
        m_paused = true;
    }
}

void PlayerAvmCore::resumeScriptTimer()
{
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        if (!m_paused)
            return;
        uint64_t now = NowMs();
        if (m_armed && now > m_pauseStart)
            m_deadline += now - m_pauseStart;
        m_paused = false;
    }
    m_timerWake.notify_all();
}

PlayerAvmCore::ScriptTimerState PlayerAvmCore::beginDebuggerDeadline(int32_t limitMs)
{
    const uint32_t limit = uint32_t(limitMs < 1 ? 1 : (limitMs > int32_t(kMaxScriptTimeoutMs) ? kMaxScriptTimeoutMs : limitMs));
    ScriptTimerState saved;
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        saved = {m_timeLimitMs, m_deadline, m_pauseStart, m_armed, m_paused, m_timeoutReported};
        m_timeLimitMs = limit;
        m_deadline = NowMs() + limit;
        m_armed = true;
        m_paused = false;
        m_timeoutReported = false;
    }
    m_timerWake.notify_all();
    return saved;
}

void PlayerAvmCore::endDebuggerDeadline(const ScriptTimerState& saved)
{
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        m_timeLimitMs = saved.limitMs;
        m_deadline = saved.deadline;
        m_pauseStart = saved.pauseStart;
        m_armed = saved.armed;
        m_paused = saved.paused;
        m_timeoutReported = saved.reported;
    }
    // An interrupt the evaluation's deadline raised and nobody took is not the run's.
    clearInterrupt();
    m_timerWake.notify_all();
}

void PlayerAvmCore::watchdog()
{
    std::unique_lock<std::mutex> lock(m_timerLock);
    while (!m_stopWatchdog) {
        if (m_armed && !m_paused) {
            uint64_t now = NowMs();
            if (now >= m_deadline && (samplingNow() || debuggerEvaluating.load())) {
                // Not while the profiler samples: looked at again a second later.
                m_timerWake.wait_for(lock, std::chrono::milliseconds(kSamplingRecheckMs));
                continue;
            }
            if (now >= m_deadline) {
                raiseInterrupt(kScriptTimeoutInterrupt);
                // A script blocked in a wait (a mutex, a condition, a channel) ends it to take
                // the request.
                if (m_blockedWaits)
                    m_blockedWaits->wake();
                // One request per deadline: the interrupt re-arms or disarms.
                m_timerWake.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            m_timerWake.wait_for(lock, std::chrono::milliseconds(m_deadline - now));
        } else {
            m_timerWake.wait(lock);
        }
    }
}

void PlayerAvmCore::interrupt(Toplevel* t, int32_t reason)
{
    clearInterrupt();
    if (reason == kWorkerTerminationInterrupt && isolate())
        isolate()->aggregate()->throwWorkerTerminated(t);
    if (reason != kScriptTimeoutInterrupt && reason != kBackgroundHaltInterrupt)
        return;
    bool reported;
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        m_armed = false;
        // A deadline that a resume pushed back is not reached yet.
        reported = m_timeoutReported;
        if (!reported) {
            m_timeoutReported = true;
            m_deadline = NowMs() + m_timeLimitMs;
            m_armed = true;
            m_paused = false;
        }
    }
    m_timerWake.notify_all();
    // Of the world whose code ran out of time.
    PlayerToplevel* top = t ? static_cast<PlayerToplevel*>(t) : m_toplevel;
    ClassClosure* cls = top->playerClass(kScriptTimeoutErrorClass);
    if (!cls) cls = top->builtinClass(Toplevel::kErrorClass);
    if (reported) {
        // The script caught the first error and ran on: this one ends the run. No deadline is
        // left, so whatever its making throws instead (a stack overflow) ends the run too.
        Exception* e = nullptr;
        Exception* failure = catchException(this, [&] {
            Atom argv[3] = {nullObjectAtom, getErrorMessage(ErrorId::kScriptTerminated)->toAtom(),
                            intToAtom(ErrorId::kScriptTerminated)};
            e = Exception::create(this, cls->construct(2, argv));
        });
        if (failure)
            e = failure;
        e->flags |= Exception::kUncatchable;
        throwException(e);
    }
    throwErrorV(cls, ErrorId::kScriptTimeout, nullptr, nullptr, nullptr);
}

// ---- stack guard

void PlayerAvmCore::setStackBase(uintptr_t base)
{
    m_stackBase = base;
    m_normalLimit = base + kStackReserve;
    setStackLimit(m_normalLimit);
}

void PlayerAvmCore::fatal(const char* why)
{
    std::fprintf(stderr, "kestrel-player: %s; the player cannot continue\n", why);
    std::fflush(stdout);
    std::_Exit(70);
}

void PlayerAvmCore::stackOverflow(Toplevel* t)
{
    if (m_overflowNesting > 0)
        fatal("the stack overflowed while its error was being made");
    ++m_overflowDepth;
    // The whole reserve from where the stack is: an overflow after a caught one strikes below
    // the unwinding limit, and a large frame (an interpreted call's) reaches well past the limit
    // it was checked against.
    setStackLimit(std::min(m_normalLimit, StackPointer()) - kOverflowBuildReserve);
    ++m_overflowNesting;
    ClassClosure* cls = t ? static_cast<PlayerToplevel*>(t)->playerClass(kStackOverflowErrorClass) : nullptr;
    if (!t || !cls)
        fatal("the stack overflowed outside any script world");
    Exception* e = nullptr;
    // The build may itself throw (the time limit is served inside the constructor): the
    // nesting must not outlive it, or every later overflow would end the player.
    Exception* failure = catchException(this, [&] {
        Atom argv[3] = {nullObjectAtom, getErrorMessage(ErrorId::kStackOverflow)->toAtom(), intToAtom(1023)};
        e = Exception::create(this, cls->construct(2, argv));
    });
    --m_overflowNesting;
    setStackLimit(m_normalLimit - kOverflowUnwindReserve);
    if (failure)
        throwException(failure);
    if (m_overflowDepth >= kUncatchableOverflowDepth)
        e->flags |= Exception::kUncatchable;
    throwException(e);
}

void PlayerAvmCore::checkStackRecovery(int32_t kind)
{
    if (m_overflowDepth == 0)
        return;
    uintptr_t sp = StackPointer();
    // A handler only just above the limit has not left the deep stack: catching there and
    // recursing again must still count towards the uncatchable overflow.
    if (sp >= m_normalLimit + kOverflowUnwindReserve) {
        m_overflowDepth = 0;
        setStackLimit(m_normalLimit);
        return;
    }
    // Below the unwinding limit and a whole building room under it, no overflow error was made.
    if (kind != 3 && kind != 4 &&
        (m_overflowDepth > 3 || sp < m_normalLimit - kOverflowUnwindReserve - kOverflowBuildReserve))
        fatal("the stack did not recover from an overflow");
}

// ---- the script debugger

corvex::Debugger* PlayerAvmCore::createDebugger(int32_t traceLevel)
{
    // The machine keys its debugging paths on having a debugger: it gets this one only when
    // debugging is enabled (activateScriptDebugger).
    if (!m_roots->scriptDebugger) {
        m_roots->scriptDebugger = PlayerVMDebugger::create(this, traceLevel);
        // The agent hands it the requests about script code, and a debugger that connects
        // turns it on.
        if (CorePlayer* p = streamPlayer()) {
            m_roots->scriptDebugger->setPlayer(p);
            if (p->debugger)
                m_roots->scriptDebugger->setAgent(p->debugger);
        }
    }
    return nullptr;
}

PlayerVMDebugger* PlayerAvmCore::scriptDebugger() const { return m_roots->scriptDebugger; }

void PlayerAvmCore::activateScriptDebugger()
{
    PlayerVMDebugger* d = m_roots->scriptDebugger;
    // Frames that began without a debugger keep no record of it: it comes between runs. The
    // profiler's pseudo frames (a frame's decode of its blocks, say) keep none either.
    bool scriptFrames = currentMethodFrame != nullptr;
    for (const CallStackEntry* e = callStack; e && !scriptFrames; e = e->next)
        scriptFrames = e->method || e->functionId;
    if (!d || debugger || (!d->enabled() && d->traceLevel() <= 0) || scriptFrames)
        return;
    if (CorePlayer* p = streamPlayer()) {
        d->setPlayer(p);
        if (p->debugger)
            d->setAgent(p->debugger);
    }
    debugger = d;
}

// ---- uncaught errors

void PlayerAvmCore::reportCaughtError(Exception* e)
{
    if (e->flags & Exception::kUncatchable)
        throwException(e);
    handleUncaughtException(e);
}

void PlayerAvmCore::handleUncaughtException(Exception* e, const ScriptObject* called)
{
    // An error while an error is being handled is dropped; the end of a run is silent.
    if (m_handlerBusy > 0 || !e || (e->flags & Exception::kUncatchable))
        return;
    ++m_handlerBusy;
    const Atom value = e->atom;
    if (kestrel_api::OfferUncaughtError(this, e, called)) {
        --m_handlerBusy;
        return;
    }
    if (m_toplevel && atomKind(value) == kObjectType && !isNull(value) &&
        istype(value, m_toplevel->builtinClass(Toplevel::kVerifyErrorClass)->ivtable()->traits)) {
        m_halted = true;
        if (m_onHalt)
            m_onHalt();
    }
    std::string text;
    std::string trace;
    bool shown = !catchException(this, [&] { text = Utf8(string(value)); });
    if (shown && e->stackTrace)
        catchException(this, [&] { trace = Utf8(e->stackTrace->format(this)); });
    if (shown) {
        // The connected debugger has shown it already.
        if (!debugger || !(e->flags & Exception::kSeenByDebugger)) {
            m_console.write(text.data(), text.size());
            m_console.write("\n", 1);
            if (!trace.empty()) {
                m_console.write(trace.data(), trace.size());
                if (trace.back() != '\n')
                    m_console.write("\n", 1);
            }
        }
        showErrorReport(trace.empty() ? text : text + "\n" + trace);
    }
    --m_handlerBusy;
}

void PlayerAvmCore::showErrorReport(const std::string& report)
{
    if (!m_errorReport || m_errorReportShowing || workerMachine || suppressErrorDialogs)
        return;
    CorePlayer* player = streamPlayer();
    if (ShouldSuppressErrorDialog(player ? player->Globals() : nullptr, player))
        return;
    // The user reads it: that time is not the script's.
    m_errorReportShowing = true;
    pauseScriptTimer();
    m_errorReport(report);
    resumeScriptTimer();
    m_errorReportShowing = false;
}

void PlayerAvmCore::reportErrorText(String* text)
{
    if (!text)
        return;
    const std::string line = Utf8(text);
    m_console.write(line.data(), line.size());
    m_console.write("\n", 1);
    showErrorReport(line);
}

namespace kestrel_api {

bool runGuardedCall(PlayerAvmCore* core, void (*body)(void*), void* arg, const ScriptObject* called)
{
    if (core->halted())
        return false;
    const bool armed = core->startScriptTimer();
    Exception* e = core->withSafepoints([&] { return catchException(core, [&] { body(arg); }, 2); });
    if (armed)
        core->stopScriptTimer();
    if (e)
        core->handleUncaughtException(e, called);
    return !e;
}

} // namespace kestrel_api

// ---- script blocks and class links

int32_t PlayerAvmCore::apiOfMovieVersion(int32_t swfVersion)
{
    if (swfVersion <= 9)
        return 0;
    if (swfVersion == 10)
        return 7;
    if (swfVersion == 11)
        return 10;
    if (swfVersion <= 42)
        return 12 + 2 * (swfVersion - 12);
    return 74;
}

BugCompatibility* PlayerAvmCore::createBugCompatibility(int32_t version)
{
    BugCompatibility* b = AvmCore::createBugCompatibility(version);
    // The player always runs with debugger support, and with it errors of all content keep
    // the trace of their method frames.
    b->flags |= BugCompatibility::kMethodFrameTraces;
    b->hostFlags = kestrel_api::fixes::hostFlagsForLevel(version);
    return b;
}

BugCompatibility* PlayerAvmCore::bugCompatibilityForMovie(const ScriptPlayer* movie)
{
    if (!movie || movie->version <= 0)
        return builtinBugCompatibility();
    const int32_t level = kestrel_api::fixes::compatibilityLevel(movie->version);
    BugCompatibility*& b = m_roots->fixesByLevel[level];
    if (!b)
        b = createBugCompatibility(level);
    return b;
}

BugCompatibility* PlayerCodeContext::bugCompatibility() const
{
    if (m_core)
        if (const ScriptPlayer* movie = m_movie ? m_movie : m_core->rootMovie())
            return m_core->bugCompatibilityForMovie(movie);
    return m_bugs;
}

void PlayerCodeContext::forgetMovie()
{
    // Code of a movie that is gone keeps the fixes of its version.
    m_bugs = bugCompatibility();
    m_movie = nullptr;
}

int32_t PlayerAvmCore::getDefaultAPI() const
{
    if (m_apiVersionSetting != kApiVersions - 1)
        return m_apiVersionSetting;
    // The version kept from when the root was set: shared objects write (and serialize XML,
    // which asks for the API) when the machine goes, after the root movie itself went.
    return m_rootMovie ? apiOfMovieVersion(m_rootMovieVersion) : kApiVersions - 1;
}

void PlayerAvmCore::decodeAbcBlock(ScriptPlayer* movie, const uint8_t* data, int32_t length, bool initNow)
{
    if (!m_rootMovie) {
        m_rootMovie = movie;
        m_rootMovieVersion = movie ? movie->version : 0;
        // Bitmap size limits follow the root movie's version.
        if (movie && movie->version > 0)
            m_bitmapHost->movieVersion = movie->version;
    }
    if (!m_toplevel || m_halted || !data || length <= 0)
        return;
    PlayerToplevel* top = getToplevelForMovie(movie);
    if (!top) return;
    // A movie that asks for debugging enables it before its blocks are read, so that they keep
    // what the debugger needs.
    if (PlayerVMDebugger* d = m_roots->scriptDebugger) {
        if (movie && movie->host && movie->host->debugSessionKind == MovieHost::kDebugScript3 && !d->enabled())
            d->setEnabled(true);
        activateScriptDebugger();
    }
    Roots* r = m_roots;
    const MovieScriptPlace place = movieScriptPlace(movie, top);
    ScriptPlayer* const outer = m_decodingMovie;
    m_decodingMovie = movie;
    Exception* e = withSafepoints([&] { return catchException(this, [&] {
        CodeBuffer* code = CodeBuffer::copyOf(getGC(), data, size_t(length));
        if (movie && movie == m_rootMovie)
            m_rootSwfAbove9 = movie->version > 9;
        ScriptEnv* script = handleActionBlock(code, top, place.env->domain(), place.context, getDefaultAPI(), nullptr);
        if (movie && script->abcEnv())
            r->poolMovies.push_back({getGC()->getWeakReference(script->abcEnv()->pool()), movie});
        if (initNow)
            r->pending.push_back(script);
    }, 2); });
    m_decodingMovie = outer;
    if (e)
        handleUncaughtException(e);
}

void PlayerAvmCore::runPendingScriptInits()
{
    // The batch stays a root while it runs; blocks decoded meanwhile (a script that moves
    // a timeline) start a new list, which a nested call runs.
    std::vector<ScriptEnv*> batch;
    batch.swap(m_roots->pending);
    m_roots->running.push_back(&batch);
    const bool armed = startScriptTimer();
    for (size_t i = 0; i < batch.size() && !m_halted; ++i) {
        ScriptEnv* env = batch[i];
        // Under the time limit as the calls of script code: what they call is too.
        Exception* e = withSafepoints([&] { return catchException(this, [&] { runScript(env, true); }, 2); });
        if (e)
            handleUncaughtException(e);
    }
    m_roots->running.pop_back();
    if (armed)
        stopScriptTimer();
}

bool PlayerAvmCore::linkSymbolClass(ScriptPlayer* movie, CharacterDef* character, const char* className,
                                    SObject*)
{
    if (!m_toplevel || m_halted)
        return false;
    PlayerToplevel* top = getToplevelForMovie(movie);
    if (!top) return false;
    Roots* r = m_roots;
    top->registerSymbolClassMovie(movie);
    DomainEnv* env = movieScriptPlace(movie, top).env;
    Exception* e = withSafepoints([&] { return catchException(this, [&] {
        ClassClosure* cls = findClassInDomain(env, className);
        // A main timeline's class, a loaded movie's too, is a Sprite.
        if (!character) {
            ClassClosure* sprite = top->findClassByName("kestrel.display.Sprite");
            if (!cls->ivtable()->traits->isSubtypeOf(sprite->ivtable()->traits)) {
                m_halted = true;
                if (m_onHalt)
                    m_onHalt();
                throwErrorV(top->builtinClass(Toplevel::kTypeErrorClass), PlayerErrorId::kRootClassNotSprite,
                            newStringUTF8(className), nullptr, nullptr);
            }
        }
        // The main timeline of a movie that a loader loaded: its root clip takes the class.
        if (!character && movie && m_rootMovie && movie != m_rootMovie) {
            character = movie->FindCharacter(CharacterDef::kRootId);
            if (!character && (character = movie->CreateCharacter(CharacterDef::kRootId)))
                character->type = kCharRoot;
        }
        if (character) {
            const int32_t kind = character->type;
            if (kind != kCharRoot && (kind < 0 || kind > 13 || !((kLinkableKinds >> kind) & 1))) {
                m_halted = true;
                if (m_onHalt)
                    m_onHalt();
                // Named by the movie whose table is broken, a loaded one as well as the root.
                String* name = newStringUTF8(movie && !movie->url.empty() ? movie->url.c_str() : m_movieUrl.c_str());
                throwErrorV(top->playerClass(kInvalidSWFErrorClass), PlayerErrorId::kInvalidSwf, name, nullptr,
                            nullptr);
            }
            top->linkSymbol(movie, character, cls);
        } else {
            if (!r->documentClass) {
                gcRetain(cls);
                r->documentClass = cls;
            }
        }
    }, 2); });
    if (e) {
        // The halt above is what the player does; the report still goes out.
        const bool wasHalted = m_halted;
        m_halted = false;
        handleUncaughtException(e);
        m_halted = wasHalted;
        return false;
    }
    return true;
}

ClassClosure* PlayerAvmCore::classForCharacter(const CharacterDef* character)
{
    PlayerToplevel* top = character && character->movie ? getToplevelForMovie(character->movie) : m_toplevel;
    return top && character ? top->findClassForCharacter(character) : nullptr;
}

CharacterDef* PlayerAvmCore::findCharacterForClass(const ScriptPlayer* movie, const char* className) {
    if (!m_toplevel || m_halted)
        return nullptr;
    CharacterDef* found = nullptr;
    DomainEnv* env = domainEnvOf(movie);
    Exception* e = catchException(this, [&] { found = characterForClass(findClassInDomain(env, className)); }, 2);
    if (e) {
        handleUncaughtException(e);
        return nullptr;
    }
    return found;
}

ClassClosure* PlayerAvmCore::documentClass() const { return m_roots->documentClass; }

CharacterDef* PlayerAvmCore::characterForClass(ClassClosure* cls, int32_t kind)
{
    if (!cls)
        return nullptr;
    return static_cast<PlayerToplevel*>(cls->toplevel())->findCharacterForClass(cls->ivtable()->traits, kind);
}

CharacterDef* PlayerAvmCore::characterForObject(ScriptObject* object, int32_t kind)
{
    if (!object)
        return nullptr;
    return static_cast<PlayerToplevel*>(object->toplevel())->findCharacterForClass(object->traits(), kind);
}

void PlayerAvmCore::dropIntervalsOfMovies(IntervalMgr* intervals)
{
    if (!intervals || !m_roots)
        return;
    std::vector<Roots::SandboxToplevel>& worlds = m_roots->sandboxes;
    for (auto t = worlds.rbegin(); t != worlds.rend(); ++t)
        t->toplevel->dropIntervalsOfMovies(intervals);
}

// ---- frame broadcasts

int PlayerAvmCore::broadcastKindOf(const char* type)
{
    static const char* const kTypes[kBroadcastKinds] = {"enterFrame", "frameConstructed", "exitFrame", "render",
                                                         "frameLabel", "activate",         "deactivate", "throttle"};
    for (int kind = 0; kind < kBroadcastKinds; ++kind)
        if (std::strcmp(kTypes[kind], type) == 0)
            return kind;
    return -1;
}

void PlayerAvmCore::addBroadcastListener(ScriptObject* dispatcher, int kind)
{
    if (kind < 0 || kind >= kBroadcastKinds)
        return;
    std::vector<corvex::GCWeakReference*>& list = m_roots->broadcastListeners[kind];
    corvex::GCWeakReference* ref = getGC()->getWeakReference(dispatcher);
    for (corvex::GCWeakReference* w : list)
        if (w == ref)
            return;
    list.push_back(ref);
}

void PlayerAvmCore::removeBroadcastListener(ScriptObject* dispatcher, int kind)
{
    if (kind < 0 || kind >= kBroadcastKinds)
        return;
    std::vector<corvex::GCWeakReference*>& list = m_roots->broadcastListeners[kind];
    corvex::GCWeakReference* ref = getGC()->getWeakReference(dispatcher);
    list.erase(std::remove(list.begin(), list.end(), ref), list.end());
}

void PlayerAvmCore::dropDisplayListBroadcasts(ScriptObject* dispatcher)
{
    corvex::GCWeakReference* ref = getGC()->getWeakReference(dispatcher);
    for (int kind : {kBroadcastEnterFrame, kBroadcastFrameConstructed, kBroadcastExitFrame, kBroadcastRender}) {
        std::vector<corvex::GCWeakReference*>& list = m_roots->broadcastListeners[kind];
        list.erase(std::remove(list.begin(), list.end(), ref), list.end());
    }
}

std::vector<corvex::GCWeakReference*>& PlayerAvmCore::broadcastList(const char* type)
{
    const int kind = broadcastKindOf(type);
    return kind < 0 ? m_noBroadcastListeners : m_roots->broadcastListeners[kind];
}

void PlayerAvmCore::invalidateStage(std::shared_ptr<SecurityContext> by) {
    m_stageInvalidated = true;
    if (std::find(m_invalidatedBy.begin(), m_invalidatedBy.end(), by) == m_invalidatedBy.end())
        m_invalidatedBy.push_back(std::move(by));
}

void PlayerAvmCore::broadcastRender()
{
    CallStackEntry frame(this, pseudoFrameName("[renderEvent]"));
    corvex::TelemetrySpan span(telemetrySession(), ".player.render");
    if (!m_stageInvalidated || m_rendering)
        return;
    m_rendering = true;
    const std::vector<std::shared_ptr<SecurityContext>> by = m_invalidatedBy;
    broadcastToList(
        broadcastList("render"), getConstantString(kestrel_api::kConstRender),
        kestrel_api::PlayerConstantStringText(kestrel_api::kConstRender), kOnStage,
        [&](kestrel_api::EventDispatcherObject* d, ScriptObject* target) {
            // Judged by the code that registered each listener, not by the object it is on.
            for (const SecurityContext* listener : d->listenerSandboxesOf(getConstantString(kestrel_api::kConstRender)))
                for (const std::shared_ptr<SecurityContext>& c : by)
                    if (kestrel_api::SecurityContextsMutuallyReachable(listener, c.get(), true)) {
                        d->DispatchTargetEvent("render", target);
                        return;
                    }
        },
        nullptr);
    // An invalidation made by a render listener is consumed with this one.
    m_stageInvalidated = false;
    m_invalidatedBy.clear();
    m_rendering = false;
}

void PlayerAvmCore::broadcastFrameEvent(const char* typeName, BroadcastReceivers who)
{
    broadcastEvent(typeName, who, nullptr);
}

void PlayerAvmCore::broadcastFrameEvent(kestrel_api::PlayerConstantString type, BroadcastReceivers who) {
    const FrameBroadcastNames names = FrameBroadcastNamesOf(type);
    CallStackEntry frame(this, pseudoFrameName(names.frame));
    corvex::TelemetrySpan span(names.span ? telemetrySession() : nullptr, names.span);
    // The frame's own broadcasts run every frame: their types are at hand, not looked up.
    broadcastToList(broadcastList(kestrel_api::PlayerConstantStringText(type)), getConstantString(type),
                    kestrel_api::PlayerConstantStringText(type), who, nullptr, nullptr);
}

void PlayerAvmCore::broadcastEvent(const char* typeName, BroadcastReceivers who, const EventDelivery& deliver)
{
    broadcastToList(broadcastList(typeName), nullptr, typeName, who, deliver, nullptr);
}

void PlayerAvmCore::broadcastToList(std::vector<corvex::GCWeakReference*>& list, String* type, const char* typeName,
                                    BroadcastReceivers who, const EventDelivery& deliver, ScriptObject* target) {
    if (!m_toplevel || m_halted)
        return;
    // Collected dispatchers leave the list; the rest are copied into a collected array
    // first, so that the ones this broadcast reaches stay alive while it runs.
    list.erase(std::remove_if(list.begin(), list.end(), [](corvex::GCWeakReference* w) { return !w->get(); }), list.end());
    if (list.empty())
        return;
    if (!type) type = internStringLatin1(typeName);
    ArrayClass* arrays = static_cast<ArrayClass*>(m_toplevel->builtinClass(Toplevel::kArrayClass));
    ArrayObject* receivers = arrays->newArray(uint32_t(list.size()));
    for (corvex::GCWeakReference* w : list) {
        Atom a = static_cast<ScriptObject*>(w->get())->toAtom();
        receivers->push(&a, 1);
    }
    for (uint32_t i = 0; i < receivers->getLength() && !m_halted; ++i) {
        auto* d = static_cast<kestrel_api::EventDispatcherObject*>(atomPtr(receivers->getUintProperty(i)));
        if (!d->hasListeners(type))
            continue;
        if (who == kReachedLabels) {
            auto* label = dynamic_cast<kestrel_api::FrameLabelObject*>(d->effectiveTarget());
            if (!label || !label->reached())
                continue;
        } else if (who != kAnyDispatcher &&
                   (!d->displayTarget() ||
                    (who == kOnStage && !static_cast<kestrel_api::DisplayObjectObject*>(d->displayTarget())->stage()))) {
            continue;
        }
        callIntoScript([&] {
            if (deliver)
                deliver(d, target);
            else
                d->DispatchTargetEvent(typeName, target);
        });
    }
}

// ---- stage and player broadcasts

void PlayerAvmCore::broadcastStageEvent(ScriptObject* root, const char* typeName)
{
    CallStackEntry frame(this, pseudoFrameName("[stageEvent]"));
    corvex::TelemetrySpan span(telemetrySession(), ".player.stage");
    broadcastToRoot(root, typeName, nullptr);
}

void PlayerAvmCore::broadcastToRoot(ScriptObject* root, const char* typeName, const RootDelivery& deliver)
{
    if (!root || !m_toplevel || m_halted)
        return;
    auto* d = static_cast<kestrel_api::EventDispatcherObject*>(root);
    if (!d->hasListeners(internStringLatin1(typeName))) return;
    callIntoScript([&] {
        if (deliver)
            deliver(d);
        else
            d->DispatchSimpleEvent(typeName);
    });
}

void PlayerAvmCore::broadcastResize(ScriptObject* root)
{
    broadcastStageEvent(root, "resize");
    // Later movies get their render listeners' chance to redraw for the new size at once
    // (when something invalidated the stage).
    if (root && m_rootMovie && m_rootMovie->version > 11)
        broadcastRender();
}

void PlayerAvmCore::broadcastFullScreen(ScriptObject* root, bool fullScreen, bool interactive)
{
    if (root)
        m_fullScreen = fullScreen;
    CallStackEntry frame(this, pseudoFrameName("[fullScreenEvent]"));
    corvex::TelemetrySpan span(telemetrySession(), ".player.fullscreen");
    broadcastToRoot(root, "fullScreen", [&](kestrel_api::EventDispatcherObject* d) {
        d->DispatchFullScreenEvent("fullScreen", false, false, fullScreen, interactive);
    });
}

void PlayerAvmCore::broadcastFullScreenInteractiveAccepted(ScriptObject* root)
{
    CallStackEntry frame(this, pseudoFrameName("[fullScreenInteractiveAcceptedEvent]"));
    corvex::TelemetrySpan span(telemetrySession(), ".player.fullScreenInteractiveAccepted");
    broadcastToRoot(root, "fullScreenInteractiveAccepted", [&](kestrel_api::EventDispatcherObject* d) {
        d->DispatchFullScreenEvent("fullScreenInteractiveAccepted", false, false, true, true);
    });
}

void PlayerAvmCore::broadcastThrottle(const char* state, double targetFrameRate)
{
    CallStackEntry frame(this, pseudoFrameName("[thottleEvent]"));
    const bool resume = std::strcmp(state, "resume") == 0;
    if (resume && !m_throttleAnnounced)
        return;
    m_throttleAnnounced = !resume;
    broadcastEvent("throttle", kAnyDispatcher, [&](kestrel_api::EventDispatcherObject* d, ScriptObject*) {
        d->DispatchThrottleEvent("throttle", state, targetFrameRate);
    });
}

bool PlayerAvmCore::allCompleteHeard() const
{
    return m_roots->scriptDebugger || kestrel_api::fixes::FixOn(this, kestrel_api::fixes::kAllCompleteWithoutDebugger);
}

void PlayerAvmCore::registerAllCompleteListener(ScriptObject* dispatcher, const SecurityContext* registering)
{
    // Only trusted local code hears of the player's loads as a whole, where the machine has its
    // debugger support.
    if (registering ? registering->GetSandboxType() != kSandboxLocalTrusted : !m_localTrusted)
        return;
    if (!allCompleteHeard())
        return;
    std::vector<corvex::GCWeakReference*>& list = m_roots->allCompleteListeners;
    corvex::GCWeakReference* ref = getGC()->getWeakReference(dispatcher);
    for (corvex::GCWeakReference* w : list)
        if (w == ref)
            return;
    list.erase(std::remove_if(list.begin(), list.end(), [](corvex::GCWeakReference* w) { return !w->get(); }), list.end());
    if (list.size() < kAllCompleteCapacity)
        list.push_back(ref);
}

void PlayerAvmCore::broadcastAllComplete(ScriptObject* loaderInfo)
{
    CallStackEntry frame(this, pseudoFrameName("[all-complete]"));
    if (!allCompleteHeard())
        return;
    broadcastToList(m_roots->allCompleteListeners, nullptr, "allComplete", kAnyDispatcher, nullptr, loaderInfo);
}

// ---- uncaught errors offered to the movie

namespace {

// The entry of the object in the keep-alive list, or -1.
int64_t IndexIn(ArrayObject* list, ScriptObject* object)
{
    const Atom value = object->toAtom();
    const uint32_t n = list ? list->getLength() : 0;
    for (uint32_t i = 0; i < n; ++i)
        if (list->getUintProperty(i) == value)
            return i;
    return -1;
}

} // namespace

int32_t PlayerAvmCore::uptime() const
{
    return PlatformGetMilliseconds() - m_startTime;
}

void PlayerAvmCore::keepAlive(ScriptObject* object)
{
    if (!object || !m_roots)
        return;
    if (!m_roots->keptAlive) {
        Toplevel* top = m_roots->toplevel;
        ArrayClass* arrays = top ? static_cast<ArrayClass*>(top->builtinClass(Toplevel::kArrayClass)) : nullptr;
        ArrayObject* list = arrays ? arrays->newArray(0) : nullptr;
        // Without the list the object is not held.
        if (!list)
            return;
        gcRetain(list);
        m_roots->keptAlive = list;
    }
    ArrayObject* list = m_roots->keptAlive;
    list->setUintProperty(list->getLength(), object->toAtom());
}

void PlayerAvmCore::releaseKeepAlive(ScriptObject* object)
{
    if (!object || !m_roots)
        return;
    if (const int64_t i = IndexIn(m_roots->keptAlive, object); i >= 0)
        m_roots->keptAlive->removeAt(int32_t(i));
}

bool PlayerAvmCore::isKeptAlive(ScriptObject* object) const
{
    return object && m_roots && IndexIn(m_roots->keptAlive, object) >= 0;
}

void PlayerAvmCore::keepLoader(ScriptObject* loader, bool keep)
{
    keepRunning(loader, keep);
}

void PlayerAvmCore::keepRunning(ScriptObject* object, bool keep)
{
    // Kept once however often its work starts; one release lets it go.
    if (keep == isKeptAlive(object))
        return;
    if (keep)
        keepAlive(object);
    else
        releaseKeepAlive(object);
}

void PlayerAvmCore::registerFont(bool compact, const std::string& key, ScriptObject* font)
{
    if (!m_roots)
        return;
    ScriptObject*& slot = m_roots->fonts[compact ? 1 : 0][key];
    gcRetain(font);
    if (slot)
        gcRelease(slot);
    slot = font;
}

std::vector<ScriptObject*> PlayerAvmCore::registeredFonts(bool compact) const
{
    std::vector<ScriptObject*> out;
    if (m_roots)
        for (const auto& [key, font] : m_roots->fonts[compact ? 1 : 0])
            out.push_back(font);
    return out;
}

CharacterDef* PlayerAvmCore::findRegisteredFont(bool compact, const std::string& key) const
{
    if (!m_roots)
        return nullptr;
    const auto& table = m_roots->fonts[compact ? 1 : 0];
    auto it = table.find(key);
    return it == table.end() ? nullptr : characterForObject(it->second, kCharFont);
}

kestrel_api::ShaderJobManager* PlayerAvmCore::shaderJobs(bool create)
{
    if (!m_shaderJobs && create)
        m_shaderJobs = std::make_unique<kestrel_api::ShaderJobManager>();
    return m_shaderJobs.get();
}

std::vector<ScriptObject*> PlayerAvmCore::keptLoaders() const
{
    std::vector<ScriptObject*> out;
    ArrayObject* list = m_roots ? m_roots->keptAlive : nullptr;
    const uint32_t n = list ? list->getLength() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Atom a = list->getUintProperty(i);
        ScriptObject* o = isObjectAtom(a) ? objectOf(a) : nullptr;
        if (o && std::find(out.begin(), out.end(), o) == out.end())
            out.push_back(o);
    }
    return out;
}

CorePlayer* PlayerAvmCore::streamPlayer() const
{
    URLStreamHost* streams = m_nodeHost ? m_nodeHost->StreamHost() : nullptr;
    return streams ? streams->StreamPlayer() : nullptr;
}

bool PlayerAvmCore::userActionAllowed() const
{
    if (userGesture > 0)
        return true;
    const CorePlayer* player = streamPlayer();
    return player && player->UserActionAllowed();
}

corvex::Telemetry* PlayerAvmCore::telemetrySession() const
{
    return m_nodeHost ? m_nodeHost->TelemetrySession() : nullptr;
}

PlayerTelemetry* PlayerAvmCore::telemetryOwner() const
{
    return m_nodeHost ? m_nodeHost->TelemetryOwner() : nullptr;
}

ScriptObject* PlayerAvmCore::getAudioDeviceManager(PlayerToplevel* toplevel)
{
    if (!m_roots->audioDeviceManager && toplevel) {
        // Made without its script constructor, as the one instance scripts get.
        ClassClosure* cls = toplevel->findClassByName("kestrel.media.AudioDeviceManager");
        ScriptObject* made = cls->ivtable()->createInstance(cls);
        gcRetain(made);
        m_roots->audioDeviceManager = made;
    }
    return m_roots->audioDeviceManager;
}

ScriptObject* PlayerAvmCore::getGeneralClipboard(PlayerToplevel* toplevel)
{
    if (!m_roots->generalClipboard && toplevel) {
        // Made without its script constructor, which makes private clipboards.
        ClassClosure* cls = toplevel->findClassByName("kestrel.desktop.Clipboard");
        auto* made = static_cast<kestrel_api::ClipboardObject*>(cls->ivtable()->createInstance(cls));
        made->attach(PlatformClipboard::kGeneral);
        gcRetain(made);
        m_roots->generalClipboard = made;
    }
    return m_roots->generalClipboard;
}

void PlayerAvmCore::dispatchAudioOutputChange(const char* reason)
{
    if (ScriptObject* devices = getAudioDeviceManager(nullptr))
        static_cast<kestrel_api::EventDispatcherObject*>(devices)->DispatchAudioOutputChangeEvent(
            "audioOutputChange", false, false, reason);
}

void PlayerAvmCore::systemPause()
{
    if (CorePlayer* p = streamPlayer())
        p->OnPlayerPaused();
}

void PlayerAvmCore::systemResume()
{
    if (CorePlayer* p = streamPlayer())
        p->OnPlayerResumed();
}

kestrel_api::ClipboardReferenceTable* PlayerAvmCore::clipboardReferences(uint8_t kind)
{
    if (kind > 1)
        return nullptr;
    if (!m_clipboardReferences[kind])
        m_clipboardReferences[kind] = std::make_unique<kestrel_api::ClipboardReferenceTable>(getGC());
    return m_clipboardReferences[kind].get();
}

ScriptObject* PlayerAvmCore::loaderInfo()
{
    if (!m_roots->loaderInfo && m_toplevel) {
        auto* made = static_cast<kestrel_api::LoaderInfoObject*>(findClassByName("kestrel.display.LoaderInfo")->constructObject());
        made->isRootMovieInfo = true;
        if (m_rootMovie) {
            made->setUrl(newStringUTF8(m_rootMovie->url.c_str()));
            made->setLoaderUrl(newStringUTF8(m_rootMovie->url.c_str()));
            made->describe(m_rootMovie, nullptr);
        }
        gcRetain(made);
        m_roots->loaderInfo = made;
    }
    return m_roots->loaderInfo;
}

// ---- the stage

ScriptObject* PlayerAvmCore::stage() const { return m_roots->stage; }

ScriptObject* PlayerAvmCore::makeStage(int32_t width, int32_t height, double frameRate, SObject* node)
{
    if (!m_roots->stage && m_toplevel) {
        m_stageWidth = width;
        m_stageHeight = height;
        m_frameRate = frameRate;
        // Made without its script constructor: scripts cannot make a stage. A sample the
        // profiler asked for is taken before, not charged to the stage.
        takePendingSample();
        ClassClosure* cls = findClassByName("kestrel.display.Stage");
        auto* made = static_cast<kestrel_api::DisplayObjectObject*>(cls->ivtable()->createInstance(cls));
        made->makeContainer();
        made->node = node;
        gcRetain(made);
        m_roots->stage = made;
    }
    return m_roots->stage;
}
