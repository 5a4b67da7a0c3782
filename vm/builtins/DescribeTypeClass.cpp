/*
 * Answers what type a script value has, either as a qualified name or as a tree of plain script
 * objects and arrays that lists the type's bases, interfaces, constructor and public members. Each
 * entry point first maps the value to its Traits; the description then goes through a Builder that
 * lives for one call and holds the toplevel and the flags. The flags decide which parts are filled
 * in, and a part that was not requested stays null under its key. Members come from a merged table
 * of the bindings along the base chain, while their signatures and metadata are looked up by
 * binding id in the described type itself.
 */
#include "vm/builtins/DescribeTypeClass.h"

#include <vector>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/TraitsMetadata.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// The access word of an accessor, by binding kind.
constexpr const char* kAccessByKind[8] = {"", "", "", "", "", "readonly", "writeonly", "readwrite"};

// The 29-bit signed range that names int.
constexpr int64_t kIntMin = -(int64_t(1) << 28);
constexpr int64_t kIntMax = (int64_t(1) << 28) - 1;

// One call's builder: the toplevel and the texts it writes.
class Builder {
public:
    Builder(Toplevel* toplevel, uint32_t flags) : m_toplevel(toplevel), m_core(toplevel->core()), m_flags(flags) {}

    // True when at least one bit of flag is set.
    bool has(uint32_t flag) const { return (m_flags & flag) != 0; }
    Atom key(const char* text) { return m_core->internConstantStringLatin1(text)->toAtom(); }
    Atom text(const char* t) { return key(t); }
    Atom stringOrNull(String* s) { return s ? s->toAtom() : nullObjectAtom; }
    // A type's qualified name, "*" for the any type.
    Atom typeName(Traits* t) {
        // Null traits stand for the any type; a type without a name is written as "*" as well.
        String* s = t ? DescribeTypeClass::qualifiedName(m_core, t) : nullptr;
        return s ? s->toAtom() : key("*");
    }
    ScriptObject* newObject() { return m_toplevel->objectClass()->newPlainObject(); }
    ArrayObject* newArray() {
        // The throw must leave this function, since the next line uses arrays.
        auto* arrays = dynamic_cast<ArrayClass*>(m_toplevel->builtinClass(Toplevel::kArrayClass));
        if (!arrays) m_toplevel->throwTypeError(ErrorId::kNotAConstructorValue);
        return arrays->newArray(0);
    }
    static void append(ArrayObject* a, Atom v) { a->push(&v, 1); }
    static void set(ScriptObject* o, Atom k, Atom v) { o->setAtomProperty(k, v); }

    Atom describe(Traits* t);

private:
    ScriptObject* describeTraits(Traits* t);
    ArrayObject* parameters(MethodInfo* m);
    // Appends the described entries of the metadata list at pos (a count and indexes).
    void describeMetadataList(ArrayObject* out, const uint8_t* pos, PoolObject* pool);
    Atom poolString(PoolObject* pool, uint32_t index);
    void gatherMembers(Traits* t, ScriptObject* traitsObject);

    Toplevel* m_toplevel;
    AvmCore* m_core;
    uint32_t m_flags;
};

// An index outside the pool's strings yields the empty string, so a description goes on where a
// name cannot be resolved.
Atom Builder::poolString(PoolObject* pool, uint32_t index) {
    if (index >= uint32_t(pool->stringCount)) return m_core->emptyString()->toAtom();
    return pool->getString(int32_t(index))->toAtom();
}

