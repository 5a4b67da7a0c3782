// The operators that compare or classify values (==, ===, <, typeof and the part of
// the is test that the value alone decides), string addition, and the escaping of
// text for XML content and attributes.
#include <cmath>
#include <cstdint>

#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/XMLNodeRecord.h"
#include "vm/core/AvmCore.h"
#include "vm/core/AvmCoreHelpers.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/exec/Namespace.h"

namespace corvex {

namespace {

constexpr uint32_t typeBit(int32_t code) { return uint32_t(1) << code; }

// Per atom tag, the builtin types every value of that tag belongs to. Nulls of every
// tag use the first row.
constexpr uint32_t kTypeAcceptance[8] = {
    typeBit(BUILTIN_null),
    typeBit(BUILTIN_object),
    typeBit(BUILTIN_string) | typeBit(BUILTIN_object),
    typeBit(BUILTIN_namespace) | typeBit(BUILTIN_object),
    typeBit(BUILTIN_void),
    typeBit(BUILTIN_boolean) | typeBit(BUILTIN_object),
    typeBit(BUILTIN_number) | typeBit(BUILTIN_object),
    typeBit(BUILTIN_number) | typeBit(BUILTIN_object),
};

inline Atom boolAtom(bool b) { return b ? trueAtom : falseAtom; }
inline AvmCore::TypeTestResult boolTest(bool b) { return b ? AvmCore::kTypeTestYes : AvmCore::kTypeTestNo; }
// The tag with every null read as tag 0.
inline uintptr_t tagOf(Atom a) { return isNull(a) ? kEmptyTag : atomKind(a); }
inline bool isObject(Atom a) { return atomKind(a) == kObjectType && !isNull(a); }
inline String* stringOf(Atom a) { return static_cast<String*>(atomPtr(a)); }

// Two non-null string atoms.
bool sameText(Atom a, Atom b) {
    if (a == b) return true;
    const String* s = stringOf(a);
    const String* t = stringOf(b);
    // An interned text has exactly one string.
    if (s->isInterned() && t->isInterned()) return false;
    return s->equals(t);
}

// Code-unit order of two strings; a proper prefix sorts first.
bool textBefore(const String* a, const String* b) {
    // compareAt reads an empty left side as a window past the end.
    if (a->length() == 0) return b->length() > 0;
    return b->compareAt(a, 0, 0) < 0;
}

// The XML entity that stands for a code unit, or null when the unit stays as it is.
const char* xmlEntity(wchar16 c, bool attribute) {
    switch (c) {
        case 0:
            return "&#x0;";
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return attribute ? nullptr : "&gt;";
        case '"':
            return attribute ? "&quot;" : nullptr;
        case '\t':
            return attribute ? "&#x9;" : nullptr;
        case '\n':
            return attribute ? "&#xA;" : nullptr;
        case '\r':
            return attribute ? "&#xD;" : nullptr;
        default:
            return nullptr;
    }
}

// The units [start, end) of s with XML entities in place of the special units.
String* escapeXML(AvmCore* core, String* s, int32_t start, int32_t end, bool attribute) {
    int32_t plain = start;
    while (plain < end && !xmlEntity(s->charAt(plain), attribute)) plain++;
    if (plain == end) return s->substring(core, start, end);
    StringBuilder sb(core->getGC());
    TextWriter w(core);
    w.setSink(&sb);
    for (int32_t i = start; i < end; i++) {
        const wchar16 c = s->charAt(i);
        if (const char* entity = xmlEntity(c, attribute)) w.write(entity);
        else w.writeCodePoint(c);
    }
    return sb.toString(core);
}

inline bool isXMLSpace(wchar16 c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Attributes, texts and CDATA: the node kinds whose value is their text.
constexpr int32_t kTextLikeKinds = XMLNodeRecord::kAttribute | XMLNodeRecord::kText | XMLNodeRecord::kCDATA;

bool hasSimpleXMLContent(Atom a) {
    const XMLObject* x = XMLObject::fromAtom(a);
    return x && x->node()->hasSimpleContent();
}

// == of two XML values: by text where one is text-like and the other simple, else the
// trees compared.
bool xmlEquals(AvmCore* core, XMLObject* a, XMLObject* b) {
    XMLNodeRecord* na = a->node();
    XMLNodeRecord* nb = b->node();
    if (na == nb) return true;
    if (((na->getKind() & kTextLikeKinds) && nb->hasSimpleContent()) ||
        ((nb->getKind() & kTextLikeKinds) && na->hasSimpleContent()))
        return a->toString()->equals(b->toString());
    return XMLNodeRecord::equals(na, nb, a->toplevel(), core);
}

}  // namespace

// ---- equality and comparison

Atom AvmCore::equals(Atom a, Atom b) {
    // The same word is the same value, except a NaN against itself.
    if (a == b && atomKind(a) != kDoubleType) return trueAtom;
    for (;;) {
        if (XMLListObject* list = XMLListObject::fromAtom(a)) return list->equals(b);
        if (XMLListObject* list = XMLListObject::fromAtom(b)) return list->equals(a);
        const uintptr_t ta = tagOf(a);
        const uintptr_t tb = tagOf(b);
        if (ta == tb) {
            switch (ta) {
                case kEmptyTag:
                case kSpecialType:
                    return trueAtom;
                case kDoubleType:
                    return boolAtom(atomGetDouble(a) == atomGetDouble(b));
                case kStringType:
                    return boolAtom(sameText(a, b));
                case kNamespaceType:
                    return boolAtom(static_cast<Namespace*>(atomPtr(a))->equals(static_cast<Namespace*>(atomPtr(b))));
                case kObjectType: {
                    if (a == b) return trueAtom;
                    XMLObject* xa = XMLObject::fromAtom(a);
                    XMLObject* xb = xa ? XMLObject::fromAtom(b) : nullptr;
                    if (xb) return boolAtom(xmlEquals(this, xa, xb));
                    const QNameObject* qa = QNameObject::fromAtom(a);
                    const QNameObject* qb = qa ? QNameObject::fromAtom(b) : nullptr;
                    if (!qb) return boolAtom(a == b);
                    const Atom uriA = qa->getURI();
                    const Atom uriB = qb->getURI();
                    const bool sameUri = isNull(uriA) ? isNull(uriB) : !isNull(uriB) && sameText(uriA, uriB);
                    return boolAtom(sameUri && sameText(qa->get_localName()->toAtom(), qb->get_localName()->toAtom()));
                }
                default:  // booleans, integers
                    return boolAtom(a == b);
            }
        }
        if ((ta == kEmptyTag || ta == kSpecialType) && (tb == kEmptyTag || tb == kSpecialType)) return trueAtom;
        const bool numA = ta == kIntptrType || ta == kDoubleType;
        const bool numB = tb == kIntptrType || tb == kDoubleType;
        if (numA && numB) return boolAtom(number_d(a) == number_d(b));
        if (numA && tb == kStringType) return boolAtom(number_d(a) == stringOf(b)->toNumber());
        if (ta == kStringType && numB) return boolAtom(stringOf(a)->toNumber() == number_d(b));
        // XML with simple content against any other value: by text.
        if (hasSimpleXMLContent(a) || hasSimpleXMLContent(b)) return boolAtom(string(a)->equals(string(b)));
        // A boolean takes part as the integer 0 or 1.
        if (ta == kBooleanType) {
            a = (a & ~kAtomTagMask) | kIntptrType;
            continue;
        }
        if (tb == kBooleanType) {
            b = (b & ~kAtomTagMask) | kIntptrType;
            continue;
        }
        const bool primA = numA || ta == kStringType;
        const bool primB = numB || tb == kStringType;
        if (primA && tb == kObjectType) {
            b = objectOf(b)->defaultValue();
            continue;
        }
        if (ta == kObjectType && primB) {
            a = objectOf(a)->defaultValue();
            continue;
        }
        return falseAtom;
    }
}

Atom AvmCore::stricteq(Atom a, Atom b) {
    if (isNull(a)) return boolAtom(isNull(b));
    if (isNull(b)) return falseAtom;
    const uintptr_t ta = atomKind(a);
    if (ta == atomKind(b)) {
        switch (ta) {
            case kEmptyTag:
                return falseAtom;
            case kStringType:
                return boolAtom(sameText(a, b));
            case kSpecialType:
                return boolAtom(a == undefinedAtom && b == undefinedAtom);
            case kDoubleType:
                return boolAtom(atomGetDouble(a) == atomGetDouble(b));
            case kObjectType: {
                if (a == b) return trueAtom;
                // Two wrappers of one node are one XML value.
                const XMLObject* xa = XMLObject::fromAtom(a);
                const XMLObject* xb = xa ? XMLObject::fromAtom(b) : nullptr;
                return boolAtom(xb && xa->node() == xb->node());
            }
            default:  // namespaces (interned), booleans, integers
                return boolAtom(a == b);
        }
    }
    if (atomIsNumber(a) && atomIsNumber(b)) return boolAtom(number_d(a) == number_d(b));
    return falseAtom;
}

Atom AvmCore::compare(Atom a, Atom b) {
    // Integer atoms order as their payloads.
    if (atomIsIntptr(a) && atomIsIntptr(b)) return boolAtom(intptr_t(a) < intptr_t(b));
    if (isObject(a)) a = objectOf(a)->defaultValue();
    if (isObject(b)) b = objectOf(b)->defaultValue();
    if (tagOf(a) == kStringType && tagOf(b) == kStringType) return boolAtom(textBefore(stringOf(a), stringOf(b)));
    const double x = number(a);
    const double y = number(b);
    if (std::isnan(x) || std::isnan(y)) return undefinedAtom;
    return boolAtom(x < y);
}

// ---- type tests

String* AvmCore::typeof(Atom a) {
    switch (tagOf(a)) {
        case kEmptyTag:
        case kNamespaceType:
            return constantString(kObjectString);
        case kStringType:
            return constantString(kStringString);
        case kSpecialType:
            return constantString(kUndefinedString);
        case kBooleanType:
            return constantString(kBooleanString);
        case kIntptrType:
        case kDoubleType:
            return constantString(kNumberString);
        default: {
            const Traits* t = objectOf(a)->traits();
            if (t && (t->builtinType == BUILTIN_xml || t->builtinType == BUILTIN_xmlList))
                return constantString(kXMLString);
            const Traits* function = builtinTraits(BUILTIN_function);
            if (t && function && t->isSubtypeOf(function)) return constantString(kFunctionString);
            return constantString(kObjectString);
        }
    }
}

uint32_t AvmCore::typeAcceptanceMask(Atom a) { return kTypeAcceptance[tagOf(a)]; }

AvmCore::TypeTestResult AvmCore::istypeBuiltin(Atom a, int32_t builtinType) {
    if (builtinType == BUILTIN_any) return kTypeTestYes;
    if (builtinType > 0 && builtinType < 32 && (typeAcceptanceMask(a) & typeBit(builtinType))) return kTypeTestYes;
    const bool toInt = builtinType == BUILTIN_int;
    const bool toUint = builtinType == BUILTIN_uint;
    switch (tagOf(a)) {
        case kDoubleType: {
            // Integral and in range: the truncation gives the value back.
            const double d = atomGetDouble(a);
            if (toInt) return boolTest(d >= -2147483648.0 && d < 2147483648.0 && double(int32_t(d)) == d);
            if (toUint)
                return boolTest(d > -9223372036854775808.0 && d < 9223372036854775808.0 &&
                                double(uint32_t(uint64_t(int64_t(d)))) == d);
            return kTypeTestNo;
        }
        case kIntptrType: {
            const int64_t v = atomGetIntptr(a);
            if (toInt) return boolTest(v == int64_t(int32_t(v)));
            if (toUint) return boolTest(v == int64_t(uint32_t(v)));
            return kTypeTestNo;
        }
        case kObjectType:
            return kTypeTestTraits;
        default:
            return kTypeTestNo;
    }
}

bool isBuiltinType(Atom a, int32_t builtinType) {
    return isObject(a) && objectOf(a)->traits() && objectOf(a)->traits()->builtinType == builtinType;
}

bool isBuiltinTypeMask(Atom a, uint32_t mask) {
    if (!isObject(a)) return false;
    const Traits* t = objectOf(a)->traits();
    const uint32_t code = t ? t->builtinType : 0;
    return code < 32 && (mask & typeBit(int32_t(code)));
}

bool hasOutOfLineDynamicTable(Atom a) {
    if (!isObject(a)) return false;
    const Traits* t = objectOf(a)->traits();
    return t && (t->flags & Traits::kHashTableOutOfLine);
}

XMLListObject* atomToXMLList(Atom a) { return XMLListObject::fromAtom(a); }
XMLObject* atomToXMLObject(Atom a) { return XMLObject::fromAtom(a); }
QNameObject* atomToQName(Atom a) { return QNameObject::fromAtom(a); }
XMLNodeRecord* atomToXML(Atom a) {
    const XMLObject* x = XMLObject::fromAtom(a);
    return x ? x->node() : nullptr;
}

// ---- string addition

String* AvmCore::concatStrings(String* a, String* b) {
    String* null = constantString(kNullString);
    return String::concat(this, a ? a : null, b ? b : null);
}

Atom AvmCore::toPrimitiveForAdd(Atom a) { return isObject(a) ? objectOf(a)->defaultValue() : a; }

// ---- XML text

String* AvmCore::EscapeElementValue(String* s, bool trim) {
    if (!s) return emptyString();
    int32_t start = 0;
    int32_t end = s->length();
    if (trim) {
        while (start < end && isXMLSpace(s->charAt(start))) start++;
        while (end > start && isXMLSpace(s->charAt(end - 1))) end--;
    }
    return escapeXML(this, s, start, end, false);
}

String* AvmCore::EscapeAttributeValue(Atom a) {
    String* s = string(a);
    return escapeXML(this, s, 0, s->length(), true);
}

String* AvmCore::ToXMLString(Atom a) {
    if (isNull(a)) return constantString(kNullString);
    switch (atomKind(a)) {
        case kObjectType:
            if (const XMLObject* x = XMLObject::fromAtom(a)) return x->toXMLString();
            if (const XMLListObject* l = XMLListObject::fromAtom(a)) return l->toXMLString();
            return EscapeElementValue(objectOf(a)->toString(), true);
        case kStringType:
            return EscapeElementValue(stringOf(a), true);
        case kNamespaceType:
            return EscapeElementValue(static_cast<Namespace*>(atomPtr(a))->getURI(), true);
        default:
            return string(a);
    }
}

}  // namespace corvex
