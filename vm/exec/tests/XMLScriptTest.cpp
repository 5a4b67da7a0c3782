// XML and XMLList from script: construction and conversion, reading children,
// attributes and descendants, filtering, namespaces, the settings, the methods, and the
// operators that take XML values.
#include "vm/builtins/XMLClass.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// The tests here are built from snippets of assembly joined into one script body. The settings
// they change live on the XML class object of the booted world, which all cases of one table
// share.
class XMLScriptTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }
    // Every case starts from the default settings, whatever the one before it left.
    void expectXMLCases(const std::string& declarations, const ScriptCase* cases, size_t count) {
        // Cases are handed over singly so that a reset can come before each. The reset covers the
        // settings only: other things a script stores, on the class object or on a prototype, are
        // still there for the next case.
        for (size_t i = 0; i < count; i++) {
            XMLClass::of(toplevel)->resetSettings();
            expectCases(declarations, &cases[i], 1);
        }
    }
};

// XML(text) and XMLList(text) as calls; attribute values use single quotes.
std::string xml(const std::string& text) {
    // The snippet leaves one XML value on the stack, so it can be followed by any code that works
    // on the top value. The text goes unescaped into a double-quoted literal, so a double quote
    // inside it would end the literal early.
    return "findpropstrict XML\n pushstring \"" + text + "\"\n callproperty XML, 1\n";
}
std::string xmlList(const std::string& text) {
    // Unlike the XML call, this accepts several nodes side by side. The text may also be framed by
    // an empty tag pair, which is needed where plain text should become a list item by itself.
    return "findpropstrict XMLList\n pushstring \"" + text + "\"\n callproperty XMLList, 1\n";
}
std::string call(const std::string& method, int argc = 0) {
    // The receiver must lie below the arguments, and argc must match the number of values pushed
    // above it. The AS3 qualifier reaches the method of the class; the same name without it goes
    // to the function held by the prototype, which another test covers.
    return "callproperty AS3::" + method + ", " + std::to_string(argc) + "\n";
}
// This replaces the XML value or list on top of the stack with its markup. A body that needs the
// value afterwards has to dup it first.
const std::string kMarkup = call("toXMLString");
const std::string kLength = call("length");
// Item i of the list on the stack.
std::string item(int i) { return "pushbyte " + std::to_string(i) + "\n getproperty MultinameL([PackageNamespace(\"\")])\n"; }
// The read gives a list and not a string, even for one element. It converts to the attribute's
// value when compared or joined as text, and reading it from a list of elements collects the
// attribute from its items.
std::string attribute(const std::string& name) { return "getproperty QNameA(PackageNamespace(\"\"), \"" + name + "\")\n"; }

// Two b elements are direct children and a third sits inside c. That makes the counts tell lookups
// apart: 2 for children named b, 3 for descendants named b, and 3 for all children of a.
const char* const kDoc = "<a><b id='1'>x</b><b id='2'>y</b><c><b id='3'>z</b></c></a>";