// Appends to an array the caller made, so the lists of a getter and a setter can end up in one. A
// null position or pool adds nothing. pos is a local copy that readU32 moves forward, so the
// caller's pointer stays where it was.
void Builder::describeMetadataList(ArrayObject* out, const uint8_t* pos, PoolObject* pool) {
    if (!pos || !pool) return;
    uint32_t count = readU32(pos);
    while (count--) {
        const uint32_t index = readU32(pos);
        // The index has already been consumed, so skipping it leaves pos at the next one.
        if (index >= uint32_t(pool->metadataCount)) continue;
        const uint8_t* entry = pool->metadataPositions.get(index);
        const Atom name = poolString(pool, readU32(entry));
        // In the builtin pool, entries with these three names are left out of the description; in
        // other pools the same names are listed.
        if (pool->isBuiltin) {
            String* n = static_cast<String*>(atomPtr(name));
            if (String_equals(n, m_core->internConstantStringLatin1("Version")) ||
                String_equals(n, m_core->internConstantStringLatin1("native")) ||
                String_equals(n, m_core->internConstantStringLatin1("API")))
                continue;
        }
        const uint32_t items = readU32(entry);
        // An entry stores all its keys before all its values, as k1 k2 v1 v2 for two items. The
        // keys are therefore collected first and paired with the values as these are read.
        std::vector<uint32_t> keys(items);
        for (uint32_t i = 0; i < items; i++) keys[i] = readU32(entry);
        ArrayObject* values = newArray();
        for (uint32_t i = 0; i < items; i++) {
            ScriptObject* item = newObject();
            set(item, key("key"), poolString(pool, keys[i]));
            set(item, key("value"), poolString(pool, readU32(entry)));
            append(values, item->toAtom());
        }
        ScriptObject* md = newObject();
        set(md, key("name"), name);
        set(md, key("value"), values->toAtom());
        append(out, md->toAtom());
    }
}

ArrayObject* Builder::parameters(MethodInfo* m) {
    MethodSignature* sig = m->getMethodSignature();
    ArrayObject* out = newArray();
    // Declared parameters are numbered from 1 to paramCount, the same numbering by which
    // gatherMembers finds a setter's value at 1.
    for (int32_t i = 1; i <= sig->paramCount; i++) {
        ScriptObject* p = newObject();
        set(p, key("type"), typeName(sig->paramTraits(i)));
        set(p, key("optional"), sig->isOptional(i) ? trueAtom : falseAtom);
        append(out, p->toAtom());
    }
    return out;
}

Atom Builder::describe(Traits* t) {
    // With this flag a class object is described by the type of its instances. A value whose
    // traits have no itraits is not a class, and the answer is null.
    if (has(DescribeTypeClass::USE_ITRAITS)) {
        t = t ? t->itraits() : nullptr;
        if (!t) return nullObjectAtom;
    }
    ScriptObject* o = newObject();
    String* name = DescribeTypeClass::qualifiedName(m_core, t);
    // Without INCLUDE_TRAITS the other INCLUDE flags have no effect, because they are only tested
    // below describeTraits.
    ScriptObject* traitsObject = has(DescribeTypeClass::INCLUDE_TRAITS) ? describeTraits(t) : nullptr;
    set(o, key("name"), stringOrNull(name));
    set(o, key("isDynamic"), t->isDynamic() ? trueAtom : falseAtom);
    set(o, key("isFinal"), t->isFinal() ? trueAtom : falseAtom);
    set(o, key("isStatic"), t->itraits() ? trueAtom : falseAtom);
    set(o, key("traits"), traitsObject ? traitsObject->toAtom() : nullObjectAtom);
    return o->toAtom();
}

