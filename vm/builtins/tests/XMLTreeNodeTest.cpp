/*
 * Exercises the XML node tree from single nodes up to whole trees: names, namespace declarations,
 * children, start tags, insertion, copying, comparison, sizes and release. The fixture builds
 * nodes through small helpers and turns script errors into values that can be compared, while a
 * recording observer notes what nodes report about allocation and release. Several tests depend on
 * the order of their steps, because later expectations build on the edits before them. The last
 * tests replace the core or the whole collector setup, and there the toplevel holder has to be
 * deleted first and rebuilt afterwards, with the cached pointers refreshed.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLElementNode.h"
#include "vm/builtins/XMLTreeNode.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/Multiname.h"

namespace corvex {
namespace {

// Records what nodes tell the allocation observer.
class RecordingObserver : public MemoryObserver {
public:
    int kind() override { return 1; }
    void onAllocation(const void*, size_t) override {}
    // Items are kept in the order they arrive, which lets a test check the sequence of a release
    // and not just its total.
    void onDeallocation(const void* item, size_t size) override {
        released.push_back(item);
        releasedBytes += size;
    }
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    // The three vectors grow together, so index i in each of them describes the same allocation.
    void onCategorizedAllocation(const void* object, const char* category, size_t size) override {
        categories.emplace_back(category);
        objects.push_back(object);
        sizes.push_back(size);
    }
    std::vector<std::string> categories;
    std::vector<const void*> objects;
    std::vector<size_t> sizes;
    std::vector<const void*> released;
    size_t releasedBytes = 0;
};

// The helpers leave a node detached unless a parent is given, and a null namespace means a name
// without one. The toplevel and public namespace are cached here, so a test that swaps the core
// must set them again.
class XMLNodeTest : public VMTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the holder is built on the core it provides.
        VMTest::SetUp();
        holder = new TestToplevelHolder(core);
        toplevel = holder->toplevel;
        pub = core->getPublicNamespace();
    }
    void TearDown() override {
        // Observers live on the stack of a test body, which has already returned when this runs.
        // The collector must let go of the pointer before the deletions below can report anything
        // to it.
        if (gc) gc->setMemoryObserver(nullptr);
        // The holder goes before the base tear-down because it was built on the core.
        delete holder;
        holder = nullptr;
        VMTest::TearDown();
    }

    // The name is set before the element is appended. The node is created without a parent, and
    // appendNode is what links the two in both directions.
    XMLElementNode* elem(const char* name, XMLElementNode* parent = nullptr, Namespace* n = nullptr) {
        XMLElementNode* e = XMLElementNode::create(gc.get(), nullptr);
        e->assignName(core, str(name), n);
        if (parent) parent->appendNode(e);
        return e;
    }
    XMLTextNode* textNode(const char* t, XMLElementNode* parent = nullptr) {
        XMLTextNode* n = XMLTextNode::create(gc.get(), nullptr, str(t));
        if (parent) parent->appendNode(n);
        return n;
    }
    // The owner is passed at creation and the attribute is then added to its list: the first gives
    // the parent link, the second makes it countable and reachable by index.
    XMLAttributeNode* attr(XMLElementNode* e, const char* name, const char* value, Namespace* n = nullptr) {
        XMLAttributeNode* a = XMLAttributeNode::create(gc.get(), e, str(value));
        a->assignName(core, str(name), n);
        e->addAttributeNode(a);
        return a;
    }
    // prefix null: none (undefined).
    Namespace* ns(const char* prefix, const char* uri) {
        return core->newNamespace(prefix ? str(prefix)->toAtom() : undefinedAtom, str(uri)->toAtom(),
                                  Namespace::NS_Public);
    }
    std::string name(const XMLTreeNode* n) { return n->localName() ? text(n->localName()) : "<none>"; }
    std::string uri(const Namespace* n) { return n ? text(n->getURI()) : "<null>"; }
    // The atom's kind is checked before the cast, so an undefined prefix gives "<undefined>" while
    // an empty string prefix gives "". Tests rely on telling these two apart.
    std::string prefix(const Namespace* n) {
        Atom p = n->getPrefix();
        return atomKind(p) == kStringType && !isNull(p) ? text(static_cast<String*>(atomPtr(p))) : "<undefined>";
    }
    template <class F>
    CaughtError run(F f) {
        // Returns the class, number and message of a script error, or an unthrown result, so
        // expectations can follow the call instead of sitting in a handler.
        return catchScriptError(core, f);
    }
    // The last argument is a bit mask of node kinds to leave out of the copy; zero keeps
    // everything.
    XMLTreeNode* copyOf(XMLTreeNode* n, uint32_t skipped = 0) {
        return XMLTreeNode::deepCopy(n, core, toplevel, pub, skipped);
    }
    bool same(XMLTreeNode* a, XMLTreeNode* b) { return XMLTreeNode::equals(a, b, toplevel, core); }

    TestToplevelHolder* holder = nullptr;
    Toplevel* toplevel = nullptr;
    Namespace* pub = nullptr;
};

// ---- kinds and the common interface

TEST_F(XMLNodeTest, EachKindAnswersItsConstantsAndCategory) {
    // The observer is attached before the nodes are built, since each one reports its category
    // while it is being created.
    RecordingObserver observer;
    gc->setMemoryObserver(&observer);
    struct Case {
        XMLTreeNode* node;
        // Kinds are distinct powers of two, 2 to 64, which lets several be combined into one mask,
        // as deepCopy takes.
        int32_t kind;
        const char* kindName;
        const char* category;
    };
    String* v = str("v");
    const Case cases[] = {
        {XMLAttributeNode::create(gc.get(), nullptr, v), 2, "attribute", ".mem.xml.attribute"},
        {XMLTextNode::create(gc.get(), nullptr, v), 4, "text", ".mem.xml.text"},
        {XMLCDataNode::create(gc.get(), nullptr, v), 8, "text", ".mem.xml.cdata"},
        {XMLCommentNode::create(gc.get(), nullptr, v), 16, "comment", ".mem.xml.comment"},
        {XMLPINode::create(gc.get(), nullptr, v), 32, "processing-instruction", ".mem.xml.processinginstruction"},
        {XMLElementNode::create(gc.get(), nullptr), 64, "element", ".mem.xml.element"},
    };
    // This has to come before the loop, which creates more nodes and so adds more records. The
    // first six entries line up with the cases because the initializer list is evaluated in order.
    ASSERT_EQ(observer.categories.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.kindName);
        EXPECT_EQ(c.node->kind(), c.kind);
        EXPECT_EQ(text(c.node->nodeKindName(core)), c.kindName);
        EXPECT_EQ(observer.categories[i], c.category);
        EXPECT_EQ(observer.objects[i], c.node);
        EXPECT_EQ(observer.sizes[i], gcSizeOf(c.node));
        EXPECT_EQ(c.node->attributeCount(), 0u);
        // A node without attributes has no list at all, and an index out of range gives null
        // instead of an error.
        EXPECT_EQ(c.node->attributeList(), nullptr);
        EXPECT_EQ(c.node->attributeAt(0), nullptr);
        EXPECT_EQ(c.node->namespaceCount(), 0u);
        EXPECT_EQ(c.node->childCount(), 0u);
        EXPECT_EQ(c.node->length(), 0u);
        EXPECT_EQ(c.node->childAt(0), nullptr);
        EXPECT_EQ(c.node->parent(), nullptr);
        EXPECT_EQ(c.node->childIndex(), -1);
        // An element has no value of its own, so setting one has no effect; its text lives in
        // child nodes.
        if (c.kind == XMLTreeNode::kElement) {
            EXPECT_EQ(c.node->value(), nullptr);
            c.node->setValue(str("ignored"));
            EXPECT_EQ(c.node->value(), nullptr);
        } else {
            // Pointer comparison: the node holds the very string it was given, not a copy.
            EXPECT_EQ(c.node->value(), v);
            // Leaf kinds ignore every element operation.
            c.node->appendNode(textNode("x"));
            c.node->addAttributeNode(XMLAttributeNode::create(gc.get(), nullptr, v));
            c.node->declareNamespace(core, ns("p", "u"), pub);
            c.node->setNotificationFunction(core, holder->toplevel->builtinClass(Toplevel::kErrorClass), pub);
            EXPECT_EQ(c.node->childCount(), 0u);
            EXPECT_EQ(c.node->attributeCount(), 0u);
            EXPECT_EQ(c.node->namespaceCount(), 0u);
            EXPECT_EQ(c.node->notificationFunction(), nullptr);
            EXPECT_EQ(c.node->replaceValue(core, toplevel, 0, XMLChildValue::ofText(v)), nullptr);
        }
    }
    // Simple and complex content.
    XMLElementNode* e = cases[5].node->kind() == 64 ? static_cast<XMLElementNode*>(cases[5].node) : nullptr;
    ASSERT_NE(e, nullptr);
    // Content is simple as long as no child is an element. An empty element and one with just text
    // both qualify, and the first element child turns both answers around.
    EXPECT_TRUE(e->hasSimpleContent());
    EXPECT_FALSE(e->hasComplexContent());
    textNode("t", e);
    EXPECT_TRUE(e->hasSimpleContent());
    elem("c", e);
    EXPECT_FALSE(e->hasSimpleContent());
    EXPECT_TRUE(e->hasComplexContent());
    // Comments and processing instructions are not simple although they have no children, so the
    // answer depends on the kind as well as on the content.
    EXPECT_FALSE(cases[3].node->hasSimpleContent());  // comment
    EXPECT_FALSE(cases[4].node->hasSimpleContent());  // processing instruction
    EXPECT_TRUE(cases[1].node->hasSimpleContent());
    EXPECT_FALSE(cases[1].node->hasComplexContent());
}

// Counts are taken while the node still holds its strings, so each must fall by exactly one when
// the node goes.
TEST_F(XMLNodeTest, DeletingANodeReleasesItsCountedFields) {
    XMLElementNode* parent = elem("p");
    String* value = str("some text");
    XMLTextNode* t = XMLTextNode::create(gc.get(), parent, value);
    t->assignName(core, str("n"), nullptr);
    const uint32_t before = value->refCount();
    String* n = t->localName();
    const uint32_t nameBefore = n->refCount();
    // The destructor is called directly instead of through delete, so that the block is not yet
    // returned and can still be read below. The later gc->free gives the memory back; leaving it
    // out would leave a destroyed object in the heap.
    t->~XMLTextNode();
    EXPECT_EQ(value->refCount(), before - 1);
    EXPECT_EQ(n->refCount(), nameBefore - 1);
    // The object is gone; its parent field (the word after the vtable) was cleared.
    void* parentField;
    // The bytes are copied out with memcpy because the object's lifetime has ended and its members
    // may no longer be used.
    std::memcpy(&parentField, reinterpret_cast<char*>(t) + sizeof(void*), sizeof parentField);
    EXPECT_EQ(parentField, nullptr);
    gc->free(t);

    // The name record releases its three fields.
    Namespace* space = ns("p", "urn:x");
    XMLNodeNameRecord* r = XMLNodeNameRecord::create(gc.get(), core->internStringLatin1("local"), space, nullptr);
    const uint32_t nsBefore = space->refCount();
    // Here delete does both steps at once, as nothing of the record is read afterwards; the
    // namespace is held by a local and its count can still be checked.
    delete r;
    EXPECT_EQ(space->refCount(), nsBefore - 1);
}

// ---- children

TEST_F(XMLNodeTest, SingleChildNeedsNoListUntilASecondArrives) {
    // An element holds one child directly and builds a list when a second place is needed.
    // childList() is null in the compact form, so callers must go through childCount() and
    // childAt(), which answer the same way for both.
    XMLElementNode* e = elem("e");
    XMLTextNode* a = textNode("a", e);
    EXPECT_EQ(e->childList(), nullptr);
    EXPECT_EQ(e->childCount(), 1u);
    EXPECT_EQ(e->childAt(0), a);
    EXPECT_EQ(e->childAt(1), nullptr);
    EXPECT_EQ(a->parent(), e);
    EXPECT_EQ(a->childIndex(), 0);
    // Replacing the only child keeps the compact form.
    XMLTextNode* b = textNode("b");
    e->setChildAt(0, b);
    EXPECT_EQ(e->childList(), nullptr);
    EXPECT_EQ(e->childAt(0), b);
    // Puts the first child back, because the expectations after the next append look for it at
    // index 0. It also frees b for use under another element.
    e->setChildAt(0, a);

    XMLTextNode* c = textNode("c", e);
    ASSERT_NE(e->childList(), nullptr);
    EXPECT_EQ(e->childCount(), 2u);
    EXPECT_EQ(e->childAt(0), a);
    EXPECT_EQ(e->childAt(1), c);
    EXPECT_EQ(c->childIndex(), 1);

    // Inserting into the single form makes a list too.
    XMLElementNode* f = elem("f");
    XMLTextNode* x = textNode("x", f);
    // Index 0 pushes the existing child to 1, so the compact child has to move into the new list
    // behind the inserted one.
    f->insertChildAt(0, b);
    ASSERT_NE(f->childList(), nullptr);
    EXPECT_EQ(f->childAt(0), b);
    EXPECT_EQ(f->childAt(1), x);
    // A childless element asked for a list gets an empty one.
    XMLElementNode* g = elem("g");
    g->makeChildList();
    // An empty list and no list both count zero children; the pointer is what tells them apart.
    ASSERT_NE(g->childList(), nullptr);
    EXPECT_EQ(g->childCount(), 0u);
}

// The steps build on one another, so the comments here give the slots as they stand after each
// group of edits.
TEST_F(XMLNodeTest, EditingChildren) {
    XMLElementNode* e = elem("e");
    XMLTextNode* t[4];
    for (int i = 0; i < 4; i++) t[i] = textNode(std::to_string(i).c_str(), e);
    // Setting past the end grows the list with empty slots.
    XMLTextNode* far = textNode("far");
    // With four children at 0 to 3, setting index 6 makes seven slots, of which 4 and 5 hold null.
    // Code that walks children after such a call must expect null entries.
    e->setChildAt(6, far);
    EXPECT_EQ(e->childCount(), 7u);
    EXPECT_EQ(e->childAt(4), nullptr);
    EXPECT_EQ(e->childAt(6), far);
    // Removing the higher index first leaves the lower one in place. Seven slots become five and
    // the far node moves from 6 to 4.
    e->removeChildAt(5);
    e->removeChildAt(4);
    e->removeChildAt(99);  // nothing there
    EXPECT_EQ(e->childCount(), 5u);
    EXPECT_EQ(e->childAt(4), far);

    // The detaching form also clears the child's parent link. The slots are now 0, 2, 3, far, so
    // the node numbered 2 sits at index 1.
    e->removeChildDetached(1);
    EXPECT_EQ(t[1]->parent(), nullptr);
    EXPECT_EQ(e->childCount(), 4u);
    EXPECT_EQ(e->childAt(1), t[2]);
    EXPECT_EQ(t[2]->childIndex(), 1);
    EXPECT_EQ(t[1]->childIndex(), -1);
    e->removeChildDetached(10);
    EXPECT_EQ(e->childCount(), 4u);

    // The raw insert does not look for duplicates: after both calls the same node fills slots 1
    // and 5. Keeping a node in one place is up to the caller at this level.
    e->insertChildAt(1, t[1]);
    e->insertChildAt(100, t[1]);  // past the end: at the end
    EXPECT_EQ(e->childAt(1), t[1]);
    EXPECT_EQ(e->childAt(5), t[1]);

    XMLElementNode* child = elem("c", e);
    XMLElementNode* grandchild = elem("g", child);
    // topmost() follows parent links to the node that has none, and a root answers with itself.
    EXPECT_EQ(grandchild->topmost(), e);
    EXPECT_EQ(e->topmost(), e);

    e->clearChildren();
    EXPECT_EQ(e->childCount(), 0u);
    // Clearing drops the list as well, which returns the element to the state of one that never
    // had children.
    EXPECT_EQ(e->childList(), nullptr);
}

// An attribute has a parent but is not among its children, so its child index stays -1. Code that
// removes a node by child index has to handle attributes separately.
TEST_F(XMLNodeTest, AttributesHaveNoChildIndex) {
    XMLElementNode* e = elem("e");
    XMLAttributeNode* a = attr(e, "a", "1");
    XMLAttributeNode* b = attr(e, "b", "2");
    EXPECT_EQ(e->attributeCount(), 2u);
    EXPECT_EQ(e->attributeAt(0), a);
    EXPECT_EQ(e->attributeAt(1), b);
    EXPECT_EQ(e->attributeAt(2), nullptr);
    EXPECT_EQ(a->parent(), e);
    EXPECT_EQ(a->childIndex(), -1);
    Multiname m;
    ASSERT_TRUE(a->qualifiedName(m, pub));
    // The attribute flag comes from the kind of node, not from its name, and the public namespace
    // passed in stands for a name without a namespace.
    EXPECT_TRUE(m.isAttr());
    EXPECT_EQ(m.getNamespace(0), pub);
}

// ---- names

TEST_F(XMLNodeTest, NamesTakeARecordOnlyWhenNeeded) {
    // A plain local name is stored without an extra object. A record is made once there is more to
    // hold, such as a namespace with a URI or a notification function.
    struct Case {
        const char* what;
        Namespace* space;
        bool record;
    };
    const Case cases[] = {
        {"no namespace", nullptr, false},
        {"public", pub, false},
        {"empty prefix and URI", ns("", ""), false},
        {"a URI", ns(nullptr, "urn:a"), true},
        {"a prefix and URI", ns("p", "urn:a"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLElementNode* e = XMLElementNode::create(gc.get(), nullptr);
        EXPECT_FALSE(e->hasName());
        Multiname m;
        // An unnamed node answers false, so the multiname must not be used without looking at the
        // result.
        EXPECT_FALSE(e->qualifiedName(m, pub));
        String* local = str("local");  // not interned: assignName interns it
        e->assignName(core, local, c.space);
        EXPECT_EQ(e->nameRecord() != nullptr, c.record);
        ASSERT_TRUE(e->localName());
        EXPECT_TRUE(e->localName()->isInterned());
        // Interning makes equal names share one string, so the pointers can be compared directly.
        EXPECT_EQ(e->localName(), core->internStringLatin1("local"));
        ASSERT_TRUE(e->qualifiedName(m, pub));
        EXPECT_EQ(m.name, e->localName());
        EXPECT_FALSE(m.isAttr());
        // With no record the caller's public namespace is reported. The namespace with empty
        // prefix and URI therefore comes back as the public one and not as the object that was
        // passed in.
        EXPECT_EQ(m.getNamespace(0), c.record ? c.space : pub);
    }

    // A record is kept once made: a later name goes into it and the function stays.
    XMLElementNode* e = elem("e");
    ScriptObject* f = toplevel->builtinClass(Toplevel::kErrorClass);
    // The function can live nowhere but in a record, so setting it makes one even for a plain
    // name. The old name moves in, along with the public namespace.
    e->setNotificationFunction(core, f, pub);
    ASSERT_NE(e->nameRecord(), nullptr);
    EXPECT_EQ(e->nameRecord()->getNamespace(), pub);
    EXPECT_EQ(e->notificationFunction(), f);
    EXPECT_EQ(name(e), "e");
    e->assignName(core, str("renamed"), ns("q", "urn:q"));
    EXPECT_EQ(e->notificationFunction(), f);
    EXPECT_EQ(name(e), "renamed");
    EXPECT_EQ(uri(e->nameNamespace()), "urn:q");

    Multiname from(ns(nullptr, "urn:m"), core->internStringLatin1("m"));
    XMLElementNode* g = XMLElementNode::create(gc.get(), nullptr);
    g->assignNameFrom(core, &from);
    EXPECT_EQ(name(g), "m");
    EXPECT_EQ(uri(g->nameNamespace()), "urn:m");
    XMLElementNode* h = elem("h");
    // A null multiname clears the name the element had, rather than leaving it untouched.
    h->assignNameFrom(core, nullptr);
    EXPECT_FALSE(h->hasName());
    // A null local name also leaves the node unnamed.
    h->assignName(core, nullptr, nullptr);
    EXPECT_FALSE(h->hasName());
}

// The search starts at the node itself and goes up through its parents, here leaf, mid, root, and
// stops at the first declaration of the prefix.
TEST_F(XMLNodeTest, PrefixesResolveThroughAncestors) {
    XMLElementNode* root = elem("root", nullptr, ns(nullptr, "urn:r"));
    root->declareNamespace(core, ns("a", "urn:a"), pub);
    root->declareNamespace(core, ns("", "urn:default"), pub);
    XMLElementNode* mid = elem("mid", root);
    mid->declareNamespace(core, ns("a", "urn:inner"), pub);
    XMLElementNode* leaf = elem("leaf", mid);

    String* n = str("a:x");
    // The string is passed by reference and rewritten: "a:x" goes in and the interned local part
    // "x" comes out. A caller that still needs the full name must keep its own copy.
    Namespace* found = leaf->resolvePrefix(core, toplevel, n, false);
    EXPECT_EQ(uri(found), "urn:inner");  // the nearer declaration shadows
    EXPECT_EQ(text(n), "x");
    EXPECT_TRUE(n->isInterned());

    n = str("plain");
    EXPECT_EQ(uri(leaf->resolvePrefix(core, toplevel, n, false)), "urn:default");
    // The name is set afresh because the previous call may have replaced it.
    n = str("plain");
    EXPECT_EQ(leaf->resolvePrefix(core, toplevel, n, true), nullptr);  // attributes: no default

    // The xml prefix needs no declaration.
    n = str("xml:lang");
    Namespace* x = leaf->resolvePrefix(core, toplevel, n, true);
    EXPECT_EQ(uri(x), "http://www.w3.org/XML/1998/namespace");
    // The xml namespace comes back with an empty prefix although the name was written with one.
    EXPECT_EQ(prefix(x), "");
    EXPECT_EQ(text(n), "lang");

    // Without a default namespace an unprefixed element name has none.
    XMLElementNode* lone = elem("lone");
    n = str("e");
    EXPECT_EQ(lone->resolvePrefix(core, toplevel, n, false), nullptr);

    CaughtError unbound = run([&] {
        // The lambda uses its own string, since the call may rewrite the variable it is given.
        String* t = str("zz:e");
        leaf->resolvePrefix(core, toplevel, t, false);
    });
    EXPECT_EQ(unbound.classNumber, Toplevel::kTypeErrorClass);
    // Two separate errors: 1083 for a prefix that no ancestor declares, 1084 for a name whose
    // prefix is empty before the colon.
    EXPECT_EQ(unbound.id, 1083);
    CaughtError leading = run([&] {
        String* t = str(":e");
        leaf->resolvePrefix(core, toplevel, t, false);
    });
    EXPECT_EQ(leading.id, 1084);
}

// ---- namespace declarations

TEST_F(XMLNodeTest, DeclaringNamespaces) {
    XMLElementNode* e = elem("e");
    // Neither a null namespace nor one with an undefined prefix can be declared. Both are passed
    // over silently, and no list is made for them.
    e->declareNamespace(core, nullptr, pub);
    e->declareNamespace(core, ns(nullptr, "urn:noprefix"), pub);
    EXPECT_EQ(e->namespaceCount(), 0u);
    EXPECT_EQ(e->namespaceList(), nullptr);
    // A default namespace is not declared on an element whose own name has an empty URI.
    e->declareNamespace(core, ns("", "urn:d"), pub);
    EXPECT_EQ(e->namespaceCount(), 0u);

    e->declareNamespace(core, ns("p", "urn:1"), pub);
    e->declareNamespace(core, ns("q", "urn:2"), pub);
    ASSERT_EQ(e->namespaceCount(), 2u);
    // The same prefix with another URI replaces the old binding.
    e->declareNamespace(core, ns("p", "urn:3"), pub);
    // The count stays at two because the old binding is taken out and the new one goes to the end:
    // q moves from index 1 to 0, and p is now at 1. An index held across a declaration may thus
    // point at another entry.
    ASSERT_EQ(e->namespaceCount(), 2u);
    EXPECT_EQ(uri(e->namespaceAt(0)), "urn:2");
    EXPECT_EQ(uri(e->namespaceAt(1)), "urn:3");
    // The same binding again is not a second declaration.
    e->declareNamespace(core, ns("q", "urn:2"), pub);
    EXPECT_EQ(e->namespaceCount(), 2u);

    // Names that used the prefix keep their URI and lose the prefix.
    XMLElementNode* named = elem("n", nullptr, ns("p", "urn:old"));
    XMLAttributeNode* a = attr(named, "a", "1", ns("p", "urn:old"));
    XMLAttributeNode* b = attr(named, "b", "2", ns("r", "urn:r"));
    named->declareNamespace(core, ns("p", "urn:new"), pub);
    EXPECT_EQ(uri(named->nameNamespace()), "urn:old");
    EXPECT_EQ(prefix(named->nameNamespace()), "<undefined>");
    EXPECT_EQ(uri(a->nameNamespace()), "urn:old");
    EXPECT_EQ(prefix(a->nameNamespace()), "<undefined>");
    // The second attribute uses another prefix and is left alone.
    EXPECT_EQ(prefix(b->nameNamespace()), "r");
    EXPECT_EQ(name(named), "n");
    EXPECT_EQ(name(a), "a");

    // An element in a namespace with a URI takes a default declaration.
    XMLElementNode* inUri = elem("d", nullptr, ns(nullptr, "urn:d"));
    // The element's name has a URI here, so the rule that refused the default declaration above
    // does not apply.
    inUri->declareNamespace(core, ns("", "urn:d"), pub);
    EXPECT_EQ(inUri->namespaceCount(), 1u);
    // A not-yet-named element does too (a start tag is read before its name is set).
    XMLElementNode* unnamed = XMLElementNode::create(gc.get(), nullptr);
    unnamed->declareNamespace(core, ns("", "urn:d"), pub);
    EXPECT_EQ(unnamed->namespaceCount(), 1u);
}

TEST_F(XMLNodeTest, FindingAndCollectingDeclarations) {
    // The two elements bind a to different URIs and give urn:b two prefixes, b outside and c
    // inside, so that matching by prefix and matching by URI lead to different answers.
    XMLElementNode* outer = elem("outer");
    outer->declareNamespace(core, ns("a", "urn:a"), pub);
    outer->declareNamespace(core, ns("b", "urn:b"), pub);
    XMLElementNode* inner = elem("inner", outer);
    inner->declareNamespace(core, ns("a", "urn:a2"), pub);
    inner->declareNamespace(core, ns("c", "urn:b"), pub);

    // The index counts the element's own declarations. Prefix and URI must both agree; with an
    // undefined prefix the URI alone decides.
    EXPECT_EQ(outer->findNamespaceIndex(core, ns("b", "urn:b")), 1);
    EXPECT_EQ(outer->findNamespaceIndex(core, ns(nullptr, "urn:b")), 1);  // any prefix
    // Here the URI is known but the prefix differs, and in the next line the reverse; both give
    // -1.
    EXPECT_EQ(outer->findNamespaceIndex(core, ns("x", "urn:b")), -1);
    EXPECT_EQ(outer->findNamespaceIndex(core, ns("a", "urn:zzz")), -1);
    EXPECT_EQ(inner->findNamespaceIndex(core, ns("c", "urn:b")), 1);
    // A same-URI declaration with the empty prefix ends the search.
    XMLElementNode* d = elem("d", nullptr, ns(nullptr, "urn:u"));
    d->declareNamespace(core, ns("", "urn:u"), pub);
    d->declareNamespace(core, ns("p", "urn:u"), pub);
    EXPECT_EQ(d->findNamespaceIndex(core, ns("p", "urn:u")), -1);
    EXPECT_EQ(d->findNamespaceIndex(core, ns("", "urn:u")), 0);

    RCList<Namespace*> list(gc.get(), 4);
    // Inner declarations come first and an outer one is added when its prefix is still free.
    // Prefixes decide, not URIs: c and b are both kept although they share urn:b, so four
    // declarations give three entries.
    inner->collectInScopeNamespaces(core, list);
    ASSERT_EQ(list.length(), 3u);
    EXPECT_EQ(uri(list.get(0)), "urn:a2");  // the outer "a" is shadowed
    EXPECT_EQ(prefix(list.get(1)), "c");
    EXPECT_EQ(prefix(list.get(2)), "b");
    // The list holds counted references, which are released here before it goes out of scope.
    list.destroy();
}

// ---- start tags

TEST_F(XMLNodeTest, StartTagsDeclareAndNameAttributes) {
    // Names and values alternate in one flat array, and the tag's count is that of strings, not
    // pairs: {"z", "9"} gives 2. The vector must outlive the call because the tag just points into
    // it.
    auto build = [&](XMLElementNode* e, std::vector<const char*> pairs) {
        std::vector<String*> strings;
        for (const char* p : pairs) strings.push_back(core->internStringLatin1(p));
        XMLStartTag tag{str("tag"), strings.data(), uint32_t(strings.size())};
        return run([&] { XMLElementNode::buildFromTag(e, core, toplevel, tag, pub); });
    };

    XMLElementNode* parent = elem("parent");
    parent->declareNamespace(core, ns("up", "urn:up"), pub);
    XMLElementNode* e = XMLElementNode::create(gc.get(), nullptr);
    // The element is attached before the tag is read, as the prefix "up" is declared on the parent
    // and can be found only through the parent link.
    parent->appendNode(e);
    CaughtError ok = build(e, {"xmlns", "urn:default", "a", "1", "xmlns:p", "urn:p", "p:b", "2", "up:c", "3",
                               "xmlnsish", "4"});
    ASSERT_FALSE(ok.thrown);
    ASSERT_EQ(e->namespaceCount(), 2u);
    EXPECT_EQ(prefix(e->namespaceAt(0)), "");
    EXPECT_EQ(uri(e->namespaceAt(0)), "urn:default");
    EXPECT_EQ(prefix(e->namespaceAt(1)), "p");
    // Six pairs went in: two are declarations and four become attributes. "xmlnsish" is one of the
    // four, since a name counts as a declaration only when it is xmlns alone or xmlns followed by
    // a colon.
    ASSERT_EQ(e->attributeCount(), 4u);
    // An unprefixed attribute stays public even under a default namespace.
    EXPECT_EQ(name(e->attributeAt(0)), "a");
    // No record means no namespace: the default declaration applies to element names and not to
    // attributes.
    EXPECT_EQ(e->attributeAt(0)->nameRecord(), nullptr);
    EXPECT_EQ(name(e->attributeAt(1)), "b");
    EXPECT_EQ(uri(e->attributeAt(1)->nameNamespace()), "urn:p");
    EXPECT_EQ(uri(e->attributeAt(2)->nameNamespace()), "urn:up");
    EXPECT_EQ(name(e->attributeAt(3)), "xmlnsish");
    EXPECT_EQ(text(e->attributeAt(3)->value()), "4");
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(e->attributeAt(i)->parent(), e);

    // Reading a tag again starts from empty collections.
    ASSERT_FALSE(build(e, {"z", "9"}).thrown);
    EXPECT_EQ(e->namespaceCount(), 0u);
    ASSERT_EQ(e->attributeCount(), 1u);
    EXPECT_EQ(name(e->attributeAt(0)), "z");

    struct Bad {
        std::vector<const char*> pairs;
        int32_t id;
        // Attributes are added one by one, and an error does not take back those already added. In
        // the first row a and b are in place when the second a fails, which leaves two.
        uint32_t attributesKept;
    };
    const Bad bad[] = {
        {{"a", "1", "b", "2", "a", "3"}, 1104, 2},
        // Two prefixes bound to one URI name the same attribute.
        {{"xmlns:p", "urn:s", "xmlns:q", "urn:s", "p:x", "1", "q:x", "2"}, 1104, 1},
        {{"xmlns:", "urn:x"}, 1084, 0},
        {{"zz:a", "1"}, 1083, 0},
        {{":a", "1"}, 1084, 0},
    };
    for (const Bad& b : bad) {
        XMLElementNode* t = XMLElementNode::create(gc.get(), nullptr);
        // These elements have no parent, so a prefix can come from the tag itself or not at all.
        CaughtError err = build(t, b.pairs);
        EXPECT_EQ(err.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(err.id, b.id);
        EXPECT_EQ(t->attributeCount(), b.attributesKept);
    }
    XMLElementNode* t = XMLElementNode::create(gc.get(), nullptr);
    EXPECT_EQ(build(t, {"a", "1", "a", "2"}).message, "Error #1104");
}

// ---- insertion and replacement

TEST_F(XMLNodeTest, InsertingAnElementBelowItselfIsRefused) {
    // The chain is root, child, grandchild. Accepting root below one of its own descendants would
    // make a cycle, and walks along parents or children would not end.
    XMLElementNode* root = elem("root");
    XMLElementNode* child = elem("child", root);
    XMLElementNode* grandchild = elem("grandchild", child);
    textNode("t", grandchild);
    // The acceptable node comes first on purpose: the whole list must be checked before anything
    // is placed, or "ok" would already be attached when root is refused.
    XMLTreeNode* list[] = {textNode("ok"), root};
    const struct {
        XMLElementNode* target;
        XMLChildValue value;
        bool replace;
    } cases[] = {
        {grandchild, XMLChildValue::ofNode(root), false},
        {grandchild, XMLChildValue::ofNode(grandchild), false},
        {child, XMLChildValue::ofNode(root), true},
        {grandchild, XMLChildValue::ofNodes(list, 2), false},
        {grandchild, XMLChildValue::ofNodes(list, 2), true},
    };
    for (const auto& c : cases) {
        CaughtError err = run([&] {
            if (c.replace) c.target->replaceValue(core, toplevel, 0, c.value);
            else c.target->insertValue(core, toplevel, 0, c.value);
        });
        EXPECT_EQ(err.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(err.id, 1118);
        // Nothing changed.
        EXPECT_EQ(child->childCount(), 1u);
        EXPECT_EQ(grandchild->childCount(), 1u);
        EXPECT_EQ(root->parent(), nullptr);
        EXPECT_EQ(list[0]->parent(), nullptr);
    }
    // A copy of an ancestor may go below.
    XMLTreeNode* copy = copyOf(root);
    ASSERT_FALSE(run([&] { grandchild->insertValue(core, toplevel, 0, XMLChildValue::ofNode(copy)); }).thrown);
    EXPECT_EQ(grandchild->childAt(0), copy);
    EXPECT_EQ(copy->parent(), grandchild);
}

TEST_F(XMLNodeTest, InsertValuePlacesNodesListsAndText) {
    // One element is edited throughout; after each step the expectations name the slots that
    // moved.
    XMLElementNode* e = elem("e");
    XMLTextNode* a = textNode("a", e);
    XMLTextNode* b = textNode("b", e);
    XMLElementNode* x = elem("x");
    e->insertValue(core, toplevel, 1, XMLChildValue::ofNode(x));
    ASSERT_EQ(e->childCount(), 3u);
    EXPECT_EQ(e->childAt(0), a);
    EXPECT_EQ(e->childAt(1), x);
    EXPECT_EQ(e->childAt(2), b);
    EXPECT_EQ(x->parent(), e);

    // Text has no node yet, so one is made for it and given this element as its parent. The slots
    // are then front, a, x, b.
    e->insertValue(core, toplevel, 0, XMLChildValue::ofText(str("front")));
    ASSERT_EQ(e->childCount(), 4u);
    EXPECT_EQ(e->childAt(0)->kind(), XMLTreeNode::kText);
    EXPECT_EQ(text(e->childAt(0)->value()), "front");
    EXPECT_EQ(e->childAt(0)->parent(), e);

    XMLTreeNode* items[] = {elem("l1"), textNode("l2")};
    // List items go in at consecutive places in their own order: front, a, l1, l2, x, b.
    e->insertValue(core, toplevel, 2, XMLChildValue::ofNodes(items, 2));
    ASSERT_EQ(e->childCount(), 6u);
    EXPECT_EQ(e->childAt(2), items[0]);
    EXPECT_EQ(e->childAt(3), items[1]);
    EXPECT_EQ(items[1]->parent(), e);
    e->insertValue(core, toplevel, 0, XMLChildValue::ofNodes(items, 0));  // empty list: nothing
    EXPECT_EQ(e->childCount(), 6u);

    // Past the end: at the end, with no empty slot left behind.
    e->insertValue(core, toplevel, 50, XMLChildValue::ofText(str("end")));
    ASSERT_EQ(e->childCount(), 7u);
    EXPECT_EQ(text(e->childAt(6)->value()), "end");
    // Unlike setChildAt, which fills a gap with null slots, an index past the end is brought back
    // to the end here.
    for (uint32_t i = 0; i < e->childCount(); i++) EXPECT_NE(e->childAt(i), nullptr);

    // The first insertion into a childless element.
    XMLElementNode* empty = elem("empty");
    XMLTreeNode* two[] = {textNode("1"), textNode("2")};
    // Two nodes arrive at once in an element that holds nothing, so the compact form is skipped
    // and both must be found afterwards.
    empty->insertValue(core, toplevel, 0, XMLChildValue::ofNodes(two, 2));
    EXPECT_EQ(empty->childCount(), 2u);
}

TEST_F(XMLNodeTest, ReplaceValueSwapsSlotsAndDetachesThePrevious) {
    XMLElementNode* e = elem("e");
    XMLTextNode* a = textNode("a", e);
    XMLTextNode* b = textNode("b", e);

    XMLElementNode* x = elem("x");
    // The node that was in the slot is returned and loses its parent link, which leaves the caller
    // free to place it elsewhere.
    EXPECT_EQ(e->replaceValue(core, toplevel, 0, XMLChildValue::ofNode(x)), a);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(e->childAt(0), x);
    EXPECT_EQ(x->parent(), e);

    // Replacing a node with itself keeps it attached.
    EXPECT_EQ(e->replaceValue(core, toplevel, 0, XMLChildValue::ofNode(x)), x);
    EXPECT_EQ(x->parent(), e);

    // Past the end a new slot is appended.
    EXPECT_EQ(e->replaceValue(core, toplevel, 9, XMLChildValue::ofText(str("t"))), nullptr);
    ASSERT_EQ(e->childCount(), 3u);
    EXPECT_EQ(text(e->childAt(2)->value()), "t");

    // An attribute becomes text.
    XMLAttributeNode* at = XMLAttributeNode::create(gc.get(), nullptr, str("attr value"));
    EXPECT_EQ(e->replaceValue(core, toplevel, 1, XMLChildValue::ofNode(at)), b);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(e->childAt(1)->kind(), XMLTreeNode::kText);
    EXPECT_EQ(text(e->childAt(1)->value()), "attr value");
    EXPECT_EQ(at->parent(), nullptr);

    // A list takes the slot's place.
    XMLTreeNode* items[] = {textNode("i1"), textNode("i2"), textNode("i3")};
    XMLTreeNode* prev = e->childAt(1);
    // One slot gives way to three items, so three children become five: x, i1, i2, i3, t. The text
    // after the slot moves from index 2 to 4.
    EXPECT_EQ(e->replaceValue(core, toplevel, 1, XMLChildValue::ofNodes(items, 3)), prev);
    EXPECT_EQ(prev->parent(), nullptr);
    ASSERT_EQ(e->childCount(), 5u);
    EXPECT_EQ(e->childAt(0), x);
    EXPECT_EQ(e->childAt(1), items[0]);
    EXPECT_EQ(e->childAt(3), items[2]);
    EXPECT_EQ(text(e->childAt(4)->value()), "t");

    // A single child replaced in place keeps the compact form.
    XMLElementNode* one = elem("one");
    textNode("old", one);
    // One child for one child needs no further slot, so no list is made.
    one->replaceValue(core, toplevel, 0, XMLChildValue::ofText(str("new")));
    EXPECT_EQ(one->childList(), nullptr);
    EXPECT_EQ(text(one->childAt(0)->value()), "new");
}

// ---- copy and comparison

TEST_F(XMLNodeTest, DeepCopyIsEqualAndIndependent) {
    // The tree has a child of each kind that can stand below an element, along with a declaration,
    // a prefixed attribute and a notification function, so each part of the copying is reached.
    XMLElementNode* root = elem("root", nullptr, ns("p", "urn:p"));
    root->declareNamespace(core, ns("p", "urn:p"), pub);
    root->setNotificationFunction(core, toplevel->builtinClass(Toplevel::kErrorClass), pub);
    attr(root, "a", "1");
    attr(root, "b", "2", ns("p", "urn:p"));
    XMLElementNode* child = elem("child", root);
    textNode("hello", child);
    root->appendNode(XMLCommentNode::create(gc.get(), nullptr, str("note")));
    XMLPINode* pi = XMLPINode::create(gc.get(), nullptr, str("data"));
    pi->assignName(core, str("target"), nullptr);
    root->appendNode(pi);
    root->appendNode(XMLCDataNode::create(gc.get(), nullptr, str("<raw>")));

    RecordingObserver observer;
    // The observer is attached just around the copy, so nodes built for the source do not enter
    // the count.
    gc->setMemoryObserver(&observer);
    XMLTreeNode* copy = copyOf(root);
    gc->setMemoryObserver(nullptr);
    // Every new node reported itself: root, 2 attributes, child, text, comment, pi, cdata.
    EXPECT_EQ(observer.categories.size(), 8u);

    ASSERT_EQ(copy->kind(), XMLTreeNode::kElement);
    EXPECT_NE(copy, root);
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_TRUE(same(copy, root));
    EXPECT_TRUE(same(root, copy));
    // The function belongs to the source node and is not carried over, and comparison ignores it:
    // the copy still counts as equal.
    EXPECT_EQ(copy->notificationFunction(), nullptr);
    EXPECT_EQ(uri(copy->nameNamespace()), "urn:p");
    ASSERT_EQ(copy->namespaceCount(), 1u);
    // Namespaces are shared between the trees like strings, while nodes are new at every level
    // with parent links leading into the copy.
    EXPECT_EQ(static_cast<XMLElementNode*>(copy)->namespaceAt(0), root->namespaceAt(0));
    ASSERT_EQ(copy->attributeCount(), 2u);
    EXPECT_NE(copy->attributeAt(0), root->attributeAt(0));
    EXPECT_EQ(copy->attributeAt(0)->parent(), copy);
    EXPECT_EQ(copy->attributeAt(0)->value(), root->attributeAt(0)->value());  // shared, immutable
    ASSERT_EQ(copy->childCount(), 4u);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_NE(copy->childAt(i), root->childAt(i));
        EXPECT_EQ(copy->childAt(i)->parent(), copy);
        EXPECT_EQ(copy->childAt(i)->kind(), root->childAt(i)->kind());
    }
    EXPECT_EQ(name(copy->childAt(2)), "target");

    // Editing the copy leaves the source alone and makes them unequal.
    copy->childAt(0)->childAt(0)->setValue(str("changed"));
    EXPECT_EQ(text(child->childAt(0)->value()), "hello");
    EXPECT_FALSE(same(copy, root));

    // Comments and processing instructions left out as the settings say.
    XMLTreeNode* noComments = copyOf(root, XMLTreeNode::kComment);
    // The four children are child, comment, processing instruction and CDATA. Without the comment
    // three remain, and without both skippable kinds two.
    EXPECT_EQ(noComments->childCount(), 3u);
    EXPECT_FALSE(same(noComments, root));
    XMLTreeNode* bare = copyOf(root, XMLTreeNode::kComment | XMLTreeNode::kProcessingInstruction);
    EXPECT_EQ(bare->childCount(), 2u);
    // The mask only ever drops those two kinds.
    EXPECT_EQ(copyOf(root, XMLTreeNode::kText | XMLTreeNode::kElement)->childCount(), 4u);

    // A leaf copied alone.
    XMLTreeNode* leafCopy = copyOf(pi);
    EXPECT_EQ(leafCopy->kind(), XMLTreeNode::kProcessingInstruction);
    EXPECT_EQ(leafCopy->parent(), nullptr);
    EXPECT_TRUE(same(leafCopy, pi));
}

TEST_F(XMLNodeTest, EqualityRules) {
    // The attributes hold the same pairs in either case, and the flag changes just the order in
    // which they are added.
    auto make = [&](const char* aValue, const char* bValue, bool swapAttributes) {
        XMLElementNode* e = elem("e");
        if (swapAttributes) {
            attr(e, "b", bValue);
            attr(e, "a", aValue);
        } else {
            attr(e, "a", aValue);
            attr(e, "b", bValue);
        }
        return e;
    };
    EXPECT_TRUE(same(make("1", "2", false), make("1", "2", true)));  // attributes in any order
    EXPECT_FALSE(same(make("1", "2", false), make("1", "3", false)));

    XMLElementNode* ab = elem("e");
    textNode("a", ab);
    textNode("b", ab);
    XMLElementNode* ba = elem("e");
    textNode("b", ba);
    textNode("a", ba);
    EXPECT_FALSE(same(ab, ba));  // children in order

    EXPECT_FALSE(same(elem("x"), elem("y")));
    // Names compare by local part and URI. The prefix is left out, as the next line shows with p
    // and q bound to one URI.
    EXPECT_FALSE(same(elem("x", nullptr, ns(nullptr, "urn:1")), elem("x", nullptr, ns(nullptr, "urn:2"))));
    EXPECT_TRUE(same(elem("x", nullptr, ns("p", "urn:1")), elem("x", nullptr, ns("q", "urn:1"))));
    // No namespace and the public namespace count as the same name, whether or not the element was
    // given one explicitly.
    EXPECT_TRUE(same(elem("x"), elem("x", nullptr, pub)));
    // A named and an unnamed element differ even when everything else is empty.
    EXPECT_FALSE(same(elem("x"), XMLElementNode::create(gc.get(), nullptr)));
    EXPECT_FALSE(same(textNode("a"), XMLCDataNode::create(gc.get(), nullptr, str("a"))));  // kinds
    EXPECT_TRUE(same(textNode("same"), textNode("same")));
    EXPECT_FALSE(same(textNode("same"), textNode("other")));
    // A null value equals another null value but not the empty string.
    EXPECT_FALSE(same(XMLTextNode::create(gc.get(), nullptr, nullptr), textNode("")));
    EXPECT_TRUE(same(XMLTextNode::create(gc.get(), nullptr, nullptr), XMLTextNode::create(gc.get(), nullptr, nullptr)));
    XMLElementNode* lone = elem("lone");
    EXPECT_TRUE(same(lone, lone));
    XMLElementNode* more = elem("lone");
    textNode("t", more);
    EXPECT_FALSE(same(lone, more));
}

// A core whose stack overflow is a script error, as the embedder makes it.
class ThrowingCore : public TestCore {
public:
    using TestCore::TestCore;
    // Throwing is what gets the deep recursion off the stack: the error unwinds every level up to
    // the catch in run().
    void stackOverflow(Toplevel* t) override {
        stackOverflows++;
        t->throwError(1023);
    }
};

TEST_F(XMLNodeTest, DeepTreesEndInTheStackErrorNotACrash) {
    // A core of the throwing kind on the same collector.
    delete holder;
    delete core;
    core = new ThrowingCore(gc.get());
    holder = new TestToplevelHolder(core);
    toplevel = holder->toplevel;
    pub = core->getPublicNamespace();

    Keeper keep(gc.get());
    XMLElementNode* root = elem("d");
    // Each new element is appended to the one before it, so keeping the root reachable keeps the
    // whole chain alive during the many allocations.
    keep.object = root;
    XMLElementNode* e = root;
    for (int i = 0; i < 200000; i++) e = elem("d", e);
    // The address of a local marks roughly where the stack stands now. The limit is put 256 KB
    // below it, for a stack that grows downward, far too little for 200,001 levels of recursion.
    volatile char here = 0;
    core->setStackLimit(reinterpret_cast<uintptr_t>(&here) - 256 * 1024);
    CaughtError copying = run([&] { copyOf(root); });
    EXPECT_EQ(copying.classNumber, Toplevel::kErrorClass);
    EXPECT_EQ(copying.id, 1023);
    // The root and its child head chains of the same names that differ just at the far end, one
    // being a level shorter. The comparison therefore cannot finish early and has to go down until
    // the limit is met.
    CaughtError comparing = run([&] { same(root, root->childAt(0)); });
    EXPECT_EQ(comparing.id, 1023);
    // The limit is lifted again so that the calls below are not stopped by it.
    core->setStackLimit(0);

    // Size and release walk without recursion.
    EXPECT_EQ(root->deepSize(), 200001 * (gcSizeOf(root) + root->localName()->bytesUsed()));
    RecordingObserver observer;
    gc->setMemoryObserver(&observer);
    root->dispose();
    gc->setMemoryObserver(nullptr);
    // Each node is reported once. The nodes can still be read after dispose(): the root keeps its
    // one child slot, while the child has lost both its parent link and its own children.
    EXPECT_EQ(observer.released.size(), 200001u);
    EXPECT_EQ(root->childCount(), 1u);
    EXPECT_EQ(root->childAt(0)->parent(), nullptr);
    EXPECT_EQ(root->childAt(0)->childCount(), 0u);
}

TEST_F(XMLNodeTest, SizesAndReleaseCoverTheWholeTree) {
    // The tree mixes names with and without a record, a declaration, attributes on two levels and
    // a comment below the inner element, so each term of the size appears at least once.
    XMLElementNode* root = elem("root", nullptr, ns("p", "urn:p"));
    Namespace* decl = ns("p", "urn:p");
    root->declareNamespace(core, decl, pub);
    XMLAttributeNode* a = attr(root, "a", "value");
    XMLTextNode* t = textNode("some text", root);
    XMLElementNode* c = elem("c", root);
    XMLCommentNode* note = XMLCommentNode::create(gc.get(), nullptr, str("note"));
    c->appendNode(note);
    XMLAttributeNode* ca = attr(c, "ca", "x");

    XMLNodeNameRecord* r = root->nameRecord();
    ASSERT_NE(r, nullptr);
    // A name held in a record costs the record's block, the local name and the namespace. The
    // attributes and the inner element have no record and add just the string.
    const size_t rootName = gcSizeOf(r) + r->localName()->bytesUsed() + r->getNamespace()->bytesUsed();
    const size_t attrSize = gcSizeOf(a) + a->localName()->bytesUsed() + a->value()->bytesUsed();
    const size_t textSize = gcSizeOf(t) + t->value()->bytesUsed();
    const size_t noteSize = gcSizeOf(note) + note->value()->bytesUsed();
    const size_t caSize = gcSizeOf(ca) + ca->localName()->bytesUsed() + ca->value()->bytesUsed();
    // Sizes nest: the inner element's total already contains its attribute and its comment, so the
    // root adds it as one term.
    const size_t cSize = gcSizeOf(c) + c->localName()->bytesUsed() + caSize + noteSize;
    EXPECT_EQ(a->deepSize(), attrSize);
    EXPECT_EQ(c->deepSize(), cSize);
    // The declared namespace is counted on top of the one in the root's name, as they come from
    // separate calls.
    EXPECT_EQ(root->deepSize(), gcSizeOf(root) + rootName + decl->bytesUsed() + attrSize + textSize + cSize);

    RecordingObserver observer;
    gc->setMemoryObserver(&observer);
    root->dispose();
    gc->setMemoryObserver(nullptr);
    // An element's attributes, then each child after its own subtree, then the element.
    const std::vector<const void*> order = {a, t, ca, note, c, root};
    EXPECT_EQ(observer.released, order);
    EXPECT_EQ(t->parent(), nullptr);
    EXPECT_EQ(c->parent(), nullptr);
    // The inner element lost its children as well as its parent, so a reference kept to it no
    // longer leads to the rest of the tree.
    EXPECT_EQ(c->childCount(), 0u);
}

// A notification function counts with the size it reports of itself (its instance
// and its property table), not with its block alone.
TEST_F(XMLNodeTest, SizeOfANameRecordCountsWhatItsFunctionReports) {
    XMLElementNode* e = elem("e");
    ScriptObject* f = toplevel->builtinClass(Toplevel::kErrorClass);
    e->setNotificationFunction(core, f, pub);
    XMLNodeNameRecord* r = e->nameRecord();
    ASSERT_NE(r, nullptr);
    // If both sizes were equal, the sum below would hold whichever was used and the test would
    // show nothing.
    ASSERT_NE(f->bytesUsed(), gcSizeOf(f));
    EXPECT_EQ(e->deepSize(),
              gcSizeOf(e) + gcSizeOf(r) + r->localName()->bytesUsed() + pub->bytesUsed() + f->bytesUsed());
}

// ---- the collector

// Under the collector's stress setting every store into a node meets incremental
// marking; nothing a tree holds may be lost.
TEST_F(XMLNodeTest, TreesSurviveEditsUnderStress) {
    GCConfig config;
    // A small starting heap and the step size set below make marking run often while the tree is
    // being edited.
    config.initialSize = 1;
    // make() sets up the core anew, so the holder built on the old one has to go first.
    delete holder;
    holder = nullptr;
    make(config);
    holder = new TestToplevelHolder(core);
    toplevel = holder->toplevel;
    pub = core->getPublicNamespace();
    gc->policy.setStressStep(512);

    Keeper keep(gc.get());
    // The root is the one node held from outside. All others must stay alive through the tree
    // itself.
    XMLElementNode* root = elem("root");
    keep.object = root;
    // The fixed seed gives the same sequence of edits in every run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::vector<std::string> expect;  // text of each child of root, in order
    int markingSteps = 0;
    for (int step = 0; step < 20000; step++) {
        const uint32_t count = root->childCount();
        const std::string t = "text " + std::to_string(step);
        // Two of the six values replace a child with text; insertion, removal, a value change and
        // the copying default take one each. Every case that changes a text makes the same change
        // in the expected list.
        switch (rng() % 6) {
            case 0: {
                // Each box carries one of everything a node can hold: a name record, a
                // declaration, an attribute and a text child. Its text equals the entry in the
                // expected list.
                XMLElementNode* box = XMLElementNode::create(gc.get(), nullptr);
                box->assignName(core, str(("n" + std::to_string(step)).c_str()), ns("p", ("urn:" + t).c_str()));
                box->declareNamespace(core, ns("q", ("urn:q" + t).c_str()), pub);
                XMLAttributeNode* a = XMLAttributeNode::create(gc.get(), box, str(t.c_str()));
                a->assignName(core, str("a"), nullptr);
                box->addAttributeNode(a);
                textNode(t.c_str(), box);
                // The added one lets the new child go behind the last: with three children the
                // index runs from 0 to 3.
                const uint32_t at = count ? rng() % (count + 1) : 0;
                root->insertValue(core, toplevel, at, XMLChildValue::ofNode(box));
                expect.insert(expect.begin() + at, t);
                break;
            }
            case 1:
            case 2: {
                // With no children, replacing at index 0 appends, which is why the expected list
                // grows in that case instead of changing an entry.
                const uint32_t at = count ? rng() % count : 0;
                root->replaceValue(core, toplevel, at, XMLChildValue::ofText(str(t.c_str())));
                if (count) expect[at] = t;
                else expect.push_back(t);
                break;
            }
            case 3:
                if (count) {
                    const uint32_t at = rng() % count;
                    root->removeChildDetached(at);
                    expect.erase(expect.begin() + at);
                }
                break;
            case 4:
                if (count) {
                    const uint32_t at = rng() % count;
                    XMLTreeNode* c = root->childAt(at);
                    // A text child holds its string itself, whereas a box holds it in its first
                    // child.
                    if (c->kind() == XMLTreeNode::kText) c->setValue(str(t.c_str()));
                    else c->childAt(0)->setValue(str(t.c_str()));
                    expect[at] = t;
                }
                break;
            default:
                if (count) {
                    const uint32_t at = rng() % count;
                    // The copy takes the slot of its source and has the same text, so the expected
                    // list stays as it is. The source becomes garbage while marking may be under
                    // way.
                    XMLTreeNode* c = copyOf(root->childAt(at));
                    root->replaceValue(core, toplevel, at, XMLChildValue::ofNode(c));
                }
                break;
        }
        // The unused string adds allocation in every step, including those that did not edit
        // anything, and so keeps the collector moving.
        core->newStringLatin1("garbage garbage garbage garbage");
        markingSteps += gc->isMarking();
    }
    // Guards the test's purpose: without enough steps during marking, the checks below would pass
    // without having met the case they are for.
    EXPECT_GT(markingSteps, 1000);
    // A collection at the end, so anything the tree failed to keep alive is gone before its
    // contents are read.
    gc->collect(false);
    ASSERT_EQ(root->childCount(), expect.size());
    for (uint32_t i = 0; i < root->childCount(); i++) {
        XMLTreeNode* c = root->childAt(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->parent(), root);
        if (c->kind() == XMLTreeNode::kText) {
            EXPECT_EQ(text(c->value()), expect[i]);
            // Text children end here; the rest of the loop checks what a box carries.
            continue;
        }
        ASSERT_EQ(c->kind(), XMLTreeNode::kElement);
        EXPECT_EQ(text(c->childAt(0)->value()), expect[i]);
        ASSERT_NE(c->nameNamespace(), nullptr);
        // URIs differ from step to step, so just the fixed start is compared: "urn:text 7" for the
        // name and "urn:qtext 7" for the declaration.
        EXPECT_EQ(text(c->nameNamespace()->getURI()).substr(0, 4), "urn:");
        ASSERT_EQ(c->namespaceCount(), 1u);
        EXPECT_EQ(text(static_cast<XMLElementNode*>(c)->namespaceAt(0)->getURI()).substr(0, 5), "urn:q");
        ASSERT_EQ(c->attributeCount(), 1u);
        EXPECT_EQ(name(c->attributeAt(0)), "a");
        // Holds for copied boxes too, whose attributes must point at the copy and not at the node
        // it was made from.
        EXPECT_EQ(c->attributeAt(0)->parent(), c);
    }
}

}  // namespace
}  // namespace corvex
