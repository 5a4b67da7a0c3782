// XML text into trees and back: the tree builder over a table of documents, printing
// under the XML settings, malformed text with its TypeErrors, and a loop over cut and
// mutated documents that must end in a value or a TypeError, never a crash.
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/XMLConstant.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLNamespaces.h"
#include "vm/builtins/XMLSerializer.h"
#include "vm/exec/tests/XMLTestWorld.h"

namespace corvex {
namespace {

using XMLParserTest = XMLWorldTest;

// A table row carries one of these, and the loop writes all five members into xmlClass before
// parsing. For the first three, true means the nodes are dropped, so a test that wants to see them
// sets false.
struct Settings {
    bool comments = true;      // ignoreComments
    bool instructions = true;  // ignoreProcessingInstructions
    bool whitespace = true;    // ignoreWhitespace
    bool pretty = true;
    // Spaces per level. A negative indent prints on one line even while pretty stays true, as the
    // flat rows show.
    int32_t indent = 2;
};

TEST_F(XMLParserTest, DocumentsPrintAsExpected) {
    const Settings plain;
    Settings keepAll;
    // With both flags off the comment and the instruction become children of a. The text t then
    // has siblings, so it is printed on an indented line of its own and not directly inside the
    // tags.
    keepAll.comments = keepAll.instructions = false;
    Settings flat;
    flat.indent = -1;
    Settings notPretty;
    notPretty.pretty = false;
    Settings wide;
    wide.indent = 4;
    Settings keepSpace;
    // The blank text between a and b now survives as a child. Printing trims it to nothing but
    // still gives it a line, which is why the expected markup has a line of two indent spaces.
    keepSpace.whitespace = false;
    const struct {
        const char* in;
        Settings settings;
        // The expected markup is normalized, not an echo of the input: attributes come out in
        // double quotes and before namespace declarations, and an empty element closes itself. An
        // entity the parser does not know stays as text, so &foo; prints with its ampersand
        // escaped, and so does &#X43; because only a small x starts a hexadecimal reference.
        const char* want;
    } cases[] = {
        {"<a/>", plain, "<a/>"},
        {"<a></a>", plain, "<a/>"},
        {"<a><b>t</b><c/></a>", plain, "<a>\n  <b>t</b>\n  <c/>\n</a>"},
        {"<a><b><c/></b></a>", plain, "<a>\n  <b>\n    <c/>\n  </b>\n</a>"},
        {"<a><b/></a>", wide, "<a>\n    <b/>\n</a>"},
        {"<a><b><c/></b></a>", flat, "<a><b><c/></b></a>"},
        {"<a><b><c/></b></a>", notPretty, "<a><b><c/></b></a>"},
        {"<a>text</a>", plain, "<a>text</a>"},
        {"<a x=\"1\" y='2'/>", plain, "<a x=\"1\" y=\"2\"/>"},
        {"<a x=\"1>2\" y='&quot;&lt;'/>", plain, "<a x=\"1>2\" y=\"&quot;&lt;\"/>"},
        {"<a>&lt;&amp;&gt;&#65;&#x42;&#X43;&foo;&nbsp;</a>", plain, "<a>&lt;&amp;&gt;AB&amp;#X43;&amp;foo;\xC2\xA0</a>"},
        {"<p:a xmlns:p=\"urn:p\"><p:b/><c/></p:a>", plain, "<p:a xmlns:p=\"urn:p\">\n  <p:b/>\n  <c/>\n</p:a>"},
        {"<a xmlns=\"urn:d\"><b/></a>", plain, "<a xmlns=\"urn:d\">\n  <b/>\n</a>"},
        {"<a xmlns=\"urn:d\" x=\"1\"/>", plain, "<a x=\"1\" xmlns=\"urn:d\"/>"},
        {"<a xmlns:p=\"urn:p\" p:x=\"1\"/>", plain, "<a p:x=\"1\" xmlns:p=\"urn:p\"/>"},
        // The XML namespace keeps its own prefix and is never declared.
        {"<a xml:lang=\"en\"><xml:b/></a>", plain, "<a xml:lang=\"en\">\n  <xml:b/>\n</a>"},
        {"<xml:a/>", plain, "<xml:a/>"},
        {"<a><![CDATA[x<y&]]></a>", plain, "<a><![CDATA[x<y&]]></a>"},
        {"<a><!--c--><?t x?>t</a>", plain, "<a>t</a>"},
        {"<a><!--c--><?t  x y?>t</a>", keepAll, "<a>\n  <!--c-->\n  <?t x y?>\n  t\n</a>"},
        {"<a><?t?></a>", keepAll, "<a>\n  <?t ?>\n</a>"},
        {"<a>  <b>  x  </b>  </a>", plain, "<a>\n  <b>x</b>\n</a>"},
        {"<a> <b>x</b></a>", keepSpace, "<a>\n  \n  <b>x</b>\n</a>"},
        {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><a/>", plain, "<a/>"},
        {"<a>", plain, "<a/>"},
        {"just text", plain, "just text"},
        {"", plain, ""},
    };
    for (const auto& c : cases) {
        // The ignore flags act while text is parsed and the two print settings while it is
        // printed. Setting all of them here, before parse, keeps a row independent of the rows
        // before it.
        xmlClass->set_ignoreComments(c.settings.comments);
        xmlClass->set_ignoreProcessingInstructions(c.settings.instructions);
        xmlClass->set_ignoreWhitespace(c.settings.whitespace);
        xmlClass->set_prettyPrinting(c.settings.pretty);
        xmlClass->set_prettyIndent(c.settings.indent);
        XMLObject* x = parse(c.in);
        EXPECT_EQ(markup(x), c.want) << c.in;
        // What was printed reads back to the same markup (where printing dropped no
        // whitespace).
        if (x && c.settings.whitespace) {
            // The line breaks and indents that pretty printing adds are blank text, which
            // ignoreWhitespace drops on the second read. With that flag off they would come back
            // as extra children, so those rows skip this step.
            EXPECT_EQ(markup(parse(text(x->toXMLString()).c_str())), c.want) << c.in;
        }
    }
}

TEST_F(XMLParserTest, TreeShapeOfParsedText) {
    // Under the default the instruction would be dropped, and c and d would move to indexes 1 and
    // 2, where the checks below do not look for them.
    xmlClass->set_ignoreProcessingInstructions(false);
    XMLObject* x = parse("<a k='v'><b/><?t  x y?><c>thirty-one characters long....</c>"
                         "<d>thirty-two characters long......</d></a>");
    ASSERT_TRUE(x);
    XMLNodeRecord* a = x->node();
    // The four are b, the instruction, c and d; the attribute k is not counted. This is an
    // assertion because the lines below index the children without checking.
    ASSERT_EQ(a->numChildren(), 4u);
    EXPECT_EQ(a->getChildAt(0)->numChildren(), 0u);  // self-closing
    XMLNodeRecord* pi = a->getChildAt(1);
    EXPECT_EQ(pi->getKind(), XMLNodeRecord::kProcessingInstruction);
    EXPECT_EQ(text(pi->localName()), "t");
    // The two spaces after the target are a separator and not part of the value, while the space
    // inside the value is kept.
    EXPECT_EQ(text(pi->getValue()), "x y");
    // Short texts are shared through interning, longer ones are not.
    EXPECT_TRUE(a->getChildAt(2)->getChildAt(0)->getValue()->isInterned());
    // The texts of c and d measure 30 and 32 characters, so they sit on either side of the
    // interning limit. Changing their length by even a few characters can make both checks test
    // the same side.
    EXPECT_FALSE(a->getChildAt(3)->getChildAt(0)->getValue()->isInterned());
    EXPECT_EQ(a->getAttributeAt(0)->parent(), a);
    EXPECT_EQ(a->getChildAt(0)->parent(), a);

    // With a default namespace the content sits below a wrapper that declares it.
    XMLObject* wrapped = parse("<b/>text", true);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(text(wrapped->node()->localName()), "parent");
    EXPECT_EQ(wrapped->node()->numChildren(), 2u);
}

TEST_F(XMLParserTest, NulEndsTheText) {
    XMLObject* x = nullptr;
    // The explicit length of 13 carries the zero character and the markup behind it into the
    // string. The parser stops at the zero and closes the open a, just as it does for the lone
    // "<a>" in the printing table.
    const Atom thrown = thrownBy(
        [&] { x = XMLObject::createFromText(xmlClass, core->newStringLatin1("<a>x\0<b/></a>", 13), nullptr); });
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(markup(keep(x)), "<a>x</a>");
}

TEST_F(XMLParserTest, MalformedTextThrowsTypeErrors) {
    // Constructs that are never closed have their own errors, such as 1091 for CDATA and 1094 for
    // a comment. Attributes are compared by namespace and local name: p:x and q:x with both
    // prefixes bound to 'u' are duplicates and give 1104.
    const struct {
        const char* in;
        // True parses below the wrapper element. No end tag in the text can close that wrapper, so
        // even "</parent>", which repeats its name, is refused with 1088.
        bool wrapped;
        int32_t id;
    } cases[] = {
        {"<a></b>", false, 1085},
        {"<a><b></a>", false, 1085},
        {"<p:a xmlns:p='u'></q:a>", false, 1085},
        {"<a x='<'/>", false, 1095},
        {"<a", false, 1090},
        {"<a x=1/>", false, 1090},
        {"<a><![CDATA[x</a>", false, 1091},
        {"<?xml version", false, 1092},
        {"<!DOCTYPE a [<!ELEMENT a ANY>", false, 1093},
        {"<a><!-- x</a>", false, 1094},
        {"<a><?t x</a>", false, 1097},
        {"<p:a/>", false, 1083},
        {"<a p:x='1'/>", false, 1083},
        {"<a xmlns:='u'/>", false, 1084},
        {"<:a/>", false, 1084},
        {"<a x='1' x='2'/>", false, 1104},
        {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", false, 1104},
        {"<a/><b/>", false, 1088},
        {"<a/>text", false, 1088},
        {"</a>", false, 1088},
        {"<a/></b>", true, 1088},
        {"</parent>", true, 1088},
    };
    for (const auto& c : cases) {
        const Atom thrown = parseThrows(c.in, nullptr, c.wrapped);
        EXPECT_EQ(errorOf(thrown), c.id ? "TypeError " + std::to_string(c.id) : "nothing") << c.in;
    }
    // The xml prefix is bound without a declaration, unlike p in "<p:a/>", which gives 1083.
    EXPECT_EQ(errorOf(parseThrows("<xml:a></xml:a>")), "nothing");
}

// An end tag that does not repeat its start tag: since version 2 only the bare local name
// of an element in the default namespace closes it; before, only an end tag naming another
// element of the default namespace is refused.
TEST_F(XMLParserTest, EndTagsThatDifferFromTheirStartTag) {
    // The prefix is compared as written and not by what it stands for. In the fourth row p and q
    // are both bound to 'u', yet </q:a> does not close <p:a> once the fix is on.
    const struct {
        const char* in;
        bool wrapped;
        int32_t fixed, before;  // the error id, 0 for none
    } cases[] = {
        {"<p:a xmlns:p='u'></p:a>", false, 0, 0},
        {"<xml:a></xml:a>", false, 0, 0},
        {"<xml:a></a>", false, 0, 0},
        {"<p:a xmlns:p='u' xmlns:q='u'></q:a>", false, 1085, 0},
        {"<p:a xmlns:p='u'></a>", false, 1085, 0},
        {"<p:a xmlns:p='u'></p:b>", false, 1085, 0},
        {"<p:a xmlns:p='u'></b>", false, 1085, 0},
        {"<a></b>", false, 1085, 1085},
        {"<a></x:a>", false, 1085, 1085},
        {"<r><p:a xmlns:p='u'></a></r>", false, 1085, 0},
        {"<a></b>", true, 1085, 1085},
        {"<p:a xmlns:p='u'></a>", true, 1085, 0},
    };
    BugCompatibility* bugs = core->currentBugCompatibility();
    const uint32_t saved = bugs->flags;
    for (bool fixed : {true, false}) {
        // Only the one bit is switched on or off, so the other compatibility flags keep their
        // saved values in both passes.
        bugs->flags = fixed ? saved | kXmlVersion2Fixes : saved & ~kXmlVersion2Fixes;
        for (const auto& c : cases) {
            const int32_t id = fixed ? c.fixed : c.before;
            // EXPECT lets the loops run on after a mismatch. An ASSERT would return from the test
            // and skip the line that restores the flags.
            EXPECT_EQ(errorOf(parseThrows(c.in, nullptr, c.wrapped)), id ? "TypeError " + std::to_string(id) : "nothing")
                << c.in << (fixed ? " fixed" : " before") << (c.wrapped ? " wrapped" : "");
        }
    }
    bugs->flags = saved;
}

// Cut and mutated documents: each parse gives a value or a TypeError.
TEST_F(XMLParserTest, DamagedDocumentsNeverCrash) {
    xmlClass->set_ignoreComments(false);
    xmlClass->set_ignoreProcessingInstructions(false);
    const std::string documents[] = {
        "<?xml version='1.0'?><!DOCTYPE r [<!ELEMENT r ANY>]><r xmlns='urn:d' xmlns:p='urn:p' a='1' p:b=\"&amp;\">"
        "<p:c><![CDATA[<x>]]></p:c><!--note--><?pi data?>text &#65;&lt;<e/></r>",
        "<a><b c='d'>e</b><f><g/></f></a>",
    };
    // This must stay an array for sizeof to count its characters. Subtracting one leaves out the
    // terminator the compiler adds but keeps the written \0, so a zero character is among the
    // possible edits.
    const char alphabet[] = "<>/='\"&;:!?-[] axp#\0";
    // The fixed seed makes the same edits in every run, so a failing document can be produced
    // again.
    std::mt19937 random(7);
    int parsed = 0, refused = 0;
    // The ASSERT inside leaves only this lambda, so one bad document does not stop the others from
    // being tried.
    auto attempt = [&](const std::string& doc) {
        String* s = core->newStringLatin1(doc.data(), int32_t(doc.size()));
        XMLObject* x = nullptr;
        const Atom thrown = thrownBy([&] { x = XMLObject::createFromText(xmlClass, s, core->getPublicNamespace()); });
        if (thrown) {
            refused++;
            EXPECT_EQ(errorOf(thrown).substr(0, 9), "TypeError") << doc;
            return;
        }
        parsed++;
        ASSERT_NE(x, nullptr);
        // Whatever was built prints and reads back.
        String* printed = x->toXMLString();
        // Printed markup may still be refused on the second read, but only with a TypeError.
        const Atom again = thrownBy([&] { XMLObject::createFromText(xmlClass, printed, core->getPublicNamespace()); });
        EXPECT_TRUE(again == 0 || errorOf(again).substr(0, 9) == "TypeError") << doc;
    };
    for (const std::string& doc : documents) {
        // The bounds include both ends: the empty text and the whole undamaged document are tried
        // as well.
        for (size_t cut = 0; cut <= doc.size(); cut++) attempt(doc.substr(0, cut));
        for (int round = 0; round < 400; round++) {
            std::string mutated = doc;
            const int edits = 1 + int(random() % 3);
            for (int e = 0; e < edits; e++) {
                // The modulus needs a text that is not empty. The shorter document has 32
                // characters and at most two are erased before the last edit, so at least 30
                // remain.
                const size_t at = random() % mutated.size();
                const char c = alphabet[random() % (sizeof(alphabet) - 1)];
                switch (random() % 3) {
                    case 0: mutated[at] = c; break;
                    case 1: mutated.insert(mutated.begin() + long(at), c); break;
                    default: mutated.erase(mutated.begin() + long(at)); break;
                }
            }
            attempt(mutated);
        }
    }
    // If all documents went the same way, the loop would exercise only half of what it is meant
    // to, so both outcomes must occur.
    EXPECT_GT(parsed, 0);
    EXPECT_GT(refused, 0);
}

// Depth costs no machine stack in parsing, printing or reading descendants.
TEST_F(XMLParserTest, DeepDocumentsParseAndPrint) {
    const int depth = 3000;
    std::string doc;
    for (int i = 0; i < depth; i++) doc += "<e>";
    for (int i = 0; i < depth; i++) doc += "</e>";
    // With indenting on, a line at level n starts with 2n spaces, which for 3000 levels comes to
    // about 18 million spaces of output.
    xmlClass->set_prettyPrinting(false);
    XMLObject* x = parse(doc.c_str());
    ASSERT_TRUE(x);
    std::string want;
    // The innermost element is empty and closes itself, so 2999 start tags and 2999 end tags
    // surround a single <e/>.
    for (int i = 0; i < depth - 1; i++) want += "<e>";
    want += "<e/>";
    for (int i = 0; i < depth - 1; i++) want += "</e>";
    EXPECT_EQ(markup(x), want);
    Multiname e = name("e");
    XMLListObject* all = nullptr;
    EXPECT_EQ(thrownBy([&] { all = XMLListObject::fromAtom(x->getDescendants(&e)); }), 0u);
    ASSERT_TRUE(all);
    // The root is not its own descendant, which leaves 2999 of the 3000 elements.
    EXPECT_EQ(all->length(), uint32_t(depth - 1));
}

// Names in a namespace that no ancestor binds get a declaration: the default one while
// the empty prefix is free, else a generated prefix.
TEST_F(XMLParserTest, UnboundNamespacesAreDeclared) {
    GC* g = gc.get();
    // The undefined prefix means the namespace brings none of its own, so the serializer has to
    // choose one.
    Namespace* n = core->newNamespace(undefinedAtom, core->newStringLatin1("urn:n")->toAtom(), Namespace::NS_Public);
    XMLElementRecord* a = XMLElementRecord::create(g, nullptr);
    a->assignName(core, core->internStringLatin1("a"), n);
    keep(a);
    EXPECT_EQ(text(XMLSerializer::toXMLString(core, xmlClass, a, core->getPublicNamespace())),
              "<a xmlns=\"urn:n\"/>");

    XMLObject* outer = parse("<o xmlns='urn:d'><i/></o>");
    ASSERT_TRUE(outer);
    XMLNodeRecord* inner = outer->node()->getChildAt(0);
    // Renaming the node after parsing leaves the new namespace without a declaration. The empty
    // prefix already means urn:d here, so printing must generate one.
    inner->assignName(core, core->internStringLatin1("i"), n);
    EXPECT_EQ(markup(outer), "<o xmlns=\"urn:d\">\n  <aaa:i xmlns:aaa=\"urn:n\"/>\n</o>");

    // The pair holds the empty prefix and "aaa". With both taken the next generated prefix is
    // "aab"; passing only the second entry leaves the empty prefix free, and that one is chosen.
    Namespace* taken[2] = {
        core->newNamespace(core->emptyString()->toAtom(), core->newStringLatin1("u")->toAtom(), Namespace::NS_Public),
        core->newNamespace(core->newStringLatin1("aaa")->toAtom(), core->newStringLatin1("v")->toAtom(),
                           Namespace::NS_Public)};
    Namespace* generated = XMLSerializer::generatePrefix(core, core->newStringLatin1("w"), taken, 2);
    ASSERT_TRUE(generated);
    EXPECT_EQ(text(prefixOf(generated)), "aab");
    EXPECT_EQ(text(prefixOf(XMLSerializer::generatePrefix(core, core->newStringLatin1("w"), taken + 1, 1))), "");
}

}  // namespace
}  // namespace corvex
