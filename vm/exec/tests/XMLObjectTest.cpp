// XML and XMLList values: the E4X property protocol (reads, writes, deletions,
// descendants, calls), the list protocol, and change notifications.
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/XMLElementRecord.h"
#include "vm/core/AvmCoreHelpers.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/tests/EarlySizeObserver.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/tests/XMLTestWorld.h"

namespace corvex {
namespace {

// A function stand-in: records each call as "type cur=.. target=.. value=.. detail=..",
// answers its receiver, and throws when asked to.
class Recorder : public ScriptObject {
public:
    Recorder(VTable* vtable, std::vector<std::string>* log, const char* tag)
        : ScriptObject(vtable, nullptr), log(log), tag(tag) {}
    Atom call(int32_t argc, Atom* argv) override {
        if (argc == 5) log->push_back(std::string(tag) + ":" + show(argv[2]) + " cur=" + show(argv[1]) +
                                      " target=" + show(argv[3]) + " value=" + show(argv[4]) +
                                      " detail=" + show(argv[5]));
        if (throws) toplevel()->throwTypeError(1006);
        return argv[0];
    }
    std::string show(Atom a) {
        if (a == undefinedAtom) return "undef";
        if (XMLObject* x = XMLObject::fromAtom(a)) {
            XMLNodeRecord* n = x->node();
            if (n->getKind() == XMLNodeRecord::kElement) return n->localName() ? utf8(n->localName()) : "?";
            return "#" + utf8(x->toString());
        }
        return utf8(core()->string(a));
    }
    static std::string utf8(String* s) {
        StringUTF8Buffer b(s);
        return std::string(b.c_str(), size_t(b.length()));
    }
    std::vector<std::string>* log;
    const char* tag;
    bool throws = false;
};

class XMLObjectTest : public XMLWorldTest {
protected:
    Recorder* recorder(const char* tag) {
        VTable* vt = newNativeTestVTable(core, toplevel, uint16_t(sizeof(Recorder)), "Recorder");
        roots->objects.push_back(vt);
        return keep(new (gc.get(), Recorder::kAllocFlags) Recorder(vt, &log, tag));
    }
    void listen(XMLNodeRecord* n, Recorder* r) { n->setNotification(core, r, core->getPublicNamespace()); }
    Atom get(ScriptObject* o, const char* n, bool attribute = false) {
        Multiname m = name(n, attribute);
        Atom r = 0;
        const Atom thrown = thrownBy([&] { r = o->getMultinameProperty(&m); });
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        if (XMLListObject* l = XMLListObject::fromAtom(r)) keep(l);
        return r;
    }
    // What putting value under n throws ("nothing" when it succeeds).
    std::string put(ScriptObject* o, const char* n, Atom value, bool attribute = false) {
        Multiname m = name(n, attribute);
        return errorOf(thrownBy([&] { o->setMultinameProperty(&m, value); }));
    }
    std::string put(ScriptObject* o, const char* n, const char* value, bool attribute = false) {
        return put(o, n, core->newStringUTF8(value)->toAtom(), attribute);
    }
    Atom s(const char* text) { return core->newStringUTF8(text)->toAtom(); }
    XMLObject* child(XMLObject* x, uint32_t i) { return keep(XMLObject::create(toplevel, x->node()->getChildAt(i))); }

