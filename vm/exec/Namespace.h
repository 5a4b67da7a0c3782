// A namespace of property names: an interned URI with a kind, a prefix and an API
// version. Interned namespaces are compared by pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/RCObject.h"
#include "vm/core/Atom.h"

namespace corvex {

class String;
class TextWriter;

class Namespace : public RCObject {
public:
    enum NamespaceType : int32_t {
        NS_Public = 0,
        NS_Protected = 1,
        NS_PackageInternal = 2,
        NS_Private = 3,
        NS_Explicit = 4,
        NS_StaticProtected = 5,
    };
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::RefCounted |
                                            GCAllocFlags::ExactlyTraced;
    static constexpr int32_t kApiVersions = 77;

    static Namespace* create(GC* gc, Atom prefix, String* uri, NamespaceType type, int32_t api);

    ~Namespace() override;
    bool gcTrace(GC* gc, size_t cursor) override;
    virtual Atom toAtom() const { return Atom(reinterpret_cast<uintptr_t>(this)) | kNamespaceType; }
    // For the memory sampler: the record's size, whatever its URI.
    static constexpr size_t kRecordBytes = 40;
    virtual size_t bytesUsed() const;

    Atom getPrefix() const { return m_prefix; }
    String* getURI() const { return reinterpret_cast<String*>(m_uriAndType & ~uintptr_t(7)); }
    NamespaceType getType() const { return NamespaceType(m_uriAndType & 7); }
    uintptr_t getUriAndType() const { return m_uriAndType; }
    int32_t getApiVersion() const { return m_api; }
    bool isPublic() const;
    bool hasPrefix() const;
    bool equals(const Namespace* other) const;

    // For-in over a namespace value: indexes 1 "uri" and 2 "prefix".
    static int32_t nextIndex(int32_t i) { return i < 2 ? i + 1 : 0; }
    Atom valueAt(int32_t i) const;

    void print(TextWriter& w) const;

private:
    Namespace(Atom prefix, String* uri, NamespaceType type, int32_t api);

    Atom m_prefix;
    uintptr_t m_uriAndType;
    int32_t m_api;
};

}  // namespace corvex
