// Small programs and the bytes their key structures assemble to: pools, method_info,
// bodies with branches, switch tables and handlers, trait lists and metadata.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/abcasm/Assembler.h"

namespace abcasm {
namespace {

using Bytes = std::vector<uint8_t>;

// One section of the block, written by the block's own writer.
template <void (AbcBlock::*write)(ByteWriter&) const>
Bytes section(const Assembly& a) {
    ByteWriter w;
    (a.block.*write)(w);
    return w.bytes;
}
const auto pool = section<&AbcBlock::writeConstantPool>;
const auto methods = section<&AbcBlock::writeMethodInfos>;
const auto metadata = section<&AbcBlock::writeMetadata>;
const auto typeSections = section<&AbcBlock::writeTypeSections>;

// The last body: method, sizes, code, handlers and traits.
Bytes lastBody(const Assembly& a) {
    Assembly copy;
    copy.block.bodies = {a.block.bodies.back()};
    Bytes all = typeSections(copy);
    return Bytes(all.begin() + 3, all.end());  // past the class, script and body counts
}

struct Case {
    const char* what;
    const char* source;
    std::function<Bytes(const Assembly&)> part;
    Bytes expected;
};

TEST(AssemblerBytesTest, KeyStructures) {
    const Case cases[] = {
        {"pools in order of first use, each value once",
         "method @m() : int {\n"
         "    pushint -1\n    pushuint 7\n    pushdouble 0.5\n    pushstring \"a\"\n"
         "    pushint -1\n    pushstring \"a\"\n    returnvoid\n}\n",
         pool,
         {0x10, 0x00, 0x2E, 0x00,                                 // 46.16
          0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F,                     // ints: -1
          0x02, 0x07,                                             // uints: 7
          0x02, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F,                     // doubles: 0.5
          0x04, 0x00, 0x03, 'i', 'n', 't', 0x01, 'a',             // strings: "", "int", "a"
          0x02, 0x16, 0x01,                                       // PackageNamespace("")
          0x00,                                                   // no namespace sets
          0x02, 0x07, 0x01, 0x02}},                               // QName(public, int)
        {"name forms and namespace sets",
         ".version 47 12\n"
         "namespace p = PrivateNamespace(\"x\")\n"
         "method @m() {\n"
         "    .maxstack 3\n    .maxscope 0\n"
         "    getproperty Multiname(\"n\", [p, PackageNamespace(\"\")])\n"
         "    getproperty RTQNameL()\n"
         "    getproperty \"media.a\"::b\n"
         "    getproperty TypeName(Vector, int)\n"
         "    returnvoid\n}\n",
         pool,
         {0x0C, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00,
          0x08, 0x01, 'x', 0x01, 'n', 0x00, 0x07, 'm', 'e', 'd', 'i', 'a', '.', 'a', 0x01, 'b',
          0x06, 'V', 'e', 'c', 't', 'o', 'r', 0x03, 'i', 'n', 't',
          0x04, 0x05, 0x01, 0x16, 0x03, 0x16, 0x04,               // private x, public, media.a
          0x02, 0x02, 0x01, 0x02,                                 // {p, public}
          0x07, 0x09, 0x02, 0x01, 0x11, 0x07, 0x03, 0x05,         // Multiname, RTQNameL, media.a::b
          0x07, 0x02, 0x06, 0x07, 0x02, 0x07, 0x1D, 0x04, 0x01, 0x05}},  // Vector, int, TypeName
        {"method_info with names, defaults and rest",
         "method @m(a:int, b:* = 5, ...) : String need_activation name \"f\"\n",
         methods,
         {0x01,                                 // one method
          0x02, 0x02, 0x01, 0x00,               // 2 params, returns String, int and *
          0x06, 0x8E,                           // name "f"; activation, rest, optional, names
          0x01, 0x01, 0x03,                     // default: int pool 1
          0x01, 0x04}},                         // names "a" and "b"
        {"a body with a forward branch and computed sizes",
         "method @m(x:*) {\n"
         "    getlocal1\n    iffalse done\n    pushbyte -2\n    pop\n"
         "done:\n    returnvoid\n}\n",
         lastBody,
         {0x00, 0x01, 0x02, 0x00, 0x00,         // method 0, max_stack 1, locals 2, scopes 0 0
          0x09, 0xD1, 0x12, 0x03, 0x00, 0x00, 0x24, 0xFE, 0x29, 0x47,
          0x00, 0x00}},
        {"lookupswitch counts from itself, a backward jump from the next instruction",
         "method @m() {\n"
         "top:\n    label\n    pushbyte 1\n    lookupswitch top, [a, b]\n"
         "a:\n    returnvoid\n"
         "b:\n    jump top\n}\n",
         lastBody,
         {0x00, 0x01, 0x01, 0x00, 0x00, 0x13,
          0x09, 0x24, 0x01, 0x1B, 0xFD, 0xFF, 0xFF, 0x01, 0x0B, 0x00, 0x00, 0x0C, 0x00, 0x00,
          0x47, 0x10, 0xED, 0xFF, 0xFF,
          0x00, 0x00}},
        {"an exception handler and the stack it starts with",
         "method @m() {\n"
         "L1:\n    pushnull\n    throw\n"
         "L2:\n    pop\n    returnvoid\n"
         "    .try from L1 to L2 target L2 type Error name e\n}\n",
         lastBody,
         {0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x20, 0x03, 0x29, 0x47,
          0x01, 0x00, 0x02, 0x02, 0x01, 0x02,  // from 0 to 2 target 2, Error, e
          0x00}},
        {"scopes, registers and explicit sizes",
         "method @m() {\n"
         "    .initscope 2\n    .maxstack 9\n"
         "    getlocal0\n    pushscope\n    getlocal 5\n    pop\n    popscope\n    returnvoid\n}\n",
         lastBody,
         {0x00, 0x09, 0x06, 0x02, 0x03, 0x07, 0xD0, 0x30, 0x62, 0x05, 0x29, 0x1D, 0x47, 0x00, 0x00}},
        {"raw bytes, pushshort and debug operands",
         "method @m() {\n"
         "    .maxstack 1\n    .maxscope 0\n"
         "    pushshort -1\n    debug 1, \"v\", 2, 0\n    .bytes 0x4B, 1 2\n}\n",
         [](const Assembly& a) { return a.block.bodies.back().code; },
         {0x25, 0xFF, 0xFF, 0x03, 0xEF, 0x01, 0x01, 0x02, 0x00, 0x4B, 0x01, 0x02}},
        {"script traits with values, options and metadata",
         "metadata @m1 \"Meta\" (k = \"v\", \"w\")\n"
         "method @f() {\n    returnvoid\n}\n"
         "method @g() {\n    returnvoid\n}\n"
         "script {\n"
         "    init = @f\n"
         "    var x : int = 7 slot 2 meta @m1\n"
         "    const c = \"s\"\n"
         "    method g = @g final override\n"
         "    getter h = @g dispid 3\n"
         "    function k = @g\n"
         "}\n",
         [](const Assembly& a) {
             Bytes b = metadata(a);
             ByteWriter w;
             w.u30(a.block.scripts[0].init);
             writeTraitList(w, a.block.scripts[0].traits);
             b.insert(b.end(), w.bytes.begin(), w.bytes.end());
             return b;
         },
         {0x01, 0x01, 0x02, 0x02, 0x03, 0x00, 0x04,             // Meta(k=v, w)
          0x00, 0x05,                                           // init 0, five traits
          0x01, 0x40, 0x02, 0x02, 0x01, 0x03, 0x01, 0x00,       // var x: slot 2, int, 7, meta 0
          0x03, 0x06, 0x00, 0x00, 0x09, 0x01,                   // const c = "s"
          0x04, 0x31, 0x00, 0x01,                               // method g, final override
          0x05, 0x02, 0x03, 0x01,                               // getter h, dispatch id 3
          0x06, 0x05, 0x00, 0x01}},                             // function k
        {"classes: flags, protected namespace, interfaces and class traits",
         "class A extends B implements C, D sealed final protectedns ProtectedNamespace(\"A\") {\n"
         "    iinit = @i\n    cinit = @i\n"
         "    static const z = true\n"
         "}\n"
         "method @i()\n"
         "script {\n    init = @i\n    class A slot 1\n}\n",
         typeSections,
         {0x01,                                                 // one class
          0x01, 0x02, 0x0B, 0x02,                               // A extends B, flags, protected ns 2
          0x02, 0x03, 0x04, 0x00, 0x00,                         // implements C, D; iinit 0; no traits
          0x00, 0x01, 0x05, 0x06, 0x00, 0x00, 0x0B, 0x0B,       // cinit 0; static const z = true
          0x01, 0x00, 0x01, 0x01, 0x04, 0x01, 0x00,             // script: init 0, class A slot 1
          0x00}},                                               // no bodies
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembly a;
        try {
            a = assemble("t.abs", c.source);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(c.part(a), c.expected);
    }
}

// The same source always gives the same block; a namespace alias names one entry, and
// private namespaces are one entry per tag.
TEST(AssemblerBytesTest, PrivateNamespacesByTag) {
    Assembly a = assemble("t.abs",
                          "method @m() {\n"
                          "    pushnamespace PrivateNamespace(\"q\")\n"
                          "    pushnamespace PrivateNamespace(\"q\")\n"
                          "    pushnamespace PrivateNamespace(\"q\", \"other\")\n"
                          "    pushnamespace PackageNamespace(\"q\")\n"
                          "    returnvoid\n}\n");
    ASSERT_EQ(a.block.namespaces.size(), 3u);
    EXPECT_EQ(a.block.namespaces[0].kind, 0x05);
    EXPECT_EQ(a.block.namespaces[1].kind, 0x05);
    EXPECT_EQ(a.block.namespaces[2].kind, 0x16);
    EXPECT_EQ(a.block.bodies[0].code, (Bytes{0x31, 0x01, 0x31, 0x01, 0x31, 0x02, 0x31, 0x03, 0x47}));
    EXPECT_EQ(a.block.bodies[0].maxStack, 4u);
    EXPECT_EQ(assemble("t.abs", "method @m() {\n    returnvoid\n}\n").block.bytes(),
              assemble("t.abs", "method @m() {\n    returnvoid\n}\n").block.bytes());
}

// A block with native tables marks the public namespaces of its versioned URIs as visible
// from API 0 unless the source gives a later API; other namespaces keep their URIs.
TEST(AssemblerBytesTest, VersionedNamespacesOfALibraryCarryTheirApi) {
    Assembly a = assemble("t.abs",
                          ".versioned_uri \"v.u\"\n"
                          "namespace late = PackageNamespace(\"\", api 12)\n"
                          "method @m() {\n"
                          "    pushnamespace PackageNamespace(\"\")\n"
                          "    pushnamespace late\n"
                          "    pushnamespace Namespace(\"v.u\")\n"
                          "    pushnamespace PackageNamespace(\"other\")\n"
                          "    pushnamespace PackageInternalNs(\"\")\n"
                          "    returnvoid\n}\n");
    auto uri = [&a](size_t i) { return a.block.strings.at(a.block.namespaces.at(i).name - 1); };
    ASSERT_EQ(a.block.namespaces.size(), 5u);
    // Read as written where no native tables apply, but for the explicit API (the alias
    // made the first entry).
    EXPECT_EQ(uri(0), "\xEE\x8A\xA0");  // U+E2A0: API 12
    EXPECT_EQ(uri(1), "");
    markVersionedNamespaces(a);
    const char kApi0[] = "\xEE\x8A\x94";  // U+E294
    EXPECT_EQ(uri(0), "\xEE\x8A\xA0");
    EXPECT_EQ(uri(1), kApi0);
    EXPECT_EQ(uri(2), std::string("v.u") + kApi0);
    EXPECT_EQ(uri(3), "other");
    EXPECT_EQ(uri(4), "");
    EXPECT_EQ(apiVersionMarker(76), "\xEE\x8B\xA0");  // U+E2E0
    EXPECT_TRUE(endsWithApiVersionMarker(uri(2)));
    EXPECT_FALSE(endsWithApiVersionMarker("\xEE\x8B\xA1"));  // U+E2E1 is no marker
}

}  // namespace
}  // namespace abcasm