    std::vector<std::string> log;
};

TEST_F(XMLObjectTest, ReadsByNameIndexAndAttribute) {
    xmlClass->set_ignoreComments(false);
    XMLObject* x = parse("<a k='1' j='2'><b>1</b><!--c-->t<b>2</b><c/></a>");
    ASSERT_TRUE(x);
    XMLListObject* bs = list(get(x, "b"));
    EXPECT_EQ(bs->length(), 2u);
    EXPECT_EQ(markup(bs->toAtom()), "<b>1</b>\n<b>2</b>");
    EXPECT_EQ(bs->targetObject(), x->toAtom());
    EXPECT_EQ(list(get(x, "*"))->length(), 5u);  // elements, the comment and the text
    EXPECT_EQ(markup(get(x, "*", true)), "1\n2");
    EXPECT_EQ(text(list(get(x, "k", true))->toString()), "1");
    EXPECT_EQ(list(get(x, "zz"))->length(), 0u);

    Multiname b = name("b"), zz = name("zz"), k = name("k", true), missing = name("zz", true);
    EXPECT_TRUE(x->hasMultinameProperty(&b));
    EXPECT_FALSE(x->hasMultinameProperty(&zz));
    EXPECT_TRUE(x->hasMultinameProperty(&k));
    EXPECT_FALSE(x->hasMultinameProperty(&missing));

    // Index 0 is the value itself; nothing else is there, and nothing may be written.
    EXPECT_EQ(x->getUintProperty(0), x->toAtom());
    EXPECT_EQ(x->getUintProperty(1), undefinedAtom);
    EXPECT_EQ(x->getAtomProperty(core->intToAtom(0)), x->toAtom());
    EXPECT_TRUE(x->hasUintProperty(0));
    EXPECT_FALSE(x->hasUintProperty(1));
    EXPECT_TRUE(x->delUintProperty(0));
    EXPECT_EQ(errorOf(thrownBy([&] { x->setUintProperty(0, s("v")); })), "TypeError 1087");
    EXPECT_EQ(put(x, "0", "v"), "TypeError 1087");
    EXPECT_EQ(list(x->getAtomProperty(s("@j")))->length(), 1u);

    EXPECT_EQ(x->nextNameIndex(0), 1);
    EXPECT_EQ(textOf(x->nextName(1)), "0");
    EXPECT_EQ(x->nextValue(1), x->toAtom());
    EXPECT_EQ(x->nextNameIndex(1), 0);
    const std::string debug = text(x->debugDescription());
    EXPECT_EQ(debug.substr(0, 4), "XML@");
    EXPECT_EQ(debug.substr(debug.find(' ')), " element <a k=\"1\" j=\"2\">");
    EXPECT_EQ(markup(x), "<a k=\"1\" j=\"2\">\n  <b>1</b>\n  <!--c-->\n  t\n  <b>2</b>\n  <c/>\n</a>");
}

TEST_F(XMLObjectTest, TypedViewsOfValues) {
    XMLObject* x = parse("<a><b/><b/></a>");
    ASSERT_TRUE(x);
    XMLListObject* bs = list(get(x, "b"));
    const Atom values[] = {x->toAtom(), bs->toAtom(), s("<a/>"), nullObjectAtom, undefinedAtom, core->intToAtom(1)};
    for (Atom v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(atomToXMLObject(v), v == x->toAtom() ? x : nullptr);
        EXPECT_EQ(atomToXML(v), v == x->toAtom() ? x->node() : nullptr);
        EXPECT_EQ(atomToXMLList(v), v == bs->toAtom() ? bs : nullptr);
        EXPECT_EQ(atomToQName(v), nullptr);
    }
}

TEST_F(XMLObjectTest, WritesFollowTheProtocol) {
    XMLObject* x = parse("<a k='1'><b>1</b><b>2</b><c/></a>");
    XMLObject* pair = parse("<r><t>1</t><t>2</t></r>");
    ASSERT_TRUE(x && pair);
    EXPECT_EQ(put(x, "k", get(pair, "t"), true), "nothing");
    EXPECT_EQ(put(x, "n", "v<", true), "nothing");
    EXPECT_EQ(put(x, "b", "new"), "nothing");  // the first b stays, holding the text
    EXPECT_EQ(put(x, "d", "t"), "nothing");    // a new child at the end
    EXPECT_EQ(put(x, "1bad", "t"), "nothing");  // not an XML name: no effect
    XMLObject* z = parse("<z><y/></z>");
    ASSERT_TRUE(z);
    EXPECT_EQ(put(x, "c", z->toAtom()), "nothing");  // a copy replaces c
    EXPECT_EQ(markup(x), "<a k=\"1 2\" n=\"v&lt;\">\n  <b>new</b>\n  <z>\n    <y/>\n  </z>\n  <d>t</d>\n</a>");
    EXPECT_EQ(z->node()->parent(), nullptr);
    EXPECT_NE(x->node()->getChildAt(1), z->node());

    EXPECT_EQ(put(x, "b", ""), "nothing");
    EXPECT_EQ(markup(child(x, 0)), "<b/>");
    // A text value cannot take children.
    XMLObject* t = child(parse("<p>text</p>"), 0);
    EXPECT_EQ(put(t, "q", "v"), "nothing");
    EXPECT_EQ(markup(t), "text");

    Multiname b = name("b"), k = name("k", true), any = name("*");
    EXPECT_TRUE(x->deleteMultinameProperty(&b));
    EXPECT_TRUE(x->deleteMultinameProperty(&k));
    EXPECT_EQ(markup(x), "<a n=\"v&lt;\">\n  <z>\n    <y/>\n  </z>\n  <d>t</d>\n</a>");
    XMLNodeRecord* d = x->node()->getChildAt(1);
    EXPECT_TRUE(x->deleteMultinameProperty(&any));
    EXPECT_EQ(markup(x), "<a n=\"v&lt;\"/>");
    EXPECT_EQ(d->parent(), nullptr);
}

TEST_F(XMLObjectTest, DescendantsComeInDocumentOrder) {
    XMLObject* x = parse("<a><b id='1'><c/><b id='2'><b id='3'/></b></b><b id='4'/></a>");
    ASSERT_TRUE(x);
    Multiname b = name("b"), id = name("id", true), any = name("*");
    XMLListObject* found = list(x->getDescendants(&b));
    std::string ids;
    for (uint32_t i = 0; i < found->length(); i++) ids += text(found->nodeAt(i)->getAttributeAt(0)->getValue());
    EXPECT_EQ(ids, "1234");
    EXPECT_EQ(text(list(x->getDescendants(&id))->toString()), "1234");
    EXPECT_EQ(list(x->getDescendants(&any))->length(), 5u);
    // A list's descendants are those of its elements, in order.
    EXPECT_EQ(list(list(get(x, "b"))->getDescendants(&b))->length(), 2u);
}

TEST_F(XMLObjectTest, CallsReachMethodsOrTheTextsStringMethods) {
    ClassClosure* stringClass = toplevel->builtinClass(Toplevel::kStringClass);
    Recorder* echo = recorder("echo");
    stringClass->prototypePtr()->setAtomProperty(core->internStringLatin1("echo")->toAtom(), echo->toAtom());
    XMLObject* simple = parse("<a>text</a>");
    XMLObject* complex = parse("<a><echo/></a>");
    ASSERT_TRUE(simple && complex);
    Multiname m = name("echo");
    Atom argv[1] = {0};
    Atom result = 0;
    // No child of that name and simple content: the String method, on the text.
    EXPECT_EQ(errorOf(thrownBy([&] { result = simple->callProperty(&m, 0, argv); })), "nothing");
    EXPECT_EQ(textOf(result), "text");
    // A child of that name is no function.
    EXPECT_EQ(errorOf(thrownBy([&] { complex->callProperty(&m, 0, argv); })), "TypeError 1006");
    Multiname none = name("none");
    EXPECT_EQ(errorOf(thrownBy([&] { simple->callProperty(&none, 0, argv); })), "TypeError 1006");
    // A one-item list passes the call to its item.
    XMLListObject* one = list(get(parse("<r><a>x</a></r>"), "a"));
    EXPECT_EQ(errorOf(thrownBy([&] { result = one->callProperty(&m, 0, argv); })), "nothing");
    EXPECT_EQ(textOf(result), "x");
}

TEST_F(XMLObjectTest, NotificationsReachEveryListenerUpTheTree) {
    XMLObject* x = parse("<a><b>1</b><c/></a>");
    ASSERT_TRUE(x);
    listen(x->node(), recorder("a"));
    XMLObject* c = child(x, 1);
    EXPECT_EQ(put(x, "n", "v", true), "nothing");
    EXPECT_EQ(put(x, "n", "w", true), "nothing");
    Multiname n = name("n", true), b = name("b");
    x->deleteMultinameProperty(&n);
    // A new child made from text is told as the text it receives; one put as XML as a node.
    EXPECT_EQ(put(c, "d", "t"), "nothing");
    XMLObject* e = parse("<e/>");
    ASSERT_TRUE(e);
    EXPECT_EQ(put(c, "e", e->toAtom()), "nothing");
    EXPECT_EQ(put(x, "b", "2"), "nothing");
    x->deleteMultinameProperty(&b);
    const std::vector<std::string> want = {
        "a:attributeAdded cur=a target=a value=n detail=v",
        "a:attributeChanged cur=a target=a value=n detail=v",
        "a:attributeRemoved cur=a target=a value=n detail=w",
        "a:textSet cur=a target=#t value=t detail=undef",
        "a:nodeAdded cur=a target=c value=e detail=undef",
        "a:textSet cur=a target=#2 value=2 detail=undef",
        "a:nodeRemoved cur=a target=a value=b detail=undef",
    };
    EXPECT_EQ(log, want);
    // Without a listener nothing is told.
    log.clear();
    XMLObject* quiet = parse("<q/>");
    EXPECT_EQ(put(quiet, "n", "v", true), "nothing");
    EXPECT_TRUE(log.empty());
}

TEST_F(XMLObjectTest, AThrowingListenerStopsTheWalkButNotTheChange) {
    XMLObject* x = parse("<a><b/></a>");
    ASSERT_TRUE(x);
    listen(x->node(), recorder("outer"));
    Recorder* inner = recorder("inner");
    inner->throws = true;
    listen(x->node()->getChildAt(0), inner);
    XMLObject* b = child(x, 0);
    EXPECT_EQ(put(b, "k", "v", true), "TypeError 1006");
    EXPECT_EQ(markup(b), "<b k=\"v\"/>");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "inner:attributeAdded cur=b target=b value=k detail=v");
}

TEST_F(XMLObjectTest, ListsReadWriteAndDelete) {
    XMLObject* x = parse("<a><b>1</b><b>2</b><c/></a>");
    ASSERT_TRUE(x);
    // Writing a name into an empty list makes the missing element in its target.
    XMLListObject* missing = list(get(x, "m"));
    EXPECT_EQ(put(missing, "k", "v"), "nothing");
    EXPECT_EQ(markup(x), "<a>\n  <b>1</b>\n  <b>2</b>\n  <c/>\n  <m>\n    <k>v</k>\n  </m>\n</a>");
    XMLListObject* bs = list(get(x, "b"));
    EXPECT_EQ(put(bs, "k", "v"), "TypeError 1089");
    // Past the end: a new b after the last b of the target.
    EXPECT_EQ(errorOf(thrownBy([&] { bs->setUintProperty(5, s("3")); })), "nothing");
    EXPECT_EQ(bs->length(), 3u);
    EXPECT_EQ(markup(x->node()->getChildAt(2) ? child(x, 2) : nullptr), "<b>3</b>");
    // By index: text into an element replaces its content.
    EXPECT_EQ(errorOf(thrownBy([&] { bs->setUintProperty(0, s("one")); })), "nothing");
    EXPECT_EQ(markup(child(x, 0)), "<b>one</b>");
    // Reading one index twice gives one wrapper.
    EXPECT_EQ(bs->getUintProperty(1), bs->getUintProperty(1));
    EXPECT_TRUE(bs->delUintProperty(9));
    EXPECT_TRUE(bs->delUintProperty(0));
    EXPECT_EQ(bs->length(), 2u);
    EXPECT_EQ(markup(child(x, 0)), "<b>2</b>");
    EXPECT_EQ(list(get(x, "b"))->length(), 2u);

    EXPECT_EQ(missing->length(), 1u);
    XMLListObject* empty = list(get(x, "none"));
    EXPECT_EQ(empty->equals(undefinedAtom), trueAtom);
    EXPECT_EQ(bs->equals(undefinedAtom), falseAtom);
    XMLListObject* single = list(get(x, "c"));
    EXPECT_EQ(list(get(parse("<r><t>7</t></r>"), "t"))->equals(s("7")), trueAtom);
    EXPECT_EQ(single->equals(child(x, 2)->toAtom()), trueAtom);
    EXPECT_EQ(bs->equals(list(get(x, "b"))->toAtom()), trueAtom);
    XMLListObject* copy = keep(bs->deepCopyObject());
    EXPECT_EQ(copy->equals(bs->toAtom()), trueAtom);
    EXPECT_NE(copy->nodeAt(0), bs->nodeAt(0));
}

TEST_F(XMLObjectTest, ListItemsAreReplacedByXMLAndByLists) {
    XMLObject* x = parse("<a><b>1</b><c>2</c></a>");
    XMLObject* z = parse("<z/>");
    XMLObject* r = parse("<r><p/><q/></r>");
    ASSERT_TRUE(x && z && r);
    listen(x->node(), recorder("a"));
    XMLListObject* bs = list(get(x, "b"));
    EXPECT_EQ(errorOf(thrownBy([&] { bs->setUintProperty(0, z->toAtom()); })), "nothing");
    EXPECT_EQ(static_cast<XMLNodeRecord*>(z->node()->parent()), x->node());  // the value itself goes in
    EXPECT_EQ(bs->nodeAt(0), z->node());
    XMLListObject* cs = list(get(x, "c"));
    XMLListObject* pq = list(get(r, "*"));
    EXPECT_EQ(errorOf(thrownBy([&] { cs->setUintProperty(0, pq->toAtom()); })), "nothing");
    EXPECT_EQ(cs->length(), 2u);
    EXPECT_EQ(markup(x), "<a>\n  <z/>\n  <p/>\n  <q/>\n</a>");
    const std::vector<std::string> want = {
        "a:nodeAdded cur=a target=a value=z detail=undef",
        "a:nodeChanged cur=a target=a value=p detail=c",
        "a:nodeAdded cur=a target=a value=q detail=undef",
    };
    EXPECT_EQ(log, want);
    // Deleting an item takes it out of its parent.
    EXPECT_TRUE(cs->delUintProperty(1));
    EXPECT_EQ(markup(x), "<a>\n  <z/>\n  <p/>\n</a>");
    EXPECT_EQ(log.back(), "a:nodeRemoved cur=a target=a value=q detail=undef");
}

// A list filled item by item works its target out from the last item whenever another
// list takes its target over: when appended or copied.
TEST_F(XMLObjectTest, ATargetTakenFromAListIsTheOneItsLastItemGives) {
    XMLObject* x = parse("<a><b>1</b></a>");
    ASSERT_TRUE(x);
    XMLNodeRecord* b = x->node()->getChildAt(0);
    auto filled = [&] {
        XMLListObject* l = keep(XMLListObject::create(toplevel, x->toAtom(), nullptr));
        l->appendNode(b);
        return l;
    };
    auto nameOf = [](const Multiname* m) { return m && m->name ? Recorder::utf8(m->name) : std::string("none"); };

    XMLListObject* whole = keep(XMLListObject::create(toplevel, nullObjectAtom, nullptr));
    whole->append(filled()->toAtom());
    EXPECT_EQ(nameOf(whole->targetProperty()), "b");
    EXPECT_EQ(whole->targetObject(), x->toAtom());
    // Past the end it makes another b in the target.
    EXPECT_EQ(errorOf(thrownBy([&] { whole->setUintProperty(1, s("2")); })), "nothing");
    EXPECT_EQ(markup(x), "<a>\n  <b>1</b>\n  <b>2</b>\n</a>");

    EXPECT_EQ(nameOf(keep(filled()->deepCopyObject())->targetProperty()), "b");
}

// Random reads, writes and deletions through values and lists of one tree: each ends
// normally or with a TypeError, and the tree keeps printing.
TEST_F(XMLObjectTest, RandomEditsKeepTheTreeUsable) {
    xmlClass->set_ignoreComments(false);
    XMLObject* root = parse("<a k='1'><b>1</b><b><c/>t</b><!--m--><d x='y'><b/></d></a>");
    ASSERT_TRUE(root);
    listen(root->node(), recorder("r"));
    std::vector<ScriptObject*> pool = {root};
    const char* names[] = {"b", "c", "d", "*", "0", "1", "e"};
    std::mt19937 random(11);
    int refused = 0;
    for (int round = 0; round < 1500; round++) {
        // Collections in between find whatever the values fail to keep alive.
        if (round % 100 == 99) gc->collect();
        ScriptObject* target = pool[random() % pool.size()];
        // One draw per statement, so that every compiler makes the same sequence of edits.
        const bool attribute = random() % 4 == 0;
        const char* const picked = names[random() % 7];
        Multiname n = name(picked, attribute);
        const uint32_t op = random() % 7;
        Atom value = s("v");
        if (random() % 2) value = pool[random() % pool.size()]->toAtom();
        Atom got = 0;
        const Atom thrown = thrownBy([&] {
            switch (op) {
                case 0: got = target->getMultinameProperty(&n); break;
                case 1: target->setMultinameProperty(&n, value); break;
                case 2: target->deleteMultinameProperty(&n); break;
                case 3: got = target->getDescendants(&n); break;
                case 4: target->setUintProperty(random() % 4, value); break;
                case 5: target->delUintProperty(random() % 4); break;
                default: got = target->getUintProperty(random() % 3); break;
            }
        });
        if (thrown) {
            refused++;
            const std::string e = errorOf(thrown);
            EXPECT_TRUE(e == "TypeError 1087" || e == "TypeError 1089" || e == "TypeError 1118") << e;
            continue;
        }
        if ((XMLObject::fromAtom(got) || XMLListObject::fromAtom(got)) && pool.size() < 64)
            pool.push_back(keep(static_cast<ScriptObject*>(atomPtr(got))));
    }
    EXPECT_GT(refused, 0);
    for (ScriptObject* o : pool) {
        Atom printed = 0;
        EXPECT_EQ(thrownBy([&] { printed = o->toString()->toAtom(); }), 0u);
    }
    EXPECT_EQ(thrownBy([&] { XMLObject::createFromText(xmlClass, root->toXMLString(), nullptr); }), 0u)
        << markup(root);
}

// An observer that asks objects for their deep sizes.
class DeepObserver : public MemoryObserver {
public:
    int kind() override { return 1; }
    void onAllocation(const void*, size_t) override {}
    void onDeallocation(const void*, size_t) override {}
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
};

TEST_F(XMLObjectTest, DeepSizesCountEachTreeOnce) {
    XMLObject* x = parse("<a><b>text</b><b/></a>");
    ASSERT_TRUE(x);
    XMLListObject* bs = list(get(x, "b"));
    const size_t shallowX = x->bytesUsed();
    const size_t shallowList = bs->bytesUsed();
    DeepObserver observer;
    gc->setMemoryObserver(&observer);
    const size_t deepX = x->bytesUsed();
    const size_t deepList = bs->bytesUsed();
    bs->itemAt(0);
    const size_t wrapped = bs->bytesUsed();
    gc->setMemoryObserver(nullptr);
    const size_t tree = x->node()->bytesUsed();
    EXPECT_EQ(deepX, shallowX + tree);
    // Both items stand on one tree: it counts once.
    EXPECT_EQ(deepList, shallowList + tree);
    EXPECT_EQ(wrapped, deepList + bs->itemAt(0)->ScriptObject::bytesUsed());
}

// An observer that asks for a list's size while the list is still being made hears of
// its blocks once it is complete.
TEST_F(XMLObjectTest, AnEarlySizeQueryOfAListIsAnsweredAfterConstruction) {
    // The first allocation it hears of is the list's own; its item storage comes next.
    EarlySizeObserver observer(0);
    // A first list makes what lists share, so that the watched one allocates only its own.
    keep(XMLListObject::create(toplevel, nullObjectAtom, nullptr, 16));
    gc->setMemoryObserver(&observer);
    XMLListObject* l = keep(XMLListObject::create(toplevel, nullObjectAtom, nullptr, 16));
    gc->setMemoryObserver(nullptr);
    EXPECT_TRUE(observer.asked);
    EXPECT_EQ(observer.earlySize, 0u);
    EXPECT_EQ(observer.resized, std::vector<const void*>{l});
    ASSERT_FALSE(observer.blocks.empty());
    EXPECT_EQ(observer.blocks[0].first, l);
    EXPECT_GT(l->bytesUsed(), 16 * sizeof(Atom));
}

}  // namespace
}  // namespace corvex
