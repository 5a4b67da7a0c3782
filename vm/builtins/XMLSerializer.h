// E4X ToXMLString: the markup of a node and everything below it, pretty printed as
// the XML settings say, declaring the namespaces the markup needs.
#pragma once

#include <cstdint>

namespace corvex {

class AvmCore;
class Namespace;
class String;
class XMLClass;
class XMLNodeRecord;

class XMLSerializer {
public:
    // Bare node names are in publicNamespace. Without children only the start tag of an
    // element is written (the debugger's description).
    static String* toXMLString(AvmCore* core, const XMLClass* settings, XMLNodeRecord* node,
                               Namespace* publicNamespace, bool includeChildren = true);
    // The namespace declared for uri where ancestors (count entries) already bind
    // prefixes: the empty prefix while free, else the first free one of aaa to zzz; null
    // when every one of them is taken.
    static Namespace* generatePrefix(AvmCore* core, String* uri, Namespace* const* ancestors, uint32_t count);
};

}  // namespace corvex
