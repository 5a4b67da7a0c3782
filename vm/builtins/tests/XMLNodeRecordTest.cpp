/*
 * Checks the XML node records by building small trees straight through their create, assignName
 * and append calls, without parsing markup text. A fixture supplies the core, a toplevel and the
 * public namespace, with short helpers that make nodes and turn script errors into values to
 * compare. Tests edit a tree and read it back through the common node interface; those about
 * allocation and release also install a recording observer on the collector. Two heavier tests run
 * a very deep chain against a lowered stack limit and thousands of random edits mirrored in a
 * plain vector. A test that replaces the core must rebuild the holder and reread toplevel and pub,
 * because the helpers use those fields.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLNodeRecord.h"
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
    // Keeps the order of release as well as the total, so a test can compare the whole sequence.
    // The pointers are stored for comparison and are not followed here.
    void onDeallocation(const void* item, size_t size) override {
        released.push_back(item);
        releasedBytes += size;
    }
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    // The three vectors grow together, so index i in each describes the same allocation. The
    // category is copied into a string and does not depend on how long the caller's text lives.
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

// Holds one holder, toplevel and public namespace per test. The three belong to the current core:
// replacing the core leaves them stale until they are fetched again.
class XMLNodeRecordTest : public VMTest {
protected:
    // The base set-up runs first because the holder is built on its core.
    void SetUp() override {
        VMTest::SetUp();
        holder = new TestToplevelHolder(core);
        toplevel = holder->toplevel;
        pub = core->getPublicNamespace();
    }
    // Observers are locals of a test body, and a test may end with its own still installed.
    // Detaching it here, before anything is torn down, keeps the collector from reporting releases
    // to an object that has gone out of scope. The holder goes before the core it was built on.
    void TearDown() override {
        if (gc) gc->setMemoryObserver(nullptr);
        delete holder;
        holder = nullptr;
        VMTest::TearDown();
    }

    // Creates the element without a parent and lets appendChild do the linking, so the child slot
    // and the parent pointer are set by the same call. With no namespace given, the name stays
    // public.
    XMLElementRecord* elem(const char* name, XMLElementRecord* parent = nullptr, Namespace* n = nullptr) {
        XMLElementRecord* e = XMLElementRecord::create(gc.get(), nullptr);
        e->assignName(core, str(name), n);
        if (parent) parent->appendChild(e);
        return e;
    }
    XMLTextRecord* textNode(const char* t, XMLElementRecord* parent = nullptr) {
        XMLTextRecord* n = XMLTextRecord::create(gc.get(), nullptr, str(t));
        if (parent) parent->appendChild(n);
        return n;
    }
    // Two links are needed: create receives the owner, and addAttribute puts the attribute in the
    // owner's list. The name is set before the attribute is added.
    XMLAttributeRecord* attr(XMLElementRecord* e, const char* name, const char* value, Namespace* n = nullptr) {
        XMLAttributeRecord* a = XMLAttributeRecord::create(gc.get(), e, str(value));
        a->assignName(core, str(name), n);
        e->addAttribute(a);
        return a;
    }
    // prefix null: none (undefined).
    Namespace* ns(const char* prefix, const char* uri) {
        // A null prefix and an empty one give different namespaces. ns(nullptr, u) has no prefix
        // and is not accepted as a declaration, while ns("", u) is a default namespace.
        return core->newNamespace(prefix ? str(prefix)->toAtom() : undefinedAtom, str(uri)->toAtom(),
                                  Namespace::NS_Public);
    }
    std::string name(const XMLNodeRecord* n) { return n->localName() ? text(n->localName()) : "<none>"; }
    std::string uri(const Namespace* n) { return n ? text(n->getURI()) : "<null>"; }
    // Needs a non-null namespace, unlike uri above. The kind is tested before the atom is cast,
    // and a string atom holding null also reads as undefined, so an empty result means a real
    // empty prefix.
    std::string prefix(const Namespace* n) {
        Atom p = n->getPrefix();
        return atomKind(p) == kStringType && !isNull(p) ? text(static_cast<String*>(atomPtr(p))) : "<undefined>";
    }
    // Runs the callable and returns what it threw as a value, so a test can look at thrown,
    // classNumber, id and message. Locals needed by the callable are captured by reference at the
    // call sites.
    template <class F>
    CaughtError run(F f) {
        return catchScriptError(core, f);
    }
    // The mask in skipped is made of node kind bits; zero copies everything.
    XMLNodeRecord* copyOf(XMLNodeRecord* n, uint32_t skipped = 0) {
        return XMLNodeRecord::deepCopy(n, core, toplevel, pub, skipped);
    }
    bool same(XMLNodeRecord* a, XMLNodeRecord* b) { return XMLNodeRecord::equals(a, b, toplevel, core); }

    TestToplevelHolder* holder = nullptr;
    Toplevel* toplevel = nullptr;
    Namespace* pub = nullptr;
};

// ---- kinds and the common interface

TEST_F(XMLNodeRecordTest, EachKindAnswersItsConstantsAndCategory) {
    // Installed before the table is filled, so the six create calls are recorded. A braced list is
    // evaluated from left to right, which is what lets entry i of the observer be matched with
    // case i.
    RecordingObserver observer;
    gc->setMemoryObserver(&observer);
    struct Case {
        XMLNodeRecord* node;
        int32_t kind;
        const char* kindName;
        const char* category;
    };
    // One string is shared by the five leaf nodes, so getValue can be checked by pointer. It is
    // made while the observer is installed, and the count of exactly six below shows that it adds
    // no categorized report.
    String* v = str("v");
    // The kinds are separate bits, from 2 for an attribute to 64 for an element, which lets them
    // be combined into a mask. CDATA has its own kind and category but answers "text" as its kind
    // name, so the name cannot tell the two apart.
    const Case cases[] = {
        {XMLAttributeRecord::create(gc.get(), nullptr, v), 2, "attribute", ".mem.xml.attribute"},
        {XMLTextRecord::create(gc.get(), nullptr, v), 4, "text", ".mem.xml.text"},
        {XMLCDataRecord::create(gc.get(), nullptr, v), 8, "text", ".mem.xml.cdata"},
        {XMLCommentRecord::create(gc.get(), nullptr, v), 16, "comment", ".mem.xml.comment"},
        {XMLProcessingInstructionRecord::create(gc.get(), nullptr, v), 32, "processing-instruction", ".mem.xml.processinginstruction"},
        {XMLElementRecord::create(gc.get(), nullptr), 64, "element", ".mem.xml.element"},
    };
    // Fatal on failure, because the loop indexes the observer's vectors up to 5.
    ASSERT_EQ(observer.categories.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.kindName);
        EXPECT_EQ(c.node->getKind(), c.kind);
        EXPECT_EQ(text(c.node->nodeKindName(core)), c.kindName);
        EXPECT_EQ(observer.categories[i], c.category);
        EXPECT_EQ(observer.objects[i], c.node);
        EXPECT_EQ(observer.sizes[i], gcSizeOf(c.node));
        EXPECT_EQ(c.node->numAttributes(), 0u);
        EXPECT_EQ(c.node->getAttributeList(), nullptr);
        EXPECT_EQ(c.node->getAttributeAt(0), nullptr);
        EXPECT_EQ(c.node->numNamespaces(), 0u);
        EXPECT_EQ(c.node->numChildren(), 0u);
        EXPECT_EQ(c.node->childCount(), 0u);
        EXPECT_EQ(c.node->getChildAt(0), nullptr);
        EXPECT_EQ(c.node->parent(), nullptr);
        EXPECT_EQ(c.node->childIndex(), -1);
        if (c.kind == XMLNodeRecord::kElement) {
            // An element has no value of its own: it answers null, and setting one has no effect.
            // Its text lives in child nodes.
            EXPECT_EQ(c.node->getValue(), nullptr);
            c.node->setValue(str("ignored"));
            EXPECT_EQ(c.node->getValue(), nullptr);
        } else {
            EXPECT_EQ(c.node->getValue(), v);
            // Leaf kinds ignore every element operation.
            c.node->appendChild(textNode("x"));
            // The nodes made for these calls reach the observer too, but they land behind the
            // first six entries, so the indexes used by later rounds do not move.
            c.node->addAttribute(XMLAttributeRecord::create(gc.get(), nullptr, v));
            c.node->addInScopeNamespace(core, ns("p", "u"), pub);
            c.node->setNotification(core, holder->toplevel->builtinClass(Toplevel::kErrorClass), pub);
            EXPECT_EQ(c.node->numChildren(), 0u);
            EXPECT_EQ(c.node->numAttributes(), 0u);
            EXPECT_EQ(c.node->numNamespaces(), 0u);
            EXPECT_EQ(c.node->getNotification(), nullptr);
            // The result is the node that was displaced. A leaf has no slots, so it answers null
            // and takes nothing in.
            EXPECT_EQ(c.node->replaceChildAt(core, toplevel, 0, XMLChildValue::ofText(v)), nullptr);
        }
    }
    // Simple and complex content.
    XMLElementRecord* e = cases[5].node->getKind() == 64 ? static_cast<XMLElementRecord*>(cases[5].node) : nullptr;
    // The cast above yields null unless the kind is 64, so a reordered table stops here and not in
    // a wrong downcast.
    ASSERT_NE(e, nullptr);
    // No children counts as simple content, and a text child keeps it simple. One element child is
    // enough to make it complex, even with the text still beside it.
    EXPECT_TRUE(e->hasSimpleContent());
    EXPECT_FALSE(e->hasComplexContent());
    textNode("t", e);
    EXPECT_TRUE(e->hasSimpleContent());
    elem("c", e);
    EXPECT_FALSE(e->hasSimpleContent());
    EXPECT_TRUE(e->hasComplexContent());
    EXPECT_FALSE(cases[3].node->hasSimpleContent());  // comment
    EXPECT_FALSE(cases[4].node->hasSimpleContent());  // processing instruction
    EXPECT_TRUE(cases[1].node->hasSimpleContent());
    EXPECT_FALSE(cases[1].node->hasComplexContent());
}

// Compares reference counts around the destruction of a node to show that it gives back exactly
// one reference to its value and one to its name.
TEST_F(XMLNodeRecordTest, DeletingANodeReleasesItsCountedFields) {
    XMLElementRecord* parent = elem("p");
    String* value = str("some text");
    // The parent is passed so that the parent field starts out set; with null here, the check for
    // a cleared field further down would prove nothing.
    XMLTextRecord* t = XMLTextRecord::create(gc.get(), parent, value);
    t->assignName(core, str("n"), nullptr);
    // Read once the node already holds the string, so the drop by one is the node's own reference.
    const uint32_t before = value->refCount();
    String* n = t->localName();
    const uint32_t nameBefore = n->refCount();
    // Calls the destructor alone and keeps the block allocated, because the parent field is read
    // from it afterwards. The block itself is returned by gc->free below; a delete there would run
    // the destructor a second time.
    t->~XMLTextRecord();
    EXPECT_EQ(value->refCount(), before - 1);
    EXPECT_EQ(n->refCount(), nameBefore - 1);
    // The object is gone; its parent field (the word after the vtable) was cleared.
    void* parentField;
    // Copies raw bytes because the object's lifetime has ended and parent() may no longer be
    // called. The offset is one pointer, 8 bytes on a 64-bit platform, and must follow the class
    // layout: a new field placed ahead of the parent would make this read the wrong word.
    std::memcpy(&parentField, reinterpret_cast<char*>(t) + sizeof(void*), sizeof parentField);
    EXPECT_EQ(parentField, nullptr);
    gc->free(t);

    // The name record releases its three fields.
    Namespace* space = ns("p", "urn:x");
    XMLNameRecord* r = XMLNameRecord::create(gc.get(), core->internStringLatin1("local"), space, nullptr);
    // Taken after create, so the record's reference is already included and deleting the record
    // must lower the count by one.
    const uint32_t nsBefore = space->refCount();
    delete r;
    EXPECT_EQ(space->refCount(), nsBefore - 1);
}

// ---- children

TEST_F(XMLNodeRecordTest, SingleChildNeedsNoListUntilASecondArrives) {
    // An element holds a lone child directly and makes a list for the second one. A null childList
    // therefore does not mean childless; numChildren and getChildAt give the right answer in both
    // forms.
    XMLElementRecord* e = elem("e");
    XMLTextRecord* a = textNode("a", e);
    EXPECT_EQ(e->childList(), nullptr);
    EXPECT_EQ(e->numChildren(), 1u);
    EXPECT_EQ(e->getChildAt(0), a);
    // An index past the last child gives null and no error.
    EXPECT_EQ(e->getChildAt(1), nullptr);
    EXPECT_EQ(a->parent(), e);
    EXPECT_EQ(a->childIndex(), 0);
    // Replacing the only child keeps the compact form.
    XMLTextRecord* b = textNode("b");
    e->setChildAt(0, b);
    EXPECT_EQ(e->childList(), nullptr);
    EXPECT_EQ(e->getChildAt(0), b);
    // Puts a back, because the checks after the second append expect it in slot 0.
    e->setChildAt(0, a);

    XMLTextRecord* c = textNode("c", e);
    ASSERT_NE(e->childList(), nullptr);
    EXPECT_EQ(e->numChildren(), 2u);
    EXPECT_EQ(e->getChildAt(0), a);
    EXPECT_EQ(e->getChildAt(1), c);
    EXPECT_EQ(c->childIndex(), 1);

    // Inserting into the single form makes a list too.
    XMLElementRecord* f = elem("f");
    XMLTextRecord* x = textNode("x", f);
    f->insertChildAt(0, b);
    ASSERT_NE(f->childList(), nullptr);
    EXPECT_EQ(f->getChildAt(0), b);
    EXPECT_EQ(f->getChildAt(1), x);
    // A childless element asked for a list gets an empty one.
    XMLElementRecord* g = elem("g");
    // Afterwards the element is childless but has a list, so both a null and an empty list can
    // stand for no children.
    g->makeChildList();
    ASSERT_NE(g->childList(), nullptr);
    EXPECT_EQ(g->numChildren(), 0u);
}

// Works on the low-level slot calls. These may leave null slots and put one node in two places,
// which the higher-level insertChildren and replaceChildAt tests further down do not show.
TEST_F(XMLNodeRecordTest, EditingChildren) {
    XMLElementRecord* e = elem("e");
    XMLTextRecord* t[4];
    for (int i = 0; i < 4; i++) t[i] = textNode(std::to_string(i).c_str(), e);
    // Setting past the end grows the list with empty slots.
    XMLTextRecord* far = textNode("far");
    // With four children, setting slot 6 makes seven slots: 0 to 3 as before, 4 and 5 null, and
    // the new node in 6. A caller walking the slots after such a call must expect null below
    // numChildren.
    e->setChildAt(6, far);
    EXPECT_EQ(e->numChildren(), 7u);
    EXPECT_EQ(e->getChildAt(4), nullptr);
    EXPECT_EQ(e->getChildAt(6), far);
    // Takes the higher empty slot first so that the lower index still names the other one. The far
    // node then slides from 6 to 4.
    e->removeChildAt(5);
    e->removeChildAt(4);
    e->removeChildAt(99);  // nothing there
    EXPECT_EQ(e->numChildren(), 5u);
    EXPECT_EQ(e->getChildAt(4), far);

    // Besides closing the gap, this call clears the removed node's parent. The list goes from 0,
    // 1, 2, 3, far to 0, 2, 3, far, and t[2] now answers index 1, so an index kept from before a
    // removal is stale.
    e->removeChildDetached(1);
    EXPECT_EQ(t[1]->parent(), nullptr);
    EXPECT_EQ(e->numChildren(), 4u);
    EXPECT_EQ(e->getChildAt(1), t[2]);
    EXPECT_EQ(t[2]->childIndex(), 1);
    EXPECT_EQ(t[1]->childIndex(), -1);
    e->removeChildDetached(10);
    EXPECT_EQ(e->numChildren(), 4u);

    // The low-level insert does not look for duplicates: t[1] goes back to slot 1, and the next
    // call adds it again as the sixth entry, at index 5.
    e->insertChildAt(1, t[1]);
    e->insertChildAt(100, t[1]);  // past the end: at the end
    EXPECT_EQ(e->getChildAt(1), t[1]);
    EXPECT_EQ(e->getChildAt(5), t[1]);

    XMLElementRecord* child = elem("c", e);
    XMLElementRecord* grandchild = elem("g", child);
    // Walks the parent links to the end; a node without a parent is its own topmost node.
    EXPECT_EQ(grandchild->topmost(), e);
    EXPECT_EQ(e->topmost(), e);

    // Drops the list itself too, so the element is back in the state of one that never had
    // children.
    e->clearChildren();
    EXPECT_EQ(e->numChildren(), 0u);
    EXPECT_EQ(e->childList(), nullptr);
}

// Attributes have a parent but sit outside its child slots, so childIndex answers -1 although the
// parent is set. Code that uses -1 to mean detached would be wrong for them.
TEST_F(XMLNodeRecordTest, AttributesHaveNoChildIndex) {
    XMLElementRecord* e = elem("e");
    XMLAttributeRecord* a = attr(e, "a", "1");
    XMLAttributeRecord* b = attr(e, "b", "2");
    EXPECT_EQ(e->numAttributes(), 2u);
    EXPECT_EQ(e->getAttributeAt(0), a);
    EXPECT_EQ(e->getAttributeAt(1), b);
    EXPECT_EQ(e->getAttributeAt(2), nullptr);
    EXPECT_EQ(a->parent(), e);
    EXPECT_EQ(a->childIndex(), -1);
    Multiname m;
    // Fills the Multiname and returns whether the node has a name. The attribute flag is set for
    // this kind, and a name without a namespace gets the public one passed in.
    ASSERT_TRUE(a->qualifiedName(m, pub));
    EXPECT_TRUE(m.isAttr());
    EXPECT_EQ(m.getNamespace(0), pub);
}

// ---- names

TEST_F(XMLNodeRecordTest, NamesTakeARecordOnlyWhenNeeded) {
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
    // The rule under test: a separate name record is made when the namespace has something to say.
    // Null, the public namespace and one with empty prefix and URI leave just the local name on
    // the node.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLElementRecord* e = XMLElementRecord::create(gc.get(), nullptr);
        EXPECT_FALSE(e->hasName());
        Multiname m;
        // An unnamed node returns false, which a caller must test before using the Multiname.
        EXPECT_FALSE(e->qualifiedName(m, pub));
        String* local = str("local");  // not interned: assignName interns it
        e->assignName(core, local, c.space);
        EXPECT_EQ(e->nameRecord() != nullptr, c.record);
        ASSERT_TRUE(e->localName());
        EXPECT_TRUE(e->localName()->isInterned());
        // Interned strings are unique by content, so equal names share one pointer and comparing
        // pointers is enough.
        EXPECT_EQ(e->localName(), core->internStringLatin1("local"));
        ASSERT_TRUE(e->qualifiedName(m, pub));
        EXPECT_EQ(m.name, e->localName());
        EXPECT_FALSE(m.isAttr());
        // Without a record there is no stored namespace, and the answer is the public namespace
        // given by the caller. An empty prefix and URI therefore come back as pub and not as the
        // object that was assigned.
        EXPECT_EQ(m.getNamespace(0), c.record ? c.space : pub);
    }

    // A record is kept once made: a later name goes into it and the function stays.
    XMLElementRecord* e = elem("e");
    // The checks look only at whether the same pointer comes back, so a builtin class object
    // serves as the function.
    ScriptObject* f = toplevel->builtinClass(Toplevel::kErrorClass);
    // The element had a plain name until now. The function needs a record to live in, so one is
    // made here and its namespace is filled with pub.
    e->setNotification(core, f, pub);
    ASSERT_NE(e->nameRecord(), nullptr);
    EXPECT_EQ(e->nameRecord()->getNamespace(), pub);
    EXPECT_EQ(e->getNotification(), f);
    EXPECT_EQ(name(e), "e");
    e->assignName(core, str("renamed"), ns("q", "urn:q"));
    EXPECT_EQ(e->getNotification(), f);
    EXPECT_EQ(name(e), "renamed");
    EXPECT_EQ(uri(e->nameNamespace()), "urn:q");

    Multiname from(ns(nullptr, "urn:m"), core->internStringLatin1("m"));
    XMLElementRecord* g = XMLElementRecord::create(gc.get(), nullptr);
    // Takes the local name and the namespace together from a Multiname.
    g->assignNameFrom(core, &from);
    EXPECT_EQ(name(g), "m");
    EXPECT_EQ(uri(g->nameNamespace()), "urn:m");
    XMLElementRecord* h = elem("h");
    // A null Multiname removes the name the element already had, and a null string in the call
    // below leaves it unnamed as well.
    h->assignNameFrom(core, nullptr);
    EXPECT_FALSE(h->hasName());
    h->assignName(core, nullptr, nullptr);
    EXPECT_FALSE(h->hasName());
}

TEST_F(XMLNodeRecordTest, PrefixesResolveThroughAncestors) {
    // The root gets a URI of its own because an element in no namespace does not accept a default
    // declaration, and the one added below would be dropped.
    XMLElementRecord* root = elem("root", nullptr, ns(nullptr, "urn:r"));
    root->addInScopeNamespace(core, ns("a", "urn:a"), pub);
    root->addInScopeNamespace(core, ns("", "urn:default"), pub);
    XMLElementRecord* mid = elem("mid", root);
    mid->addInScopeNamespace(core, ns("a", "urn:inner"), pub);
    XMLElementRecord* leaf = elem("leaf", mid);

    String* n = str("a:x");
    // The string is passed by reference and replaced by its interned local part: "a:x" goes in and
    // "x" comes out. A second call with the same variable would resolve "x", which is why n is
    // made anew before each lookup.
    Namespace* found = leaf->resolvePrefix(core, toplevel, n, false);
    EXPECT_EQ(uri(found), "urn:inner");  // the nearer declaration shadows
    EXPECT_EQ(text(n), "x");
    EXPECT_TRUE(n->isInterned());

    n = str("plain");
    EXPECT_EQ(uri(leaf->resolvePrefix(core, toplevel, n, false)), "urn:default");
    n = str("plain");
    EXPECT_EQ(leaf->resolvePrefix(core, toplevel, n, true), nullptr);  // attributes: no default

    // The xml prefix needs no declaration.
    n = str("xml:lang");
    Namespace* x = leaf->resolvePrefix(core, toplevel, n, true);
    EXPECT_EQ(uri(x), "http://www.w3.org/XML/1998/namespace");
    // The namespace found for the xml prefix has an empty prefix, not "xml".
    EXPECT_EQ(prefix(x), "");
    EXPECT_EQ(text(n), "lang");

    // Without a default namespace an unprefixed element name has none.
    XMLElementRecord* lone = elem("lone");
    n = str("e");
    // Null here means no namespace and is a normal result. An undeclared prefix is a different
    // case and throws.
    EXPECT_EQ(lone->resolvePrefix(core, toplevel, n, false), nullptr);

    // An undeclared prefix raises a TypeError with id 1083, so code that resolves names has to be
    // ready to unwind.
    CaughtError unbound = run([&] {
        String* t = str("zz:e");
        leaf->resolvePrefix(core, toplevel, t, false);
    });
    EXPECT_EQ(unbound.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(unbound.id, 1083);
    // A leading colon is not read as an unprefixed name: ":e" is refused with its own id.
    CaughtError leading = run([&] {
        String* t = str(":e");
        leaf->resolvePrefix(core, toplevel, t, false);
    });
    EXPECT_EQ(leading.id, 1084);
}

// ---- namespace declarations

TEST_F(XMLNodeRecordTest, DeclaringNamespaces) {
    XMLElementRecord* e = elem("e");
    // Null and a namespace without a prefix are passed over silently, and the list is not even
    // allocated, as the null getNamespaceList shows.
    e->addInScopeNamespace(core, nullptr, pub);
    e->addInScopeNamespace(core, ns(nullptr, "urn:noprefix"), pub);
    EXPECT_EQ(e->numNamespaces(), 0u);
    EXPECT_EQ(e->getNamespaceList(), nullptr);
    // A default namespace is not declared on an element whose own name has an empty URI.
    e->addInScopeNamespace(core, ns("", "urn:d"), pub);
    EXPECT_EQ(e->numNamespaces(), 0u);

    e->addInScopeNamespace(core, ns("p", "urn:1"), pub);
    e->addInScopeNamespace(core, ns("q", "urn:2"), pub);
    ASSERT_EQ(e->numNamespaces(), 2u);
    // The same prefix with another URI replaces the old binding.
    e->addInScopeNamespace(core, ns("p", "urn:3"), pub);
    ASSERT_EQ(e->numNamespaces(), 2u);
    // The old binding is removed and the new one goes to the end: p=1, q=2 becomes q=2, p=3. An
    // index into the declarations does not survive a rebinding.
    EXPECT_EQ(uri(e->namespaceAt(0)), "urn:2");
    EXPECT_EQ(uri(e->namespaceAt(1)), "urn:3");
    // The same binding again is not a second declaration.
    e->addInScopeNamespace(core, ns("q", "urn:2"), pub);
    EXPECT_EQ(e->numNamespaces(), 2u);

    // Names that used the prefix keep their URI and lose the prefix.
    XMLElementRecord* named = elem("n", nullptr, ns("p", "urn:old"));
    // The prefix p is used by both names but not declared on the element, so what follows depends
    // on the names alone.
    XMLAttributeRecord* a = attr(named, "a", "1", ns("p", "urn:old"));
    XMLAttributeRecord* b = attr(named, "b", "2", ns("r", "urn:r"));
    // Binding p to urn:new would give the old names a prefix that now means another URI. The
    // element and attribute a therefore keep urn:old and lose p, while b, which uses r, is left as
    // it was.
    named->addInScopeNamespace(core, ns("p", "urn:new"), pub);
    EXPECT_EQ(uri(named->nameNamespace()), "urn:old");
    EXPECT_EQ(prefix(named->nameNamespace()), "<undefined>");
    EXPECT_EQ(uri(a->nameNamespace()), "urn:old");
    EXPECT_EQ(prefix(a->nameNamespace()), "<undefined>");
    EXPECT_EQ(prefix(b->nameNamespace()), "r");
    EXPECT_EQ(name(named), "n");
    EXPECT_EQ(name(a), "a");

    // An element in a namespace with a URI takes a default declaration.
    XMLElementRecord* inUri = elem("d", nullptr, ns(nullptr, "urn:d"));
    inUri->addInScopeNamespace(core, ns("", "urn:d"), pub);
    EXPECT_EQ(inUri->numNamespaces(), 1u);
    // A not-yet-named element does too (a start tag is read before its name is set).
    XMLElementRecord* unnamed = XMLElementRecord::create(gc.get(), nullptr);
    unnamed->addInScopeNamespace(core, ns("", "urn:d"), pub);
    EXPECT_EQ(unnamed->numNamespaces(), 1u);
}

TEST_F(XMLNodeRecordTest, FindingAndCollectingDeclarations) {
    XMLElementRecord* outer = elem("outer");
    outer->addInScopeNamespace(core, ns("a", "urn:a"), pub);
    outer->addInScopeNamespace(core, ns("b", "urn:b"), pub);
    XMLElementRecord* inner = elem("inner", outer);
    inner->addInScopeNamespace(core, ns("a", "urn:a2"), pub);
    inner->addInScopeNamespace(core, ns("c", "urn:b"), pub);

    // Both URI and prefix must match, and the result is an index into the declarations. A
    // namespace without a prefix is matched by URI alone, so the next line finds the same entry.
    EXPECT_EQ(outer->findNamespaceIndex(core, ns("b", "urn:b")), 1);
    EXPECT_EQ(outer->findNamespaceIndex(core, ns(nullptr, "urn:b")), 1);  // any prefix
    EXPECT_EQ(outer->findNamespaceIndex(core, ns("x", "urn:b")), -1);
    EXPECT_EQ(outer->findNamespaceIndex(core, ns("a", "urn:zzz")), -1);
    EXPECT_EQ(inner->findNamespaceIndex(core, ns("c", "urn:b")), 1);
    // A same-URI declaration with the empty prefix ends the search.
    XMLElementRecord* d = elem("d", nullptr, ns(nullptr, "urn:u"));
    d->addInScopeNamespace(core, ns("", "urn:u"), pub);
    d->addInScopeNamespace(core, ns("p", "urn:u"), pub);
    // The empty prefix sits at index 0 and p at index 1, both bound to urn:u. The search for p
    // stops at index 0 and answers -1, so -1 does not prove that the prefix is undeclared.
    EXPECT_EQ(d->findNamespaceIndex(core, ns("p", "urn:u")), -1);
    EXPECT_EQ(d->findNamespaceIndex(core, ns("", "urn:u")), 0);

    RCList<Namespace*> list(gc.get(), 4);
    // Goes from the element outwards and keeps the first binding met for each prefix. The prefixes
    // b and c share a URI and are both kept, because shadowing goes by prefix and not by URI.
    inner->collectInScopeNamespaces(core, list);
    ASSERT_EQ(list.length(), 3u);
    EXPECT_EQ(uri(list.get(0)), "urn:a2");  // the outer "a" is shadowed
    EXPECT_EQ(prefix(list.get(1)), "c");
    EXPECT_EQ(prefix(list.get(2)), "b");
    list.destroy();
}

// ---- start tags

TEST_F(XMLNodeRecordTest, StartTagsDeclareAndNameAttributes) {
    // Names and values alternate in one flat array, and the count handed over is the number of
    // strings: two attributes make four. The tag points into the local vector, so the tag must not
    // be used after this call returns.
    auto build = [&](XMLElementRecord* e, std::vector<const char*> pairs) {
        std::vector<String*> strings;
        for (const char* p : pairs) strings.push_back(core->internStringLatin1(p));
        XMLStartTag tag{str("tag"), strings.data(), uint32_t(strings.size())};
        return run([&] { XMLElementRecord::buildFromTag(e, core, toplevel, tag, pub); });
    };

    XMLElementRecord* parent = elem("parent");
    parent->addInScopeNamespace(core, ns("up", "urn:up"), pub);
    XMLElementRecord* e = XMLElementRecord::create(gc.get(), nullptr);
    // Attached before the tag is read, because up:c can be resolved only through the parent's
    // declaration.
    parent->appendChild(e);
    // Six pairs go in. The two xmlns forms become declarations and the other four become
    // attributes; xmlnsish merely starts with the same letters and is an ordinary name.
    CaughtError ok = build(e, {"xmlns", "urn:default", "a", "1", "xmlns:p", "urn:p", "p:b", "2", "up:c", "3",
                               "xmlnsish", "4"});
    ASSERT_FALSE(ok.thrown);
    ASSERT_EQ(e->numNamespaces(), 2u);
    EXPECT_EQ(prefix(e->namespaceAt(0)), "");
    EXPECT_EQ(uri(e->namespaceAt(0)), "urn:default");
    EXPECT_EQ(prefix(e->namespaceAt(1)), "p");
    ASSERT_EQ(e->numAttributes(), 4u);
    // An unprefixed attribute stays public even under a default namespace.
    EXPECT_EQ(name(e->getAttributeAt(0)), "a");
    // No name record means that the name is public.
    EXPECT_EQ(e->getAttributeAt(0)->nameRecord(), nullptr);
    EXPECT_EQ(name(e->getAttributeAt(1)), "b");
    EXPECT_EQ(uri(e->getAttributeAt(1)->nameNamespace()), "urn:p");
    EXPECT_EQ(uri(e->getAttributeAt(2)->nameNamespace()), "urn:up");
    EXPECT_EQ(name(e->getAttributeAt(3)), "xmlnsish");
    EXPECT_EQ(text(e->getAttributeAt(3)->getValue()), "4");
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(e->getAttributeAt(i)->parent(), e);

    // Reading a tag again starts from empty collections.
    ASSERT_FALSE(build(e, {"z", "9"}).thrown);
    EXPECT_EQ(e->numNamespaces(), 0u);
    ASSERT_EQ(e->numAttributes(), 1u);
    EXPECT_EQ(name(e->getAttributeAt(0)), "z");

    struct Bad {
        std::vector<const char*> pairs;
        int32_t id;
        // Attributes accepted before the error stay on the element; nothing is rolled back. For a,
        // b, a the third is refused and two remain. With p and q both bound to urn:s, p:x is kept
        // and q:x clashes with it, leaving one.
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
        // A new element for each case, without a parent, so nothing is inherited and zz is certain
        // to be unbound.
        XMLElementRecord* t = XMLElementRecord::create(gc.get(), nullptr);
        CaughtError err = build(t, b.pairs);
        EXPECT_EQ(err.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(err.id, b.id);
        EXPECT_EQ(t->numAttributes(), b.attributesKept);
    }
    XMLElementRecord* t = XMLElementRecord::create(gc.get(), nullptr);
    EXPECT_EQ(build(t, {"a", "1", "a", "2"}).message, "Error #1104");
}

// ---- insertion and replacement

TEST_F(XMLNodeRecordTest, InsertingAnElementBelowItselfIsRefused) {
    // Builds root, child, grandchild and a text node, each below the last. The cases try to put an
    // ancestor, or the target itself, underneath the target, which would close a loop in the
    // parent links.
    XMLElementRecord* root = elem("root");
    XMLElementRecord* child = elem("child", root);
    XMLElementRecord* grandchild = elem("grandchild", child);
    textNode("t", grandchild);
    // The harmless text comes first on purpose. If nodes were attached one by one as they are
    // checked, it would already be in the tree when root is refused, and the check on list[0]
    // below would fail.
    XMLNodeRecord* list[] = {textNode("ok"), root};
    const struct {
        XMLElementRecord* target;
        XMLChildValue value;
        bool replace;
    } cases[] = {
        {grandchild, XMLChildValue::ofNode(root), false},
        {grandchild, XMLChildValue::ofNode(grandchild), false},
        {child, XMLChildValue::ofNode(root), true},
        {grandchild, XMLChildValue::ofNodes(list, 2), false},
        {grandchild, XMLChildValue::ofNodes(list, 2), true},
    };
    // The cases share one tree, so each depends on the previous refusal having left it untouched.
    for (const auto& c : cases) {
        CaughtError err = run([&] {
            if (c.replace) c.target->replaceChildAt(core, toplevel, 0, c.value);
            else c.target->insertChildren(core, toplevel, 0, c.value);
        });
        EXPECT_EQ(err.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(err.id, 1118);
        // Nothing changed.
        EXPECT_EQ(child->numChildren(), 1u);
        // Covers the replacing cases as well: the child that was to be replaced must still be
        // there after the error.
        EXPECT_EQ(grandchild->numChildren(), 1u);
        EXPECT_EQ(root->parent(), nullptr);
        EXPECT_EQ(list[0]->parent(), nullptr);
    }
    // A copy of an ancestor may go below.
    XMLNodeRecord* copy = copyOf(root);
    // The refusal goes by node identity and not by content. The copy equals an ancestor but is a
    // different node, so no loop arises.
    ASSERT_FALSE(run([&] { grandchild->insertChildren(core, toplevel, 0, XMLChildValue::ofNode(copy)); }).thrown);
    EXPECT_EQ(grandchild->getChildAt(0), copy);
    EXPECT_EQ(copy->parent(), grandchild);
}

TEST_F(XMLNodeRecordTest, InsertChildrenPlacesNodesListsAndText) {
    XMLElementRecord* e = elem("e");
    XMLTextRecord* a = textNode("a", e);
    XMLTextRecord* b = textNode("b", e);
    XMLElementRecord* x = elem("x");
    // The slots through this test run a, b; then a, x, b; then front, a, x, b; then front, a, l1,
    // l2, x, b. Later nodes shift right and none is overwritten.
    e->insertChildren(core, toplevel, 1, XMLChildValue::ofNode(x));
    ASSERT_EQ(e->numChildren(), 3u);
    EXPECT_EQ(e->getChildAt(0), a);
    EXPECT_EQ(e->getChildAt(1), x);
    EXPECT_EQ(e->getChildAt(2), b);
    EXPECT_EQ(x->parent(), e);

    // Plain text is wrapped in a new text node, which gets the element as its parent.
    e->insertChildren(core, toplevel, 0, XMLChildValue::ofText(str("front")));
    ASSERT_EQ(e->numChildren(), 4u);
    EXPECT_EQ(e->getChildAt(0)->getKind(), XMLNodeRecord::kText);
    EXPECT_EQ(text(e->getChildAt(0)->getValue()), "front");
    EXPECT_EQ(e->getChildAt(0)->parent(), e);

    XMLNodeRecord* items[] = {elem("l1"), textNode("l2")};
    e->insertChildren(core, toplevel, 2, XMLChildValue::ofNodes(items, 2));
    ASSERT_EQ(e->numChildren(), 6u);
    EXPECT_EQ(e->getChildAt(2), items[0]);
    EXPECT_EQ(e->getChildAt(3), items[1]);
    EXPECT_EQ(items[1]->parent(), e);
    e->insertChildren(core, toplevel, 0, XMLChildValue::ofNodes(items, 0));  // empty list: nothing
    EXPECT_EQ(e->numChildren(), 6u);

    // Past the end: at the end, with no empty slot left behind.
    e->insertChildren(core, toplevel, 50, XMLChildValue::ofText(str("end")));
    ASSERT_EQ(e->numChildren(), 7u);
    EXPECT_EQ(text(e->getChildAt(6)->getValue()), "end");
    for (uint32_t i = 0; i < e->numChildren(); i++) EXPECT_NE(e->getChildAt(i), nullptr);

    // The first insertion into a childless element.
    XMLElementRecord* empty = elem("empty");
    XMLNodeRecord* two[] = {textNode("1"), textNode("2")};
    empty->insertChildren(core, toplevel, 0, XMLChildValue::ofNodes(two, 2));
    EXPECT_EQ(empty->numChildren(), 2u);
}

TEST_F(XMLNodeRecordTest, ReplaceChildAtSwapsSlotsAndDetachesThePrevious) {
    XMLElementRecord* e = elem("e");
    XMLTextRecord* a = textNode("a", e);
    XMLTextRecord* b = textNode("b", e);

    XMLElementRecord* x = elem("x");
    // Returns the displaced node, now without a parent, so the caller can put it elsewhere.
    EXPECT_EQ(e->replaceChildAt(core, toplevel, 0, XMLChildValue::ofNode(x)), a);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(e->getChildAt(0), x);
    EXPECT_EQ(x->parent(), e);

    // Replacing a node with itself keeps it attached.
    EXPECT_EQ(e->replaceChildAt(core, toplevel, 0, XMLChildValue::ofNode(x)), x);
    EXPECT_EQ(x->parent(), e);

    // Past the end a new slot is appended.
    EXPECT_EQ(e->replaceChildAt(core, toplevel, 9, XMLChildValue::ofText(str("t"))), nullptr);
    ASSERT_EQ(e->numChildren(), 3u);
    EXPECT_EQ(text(e->getChildAt(2)->getValue()), "t");

    // An attribute becomes text.
    XMLAttributeRecord* at = XMLAttributeRecord::create(gc.get(), nullptr, str("attr value"));
    // A new text node is made from the attribute's value. The attribute itself stays out of the
    // tree, as its null parent shows.
    EXPECT_EQ(e->replaceChildAt(core, toplevel, 1, XMLChildValue::ofNode(at)), b);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(e->getChildAt(1)->getKind(), XMLNodeRecord::kText);
    EXPECT_EQ(text(e->getChildAt(1)->getValue()), "attr value");
    EXPECT_EQ(at->parent(), nullptr);

    // A list takes the slot's place.
    XMLNodeRecord* items[] = {textNode("i1"), textNode("i2"), textNode("i3")};
    XMLNodeRecord* prev = e->getChildAt(1);
    // One slot becomes three: x, text, t turns into x, i1, i2, i3, t. Whatever stood after the
    // slot moves up by the list length minus one.
    EXPECT_EQ(e->replaceChildAt(core, toplevel, 1, XMLChildValue::ofNodes(items, 3)), prev);
    EXPECT_EQ(prev->parent(), nullptr);
    ASSERT_EQ(e->numChildren(), 5u);
    EXPECT_EQ(e->getChildAt(0), x);
    EXPECT_EQ(e->getChildAt(1), items[0]);
    EXPECT_EQ(e->getChildAt(3), items[2]);
    EXPECT_EQ(text(e->getChildAt(4)->getValue()), "t");

    // A single child replaced in place keeps the compact form.
    XMLElementRecord* one = elem("one");
    textNode("old", one);
    one->replaceChildAt(core, toplevel, 0, XMLChildValue::ofText(str("new")));
    EXPECT_EQ(one->childList(), nullptr);
    EXPECT_EQ(text(one->getChildAt(0)->getValue()), "new");
}

// ---- copy and comparison

TEST_F(XMLNodeRecordTest, DeepCopyIsEqualAndIndependent) {
    XMLElementRecord* root = elem("root", nullptr, ns("p", "urn:p"));
    root->addInScopeNamespace(core, ns("p", "urn:p"), pub);
    // Set on the source to show that a copy does not inherit it.
    root->setNotification(core, toplevel->builtinClass(Toplevel::kErrorClass), pub);
    attr(root, "a", "1");
    attr(root, "b", "2", ns("p", "urn:p"));
    XMLElementRecord* child = elem("child", root);
    textNode("hello", child);
    root->appendChild(XMLCommentRecord::create(gc.get(), nullptr, str("note")));
    XMLProcessingInstructionRecord* pi = XMLProcessingInstructionRecord::create(gc.get(), nullptr, str("data"));
    pi->assignName(core, str("target"), nullptr);
    root->appendChild(pi);
    root->appendChild(XMLCDataRecord::create(gc.get(), nullptr, str("<raw>")));

    RecordingObserver observer;
    // Installed around the copy alone, so nodes of the source tree are not counted.
    gc->setMemoryObserver(&observer);
    XMLNodeRecord* copy = copyOf(root);
    gc->setMemoryObserver(nullptr);
    // Every new node reported itself: root, 2 attributes, child, text, comment, pi, cdata.
    EXPECT_EQ(observer.categories.size(), 8u);

    ASSERT_EQ(copy->getKind(), XMLNodeRecord::kElement);
    EXPECT_NE(copy, root);
    EXPECT_EQ(copy->parent(), nullptr);
    // Equality is checked in both directions. The source still has a notification function and the
    // copy has none, so the function plays no part in the comparison.
    EXPECT_TRUE(same(copy, root));
    EXPECT_TRUE(same(root, copy));
    EXPECT_EQ(copy->getNotification(), nullptr);
    EXPECT_EQ(uri(copy->nameNamespace()), "urn:p");
    ASSERT_EQ(copy->numNamespaces(), 1u);
    // Namespace objects are shared between source and copy; nodes and attributes are made new.
    EXPECT_EQ(static_cast<XMLElementRecord*>(copy)->namespaceAt(0), root->namespaceAt(0));
    ASSERT_EQ(copy->numAttributes(), 2u);
    EXPECT_NE(copy->getAttributeAt(0), root->getAttributeAt(0));
    EXPECT_EQ(copy->getAttributeAt(0)->parent(), copy);
    EXPECT_EQ(copy->getAttributeAt(0)->getValue(), root->getAttributeAt(0)->getValue());  // shared, immutable
    ASSERT_EQ(copy->numChildren(), 4u);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_NE(copy->getChildAt(i), root->getChildAt(i));
        EXPECT_EQ(copy->getChildAt(i)->parent(), copy);
        EXPECT_EQ(copy->getChildAt(i)->getKind(), root->getChildAt(i)->getKind());
    }
    EXPECT_EQ(name(copy->getChildAt(2)), "target");

    // Editing the copy leaves the source alone and makes them unequal.
    copy->getChildAt(0)->getChildAt(0)->setValue(str("changed"));
    EXPECT_EQ(text(child->getChildAt(0)->getValue()), "hello");
    EXPECT_FALSE(same(copy, root));

    // Comments and processing instructions left out as the settings say.
    XMLNodeRecord* noComments = copyOf(root, XMLNodeRecord::kComment);
    EXPECT_EQ(noComments->numChildren(), 3u);
    EXPECT_FALSE(same(noComments, root));
    // The two kind bits, 16 and 32, are joined to 48. The child and the CDATA node remain of the
    // four.
    XMLNodeRecord* bare = copyOf(root, XMLNodeRecord::kComment | XMLNodeRecord::kProcessingInstruction);
    EXPECT_EQ(bare->numChildren(), 2u);
    // The mask only ever drops those two kinds.
    EXPECT_EQ(copyOf(root, XMLNodeRecord::kText | XMLNodeRecord::kElement)->numChildren(), 4u);

    // A leaf copied alone.
    XMLNodeRecord* leafCopy = copyOf(pi);
    EXPECT_EQ(leafCopy->getKind(), XMLNodeRecord::kProcessingInstruction);
    EXPECT_EQ(leafCopy->parent(), nullptr);
    // The source node still hangs below root while the copy has no parent, so the parent does not
    // count in a comparison.
    EXPECT_TRUE(same(leafCopy, pi));
}

TEST_F(XMLNodeRecordTest, EqualityRules) {
    // Builds the same two attributes in either order, so a failed comparison can be put down to
    // order or to value.
    auto make = [&](const char* aValue, const char* bValue, bool swapAttributes) {
        XMLElementRecord* e = elem("e");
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

    XMLElementRecord* ab = elem("e");
    textNode("a", ab);
    textNode("b", ab);
    XMLElementRecord* ba = elem("e");
    textNode("b", ba);
    textNode("a", ba);
    EXPECT_FALSE(same(ab, ba));  // children in order

    EXPECT_FALSE(same(elem("x"), elem("y")));
    EXPECT_FALSE(same(elem("x", nullptr, ns(nullptr, "urn:1")), elem("x", nullptr, ns(nullptr, "urn:2"))));
    // The URI decides and the prefix is ignored.
    EXPECT_TRUE(same(elem("x", nullptr, ns("p", "urn:1")), elem("x", nullptr, ns("q", "urn:1"))));
    // No namespace and the public namespace count as the same.
    EXPECT_TRUE(same(elem("x"), elem("x", nullptr, pub)));
    EXPECT_FALSE(same(elem("x"), XMLElementRecord::create(gc.get(), nullptr)));
    EXPECT_FALSE(same(textNode("a"), XMLCDataRecord::create(gc.get(), nullptr, str("a"))));  // kinds
    EXPECT_TRUE(same(textNode("same"), textNode("same")));
    EXPECT_FALSE(same(textNode("same"), textNode("other")));
    // A missing value is not the same as an empty string, whereas two missing values are equal, as
    // the next line shows.
    EXPECT_FALSE(same(XMLTextRecord::create(gc.get(), nullptr, nullptr), textNode("")));
    EXPECT_TRUE(same(XMLTextRecord::create(gc.get(), nullptr, nullptr), XMLTextRecord::create(gc.get(), nullptr, nullptr)));
    XMLElementRecord* lone = elem("lone");
    EXPECT_TRUE(same(lone, lone));
    XMLElementRecord* more = elem("lone");
    textNode("t", more);
    EXPECT_FALSE(same(lone, more));
}

// A core whose stack overflow is a script error, as the embedder makes it.
class ThrowingCore : public TestCore {
public:
    using TestCore::TestCore;
    // Counts the event and then throws through the toplevel, which unwinds the deep recursion back
    // to run. Error 1023 is what the test looks for.
    void stackOverflow(Toplevel* t) override {
        stackOverflows++;
        t->throwError(1023);
    }
};

// Copying and comparing recurse and must stop at the stack limit with a script error, while size
// and release must cope with the same depth. The fixture's core is replaced because the error
// comes from an override in ThrowingCore.
TEST_F(XMLNodeRecordTest, DeepTreesEndInTheStackErrorNotACrash) {
    // A core of the throwing kind on the same collector.
    delete holder;
    // The holder was deleted first since it was built on this core. The toplevel and pub fields
    // still point into the old core until they are reread below, so no helper may be called in
    // between.
    delete core;
    core = new ThrowingCore(gc.get());
    holder = new TestToplevelHolder(core);
    toplevel = holder->toplevel;
    pub = core->getPublicNamespace();

    // Holds the root for the collector while the chain is built; the rest is reachable from it
    // through the child links.
    Keeper keep(gc.get());
    XMLElementRecord* root = elem("d");
    keep.object = root;
    XMLElementRecord* e = root;
    // Goes down one level per round without recursion, giving 200001 elements with the root.
    for (int i = 0; i < 200000; i++) e = elem("d", e);
    // The address of this local marks roughly where the stack stands now. The limit is set 256 KB
    // below it, as the stack grows downwards, so the recursion meets the limit after a known
    // amount of stack and not at the real end.
    volatile char here = 0;
    core->setStackLimit(reinterpret_cast<uintptr_t>(&here) - 256 * 1024);
    CaughtError copying = run([&] { copyOf(root); });
    EXPECT_EQ(copying.classNumber, Toplevel::kErrorClass);
    EXPECT_EQ(copying.id, 1023);
    // Root and its child have the same name and one child each at every level, and differ only at
    // the bottom of the chain. The comparison cannot finish early and has to descend until it hits
    // the limit.
    CaughtError comparing = run([&] { same(root, root->getChildAt(0)); });
    EXPECT_EQ(comparing.id, 1023);
    core->setStackLimit(0);

    // Size and release walk without recursion.
    EXPECT_EQ(root->bytesUsed(), 200001 * (gcSizeOf(root) + root->localName()->bytesUsed()));
    RecordingObserver observer;
    gc->setMemoryObserver(&observer);
    root->dispose();
    gc->setMemoryObserver(nullptr);
    EXPECT_EQ(observer.released.size(), 200001u);
    // Dispose leaves the slot of the node it was called on in place, but clears the links of those
    // below: the child has lost its parent and its own children.
    EXPECT_EQ(root->numChildren(), 1u);
    EXPECT_EQ(root->getChildAt(0)->parent(), nullptr);
    EXPECT_EQ(root->getChildAt(0)->numChildren(), 0u);
}

TEST_F(XMLNodeRecordTest, SizesAndReleaseCoverTheWholeTree) {
    XMLElementRecord* root = elem("root", nullptr, ns("p", "urn:p"));
    // A second namespace object, equal to the one in the root's name. Both are counted in the
    // root's size, one through the name record and one through the declarations.
    Namespace* decl = ns("p", "urn:p");
    root->addInScopeNamespace(core, decl, pub);
    XMLAttributeRecord* a = attr(root, "a", "value");
    XMLTextRecord* t = textNode("some text", root);
    XMLElementRecord* c = elem("c", root);
    XMLCommentRecord* note = XMLCommentRecord::create(gc.get(), nullptr, str("note"));
    c->appendChild(note);
    XMLAttributeRecord* ca = attr(c, "ca", "x");

    XMLNameRecord* r = root->nameRecord();
    ASSERT_NE(r, nullptr);
    // The root has a URI, so its name is a record with a local name and a namespace. The other
    // named nodes here are public and add just the local name.
    const size_t rootName = gcSizeOf(r) + r->localName()->bytesUsed() + r->getNamespace()->bytesUsed();
    const size_t attrSize = gcSizeOf(a) + a->localName()->bytesUsed() + a->getValue()->bytesUsed();
    const size_t textSize = gcSizeOf(t) + t->getValue()->bytesUsed();
    const size_t noteSize = gcSizeOf(note) + note->getValue()->bytesUsed();
    const size_t caSize = gcSizeOf(ca) + ca->localName()->bytesUsed() + ca->getValue()->bytesUsed();
    // The size of an element includes its attributes and its whole subtree, so ca and note are
    // counted in c and, through c, in root.
    const size_t cSize = gcSizeOf(c) + c->localName()->bytesUsed() + caSize + noteSize;
    EXPECT_EQ(a->bytesUsed(), attrSize);
    EXPECT_EQ(c->bytesUsed(), cSize);
    EXPECT_EQ(root->bytesUsed(), gcSizeOf(root) + rootName + decl->bytesUsed() + attrSize + textSize + cSize);

    RecordingObserver observer;
    gc->setMemoryObserver(&observer);
    root->dispose();
    gc->setMemoryObserver(nullptr);
    // An element's attributes, then each child after its own subtree, then the element.
    const std::vector<const void*> order = {a, t, ca, note, c, root};
    EXPECT_EQ(observer.released, order);
    // The nodes are read again after dispose, which reports them as released and cuts their links.
    EXPECT_EQ(t->parent(), nullptr);
    EXPECT_EQ(c->parent(), nullptr);
    EXPECT_EQ(c->numChildren(), 0u);
}

// A notification function counts with the size it reports of itself (its instance
// and its property table), not with its block alone.
TEST_F(XMLNodeRecordTest, SizeOfANameRecordCountsWhatItsFunctionReports) {
    XMLElementRecord* e = elem("e");
    ScriptObject* f = toplevel->builtinClass(Toplevel::kErrorClass);
    e->setNotification(core, f, pub);
    XMLNameRecord* r = e->nameRecord();
    ASSERT_NE(r, nullptr);
    // Without this difference the sum below would come out the same whichever of the two sizes was
    // used, and the test would show nothing.
    ASSERT_NE(f->bytesUsed(), gcSizeOf(f));
    // The public namespace is counted through the record that setNotification had to make,
    // although the element was named without one.
    EXPECT_EQ(e->bytesUsed(),
              gcSizeOf(e) + gcSizeOf(r) + r->localName()->bytesUsed() + pub->bytesUsed() + f->bytesUsed());
}

// ---- the collector

// Under the collector's stress setting every store into a node meets incremental
// marking; nothing a tree holds may be lost.
TEST_F(XMLNodeRecordTest, TreesSurviveEditsUnderStress) {
    GCConfig config;
    config.initialSize = 1;
    // Deleted and cleared before make builds a new collector and core, because the holder belongs
    // to the old ones. The three fields are then fetched again from the new core.
    delete holder;
    holder = nullptr;
    make(config);
    holder = new TestToplevelHolder(core);
    toplevel = holder->toplevel;
    pub = core->getPublicNamespace();
    // Set after make, since the policy belongs to the collector made there.
    gc->policy.setStressStep(512);

    Keeper keep(gc.get());
    XMLElementRecord* root = elem("root");
    keep.object = root;
    // A fixed seed gives the same sequence of edits on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::vector<std::string> expect;  // text of each child of root, in order
    int markingSteps = 0;
    for (int step = 0; step < 20000; step++) {
        // Read before the edit; the cases use it to choose an index and to recognise an empty
        // root.
        const uint32_t count = root->numChildren();
        const std::string t = "text " + std::to_string(step);
        switch (rng() % 6) {
            // Inserts an element that uses every kind of link: a name record, a declaration, an
            // attribute and a text child. It is complete before it goes into the tree. The index
            // runs from 0 to count inclusive, so the end is a possible place.
            case 0: {
                XMLElementRecord* box = XMLElementRecord::create(gc.get(), nullptr);
                box->assignName(core, str(("n" + std::to_string(step)).c_str()), ns("p", ("urn:" + t).c_str()));
                box->addInScopeNamespace(core, ns("q", ("urn:q" + t).c_str()), pub);
                XMLAttributeRecord* a = XMLAttributeRecord::create(gc.get(), box, str(t.c_str()));
                a->assignName(core, str("a"), nullptr);
                box->addAttribute(a);
                textNode(t.c_str(), box);
                const uint32_t at = count ? rng() % (count + 1) : 0;
                root->insertChildren(core, toplevel, at, XMLChildValue::ofNode(box));
                expect.insert(expect.begin() + at, t);
                break;
            }
            case 1:
            case 2: {
                // With an empty root, index 0 lies past the end and the call appends, which is why
                // the vector then grows instead of having an entry overwritten.
                const uint32_t at = count ? rng() % count : 0;
                root->replaceChildAt(core, toplevel, at, XMLChildValue::ofText(str(t.c_str())));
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
                    XMLNodeRecord* c = root->getChildAt(at);
                    // Children of root are either text or an element whose first child is text. An
                    // element ignores setValue, so the change goes to that first child.
                    if (c->getKind() == XMLNodeRecord::kText) c->setValue(str(t.c_str()));
                    else c->getChildAt(0)->setValue(str(t.c_str()));
                    expect[at] = t;
                }
                break;
            default:
                if (count) {
                    const uint32_t at = rng() % count;
                    // Swaps a child for its own copy. The text is unchanged, so the vector needs
                    // no update, but the nodes behind it are new.
                    XMLNodeRecord* c = copyOf(root->getChildAt(at));
                    root->replaceChildAt(core, toplevel, at, XMLChildValue::ofNode(c));
                }
                break;
        }
        // An unused string per round gives the collector something to reclaim between edits.
        core->newStringLatin1("garbage garbage garbage garbage");
        // Adds one for each round that ends while marking is in progress.
        markingSteps += gc->isMarking();
    }
    // Guards the test itself: if marking had hardly run, the edits would have proved nothing about
    // stores made during it.
    EXPECT_GT(markingSteps, 1000);
    // Collects once more before reading back, so a node lost by a missed store has had its chance
    // to disappear.
    gc->collect(false);
    ASSERT_EQ(root->numChildren(), expect.size());
    for (uint32_t i = 0; i < root->numChildren(); i++) {
        XMLNodeRecord* c = root->getChildAt(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->parent(), root);
        if (c->getKind() == XMLNodeRecord::kText) {
            EXPECT_EQ(text(c->getValue()), expect[i]);
            continue;
        }
        ASSERT_EQ(c->getKind(), XMLNodeRecord::kElement);
        EXPECT_EQ(text(c->getChildAt(0)->getValue()), expect[i]);
        ASSERT_NE(c->nameNamespace(), nullptr);
        // The exact step number is not tracked for the names, so the fixed start of the URI is
        // compared. For step 12 the name has "urn:text 12" and the declaration has "urn:qtext 12".
        EXPECT_EQ(text(c->nameNamespace()->getURI()).substr(0, 4), "urn:");
        ASSERT_EQ(c->numNamespaces(), 1u);
        EXPECT_EQ(text(static_cast<XMLElementRecord*>(c)->namespaceAt(0)->getURI()).substr(0, 5), "urn:q");
        ASSERT_EQ(c->numAttributes(), 1u);
        EXPECT_EQ(name(c->getAttributeAt(0)), "a");
        EXPECT_EQ(c->getAttributeAt(0)->parent(), c);
    }
}

}  // namespace
}  // namespace corvex
