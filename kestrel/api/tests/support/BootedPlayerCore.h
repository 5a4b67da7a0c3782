/*
 * Each test gets its own collector and script core on a heap the whole process shares. SetUp
 * builds them in dependency order and boots the core, TearDown releases them in reverse, and in
 * between Thrown runs a callable inside the core and turns what it raised into text.
 */
#pragma once
// A booted player machine for the tests that raise script errors: what a call threw, as
// "Class: message".
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"

namespace kestrel_api_test {

class BootedPlayerCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace corvex;
        // Made by the first test that needs it and left in place by TearDown, so later tests reuse
        // it.
        if (!GCHeap::instance())
            GCHeap::createInstance(GCHeapSettings());
        gc_ = std::make_unique<GC>(GCHeap::instance(), GCConfig());
        GCHeap::enterLockAcquire();
        frame_ = std::make_unique<EnterFrame>();
        GCHeap::enterLockRelease();
        scope_ = std::make_unique<GCEnterScope>(gc_.get());
        // Trace lines gather in trace_, which a failed boot prints.
        core_ = std::make_unique<PlayerAvmCore>(gc_.get(), [this](const std::string& l) { trace_ += l + "\n"; });
        ASSERT_TRUE(core_->boot()) << trace_;
    }
    void TearDown() override
    {
        // The core goes first, while its collector and the trace_ its callback appends to still
        // exist.
        core_.reset();
        scope_.reset();
        frame_.reset();
        gc_.reset();
    }
    corvex::Toplevel* top() { return core_->playerToplevel(); }

    static std::string Utf8(corvex::String* s)
    {
        corvex::StringUTF8Buffer b(s);
        // The explicit length keeps text after an embedded NUL.
        return std::string(b.c_str(), size_t(b.length()));
    }
    // "Class: message" of what f threw, or "" when it threw nothing.
    std::string Thrown(const std::function<void()>& f)
    {
        using namespace corvex;
        Exception* e = catchException(core_.get(), [&] { f(); });
        if (!e)
            return "";
        // Precondition: f throws an object, not a primitive such as a number, since the atom is
        // used directly as an object pointer.
        auto* o = static_cast<ScriptObject*>(atomPtr(e->atom));
        String* message = core_->string(top()->getpublicproperty(e->atom, core_->internConstantStringLatin1("message")));
        return Utf8(o->traits()->name()) + ": " + Utf8(message);
    }

    std::unique_ptr<corvex::GC> gc_;
    std::unique_ptr<corvex::EnterFrame> frame_;
    std::unique_ptr<corvex::GCEnterScope> scope_;
    std::unique_ptr<PlayerAvmCore> core_;
    std::string trace_;
};

}  // namespace kestrel_api_test
