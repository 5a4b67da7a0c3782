// The table of objects put on a clipboard by reference: an object comes back to code that may
// reach the code that put it, stays alive while the clipboard refers to it, and goes when the
// clipboard changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrel/api/ClipboardReferenceTable.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;
using corvex::Atom;

namespace {

// An array of the movie's machine that nothing else refers to, holding `text` at index 0.
Atom NewArray(corvex::Toplevel* top, const char* text)
{
    Atom none[1] = {corvex::nullObjectAtom};
    Atom made = top->builtinClass(corvex::Toplevel::kArrayClass)->construct(0, none);
    top->setpublicproperty(made, top->core()->internConstantStringLatin1("0"),
                           top->core()->newConstantStringLatin1(text)->toAtom());
    return made;
}

constexpr uint64_t kHide = 0x5A5A5A5A5A5A5A50ull;

[[gnu::noinline]] uint64_t RegisterHidden(kestrel_api::ClipboardReferenceTable* table, corvex::Toplevel* top,
                                          std::shared_ptr<const SecurityContext> context)
{
    const Atom object = NewArray(top, "kept");
    table->Register(object, std::move(context));
    return object ^ kHide;
}

struct ReferenceMovie {
    ReferenceMovie()
    {
        MovieSpec spec;
        spec.source = DocumentSource("");
        m.Load(BuildMovie(spec));
    }
    corvex::Toplevel* Top() const { return m.host.RootClip()->toplevel(); }
    PlayerAvmCore* Core() const { return m.host.core(); }
    Movie m;
};

TEST(ClipboardReferenceTable, AnObjectComesBackToCodeThatMayReachItsOwner)
{
    ReferenceMovie movie;
    TestSecurityContexts contexts;
    auto a = contexts.Remote("a.example");
    auto sameHost = contexts.Remote("a.example", "other.swf");
    auto b = contexts.Remote("b.example");
    kestrel_api::ClipboardReferenceTable* table = movie.Core()->clipboardReferences(0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(movie.Core()->clipboardReferences(2), nullptr);
    const Atom object = NewArray(movie.Top(), "kept");
    ASSERT_TRUE(table->Register(object, a));
    struct LookupCase {
        const char* name;
        uint64_t reference;
        const SecurityContext* reader;
        bool found;
    };
    for (const LookupCase& c : {LookupCase{"the putting code", object, a.get(), true},
                                LookupCase{"code of the same host", object, sameHost.get(), true},
                                LookupCase{"code of another domain", object, b.get(), false},
                                LookupCase{"code without a sandbox", object, nullptr, false},
                                LookupCase{"a value never put", object + 8, a.get(), false}})
        EXPECT_EQ(table->Lookup(c.reference, c.reader), c.found ? object : corvex::undefinedAtom) << c.name;
    // Values that are no objects are not kept.
    EXPECT_FALSE(table->Register(corvex::undefinedAtom, a));
    EXPECT_FALSE(table->Register(movie.Core()->newConstantStringLatin1("text")->toAtom(), a));
    // Put again by other code: the newer code owns it.
    ASSERT_TRUE(table->Register(object, b));
    EXPECT_EQ(table->Count(), 1u);
    EXPECT_EQ(table->Lookup(object, b.get()), object);
    EXPECT_EQ(table->Lookup(object, a.get()), corvex::undefinedAtom);
}

TEST(ClipboardReferenceTable, KeptObjectsLiveUntilTheClipboardChanges)
{
    ReferenceMovie movie;
    TestSecurityContexts contexts;
    auto a = contexts.Remote("a.example");
    kestrel_api::ClipboardReferenceTable* table = movie.Core()->clipboardReferences(1);
    // Only the table refers to the array: the test keeps its reference hidden from the
    // collector's stack scan.
    const uint64_t hidden = RegisterHidden(table, movie.Top(), a);
    movie.m.gc.collect(false);
    movie.m.gc.collect(false);
    const Atom object = hidden ^ kHide;
    const Atom back = table->Lookup(object, a.get());
    ASSERT_EQ(back, object);
    // Still the array it was (a freed one would fail under the address checker).
    corvex::Toplevel* top = movie.Top();
    EXPECT_EQ(Text(movie.Core(), top->getpublicproperty(back, movie.Core()->internConstantStringLatin1("0"))), "kept");
    table->NotifyClipboardChanged();
    EXPECT_EQ(table->Count(), 0u);
    EXPECT_EQ(table->Lookup(object, a.get()), corvex::undefinedAtom);
}

}  // namespace
