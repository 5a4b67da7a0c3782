/*
 * Works out the C++ types and default expressions that a native method's thunk is written with.
 * nativeSignature takes the receiver from the class or script that owns the method, then maps each
 * parameter and the result through typeOf. A default goes through two steps: literalOf reads it
 * from the constant pools, and defaultExpression spells it as C++ text for the parameter's type.
 * The results are strings to be pasted into generated source; nothing is evaluated here except
 * numeric conversions.
 */
#include "tools/abcasm/NativeSignature.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "tools/abcasm/AsmError.h"

namespace abcasm {

namespace {

// How a declared type travels in the native word array.
enum class Rep { Any, Object, Void, Boolean, Int, Uint, Number, String, Namespace, Pointer };

// rep steers how a default is converted, and cpp is the type as written in the thunk. The initial
// values describe an untyped value.
struct NativeType {
    Rep rep = Rep::Any;
    std::string cpp = "corvex::Atom";
};

// Pool indices start at 1, so index 1 is element 0; 0 and indices past the end give null.
const std::string* stringAt(const AbcBlock& b, uint32_t index) {
    return index >= 1 && index <= b.strings.size() ? &b.strings[index - 1] : nullptr;
}

bool isPublicNamespace(const AbcBlock& b, uint32_t ns) {
    if (ns < 1 || ns > b.namespaces.size()) return false;
    const NamespaceEntry& e = b.namespaces[ns - 1];
    if (e.kind != 0x16 && e.kind != 0x08) return false;
    const std::string* uri = stringAt(b, e.name);
    // A name index that finds no string, such as 0, counts as an empty URI and so as public.
    return !uri || uri->empty();
}

// The local name of a multiname that names something in the public namespace, or null.
const std::string* publicLocalName(const AbcBlock& b, uint32_t mn) {
    if (mn < 1 || mn > b.multinames.size()) return nullptr;
    const MultinameEntry& e = b.multinames[mn - 1];
    // The two kinds order their fields differently: here the namespace comes first and the name
    // second, below the name comes first and the namespace set second.
    if (e.kind == 0x07 && e.fields.size() == 2 && isPublicNamespace(b, e.fields[0])) return stringAt(b, e.fields[1]);
    if (e.kind == 0x09 && e.fields.size() == 2 && e.fields[1] >= 1 && e.fields[1] <= b.namespaceSets.size()) {
        // One public namespace in the set is enough.
        for (uint32_t ns : b.namespaceSets[e.fields[1] - 1])
            if (isPublicNamespace(b, ns)) return stringAt(b, e.fields[0]);
    }
    return nullptr;
}

const NativeClass* nativeClassAt(const std::vector<NativeClass>& classes, uint32_t index) {
    for (const NativeClass& c : classes)
        if (c.classIndex == index) return &c;
    return nullptr;
}

// Public built-in names are tried first, then the block's own classes, and whatever remains is a
// plain object pointer. A class is matched by multiname index and not by text, so both uses must
// share one pool entry.
NativeType typeOf(const AbcBlock& b, const std::vector<NativeClass>& classes, uint32_t mn) {
    // Index 0 means that no type was declared, which gives the untyped default.
    if (mn == 0) return {};
    if (const std::string* n = publicLocalName(b, mn)) {
        if (*n == "Object") return {Rep::Object, "corvex::Atom"};
        if (*n == "void") return {Rep::Void, "corvex::Atom"};
        if (*n == "Boolean") return {Rep::Boolean, "bool"};
        if (*n == "int") return {Rep::Int, "int32_t"};
        if (*n == "uint") return {Rep::Uint, "uint32_t"};
        if (*n == "Number") return {Rep::Number, "double"};
        if (*n == "String") return {Rep::String, "corvex::String*"};
        if (*n == "Namespace") return {Rep::Namespace, "corvex::Namespace*"};
    }
    for (size_t i = 0; i < b.classes.size(); i++) {
        if (b.classes[i].name != mn) continue;
        const NativeClass* nc = nativeClassAt(classes, uint32_t(i));
        if (nc && !nc->instanceType.empty()) return {Rep::Pointer, nc->instanceType + "*"};
        // The first class with this name decides. Without a native instance type it falls through
        // to ScriptObject*.
        break;
    }
    return {Rep::Pointer, "corvex::ScriptObject*"};
}

// An index is compared only for traits that hold a method; an equal number in another kind of
// trait is no match.
bool traitsUse(const TraitList& traits, uint32_t method) {
    for (const Trait& t : traits)
        if ((t.kind == Trait::Method || t.kind == Trait::Getter || t.kind == Trait::Setter) && t.index == method)
            return true;
    return false;
}

// The receiver's type: an instance of the declaring class, the class object for its
// statics, the global object for a script's; a free function takes any value.
NativeType receiverOf(const AbcBlock& b, const std::vector<NativeClass>& classes, uint32_t method) {
    for (size_t i = 0; i < b.classes.size(); i++) {
        const ClassEntry& c = b.classes[i];
        // Going through typeOf gives methods of built-in classes an unboxed receiver: one declared
        // in the public class int receives an int32_t.
        if (c.iinit == method || traitsUse(c.instanceTraits, method)) return typeOf(b, classes, c.name);
        if (c.cinit == method || traitsUse(c.classTraits, method)) {
            const NativeClass* nc = nativeClassAt(classes, uint32_t(i));
            return {Rep::Pointer, (nc && !nc->classType.empty() ? nc->classType : "corvex::ClassClosure") + "*"};
        }
    }
    for (const ScriptEntry& s : b.scripts)
        if (s.init == method || traitsUse(s.traits, method)) return {Rep::Pointer, "corvex::ScriptObject*"};
    return {};
}

std::string doubleLiteral(double d) {
    if (std::isnan(d)) return "std::numeric_limits<double>::quiet_NaN()";
    if (std::isinf(d)) return d > 0 ? "std::numeric_limits<double>::infinity()" : "-std::numeric_limits<double>::infinity()";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%a", d);
    return buf;
}

// ToInt32 of a double, as the machine converts.
int32_t toInt32(double d) {
    if (!std::isfinite(d)) return 0;
    // fmod keeps the sign, so a negative remainder is moved up into 0 to 2^32 - 1 before the cast;
    // converting a negative double to unsigned is undefined. For example, 3000000000 ends as
    // -1294967296, and -1 becomes 4294967295 and then -1 again.
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return int32_t(uint32_t(m));
}

// A default value as (kind of literal, number, string index).
struct Literal {
    enum Kind { Undefined, Null, Boolean, Number, String, Other } kind = Other;
    double number = 0;
    // Tell which pool the number came from, and so which atom conversion is written; with neither
    // set it came from the doubles.
    bool isInt = false, isUint = false;
    uint32_t stringIndex = 0;
};

// A number whose index lies outside its pool stays Other, which defaultExpression answers with an
// empty string. The index is ignored for undefined, null and the Booleans.
Literal literalOf(const AbcBlock& b, uint32_t index, uint8_t kind) {
    Literal l;
    switch (kind) {
        case 0x00: l.kind = Literal::Undefined; break;
        case 0x0C: l.kind = Literal::Null; break;
        case 0x0A: l.kind = Literal::Boolean; break;
        case 0x0B: l.kind = Literal::Boolean; l.number = 1; break;
        case 0x03:
            if (index >= 1 && index <= b.ints.size()) {
                l.kind = Literal::Number;
                l.number = b.ints[index - 1];
                l.isInt = true;
            }
            break;
        case 0x04:
            if (index >= 1 && index <= b.uints.size()) {
                l.kind = Literal::Number;
                l.number = b.uints[index - 1];
                l.isUint = true;
            }
            break;
        case 0x06:
            if (index >= 1 && index <= b.doubles.size()) {
                l.kind = Literal::Number;
                l.number = b.doubles[index - 1];
            }
            break;
        case 0x01:
            l.kind = Literal::String;
            l.stringIndex = index;
            break;
        default: break;
    }
    return l;
}

// The text is evaluated inside the thunk, where env is the thunk's own parameter.
std::string poolString(uint32_t index) {
    return "env->method()->pool()->getString(" + std::to_string(index) + ")";
}

// The default in the parameter's native form; empty when it has none.
std::string defaultExpression(const Literal& l, const NativeType& t) {
    // null and false leave number at 0 and true sets it to 1, so they convert like numbers: a
    // default of true for a Number parameter becomes 0x1p+0.
    const bool numeric = l.kind == Literal::Number || l.kind == Literal::Boolean || l.kind == Literal::Null;
    switch (t.rep) {
        case Rep::Any:
        case Rep::Object:
        case Rep::Void:
            switch (l.kind) {
                // An Object parameter cannot hold undefined, so it gets null instead; an untyped
                // one keeps undefined.
                case Literal::Undefined: return t.rep == Rep::Object ? "corvex::nullObjectAtom" : "corvex::undefinedAtom";
                case Literal::Null: return "corvex::nullObjectAtom";
                case Literal::Boolean: return l.number != 0 ? "corvex::trueAtom" : "corvex::falseAtom";
                case Literal::String: return poolString(l.stringIndex) + "->toAtom()";
                case Literal::Number:
                    if (l.isInt) return "env->core()->intToAtom(" + std::to_string(int32_t(l.number)) + ")";
                    if (l.isUint) return "env->core()->uintToAtom(" + std::to_string(uint32_t(l.number)) + "u)";
                    return "env->core()->doubleToAtom(" + doubleLiteral(l.number) + ")";
                case Literal::Other: return "";
            }
            return "";
        case Rep::Boolean:
            // NaN differs from 0 but converts to false, hence the second test.
            if (numeric) return l.number != 0 && !std::isnan(l.number) ? "true" : "false";
            return l.kind == Literal::Undefined ? "false" : "";
        case Rep::Int:
            // The cast fixes the type: 2147483648 does not fit a 32-bit int, so -2147483648
            // written alone would have a wider type.
            if (numeric) return "int32_t(" + std::to_string(toInt32(l.number)) + ")";
            return l.kind == Literal::Undefined ? "int32_t(0)" : "";
        case Rep::Uint:
            // The same conversion with its bits read as unsigned: -1 gives 4294967295u.
            if (numeric) return std::to_string(uint32_t(toInt32(l.number))) + "u";
            return l.kind == Literal::Undefined ? "0u" : "";
        case Rep::Number:
            if (numeric) return doubleLiteral(l.number);
            return l.kind == Literal::Undefined ? doubleLiteral(std::numeric_limits<double>::quiet_NaN()) : "";
        case Rep::String:
            if (l.kind == Literal::String) return poolString(l.stringIndex);
            return l.kind == Literal::Null || l.kind == Literal::Undefined ? "nullptr" : "";
        case Rep::Namespace:
        case Rep::Pointer:
            return l.kind == Literal::Null || l.kind == Literal::Undefined ? "nullptr" : "";
    }
    return "";
}

}  // namespace

// method must be a valid index into the block's methods, and a method may not have more defaults
// than parameters, since neither is checked here.
NativeSignature nativeSignature(const AbcBlock& b, const std::vector<NativeClass>& classes, uint32_t method,
                                const Token& where) {
    const MethodEntry& m = b.methods[method];
    NativeSignature sig;
    sig.receiverType = receiverOf(b, classes, method).cpp;
    std::vector<NativeType> params;
    for (uint32_t p : m.params) {
        params.push_back(typeOf(b, classes, p));
        sig.paramTypes.push_back(params.back().cpp);
    }
    // Defaults belong to the last parameters: with three parameters and one default this is 2, so
    // options[0] goes with params[2].
    const size_t firstOptional = params.size() - m.options.size();
    for (size_t i = 0; i < m.options.size(); i++) {
        const NativeType& t = params[firstOptional + i];
        std::string e = defaultExpression(literalOf(b, m.options[i].first, m.options[i].second), t);
        // An empty expression means that the literal has no form in this type, such as a string
        // for an int. The message counts parameters from 1.
        if (e.empty())
            throw AsmError(where.file ? *where.file : "", where.line, where.column,
                           "the default of parameter " + std::to_string(firstOptional + i + 1) +
                               " cannot be given to the native function as " + t.cpp);
        sig.defaults.push_back(e);
    }
    NativeType r = typeOf(b, classes, m.returnType);
    // Only a result becomes C++ void; a parameter declared void is still passed as an Atom.
    sig.returnType = r.rep == Rep::Void ? "void" : r.cpp;
    // Rest arguments have no entry in paramTypes; the thunk writer passes them as a count and a
    // pointer after the declared parameters.
    sig.rest = (m.flags & 0x04) != 0;
    return sig;
}

}  // namespace abcasm
