// The older XML document model: parsing into linked nodes, the members scripts read, tree
// edits, the markup written back, and malformed text refused without touching the document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;
namespace s = kestrel_api_test::bitmap_script;

namespace {

const char kDocument[] = "\"kestrel.xml\"::XMLDocument";

std::string NewDocument(int reg, const char* text) { return s::Store(reg, s::Construct(kDocument, Str(text), 1)); }

std::string Path(int reg, const std::string& members)
{
    // A negative register: the object already on the stack.
    std::string code = reg < 0 ? "" : "        getlocal " + std::to_string(reg) + "\n";
    size_t at = 0;
    while (at <= members.size()) {
        const size_t dot = members.find('.', at);
        const std::string m = members.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        code += "        getproperty " + m + "\n";
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    return code;
}

std::string All(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

}  // namespace

TEST(XMLDocument, ParsesIntoLinkedNodesAndWritesTheMarkupBack) {
    const std::vector<std::string> lines = PlayDocument(
        NewDocument(2, "<?xml version='1.0'?><!DOCTYPE r><r xmlns:p='urn:p'><p:i id='x'>t&lt;u</p:i>"
                       "<e a='1&amp;2'/><![CDATA[c&d]]></r>") +
        Trace(s::Call(2, "toString", "", 0)) + Trace(Path(2, "firstChild.nodeName")) +
        Trace(Path(2, "firstChild.childNodes.length")) + Trace(Path(2, "idMap.x.nextSibling.attributes.a")) +
        Trace(Path(2, "idMap.x.firstChild.nodeValue")) + Trace(Path(2, "idMap.x.firstChild.nodeType")) +
        Trace(Path(2, "idMap.x.localName")) + Trace(Path(2, "idMap.x.prefix")) +
        Trace(Path(2, "idMap.x.namespaceURI")) + Trace(Path(2, "firstChild.lastChild.nodeValue")) +
        Trace(Path(2, "firstChild.lastChild.previousSibling.nodeName")) +
        Trace(Path(2, "firstChild.firstChild.parentNode.nodeName")) + Trace(Path(2, "xmlDecl")) +
        Trace(Path(2, "docTypeDecl")) + Trace(Path(2, "nodeType")) + Trace(Path(2, "nodeName")) +
        Trace(Path(2, "firstChild.parentNode") + "        getlocal2\n        strictequals\n"));
    EXPECT_EQ((std::vector<std::string>{
                  "<?xml version='1.0'?><!DOCTYPE r><r xmlns:p=\"urn:p\"><p:i id=\"x\">t&lt;u</p:i>"
                  "<e a=\"1&amp;2\" />c&amp;d</r>",
                  "r", "3", "1&2", "t<u", "3", "i", "p", "urn:p", "c&d", "e", "r", "<?xml version='1.0'?>",
                  "<!DOCTYPE r>", "1", "null", "true"}),
              lines)
        << All(lines);
}

TEST(XMLDocument, IgnoreWhiteDropsTheSpaceBetweenElements) {
    const std::vector<std::string> lines = PlayDocument(
        NewDocument(2, "") + s::Set(2, "ignoreWhite", s::Bool(true)) +
        s::Void(2, "parseXML", Str("<a>\\n  <b>x y</b>\\n</a>"), 1) + Trace(s::Call(2, "toString", "", 0)) +
        Trace(Path(2, "firstChild.childNodes.length")));
    EXPECT_EQ((std::vector<std::string>{"<a><b>x y</b></a>", "1"}), lines) << All(lines);
}

// As the E4X parser does: what follows a NUL character is no part of the document.
TEST(XMLDocument, TextEndsAtItsFirstNul) {
    const std::vector<std::string> lines = PlayDocument(
        NewDocument(2, "") + s::Void(2, "parseXML", Str("<a>x</a>\\0<b/>"), 1) +
        Trace(s::Call(2, "toString", "", 0)) + Trace(Path(2, "childNodes.length")));
    EXPECT_EQ((std::vector<std::string>{"<a>x</a>", "1"}), lines) << All(lines);
}

TEST(XMLDocument, NodesMoveCopyAndNeverBecomeTheirOwnAncestors) {
    // Local 3: an element made by the document, 4: a text, 5: a second element.
    const std::string made = NewDocument(2, "<r/>") +
                             s::Store(3, s::Call(2, "createElement", Str("a"), 1)) +
                             s::Store(4, s::Call(2, "createTextNode", Str("t"), 1)) +
                             s::Store(5, s::Call(2, "createElement", Str("b"), 1));
    const std::string firstChild = Path(2, "firstChild");
    const std::vector<std::string> lines = PlayDocument(
        made + firstChild + "        getlocal3\n        callpropvoid appendChild, 1\n" +
        s::Void(3, "appendChild", "        getlocal 4\n", 1) +
        firstChild + "        getlocal 5\n        getlocal3\n        callpropvoid insertBefore, 2\n" +
        Trace(s::Call(2, "toString", "", 0)) +
        // The root into its own grandchild: refused.
        s::Void(3, "appendChild", firstChild, 1) + Trace(s::Call(2, "toString", "", 0)) +
        // A deep copy is its own tree; a shallow one has no children.
        s::Store(6, s::Call(3, "cloneNode", s::Bool(true), 1)) + Trace(s::Call(6, "toString", "", 0)) +
        Trace(Path(6, "parentNode")) + Trace(Path(6, "firstChild") + "        getlocal 4\n        strictequals\n") +
        Trace(s::Call(3, "cloneNode", s::Bool(false), 1) + "        callproperty toString, 0\n") +
        // Moving a node takes it out of its old place.
        s::Void(5, "appendChild", "        getlocal 4\n", 1) + Trace(s::Call(2, "toString", "", 0)) +
        s::Void(5, "removeNode", "", 0) + Trace(s::Call(2, "toString", "", 0)) +
        Trace(s::Call(5, "hasChildNodes", "", 0)) + Trace(Path(3, "previousSibling")));
    EXPECT_EQ((std::vector<std::string>{"<r><b /><a>t</a></r>", "<r><b /><a>t</a></r>", "<a>t</a>", "null",
                                        "false", "<a />", "<r><b>t</b><a /></r>", "<r><a /></r>", "true", "null"}),
              lines)
        << All(lines);
}

TEST(XMLDocument, MalformedTextThrowsAndLeavesTheDocumentAsItWas) {
    struct Case {
        const char* text;
        const char* id;
    };
    const Case cases[] = {
        {"<a><b></a>", "1085"},     {"<a>", "1085"},        {"</a>", "1085"},
        {"<a x='1>", "1095"},        {"<!-- x", "1094"},     {"<![CDATA[x", "1091"},
        {"<?xml version", "1092"},  {"<a", "1090"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = PlayDocument(
            NewDocument(2, "<kept n='1'/>") + TryErrorId(1, s::Void(2, "parseXML", Str(c.text), 1)) +
            Trace(s::Call(2, "toString", "", 0)));
        EXPECT_EQ((std::vector<std::string>{c.id, "<kept n=\"1\" />"}), lines) << c.text << "\n" << All(lines);
    }
}

namespace {

const char kBytes[] = "\"kestrel.utils\"::ByteArray";

std::string IsDocument(const std::string& push)
{
    return push + "        getlex \"kestrel.xml\"::XMLDocument\n        istypelate\n";
}

// The element i of the array on the stack.
std::string At(int i)
{
    return "        pushbyte " + std::to_string(i) + "\n        getproperty MultinameL([PackageNamespace(\"\")])\n";
}

// Bytes into the byte array in local 3 from its start, from a list of byte values.
std::string WriteBytes(const std::vector<int>& bytes)
{
    std::string code = s::Store(3, s::Construct(kBytes, "", 0));
    for (int b : bytes) code += s::Void(3, "writeByte", s::Int(b), 1);
    return code + s::Set(3, "position", s::Int(0));
}

}  // namespace

// Both encodings write a document as its text under their document marker (the newer one as a
// reference the second time); the newer one reads it back as a document, the older as XML, as
// files of the other layer have always been read.
TEST(XMLDocument, TheObjectFormatKeepsDocumentsAsDocuments) {
    for (int encoding : {3, 0}) {
        // Local 2: the document, 3: the bytes, 4: what was read.
        const std::vector<std::string> lines = PlayDocument(
            NewDocument(2, "<a n='1'>x</a>") + s::Store(3, s::Construct(kBytes, "", 0)) +
            s::Set(3, "objectEncoding", s::Int(encoding)) +
            s::Void(3, "writeObject", "        getlocal2\n        getlocal2\n        newarray 2\n", 1) +
            s::TraceBytes(3) + s::Set(3, "position", s::Int(0)) + s::Store(4, s::Call(3, "readObject", "", 0)) +
            Trace(IsDocument("        getlocal 4\n" + At(0))) +
            Trace("        getlocal 4\n" + At(0) + "        callproperty " +
                  (encoding == 3 ? "toString" : "toXMLString") + ", 0\n") +
            Trace("        getlocal 4\n" + At(1) + "        getlocal 4\n" + At(0) + "        strictequals\n") +
            (encoding == 3 ? Trace("        getlocal 4\n" + At(0) + Path(-1, "firstChild.firstChild.nodeValue"))
                           : ""));
        const std::string bytes =
            encoding == 3 ? "9 5 1 7 1d 3c 61 20 6e 3d 22 31 22 3e 78 3c 2f 61 3e 7 2 "
                          : "a 0 0 0 2 f 0 0 0 e 3c 61 20 6e 3d 22 31 22 3e 78 3c 2f 61 3e f 0 0 0 e 3c 61 20 6e 3d 22 "
                            "31 22 3e 78 3c 2f 61 3e ";
        // The older format has no references for XML: two equal values come back.
        const std::vector<std::string> expected =
            encoding == 3 ? std::vector<std::string>{bytes, "true", "<a n=\"1\">x</a>", "true", "x"}
                          : std::vector<std::string>{bytes, "false", "<a n=\"1\">x</a>", "false"};
        EXPECT_EQ(expected, lines)
            << encoding << "\n" << All(lines);
    }
}

// A document marker whose length runs past the bytes, or whose text does not parse, is an
// error of its own; text that is not UTF-8 is taken leniently, as every text of the format.
TEST(XMLDocument, DamagedDocumentsInTheObjectFormatAreErrors) {
    struct Case {
        std::vector<int> bytes;
        const char* result;
    };
    const Case cases[] = {
        {{7, 0x21, '<', 'a', '/', '>'}, "2030"},
        {{7, 0x7F}, "2030"},
        {{7, 0x05, '<', 'a'}, "1090"},
        {{7, 0x07, '<', 'a', '>'}, "1085"},
        {{0x0F, 0, 0, 0, 9, '<', 'a'}, "2030"},
        {{0x0F, 0, 0, 0, 2, '<', 'a'}, "1090"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines =
            PlayDocument(WriteBytes(c.bytes) + s::Set(3, "objectEncoding", s::Int(c.bytes[0] == 7 ? 3 : 0)) +
                         TryErrorId(1, s::Call(3, "readObject", "", 0) + "        pop\n"));
        EXPECT_EQ((std::vector<std::string>{c.result}), lines) << c.bytes.size() << "\n" << All(lines);
    }
    const std::vector<std::string> lenient = PlayDocument(
        WriteBytes({7, 0x13, '<', 'a', '>', 0xC3, 0x28, '<', '/', 'a', '>'}) +
        s::Store(4, s::Call(3, "readObject", "", 0)) + Trace(IsDocument("        getlocal 4\n")) +
        Trace("        getlocal 4\n        getproperty firstChild\n        getproperty firstChild\n"
              "        getproperty nodeValue\n        getproperty length\n"));
    EXPECT_EQ((std::vector<std::string>{"true", "2"}), lenient) << All(lenient);
}
