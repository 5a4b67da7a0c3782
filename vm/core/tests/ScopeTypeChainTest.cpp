/*
 * Checks the layout, equality and cloning of scope type chains, using made-up traits pointers.
 * Chains come either from a null-terminated list or from an outer chain plus scope words, and the
 * tests read back sizes, entries and with flags.
 */
#include <gtest/gtest.h>

#include "vm/core/ScopeChain.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class ScopeTypeChainTest : public VMTest {
protected:
    // Distinct fake traits words; the chains only store and compare them.
    Traits* t(uintptr_t n) { return reinterpret_cast<Traits*>(n * 16); }
};

TEST_F(ScopeTypeChainTest, CreateOrdersOuterScopesAppendAndExtra) {
    // The null ends the list. Both entries count in fullsize, but the last one, t(2), stays
    // outside size.
    Traits* list[] = {t(1), t(2), nullptr};
    ScopeTypeChain* outer = ScopeTypeChain::createFromTraitsArray(gc.get(), t(9), list);
    EXPECT_EQ(outer->size, 1);
    EXPECT_EQ(outer->fullsize, 2);

    uintptr_t scopes[] = {reinterpret_cast<uintptr_t>(t(3)) | ScopeTypeChain::kWithFlag,
                          reinterpret_cast<uintptr_t>(t(4))};
    ScopeTypeChain* c = ScopeTypeChain::create(gc.get(), t(7), outer, scopes, 2, t(5), t(6));
    EXPECT_EQ(c->size, 4);  // one of outer's (its size, not its fullsize), two scopes, append
    EXPECT_EQ(c->fullsize, 5);
    EXPECT_EQ(c->traits, t(7));
    // t(2) lies beyond outer's size and so is not inherited; t(6) comes last and counts only in
    // fullsize.
    Traits* expect[] = {t(1), t(3), t(4), t(5), t(6)};
    for (int i = 0; i < 5; i++) EXPECT_EQ(c->entryTraits(i), expect[i]) << i;
    EXPECT_TRUE(c->isWith(1));
    EXPECT_FALSE(c->isWith(3));

    // With no entries there is no last one to leave out, so size is 0 and not -1.
    Traits* none[] = {nullptr};
    ScopeTypeChain* empty = ScopeTypeChain::createFromTraitsArray(gc.get(), t(1), none);
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->fullsize, 0);
}

TEST_F(ScopeTypeChainTest, EqualityAndCloning) {
    Traits* list[] = {t(1), t(2), nullptr};
    ScopeTypeChain* a = ScopeTypeChain::createFromTraitsArray(gc.get(), t(9), list);
    ScopeTypeChain* b = ScopeTypeChain::createFromTraitsArray(gc.get(), t(9), list);
    EXPECT_TRUE(ScopeTypeChain::equals(a, b));
    EXPECT_TRUE(ScopeTypeChain::equals(a, a));
    EXPECT_FALSE(ScopeTypeChain::equals(a, nullptr));
    EXPECT_FALSE(ScopeTypeChain::equals(nullptr, a));

    // Unchanged traits give back the same object, so a caller cannot assume that a clone is a new
    // chain.
    EXPECT_EQ(a->cloneWithNewTraits(gc.get(), t(9)), a);
    ScopeTypeChain* c = a->cloneWithNewTraits(gc.get(), t(8));
    EXPECT_NE(c, a);
    EXPECT_EQ(c->traits, t(8));
    EXPECT_FALSE(ScopeTypeChain::equals(a, c));  // traits differ
    EXPECT_EQ(c->entryTraits(1), t(2));

    // The same traits pointer with and without the flag: equality has to take the flag into
    // account, not just the traits.
    uintptr_t with[] = {reinterpret_cast<uintptr_t>(t(2)) | ScopeTypeChain::kWithFlag};
    uintptr_t plain[] = {reinterpret_cast<uintptr_t>(t(2))};
    EXPECT_FALSE(ScopeTypeChain::equals(ScopeTypeChain::create(gc.get(), t(9), nullptr, with, 1, nullptr, nullptr),
                                        ScopeTypeChain::create(gc.get(), t(9), nullptr, plain, 1, nullptr, nullptr)));
}

}  // namespace
}  // namespace corvex