// Sets every key whatever the flags, so script can read each without testing for it. For metadata,
// bases and interfaces, null means not requested and an empty array means none found.
ScriptObject* Builder::describeTraits(Traits* t) {
    ScriptObject* out = newObject();
    TraitsMetadata* tm = t->getTraitsMetadata();
    Atom metadata = nullObjectAtom, bases = nullObjectAtom, interfaces = nullObjectAtom, ctor = nullObjectAtom;
    if (has(DescribeTypeClass::INCLUDE_METADATA)) {
        ArrayObject* a = newArray();
        describeMetadataList(a, tm->classMetadataPos, t->pool());
        metadata = a->toAtom();
    }
    if (has(DescribeTypeClass::INCLUDE_BASES)) {
        ArrayObject* a = newArray();
        // Starts at the parent, so the type itself is not listed, and runs from the nearest base
        // to the root.
        for (Traits* b = t->base(); b; b = b->base()) append(a, typeName(b));
        bases = a->toAtom();
    }
    if (has(DescribeTypeClass::INCLUDE_INTERFACES)) {
        ArrayObject* a = newArray();
        // The list ends with a null entry and may itself be null. It can hold types other than
        // interfaces, which are passed over.
        for (Traits* const* s = t->secondarySupertypes(); s && *s; s++)
            if ((*s)->isInterface()) append(a, typeName(*s));
        interfaces = a->toAtom();
    }
    // A constructor without parameters is reported as null, just like one that was not requested.
    if (has(DescribeTypeClass::INCLUDE_CONSTRUCTOR) && t->init() && t->init()->getMethodSignature()->paramCount > 0)
        ctor = parameters(t->init())->toAtom();
    set(out, key("bases"), bases);
    set(out, key("interfaces"), interfaces);
    set(out, key("metadata"), metadata);
    set(out, key("accessors"), nullObjectAtom);
    set(out, key("methods"), nullObjectAtom);
    set(out, key("variables"), nullObjectAtom);
    // Must follow the null defaults above, since gatherMembers replaces them only for lists that
    // have a member.
    if (has(DescribeTypeClass::INCLUDE_VARIABLES) || has(DescribeTypeClass::INCLUDE_ACCESSORS) ||
        has(DescribeTypeClass::INCLUDE_METHODS))
        gatherMembers(t, out);
    set(out, key("constructor"), ctor);
    return out;
}