TEST_F(XMLScriptTest, ConstructionAndConversion) {
    // A row holds a name, a body, the text of the value the body leaves, and the error id, which
    // is 0 when nothing is thrown. A row that wants two results packs them with newarray, whose
    // text joins them with a comma: "text," is the node kind "text" followed by an empty string.
    // Where a value already on the stack becomes an argument, findpropstrict pushes the receiver
    // above it and swap puts the two in order.
    const ScriptCase cases[] = {
        {"text becomes a tree", xml("<a><b>1</b><b>2</b></a>") + kMarkup, "<a>\n  <b>1</b>\n  <b>2</b>\n</a>", 0},
        {"no argument gives empty text", "findpropstrict XML\n callproperty XML, 0\n dup\n" + call("nodeKind") +
                                             "swap\n" + kMarkup + "newarray 2", "text,", 0},
        {"null gives empty text", "findpropstrict XML\n pushnull\n callproperty XML, 1\n" + kMarkup, "", 0},
        {"undefined gives empty text", "findpropstrict XML\n pushundefined\n callproperty XML, 1\n" + call("nodeKind"),
         "text", 0},
        {"constructed from text", "getlex XML\n pushstring \"<p q='r'/>\"\n construct 1\n" + kMarkup, "<p q=\"r\"/>", 0},
        {"two elements", xml("<a/><b/>"), "", 1088},
        {"text beside an element", xml("hello <a/>"), "", 1088},
        {"blank text around one element", xml(" <a/> ") + kMarkup, "<a/>", 0},
        {"plain text", xml("just text") + call("nodeKind"), "text", 0},
        {"unterminated element", xml("<a><b></a>"), "", 1085},
        {"a call gives an XML value back", xml("<a/>") + "dup\n findpropstrict XML\n swap\n callproperty XML, 1\n"
                                                         " strictequals", "true", 0},
        {"construction copies", xml("<a/>") + "dup\n getlex XML\n swap\n construct 1\n strictequals", "false", 0},
        {"the copy has the same markup", xml("<a><b/></a>") + "getlex XML\n swap\n construct 1\n" + kMarkup,
         "<a>\n  <b/>\n</a>", 0},
        {"a one-item list gives its item", xml("<a><b/></a>") + "getproperty b\n findpropstrict XML\n swap\n"
                                                                 " callproperty XML, 1\n" + call("localName"), "b", 0},
        {"a longer list is refused", xml(kDoc) + "getproperty b\n findpropstrict XML\n swap\n callproperty XML, 1",
         "", 1088},
        {"list from framed text", xmlList("<><a/><b/></>") + kLength, "2", 0},
        {"list from bare nodes", xmlList("<a/>text<b/>") + kLength, "3", 0},
        {"empty list", "findpropstrict XMLList\n callproperty XMLList, 0\n" + kLength, "0", 0},
        {"list of an XML value", xml("<a><b/></a>") + "getproperty b\n" + item(0) +
                                     "findpropstrict XMLList\n swap\n callproperty XMLList, 1\n dup\n" + kLength +
                                     "swap\n" + call("parent") + call("localName") + "newarray 2", "1,a", 0},
        {"new list holds the same items", xml(kDoc) + "getproperty b\n getlex XMLList\n swap\n construct 1\n" + kLength,
         "2", 0},
        {"class lengths", "getlex XML\n getproperty length\n getlex XMLList\n getproperty length\n newarray 2", "1,1", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

TEST_F(XMLScriptTest, ChildrenAttributesAndDescendants) {
    // Every use of this snippet parses the document again inside the script, so a row that deletes
    // or assigns cannot affect the rows after it.
    const std::string doc = xml(kDoc);
    // The text of a list of simple values is joined without a separator, so the ids 1 and 2 read
    // as "12". For the in operator the name must lie below the object, which the swap after
    // pushstring arranges. An XML value counts as a list of one, so only "0" is enumerable on it,
    // while the list of two b elements accepts index 1 and refuses 2.
    const ScriptCase cases[] = {
        {"children by name", doc + "getproperty b\n" + kLength, "2", 0},
        {"child by index", doc + "getproperty b\n" + item(1), "y", 0},
        {"attribute", doc + "getproperty b\n" + item(1) + attribute("id"), "2", 0},
        {"attributes of a list", doc + "getproperty b\n" + call("attributes"), "12", 0},
        {"descendants", doc + "getdescendants b\n" + kLength, "3", 0},
        {"descendant attributes", doc + "getdescendants QNameA(PackageNamespace(\"\"), \"id\")\n", "123", 0},
        {"descendants by a run-time name", doc + "pushstring \"b\"\n getdescendants MultinameL([PackageNamespace(\"\")])\n" +
                                               kLength, "3", 0},
        {"attribute by a run-time name", doc + "getproperty c\n" + item(0) + "getproperty b\n pushstring \"id\"\n"
                                                                         " getproperty MultinameLA([PackageNamespace(\"\")])",
         "3", 0},
        {"descendants of a number", "pushbyte 1\n getdescendants b", "", 1016},
        {"descendants method", doc + "pushstring \"b\"\n" + call("descendants", 1) + kLength, "3", 0},
        {"child method by name", doc + "pushstring \"c\"\n" + call("child", 1) + kMarkup,
         "<c>\n  <b id=\"3\">z</b>\n</c>", 0},
        {"child method by index", doc + "pushbyte 1\n" + call("child", 1), "y", 0},
        {"child method past the end", doc + "pushbyte 9\n" + call("child", 1) + kLength, "0", 0},
        {"children and elements", doc + "dup\n" + call("children") + kLength + "swap\n" + call("elements") + kLength +
                                      "newarray 2", "3,3", 0},
        {"elements by name", doc + "pushstring \"c\"\n" + call("elements", 1) + kLength, "1", 0},
        {"text children", xml("<a>one<b/>two</a>") + call("text"), "onetwo", 0},
        {"missing child", doc + "getproperty zz\n" + kLength, "0", 0},
        {"child index and parent", doc + "getproperty c\n" + item(0) + "dup\n" + call("childIndex") + "swap\n" +
                                       call("parent") + call("localName") + "newarray 2", "2,a", 0},
        {"has content", doc + "dup\n" + call("hasComplexContent") + "swap\n getproperty b\n" + item(0) +
                            call("hasSimpleContent") + "newarray 2", "true,true", 0},
        {"in", doc + "dup\n pushstring \"b\"\n swap\n in\n swap\n pushstring \"zz\"\n swap\n in\n newarray 2",
         "true,false", 0},
        {"delete", doc + "dup\n deleteproperty b\n pop\n" + kMarkup, "<a>\n  <c>\n    <b id=\"3\">z</b>\n  </c>\n</a>",
         0},
        {"assignment of text", doc + "dup\n pushstring \"new\"\n setproperty d\n getproperty d", "new", 0},
        {"property is enumerable", doc + "dup\n pushstring \"0\"\n" + call("propertyIsEnumerable", 1) +
                                       "swap\n pushstring \"1\"\n" + call("propertyIsEnumerable", 1) + "newarray 2",
         "true,false", 0},
        {"list property is enumerable", doc + "getproperty b\n dup\n pushbyte 1\n" +
                                            call("propertyIsEnumerable", 1) + "swap\n pushbyte 2\n" +
                                            call("propertyIsEnumerable", 1) + "newarray 2", "true,false", 0},
        {"has own property", doc + "pushstring \"c\"\n" + call("hasOwnProperty", 1), "true", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

// new XMLList(list) appends the list to a new one, and with it takes the list's target:
// writing past the copy's end adds to the tree the list was read from.
TEST_F(XMLScriptTest, AListConstructedFromAListKeepsItsTarget) {
    // Local 1 keeps the tree, so a body can write through a list and then look at the tree itself
    // and not at what the list holds.
    const std::string doc = xml("<a><b>1</b></a>") + "setlocal1\n";
    // The copied list has one item, so index 1 is just past its end. The stored "2" becomes a
    // second b because the list still knows it was read from a by that name; without the target
    // the tree would keep its single b.
    const ScriptCase cases[] = {
        {"the same items", doc + "getlex XMLList\n getlocal1\n getproperty b\n construct 1\n" + item(0) +
                               "getlocal1\n getproperty b\n" + item(0) + "strictequals", "true", 0},
        {"writing past the end", doc + "getlex XMLList\n getlocal1\n getproperty b\n construct 1\n pushbyte 1\n"
                                       " pushstring \"2\"\n setproperty MultinameL([PackageNamespace(\"\")])\n"
                                       " getlocal1\n" + kMarkup, "<a>\n  <b>1</b>\n  <b>2</b>\n</a>", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

// The attribute lists a list gives name what they were read by, as reading the name off
// the list does: an item stored past their end becomes that attribute of the one element
// they aim at, not a text child of it; the any-name adds nothing.
TEST_F(XMLScriptTest, AListsAttributeListsAimAtTheirName) {
    // The dup leaves a second reference to the list under the one the store consumes, and the
    // markup printed afterwards comes from it. The list has a single element, which gives the
    // store one clear place to go.
    const std::string one = xmlList("<a/>") + "dup\n";
    // The element has neither attributes nor children, so the lists read from it are empty and
    // index 0 is already past their end. That makes the store an addition and not a replacement.
    const std::string storeV = "pushbyte 0\n pushstring \"v\"\n setproperty MultinameL([PackageNamespace(\"\")])\n";
    const ScriptCase cases[] = {
        {"attribute method", one + "pushstring \"q\"\n" + call("attribute", 1) + storeV + kMarkup, "<a q=\"v\"/>", 0},
        {"attribute read", one + attribute("q") + storeV + kMarkup, "<a q=\"v\"/>", 0},
        {"attributes method", one + call("attributes") + storeV + kMarkup, "<a/>", 0},
        {"children method", one + call("children") + storeV + kMarkup, "<a>v</a>", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

// x.b.(@id == "2" || @id == "3") written out as compiled code writes a filter: the list
// checked, each item pushed as a with-scope while the predicate runs.
TEST_F(XMLScriptTest, FilteringPredicates) {
    // Local 1 holds the list being filtered, local 2 the position, local 3 the result and local 4
    // the current item. The predicate must leave exactly one value on the stack and may use the
    // scope stack to find names on the item.
    auto filter = [](const std::string& source, const std::string& predicate) {
        // The first jump goes to the test, so an empty list never enters the body. The scope is
        // popped before iffalse, while the answer waits on the operand stack; that way both the
        // match and the miss arrive at check with the same scope depth. A match is collected by
        // add, which puts a list and an XML value together into a longer list.
        return source + " checkfilter\n setlocal1\n pushbyte 0\n setlocal2\n"
                        " findpropstrict XMLList\n callproperty XMLList, 0\n setlocal3\n jump check\n"
                        "loop:\n label\n getlocal1\n getlocal2\n nextvalue\n dup\n setlocal 4\n pushwith\n" +
               predicate +
               " popscope\n iffalse check\n getlocal3\n getlocal 4\n add\n setlocal3\n"
               "check:\n hasnext2 1, 2\n iftrue loop\n getlocal3\n";
    };
    // The search through the scopes finds the item pushed by pushwith, since it carries an id.
    // Reading the attribute from it gives a list of one, which equals compares with "2" as text.
    const std::string byId = "findproperty QNameA(PackageNamespace(\"\"), \"id\")\n" + attribute("id") +
                             " pushstring \"2\"\n equals\n";
    // The text method returns only direct text children. The c element therefore does not match
    // although the b inside it contains "z", and that is what the row without matches relies on.
    const std::string byText = "findproperty text\n callproperty text, 0\n pushstring \"z\"\n equals\n";
    const std::string doc = xml(kDoc);
    const ScriptCase cases[] = {
        {"attribute predicate", filter(doc + "getproperty b\n", byId) + kMarkup, "<b id=\"2\">y</b>", 0},
        {"method predicate over descendants", filter(doc + "getdescendants b\n", byText) + attribute("id"), "3", 0},
        {"nothing matches", filter(doc + "getproperty c\n", byText) + kLength, "0", 0},
        {"filter of a number", "pushbyte 3\n checkfilter", "", 1123},
    };
    expectXMLCases("", cases, std::size(cases));
}

TEST_F(XMLScriptTest, Namespaces) {
    // The default declaration puts a and c into urn:d, and the prefix puts b into urn:p. No
    // element is left in the public namespace, so a plain read of b finds nothing.
    const std::string doc = xml("<a xmlns:p='urn:p' xmlns='urn:d'><p:b>1</p:b><c/></a>");
    // The document declares two namespaces on a and none on c, hence the counts 2 and 0 for
    // declarations. Removing urn:p takes it off a even though the child b is named in it. A
    // namespace added without a prefix does not show up in the markup, while one with a prefix
    // does.
    const ScriptCase cases[] = {
        {"qualified child", doc + "getproperty QName(Namespace(\"urn:p\"), \"b\")", "1", 0},
        {"unqualified name misses", doc + "getproperty b\n" + kLength, "0", 0},
        {"namespace by prefix", doc + "pushstring \"p\"\n" + call("namespace", 1) + "getproperty uri", "urn:p", 0},
        {"unknown prefix", doc + "pushstring \"q\"\n" + call("namespace", 1), "undefined", 0},
        {"own namespace", doc + call("namespace") + "getproperty uri", "urn:d", 0},
        {"name", doc + call("name") + "dup\n getproperty uri\n swap\n getproperty localName\n newarray 2",
         "urn:d,a", 0},
        {"in-scope namespaces", doc + call("inScopeNamespaces") + "getproperty length", "2", 0},
        {"declarations", doc + call("namespaceDeclarations") + "getproperty length", "2", 0},
        {"child declares nothing new", doc + "getproperty QName(Namespace(\"urn:d\"), \"c\")\n" + item(0) +
                                           call("namespaceDeclarations") + "getproperty length", "0", 0},
        {"add namespace", xml("<a/>") + "getlex Namespace\n pushstring \"x\"\n pushstring \"urn:x\"\n construct 2\n" +
                              call("addNamespace", 1) + kMarkup, "<a xmlns:x=\"urn:x\"/>", 0},
        {"add namespace without prefix", xml("<a/>") + "pushnamespace Namespace(\"urn:x\")\n" +
                                             call("addNamespace", 1) + kMarkup, "<a/>", 0},
        {"set namespace", xml("<a/>") + "dup\n pushstring \"urn:s\"\n" + call("setNamespace", 1) + "pop\n" +
                              call("name") + "getproperty uri", "urn:s", 0},
        {"remove namespace", doc + "dup\n pushstring \"urn:p\"\n" + call("removeNamespace", 1) + "pop\n" +
                                 call("namespaceDeclarations") + "getproperty length", "1", 0},
        {"remove unused namespace", xml("<a xmlns:q='urn:q'/>") + "pushstring \"urn:q\"\n" +
                                        call("removeNamespace", 1) + kMarkup, "<a/>", 0},
        {"default namespace of the code", "newfunction @inDefault\n pushnull\n call 0", "2", 0},
    };
    // The dxns instruction sets the default namespace for XML text parsed by this method, so both
    // elements land in urn:dx. The method first checks that the public name b finds nothing and
    // only then reads b by its full name. A failure returns a text of its own, which tells it
    // apart from a wrong value.
    const char* declarations = R"(
method @inDefault () : * set_dxns {
    dxns "urn:dx"
    findpropstrict XML
    pushstring "<a><b>2</b></a>"
    callproperty XML, 1
    dup
    getproperty b
    callproperty AS3::length, 0
    iftrue wrong
    getproperty QName(Namespace("urn:dx"), "b")
    returnvalue
  wrong:
    pushstring "public name found"
    returnvalue
}
)";
    // Only the last row uses the declared method: it wraps it with newfunction and calls it with a
    // null receiver and no arguments.
    expectXMLCases(declarations, cases, std::size(cases));
}

TEST_F(XMLScriptTest, Settings) {
    // Passing null sets all settings back, which the row using this checks after changing two of
    // them.
    const std::string reset = "getlex XML\n pushnull\n callpropvoid AS3::setSettings, 1\n";
    const std::string doc = xml("<a><b>1</b></a>");
    // The settings object starts on top of the stack. Each dup and getproperty reads one value,
    // and the swap moves that value below the object, so the values pile up in reading order. The
    // last read has no dup and consumes the object, leaving exactly the five values for newarray.
    const std::string settingsList = "dup\n getproperty ignoreComments\n swap\n dup\n"
                                     " getproperty ignoreProcessingInstructions\n swap\n dup\n"
                                     " getproperty ignoreWhitespace\n swap\n dup\n getproperty prettyPrinting\n swap\n"
                                     " getproperty prettyIndent\n newarray 5\n";
    // Rows about the ignore flags change the setting before the snippet that parses, since a later
    // change would not bring dropped nodes back. Setting prettyIndent to the string "4" leaves it
    // at 2, so the object passed to setSettings is checked for the type of its values. The
    // defaultSettings row first turns pretty printing off on the class, to show that its answer
    // does not follow the current state.
    const ScriptCase cases[] = {
        {"settings", "getlex XML\n" + call("settings") + settingsList, "true,true,true,true,2", 0},
        {"default settings", "getlex XML\n pushfalse\n setproperty prettyPrinting\n getlex XML\n" +
                                 call("defaultSettings") + settingsList, "true,true,true,true,2", 0},
        {"indent", "getlex XML\n pushstring \"prettyIndent\"\n pushbyte 4\n newobject 1\n"
                   " callpropvoid AS3::setSettings, 1\n" + doc + kMarkup, "<a>\n    <b>1</b>\n</a>", 0},
        {"an indent that is text is ignored", "getlex XML\n pushstring \"prettyIndent\"\n pushstring \"4\"\n"
                                              " newobject 1\n callpropvoid AS3::setSettings, 1\n getlex XML\n"
                                              " getproperty prettyIndent", "2", 0},
        {"null restores the defaults", "getlex XML\n pushbyte 7\n setproperty prettyIndent\n getlex XML\n pushfalse\n"
                                       " setproperty ignoreComments\n" + reset + "getlex XML\n" + call("settings") +
                                           settingsList, "true,true,true,true,2", 0},
        {"printing flat", "getlex XML\n pushfalse\n setproperty prettyPrinting\n" + doc + kMarkup, "<a><b>1</b></a>",
         0},
        {"comments kept", "getlex XML\n pushfalse\n setproperty ignoreComments\n" +
                              xml("<a><!--c--><b/></a>") + call("comments") + kMarkup, "<!--c-->", 0},
        {"comments dropped", xml("<a><!--c--><b/></a>") + call("comments") + kLength, "0", 0},
        {"instructions kept", "getlex XML\n pushfalse\n setproperty ignoreProcessingInstructions\n" +
                                  xml("<a><?t v?></a>") + call("processingInstructions") + kMarkup, "<?t v?>", 0},
        {"whitespace kept", "getlex XML\n pushfalse\n setproperty ignoreWhitespace\n" + xml("<a> <b/></a>") +
                                call("children") + kLength, "2", 0},
        {"public settings function", "getlex XML\n callproperty settings, 0\n getproperty prettyIndent", "2", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

// Besides its static methods, the XML class object holds public functions of the same
// names that call them: plain properties, which a script may also replace.
TEST_F(XMLScriptTest, TheClassObjectHoldsFunctionsForTheSettings) {
    // The names carry no AS3 qualifier here, so the calls go through the class object's own
    // properties. Most rows first set the indent to 3 because that tells the answers apart:
    // settings reports the current 3, while defaultSettings reports 2 whatever the class holds.
    const ScriptCase cases[] = {
        {"settings", "getlex XML\n pushbyte 3\n setproperty prettyIndent\n getlex XML\n callproperty settings, 0\n"
                     " getproperty prettyIndent", "3", 0},
        {"setSettings without an argument restores the defaults",
         "getlex XML\n pushbyte 3\n setproperty prettyIndent\n getlex XML\n callpropvoid setSettings, 0\n"
         " getlex XML\n getproperty prettyIndent", "2", 0},
        {"setSettings with an object", "getlex XML\n pushstring \"prettyIndent\"\n pushbyte 6\n newobject 1\n"
                                       " callpropvoid setSettings, 1\n getlex XML\n getproperty prettyIndent", "6", 0},
        {"defaultSettings", "getlex XML\n pushbyte 3\n setproperty prettyIndent\n getlex XML\n"
                            " callproperty defaultSettings, 0\n getproperty prettyIndent", "2", 0},
        {"own properties", "getlex XML\n pushstring \"setSettings\"\n callproperty hasOwnProperty, 1", "true", 0},
        // Last: the class object keeps what is stored.
        {"replaced", "getlex XML\n pushbyte 5\n setproperty settings\n getlex XML\n getproperty settings", "5", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

TEST_F(XMLScriptTest, ChangingTrees) {
    // The two children b and c give the later counts their base: a row that expects 3 has added
    // one node, and index 1 is the place between the two.
    const std::string doc = xml("<a><b/><c/></a>");
    // Where a body uses call and then pop, it throws away the method's return value to get back to
    // the copy made by dup; callpropvoid leaves nothing, so no pop follows it. The insert methods
    // take the reference child first and the new one second. A reference that is not a child of
    // the receiver changes nothing and returns undefined. Normalizing "x" followed by "y" leaves
    // one child with the text "xy", and a child of blank text is removed.
    const ScriptCase cases[] = {
        {"append text as XML", doc + "dup\n pushstring \"<d/>\"\n" + call("appendChild", 1) + "pop\n" +
                                   call("children") + kLength, "3", 0},
        {"prepend", doc + "pushstring \"<z/>\"\n" + call("prependChild", 1) + call("children") + item(0) +
                        call("localName"), "z", 0},
        {"insert after", doc + "dup\n dup\n getproperty b\n pushstring \"<n/>\"\n" + call("insertChildAfter", 2) +
                             "pop\n" + call("children") + item(1) + call("localName"), "n", 0},
        {"insert before", doc + "dup\n dup\n getproperty c\n pushstring \"<n/>\"\n" + call("insertChildBefore", 2) +
                              "pop\n" + call("children") + item(1) + call("localName"), "n", 0},
        {"insert after a stranger", doc + xml("<x/>") + "pushstring \"<n/>\"\n" + call("insertChildAfter", 2),
         "undefined", 0},
        {"moving a child", doc + "dup\n" + xml("<p><m/></p>") + "getproperty m\n" + item(0) + call("appendChild", 1) +
                               "pop\n" + call("children") + kLength, "3", 0},
        {"replace", doc + "pushstring \"c\"\n pushstring \"<r/>\"\n" + call("replace", 2) + kMarkup,
         "<a>\n  <b/>\n  <r/>\n</a>", 0},
        {"set children", doc + "pushstring \"t\"\n" + call("setChildren", 1) + kMarkup, "<a>t</a>", 0},
        {"set name", doc + "dup\n pushstring \"n\"\n" + "callpropvoid AS3::setName, 1\n" + call("localName"), "n", 0},
        {"set local name", doc + "dup\n pushstring \"m\"\n" + "callpropvoid AS3::setLocalName, 1\n" + call("localName"), "m", 0},
        {"invalid name", doc + "pushstring \"1x\"\n" + call("setName", 1), "", 1117},
        {"set name of text", xml("t") + "dup\n pushstring \"n\"\n" + "callpropvoid AS3::setName, 1\n" + call("nodeKind"), "text",
         0},
        {"normalize drops blank text", xml("<a><b/></a>") + "dup\n pushstring \"  \"\n" + call("appendChild", 1) +
                                           "pop\n" + call("normalize") + call("children") + kLength, "1", 0},
        {"normalize joins text", xml("<a>x</a>") + "dup\n pushstring \"y\"\n" + call("appendChild", 1) + "pop\n" +
                                     call("normalize") + "dup\n" + call("children") + kLength + "swap\n" +
                                     call("toString") + "newarray 2", "1,xy", 0},
        {"list normalize keeps blank items", xmlList("<>a</>") + "dup\n pushbyte 1\n pushstring \" \"\n"
                                                                 " setproperty MultinameL([PackageNamespace(\"\")])\n" +
                                                 call("normalize") + kLength, "1", 0},
        {"copy is deep", doc + call("copy") + kMarkup, "<a>\n  <b/>\n  <c/>\n</a>", 0},
        {"contains", doc + "dup\n" + call("contains", 1), "true", 0},
        {"one-item method of an empty list", "findpropstrict XMLList\n callproperty XMLList, 0\n" +
                                                 call("namespace"), "", 1086},
        {"one-item method of one item", xml("<a><b/></a>") + "getproperty b\n" + call("nodeKind"), "element", 0},
        {"notification must be a function", doc + "pushstring \"f\"\n" + call("setNotification", 1), "", 1508},
        {"no notification", doc + call("notification"), "null", 0},
        {"text of an assigned list item", "getlex XML\n pushfalse\n setproperty ignoreComments\n" + xmlList("<>t</>") +
                                              "dup\n pushbyte 0\n pushstring \"<!--c--><z/>\"\n"
                                              " setproperty MultinameL([PackageNamespace(\"\")])\n" + item(0) +
                                              kMarkup, "<z/>", 0},
    };
    // The rows that only hold true for parsed strings, such as appending "<d/>" to get a third
    // child, depend on the current version flags; the next test runs both settings of them.
    expectXMLCases("", cases, std::size(cases));
}

// The changes the methods make reach the notification function of the element: it
// writes the types it hears into a property every object inherits.
// Values given to the child-inserting methods: since version 2 a string is parsed as XML
// and a node leaves its old parent; before, the string goes in as text and the node stays
// where it was as well.
TEST_F(XMLScriptTest, ChildValuesFollowTheCompatibilityRecord) {
    // Local 1 becomes the tree that owns b and local 2 the tree that receives it. The snippet ends
    // with z and b on the stack in that order, ready for a method call with one argument.
    const std::string moved = xml("<a><b/></a>") + "setlocal1\n" + xml("<z/>") + "setlocal2\n getlocal2\n getlocal1\n"
                              " getproperty b\n" + item(0);
    // The method's return value is dropped and both trees are printed from the locals. Seeing the
    // two together is what separates a move from a sharing: a moved node is gone from the first
    // tree, a shared one is printed in both.
    const std::string both = "pop\n getlocal1\n" + kMarkup + "getlocal2\n" + kMarkup + "newarray 2";
    // The body is the same for both passes and only the expected text differs. For example, "<b/>"
    // appended to an empty a gives a child element with the fix, and without it a text whose angle
    // brackets print escaped. For insertChildAfter a null reference is slipped below the child
    // with pushnull and swap.
    const struct {
        const char* name;
        std::string body;
        const char* fixed;
        const char* before;
    } cases[] = {
        {"appendChild of markup", xml("<a/>") + "dup\n pushstring \"<b/>\"\n" + call("appendChild", 1) + "pop\n" + kMarkup,
         "<a>\n  <b/>\n</a>", "<a>&lt;b/&gt;</a>"},
        {"prependChild of markup", xml("<a><c/></a>") + "dup\n pushstring \"<b/>\"\n" + call("prependChild", 1) + "pop\n" +
                                       call("children") + item(0) + call("nodeKind"),
         "element", "text"},
        {"insertChildBefore of markup", xml("<a/>") + "dup\n pushnull\n pushstring \"<b/>\"\n" +
                                            call("insertChildBefore", 2) + "pop\n" + call("children") + item(0) +
                                            call("nodeKind"),
         "element", "text"},
        {"replace with markup", xml("<a><b/></a>") + "dup\n pushstring \"b\"\n pushstring \"<c/>\"\n" + call("replace", 2) +
                                    "pop\n" + call("children") + item(0) + call("nodeKind"),
         "element", "text"},
        {"appendChild moves a node", moved + call("appendChild", 1) + both, "<a/>,<z>\n  <b/>\n</z>",
         "<a>\n  <b/>\n</a>,<z>\n  <b/>\n</z>"},
        {"insertChildAfter moves a node", moved + "pushnull\n swap\n" + call("insertChildAfter", 2) + both,
         "<a/>,<z>\n  <b/>\n</z>", "<a>\n  <b/>\n</a>,<z>\n  <b/>\n</z>"},
    };
    // The flag is changed in the record the core returns for the built-in code. It outlives each
    // script that runs here, so its value is saved first and put back after the loops.
    BugCompatibility* bugs = core->builtinBugCompatibility();
    const uint32_t saved = bugs->flags;
    constexpr uint32_t kVersion2Fixes = 0x1;
    for (bool fixed : {true, false}) {
        // Setting or clearing one bit leaves the rest of the saved flags as they were in both
        // passes.
        bugs->flags = fixed ? saved | kVersion2Fixes : saved & ~kVersion2Fixes;
        for (const auto& c : cases) {
            // These bodies are evaluated directly, because the expected text depends on the pass.
            // The reset that expectXMLCases would do has to be repeated by hand.
            XMLClass::of(toplevel)->resetSettings();
            Outcome o = evaluate("", c.body);
            // A script that throws is reported with its own text here, which explains the mismatch
            // that the next line would show as well.
            EXPECT_EQ(o.errorId, 0) << c.name << ": " << o.text;
            EXPECT_EQ(o.text, fixed ? c.fixed : c.before) << c.name << (fixed ? " fixed" : " before");
        }
    }
    // The checks in the loops use EXPECT, so this line is reached even when some of them fail.
    bugs->flags = saved;
}

TEST_F(XMLScriptTest, ChangesAreNotified) {
    // Local 2 is the type, the second parameter, since local 0 is the receiver. The prototype
    // object is duplicated so that one reference is read from and the other is left for
    // setproperty. Each call appends one type and a comma, so the final text also records the
    // order of the changes.
    const char* declarations = R"(
method @listener (currentTarget:*, type:*, target:*, value:*, detail:*) : * {
    getlex Object
    getproperty prototype
    dup
    getproperty heard
    getlocal2
    add
    pushstring ","
    add
    setproperty heard
    returnvoid
}
)";
    // The property lives on the prototype of Object and would carry over from the case before, so
    // it is emptied first. The listener is attached only after the tree has been parsed, which
    // means that only changes made by the row's own code are recorded. The tree stays on the stack
    // for that code.
    const std::string start = "getlex Object\n getproperty prototype\n pushstring \"\"\n setproperty heard\n" +
                              xml("<a><b/></a>") + "dup\n newfunction @listener\n callpropvoid AS3::setNotification, 1\n";
    // The pop removes the tree left by the start snippet. Code placed between the two must
    // therefore leave the stack as it found it.
    const std::string heard = "pop\n getlex Object\n getproperty prototype\n getproperty heard\n";
    // Appending a string that is plain text reports both a textSet and a nodeAdded. The normalize
    // row hears that pair twice, for "x" and "y"; joining the two then removes one node and sets
    // the text of the other, which adds nodeRemoved and textSet. A replaced child reports a single
    // nodeChanged and not a removal and an addition.
    const ScriptCase cases[] = {
        {"append", start + "dup\n pushstring \"<d/>\"\n callpropvoid AS3::appendChild, 1\n" + heard, "nodeAdded,", 0},
        {"prepend", start + "dup\n pushstring \"<d/>\"\n callpropvoid AS3::prependChild, 1\n" + heard, "nodeAdded,",
         0},
        {"replace", start + "dup\n pushstring \"b\"\n pushstring \"<r/>\"\n callpropvoid AS3::replace, 2\n" + heard,
         "nodeChanged,", 0},
        {"names and namespaces", start + "dup\n pushstring \"n\"\n callpropvoid AS3::setName, 1\n"
                                         "dup\n pushstring \"urn:n\"\n callpropvoid AS3::setNamespace, 1\n" + heard,
         "nameSet,namespaceSet,", 0},
        {"normalize", start + "dup\n pushstring \"x\"\n callpropvoid AS3::appendChild, 1\n"
                              "dup\n pushstring \"y\"\n callpropvoid AS3::appendChild, 1\n"
                              "dup\n callpropvoid AS3::normalize, 0\n" + heard,
         "textSet,nodeAdded,textSet,nodeAdded,nodeRemoved,textSet,", 0},
        {"function read back", start + "dup\n" + call("notification") + "pushnull\n strictequals\n swap\n pop\n",
         "false", 0},
    };
    expectXMLCases(declarations, cases, std::size(cases));
}

// What each change hands the listener as value and detail: the name and old value of an
// attribute, the namespace, the new name and the old local name.
TEST_F(XMLScriptTest, NotificationsCarryTheirValueAndDetail) {
    // Locals 4 and 5 are the value and the detail. One change is written as the type, a space, the
    // value, a bar, the detail and a semicolon, so "nameSet q|a;" reads as new name q and old
    // local name a. A detail that is not given shows up as the word undefined.
    const char* declarations = R"ABS(
method @listener (currentTarget:*, type:*, target:*, value:*, detail:*) : * {
    getlex Object
    getproperty prototype
    dup
    getproperty heard
    getlocal2
    add
    pushstring " "
    add
    getlocal 4
    add
    pushstring "|"
    add
    getlocal 5
    add
    pushstring ";"
    add
    setproperty heard
    returnvoid
}
)ABS";
    // The attribute k with the value 1 is there so that changing and removing it have an old value
    // to report.
    const std::string start = "getlex Object\n getproperty prototype\n pushstring \"\"\n setproperty heard\n" +
                              xml("<a k='1'><b/></a>") + "dup\n newfunction @listener\n callpropvoid AS3::setNotification, 1\n";
    const std::string heard = "pop\n getlex Object\n getproperty prototype\n getproperty heard\n";
    // This leaves a Namespace object on the stack, used as the argument for all three namespace
    // methods. It is joined as its address, without the prefix p.
    const std::string ns = "findpropstrict Namespace\n pushstring \"p\"\n pushstring \"urn:p\"\n callproperty Namespace, 2\n";
    // The detail of an attribute depends on the change: a new attribute reports the value it was
    // given, while a changed or removed one reports the value it had before. Storing "v" in n
    // therefore gives "n|v", and storing it in k gives "k|1". Removing a namespace is reported
    // even though the element never declared it. For the removed b, which has no content, the
    // value adds nothing to the text before the bar.
    const ScriptCase cases[] = {
        {"attribute added", start + "dup\n pushstring \"v\"\n setproperty QNameA(PackageNamespace(\"\"), \"n\")\n" + heard,
         "attributeAdded n|v;", 0},
        {"attribute changed", start + "dup\n pushstring \"v\"\n setproperty QNameA(PackageNamespace(\"\"), \"k\")\n" + heard,
         "attributeChanged k|1;", 0},
        {"attribute removed", start + "dup\n deleteproperty QNameA(PackageNamespace(\"\"), \"k\")\n pop\n" + heard,
         "attributeRemoved k|1;", 0},
        {"namespace added", start + "dup\n" + ns + "callpropvoid AS3::addNamespace, 1\n" + heard,
         "namespaceAdded urn:p|undefined;", 0},
        {"namespace removed", start + "dup\n" + ns + "callpropvoid AS3::removeNamespace, 1\n" + heard,
         "namespaceRemoved urn:p|undefined;", 0},
        {"namespace set", start + "dup\n" + ns + "callpropvoid AS3::setNamespace, 1\n" + heard,
         "namespaceSet urn:p|undefined;", 0},
        {"local name set", start + "dup\n pushstring \"q\"\n callpropvoid AS3::setLocalName, 1\n" + heard, "nameSet q|a;", 0},
        {"name set", start + "dup\n pushstring \"r\"\n callpropvoid AS3::setName, 1\n" + heard, "nameSet r|a;", 0},
        {"child removed", start + "dup\n deleteproperty b\n pop\n" + heard, "nodeRemoved |undefined;", 0},
    };
    expectXMLCases(declarations, cases, std::size(cases));
}

TEST_F(XMLScriptTest, PrototypeFunctions) {
    // Without the AS3 qualifier these calls reach the functions on the prototypes, which forward
    // to the same methods. They check their receiver: children called on a string gives error
    // 1034. Calling toString on the prototype itself is allowed and gives an empty text.
    const ScriptCase cases[] = {
        {"public toString", xml("<a>t</a>") + "callproperty toString, 0", "t", 0},
        {"public method", xml("<a><b/></a>") + "callproperty children, 0\n" + kLength, "1", 0},
        {"toJSON", xml("<a/>") + "pushstring \"\"\n callproperty toJSON, 1\n" + xmlList("<a/>") +
                       "pushstring \"\"\n callproperty toJSON, 1\n newarray 2", "XML,XMLList", 0},
        {"toString of the prototype", "getlex XML\n getproperty prototype\n callproperty toString, 0", "", 0},
        {"a foreign receiver", "getlex XML\n getproperty prototype\n getproperty children\n pushstring \"s\"\n"
                               " call 0", "", 1034},
        {"list length through the prototype", xmlList("<a/><b/>") + "callproperty length, 0", "2", 0},
        {"valueOf", xml("<a/>") + "dup\n" + call("valueOf") + "strictequals", "true", 0},
        {"XML described", "findpropstrict \"corvex\"::describeType\n" + xml("<a/>") +
                              "pushuint 1535\n callproperty \"corvex\"::describeType, 2\n dup\n" + attribute("name") +
                              "swap\n" + attribute("isFinal") + "newarray 2", "XML,true", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

TEST_F(XMLScriptTest, Operators) {
    // The equality rows place this snippet twice, which builds two separate trees. They can be
    // equal only by comparing content.
    const std::string doc = xml(kDoc);
    // Adding two XML values builds a list, but adding a string joins text, so 1 and "2" give "12".
    // Identity follows the node and not the object that wraps it: the same b read twice is
    // strictly equal, while two elements parsed from the same text are not. Attribute escaping
    // replaces quotes and tabs and leaves > alone; element escaping replaces >. In the last row
    // the result starts as an empty string, which makes each add join text; starting from a list
    // would collect the items.
    const ScriptCase cases[] = {
        {"XML plus XML is a list", xml("<a/>") + xml("<b/>") + "add\n dup\n" + kLength + "swap\n" + kMarkup +
                                       "newarray 2", "2,<a/>\n<b/>", 0},
        {"list plus XML", doc + "getproperty b\n" + xml("<z/>") + "add\n" + kLength, "3", 0},
        {"XML plus text joins", xml("<a>1</a>") + "pushstring \"2\"\n add", "12", 0},
        {"equal trees", xml("<a><b x='1'>t</b></a>") + xml("<a><b x='1'>t</b></a>") + "equals", "true", 0},
        {"different trees", xml("<a><b>t</b></a>") + xml("<a><b>u</b></a>") + "equals", "false", 0},
        {"simple content equals its text", xml("<a>1</a>") + "pushstring \"1\"\n equals", "true", 0},
        {"simple content equals a number", xml("<a>1</a>") + "pushbyte 1\n equals", "true", 0},
        {"attribute equals text element", doc + "getproperty b\n" + item(0) + attribute("id") + xml("<q>1</q>") +
                                              "equals", "true", 0},
        {"lists equal", doc + "getproperty b\n" + doc + "getproperty b\n equals", "true", 0},
        {"one-item list equals its item", doc + "getproperty c\n" + xml("<c><b id='3'>z</b></c>") + "equals", "true",
         0},
        {"one node, two wrappers", doc + "dup\n getproperty b\n" + item(0) + "swap\n getproperty b\n" + item(0) +
                                       "strictequals", "true", 0},
        {"two nodes alike are not identical", xml("<a/>") + xml("<a/>") + "strictequals", "false", 0},
        {"typeof", xml("<a/>") + "typeof\n" + doc + "getproperty b\n typeof\n newarray 2", "xml,xml", 0},
        {"element escape of text", "pushstring \" a<b&c> \"\n esc_xelem", "a&lt;b&amp;c&gt;", 0},
        {"escape keeps characters beyond the first plane", "pushstring \"<\\xF0\\x9F\\x98\\x80>\"\n esc_xelem\n"
                                                            " pushstring \"\\xF0\\x9F\\x98\\x80&\"\n esc_xattr\n"
                                                            " newarray 2", "&lt;\xF0\x9F\x98\x80&gt;,\xF0\x9F\x98\x80&amp;", 0},
        {"element escape of XML", xml("<a><b>1</b></a>") + "esc_xelem", "<a>\n  <b>1</b>\n</a>", 0},
        {"element escape of a list", doc + "getproperty b\n esc_xelem", "<b id=\"1\">x</b>\n<b id=\"2\">y</b>", 0},
        {"attribute escape", "pushstring \"\\\"<>&\\t\"\n esc_xattr", "&quot;&lt;>&amp;&#x9;", 0},
        {"for each over a list", doc + "getdescendants b\n setlocal1\n pushbyte 0\n setlocal2\n pushstring \"\"\n"
                                       " setlocal3\n jump check\nloop:\n label\n getlocal3\n getlocal1\n getlocal2\n"
                                       " nextvalue\n add\n setlocal3\ncheck:\n hasnext2 1, 2\n iftrue loop\n"
                                       " getlocal3", "xyz", 0},
    };
    expectXMLCases("", cases, std::size(cases));
}

}  // namespace
}  // namespace corvex
