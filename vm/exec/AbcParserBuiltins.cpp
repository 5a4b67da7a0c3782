// The core's builtin traits, recorded while the builtin block is read.
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Traits.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

struct BuiltinName {
    const char* name;
    BuiltinType code;
    const char* package = "";
};

// The vector classes live in their own package.
constexpr const char* kVectorPackage = "__AS3__.vec";

// Object is not here: the reader records it as the first root class of the block.
const BuiltinName kInstanceNames[] = {
    {"Array", BUILTIN_array},
    {"Boolean", BUILTIN_boolean},
    {"Class", BUILTIN_class},
    {"Date", BUILTIN_date},
    {"Error", BUILTIN_error},
    {"Function", BUILTIN_function},
    {"int", BUILTIN_int},
    {"Math", BUILTIN_math},
    {"MethodClosure", BUILTIN_methodClosure},
    {"Namespace", BUILTIN_namespace},
    {"Number", BUILTIN_number},
    {"QName", BUILTIN_qName},
    {"RegExp", BUILTIN_regExp},
    {"String", BUILTIN_string},
    {"uint", BUILTIN_uint},
    {"Vector", BUILTIN_vector, kVectorPackage},
    {"Vector$double", BUILTIN_vectorDouble, kVectorPackage},
    {"Vector$int", BUILTIN_vectorInt, kVectorPackage},
    {"Vector$object", BUILTIN_vectorObject, kVectorPackage},
    {"Vector$uint", BUILTIN_vectorUint, kVectorPackage},
    {"XMLList", BUILTIN_xmlList},
    {"XML", BUILTIN_xml},
};

struct ClassName {
    const char* name;
    int32_t which;
};

const ClassName kClassNames[] = {
    {"Object$", AvmCore::kObjectClassTraits}, {"Class$", AvmCore::kClassClassTraits},
    {"Math$", AvmCore::kMathClassTraits},     {"Number$", AvmCore::kNumberClassTraits},
    {"int$", AvmCore::kIntClassTraits},       {"uint$", AvmCore::kUintClassTraits},
    {"Boolean$", AvmCore::kBooleanClassTraits}, {"String$", AvmCore::kStringClassTraits},
    {"Vector$", AvmCore::kVectorClassTraits},
};

// The null and void types: singletons of the builtin pool with no base.
Traits* makeSingletonType(AvmCore* core, PoolObject* pool, int32_t nameConstant, BuiltinType code) {
    Traits* t = Traits::newTraits(core, pool, nullptr, 0, 0, nullptr, TRAITSTYPE_SINGLETON);
    t->setName(core->constantString(nameConstant), core->getPublicNamespace(0));
    t->flags |= Traits::kCatchOrSingleton;
    t->builtinType = uint8_t(code);
    t->resolveSignatures(nullptr);
    return t;
}

}  // namespace

// The block's instance type of that name in the package's public namespace (of any API
// version).
Traits* AbcParser::publicInstanceType(String* name, const char* package) const {
    String* uri = *package ? m_core->internConstantStringLatin1(package) : m_core->emptyString();
    for (uint32_t i = 0; i < m_classCount; i++) {
        Traits* t = m_instances[i];
        if (t && t->name() == name && t->ns() && t->ns()->getType() == Namespace::NS_Public &&
            t->ns()->getURI() == uri)
            return t;
    }
    return nullptr;
}

void AbcParser::setupBuiltinInstanceTraits() {
    AvmCore* core = m_core;
    PoolObject* pool = m_pool;
    core->setBuiltinTraits(BUILTIN_null, makeSingletonType(core, pool, AvmCore::kNullString, BUILTIN_null));
    Traits* voidTraits = makeSingletonType(core, pool, AvmCore::kVoidString, BUILTIN_void);
    core->setBuiltinTraits(BUILTIN_void, voidTraits);
    // So that a return type named void resolves like any other type name.
    core->domainMgr()->addNamedTraits(pool, voidTraits->name(), voidTraits->ns(), voidTraits);

    for (const BuiltinName& b : kInstanceNames) {
        Traits* t = publicInstanceType(core->internConstantStringLatin1(b.name), b.package);
        if (!t) continue;
        t->builtinType = uint8_t(b.code);
        core->setBuiltinTraits(b.code, t);
    }
    // E4X values keep their properties in their content, never in a dynamic table.
    for (BuiltinType code : {BUILTIN_xml, BUILTIN_xmlList})
        if (Traits* t = core->builtinTraits(code)) t->flags &= uint16_t(~Traits::kDynamic);

    const std::pair<BuiltinType, int32_t> vectorNames[] = {{BUILTIN_vectorDouble, AvmCore::kVectorNumberString},
                                                           {BUILTIN_vectorInt, AvmCore::kVectorIntString},
                                                           {BUILTIN_vectorUint, AvmCore::kVectorUintString},
                                                           {BUILTIN_vectorObject, AvmCore::kVectorAnyString}};
    for (const auto& [code, constant] : vectorNames)
        if (Traits* t = core->builtinTraits(code)) t->setName(core->constantString(constant), t->ns());
}

void AbcParser::setupBuiltinClassTraits() {
    AvmCore* core = m_core;
    GCList<Traits*>& classes = m_pool->classes;
    const uint32_t n = classes.length();
    for (const ClassName& c : kClassNames) {
        String* name = core->internConstantStringLatin1(c.name);
        for (uint32_t i = 0; i < n; i++) {
            Traits* t = classes.get(i);
            if (t && t->name() == name) {
                core->setBuiltinClassTraits(c.which, t);
                break;
            }
        }
    }
}

}  // namespace corvex