// Works in three steps: merge the bindings of the chain and its interfaces by name and namespace,
// collect the namespaces to hide, then turn each remaining binding into an object in the list for
// its kind.
void Builder::gatherMembers(Traits* t, ScriptObject* traitsObject) {
    GC* gc = m_core->getGC();
    const uint32_t api = uint32_t(m_core->getAPI());
    // The bindings of the whole chain, root first, so a redefinition replaces its base's.
    std::vector<Traits*> chain;
    // Inserting at the front reverses the walk from the type to its root, which the overriding
    // order of the merge depends on.
    for (Traits* c = t; c; c = c->base()) chain.insert(chain.begin(), c);
    MultinameHashtable* merged = MultinameHashtable::create(gc, 8, false);
    for (Traits* c : chain) {
        // The root class is recognized by having no base; an interface has none either, so it is
        // excluded from the test.
        if (has(DescribeTypeClass::HIDE_OBJECT) && !c->base() && !c->isInterface()) continue;
        const MultinameHashtable* own = c->getTraitsBindings()->table;
        for (int32_t i = own->next(0); i; i = own->next(i)) {
            // The version is the word without its lowest bit: a word of 6 means 3, which is
            // skipped when the core's api is 2. Ambiguous bindings name no single member and are
            // skipped too.
            if ((own->apiWordAt(i) >> 1) > api || own->valueAt(i) == MultinameHashtable::kAmbiguous) continue;
            merged->put(own->keyAt(i), own->nsAt(i), own->valueAt(i));
        }
    }
    // An interface's names stand empty over what a class binds under the same name.
    for (Traits* const* s = t->secondarySupertypes(); s && *s; s++) {
        if (!(*s)->isInterface()) continue;
        const MultinameHashtable* own = (*s)->getTraitsBindings()->table;
        for (int32_t i = own->next(0); i; i = own->next(i)) merged->put(own->keyAt(i), own->nsAt(i), BKIND_NONE);
    }
    std::vector<Namespace*> hidden;
    // Gathers the namespaces with a non-empty URI that the base types use. The walk starts at the
    // parent, so one used by the described type alone stays visible; one it shares with a base
    // hides its own members there as well.
    if (has(DescribeTypeClass::HIDE_NSURI_METHODS)) {
        for (Traits* b = t->base(); b; b = b->base()) {
            const MultinameHashtable* own = b->getTraitsBindings()->table;
            for (int32_t i = own->next(0); i; i = own->next(i)) {
                Namespace* ns = own->nsAt(i);
                if (!ns || !ns->getURI() || ns->getURI()->length() == 0) continue;
                bool seen = false;
                // Namespaces are compared by pointer here and in the filter below, not by their
                // URI text.
                for (Namespace* h : hidden) seen = seen || h == ns;
                if (!seen) hidden.push_back(ns);
            }
        }
    }

    TraitsBindings* tb = t->getTraitsBindings();
    // The member loop needs methods and slot types by id, so bindings in another mode are replaced
    // by ones built for this toplevel.
    if (tb->mode != TraitsBindings::kFull) tb = t->buildBindingsFor(m_toplevel);
    TraitsMetadata* tm = t->getTraitsMetadata();
    ArrayObject* accessors = nullptr;
    ArrayObject* methods = nullptr;
    ArrayObject* variables = nullptr;
    for (int32_t i = merged->next(0); i; i = merged->next(i)) {
        String* name = merged->keyAt(i);
        Namespace* ns = merged->nsAt(i);
        // Only named members in public namespaces are described; private, protected and internal
        // ones end here.
        if (!name || name->length() == 0 || !ns || ns->getType() != Namespace::NS_Public) continue;
        bool hide = false;
        for (Namespace* h : hidden) hide = hide || h == ns;
        if (hide) continue;
        const Binding b = Binding(merged->valueAt(i));
        const uint32_t kind = bindingKind(b);
        const uint32_t id = bindingId(b);
        ScriptObject* m = newObject();
        ArrayObject** list = nullptr;
        const uint8_t* mdPos[2] = {nullptr, nullptr};
        PoolObject* mdPool[2] = {nullptr, nullptr};
        if (bindingIsAccessor(b)) {
            if (!has(DescribeTypeClass::INCLUDE_ACCESSORS)) continue;
            // A getter sits at the binding's id and its setter at the next: with id 10 they are
            // methods 10 and 11. A write-only accessor is therefore looked up at id + 1.
            const bool getter = kind != BKIND_SET, setter = kind != BKIND_GET;
            MethodInfo* method = tb->getMethod(getter ? id : id + 1);
            if (!method) continue;
            MethodSignature* sig = method->getMethodSignature();
            // The type is the getter's return type when there is a getter, otherwise that of the
            // setter's first parameter.
            Traits* type = getter ? sig->returnType : (sig->paramCount >= 1 ? sig->paramTraits(1) : nullptr);
            set(m, key("declaredBy"), typeName(method->declaringTraits()));
            set(m, key("access"), text(kAccessByKind[kind]));
            set(m, key("type"), typeName(type));
            // Each position is kept with its own pool, because the indexes in a metadata list only
            // have meaning in the pool they came from.
            if (getter) mdPos[0] = tm->getMethodMetadataPos(id, &mdPool[0]);
            if (setter) mdPos[1] = tm->getMethodMetadataPos(id + 1, &mdPool[1]);
            list = &accessors;
        } else if (kind == BKIND_METHOD) {
            if (!has(DescribeTypeClass::INCLUDE_METHODS)) continue;
            MethodInfo* method = tb->getMethod(id);
            if (!method) continue;
            set(m, key("declaredBy"), typeName(method->declaringTraits()));
            set(m, key("returnType"), typeName(method->getMethodSignature()->returnType));
            set(m, key("parameters"), parameters(method)->toAtom());
            mdPos[0] = tm->getMethodMetadataPos(id, &mdPool[0]);
            list = &methods;
        } else if (bindingIsSlot(b)) {
            if (!has(DescribeTypeClass::INCLUDE_VARIABLES)) continue;
            set(m, key("access"), text(kind == BKIND_CONST ? "readonly" : "readwrite"));
            set(m, key("type"), typeName(id < tb->slotCount ? tb->getSlotType(id) : nullptr));
            // The type set just above falls back to "*" when the slot id lies beyond the slot
            // table.
            mdPos[0] = tm->getSlotMetadataPos(id, &mdPool[0]);
            list = &variables;
        }
        set(m, key("name"), name->toAtom());
        String* uri = ns->getURI();
        set(m, key("uri"), uri && uri->length() ? uri->toAtom() : nullObjectAtom);
        Atom metadata = nullObjectAtom;
        // Unlike the metadata of the type, a member's stays null when neither position was found,
        // even if metadata was requested.
        if (has(DescribeTypeClass::INCLUDE_METADATA) && (mdPos[0] || mdPos[1])) {
            ArrayObject* a = newArray();
            for (int32_t k = 0; k < 2; k++) describeMetadataList(a, mdPos[k], mdPool[k]);
            metadata = a->toAtom();
        }
        set(m, key("metadata"), metadata);
        if (!list) continue;  // the reserved and empty kinds are listed nowhere
        // Arrays are made at the first member, so a kind without members keeps its null.
        if (!*list) *list = newArray();
        append(*list, m->toAtom());
    }
    if (accessors) set(traitsObject, key("accessors"), accessors->toAtom());
    if (methods) set(traitsObject, key("methods"), methods->toAtom());
    if (variables) set(traitsObject, key("variables"), variables->toAtom());
}

}  // namespace

// Undefined and null are settled before toTraits, so they get the void and null types and never
// reach it.
Traits* DescribeTypeClass::traitsOf(Toplevel* toplevel, Atom value) {
    AvmCore* core = toplevel->core();
    if (value == undefinedAtom) return core->builtinTraits(BUILTIN_void);
    if (value < 4) return core->builtinTraits(BUILTIN_null);
    if (atomIsIntptr(value)) {
        const int64_t v = atomGetIntptr(value);
        // Integers outside this range are left to toTraits: 268435455 is named int here, 268435456
        // is not.
        if (v >= kIntMin && v <= kIntMax) return core->builtinTraits(BUILTIN_int);
    }
    return toplevel->toTraits(value);
}

String* DescribeTypeClass::qualifiedName(AvmCore* core, Traits* t) {
    String* name = t ? t->name() : nullptr;
    if (!name) return nullptr;
    // A trailing "$" is dropped so that a class object and its instances share one name: "Timer$"
    // in "flash.utils" gives "flash.utils::Timer".
    if (name->length() > 0 && name->charAt(name->length() - 1) == '$') name = name->substring(core, 0, name->length() - 1);
    Namespace* ns = t->ns();
    String* uri = ns ? ns->getURI() : nullptr;
    // A type in a namespace without a URI is named without the "::" prefix.
    if (!uri || uri->length() == 0) return core->internString(name);
    return core->internString(core->concatStrings(core->concatStrings(uri, core->internConstantStringLatin1("::")), name));
}

// The result is a tree of script objects, not JSON text. The receiver is not used.
Atom DescribeTypeClass::describeTypeJSON(MethodEnv* env, ScriptObject*, Atom value, uint32_t flags) {
    Toplevel* toplevel = env->toplevel();
    Builder builder(toplevel, flags);
    return builder.describe(traitsOf(toplevel, value));
}

String* DescribeTypeClass::getQualifiedClassName(MethodEnv* env, ScriptObject*, Atom value) {
    Toplevel* toplevel = env->toplevel();
    return qualifiedName(toplevel->core(), traitsOf(toplevel, value));
}

String* DescribeTypeClass::getQualifiedSuperclassName(MethodEnv* env, ScriptObject*, Atom value) {
    Toplevel* toplevel = env->toplevel();
    Traits* t = traitsOf(toplevel, value);
    // A class object is replaced by its instance type, so a class and one of its instances give
    // the same superclass.
    if (t && t->itraits()) t = t->itraits();
    Traits* base = t ? t->base() : nullptr;
    // Null is the answer for a root type, and also when the base is the Class type, which is not
    // reported as a superclass.
    if (!base || base == toplevel->core()->builtinTraits(BUILTIN_class)) return nullptr;
    return qualifiedName(toplevel->core(), base);
}

}  // namespace corvex
