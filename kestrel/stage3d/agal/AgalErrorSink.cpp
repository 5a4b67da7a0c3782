/*
 * Checks leave one pending error here, and the script hears of it at once or when the caller runs
 * Raise. Fail raises immediately unless the sink defers, while SetTextError and
 * SetNativeLimitError only record, so their caller has to raise. A later record replaces an
 * earlier one. Program, operand and token texts are read when the message is made, so a name set
 * between the record and a deferred Raise shows up in the message.
 */
#include "kestrel/stage3d/agal/AgalErrorSink.h"

#include <initializer_list>
#include <string_view>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorTexts.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"

namespace kestrel_stage3d {

AgalErrorSink::AgalErrorSink(corvex::Toplevel* toplevel, bool defer) : toplevel_(toplevel), defer_(defer) {}

bool AgalErrorSink::Fail(Kind kind, int32_t id, int32_t detail, const char* opcodeName)
{
    // The record is kept even without a toplevel: it costs nothing and tells a caller that
    // cannot raise (a back end's own check) which rule failed.
    kind_ = kind;
    id_ = id;
    detail_ = detail;
    opcodeName_ = opcodeName ? opcodeName : "";
    if (!defer_)
        Raise();
    return false;
}

void AgalErrorSink::SetTextError(int32_t id, std::string text)
{
    kind_ = kText;
    id_ = id;
    text_ = std::move(text);
}

void AgalErrorSink::SetNativeLimitError(int32_t id, int32_t limit, int32_t detected, bool vertex)
{
    kind_ = kNativeLimit;
    id_ = id;
    first_ = limit;
    second_ = detected;
    vertex_ = vertex;
}

std::vector<std::string> AgalErrorSink::MessageArguments() const
{
    switch (kind_) {
    case kProgramToken:
        return {programName_, tokenText_};
    case kProgramDetailToken:
        return {programName_, std::to_string(detail_), tokenText_};
    case kProgramOpcodeToken:
        return {programName_, opcodeName_, tokenText_};
    case kText:
        return {text_};
    case kOperand:
        return {programName_, operandName_, tokenText_, std::to_string(detail_)};
    case kNativeLimit:
        return {vertex_ ? "vertex" : "fragment", std::to_string(first_), std::to_string(second_)};
    case kNone:
    case kPlain:
        break;
    }
    return {};
}

std::string AgalErrorSink::Message() const
{
    const std::vector<std::string> args = MessageArguments();
    // The views point into args, which has to outlive the call below. Slots without an argument
    // stay empty.
    std::string_view a[4];
    for (size_t i = 0; i < args.size() && i < 4; ++i)
        a[i] = args[i];
    return kestrel_api::FormatPlayerErrorText(id_, {a[0], a[1], a[2], a[3]});
}

void AgalErrorSink::Raise()
{
    if (kind_ == kNone || !toplevel_)
        return;
    auto* core = static_cast<PlayerAvmCore*>(toplevel_->core());
    corvex::Atom error;
    {
        // A script error leaves by a long jump, past every destructor: nothing of the C++
        // heap may be held when it is thrown.
        const std::vector<std::string> args = MessageArguments();
        corvex::String* s[4] = {};
        for (size_t i = 0; i < args.size() && i < 4; ++i)
            s[i] = core->newStringUTF8(args[i].c_str(), int32_t(args[i].size()));
        // Clear zeroes id_ and ReleaseText empties the texts, so the number and the finished
        // message are taken first. With kind_ back at kNone, a second Raise returns without
        // throwing.
        const int32_t id = id_;
        corvex::String* message = core->formatErrorMessage(id, {s[0], s[1], s[2], s[3]});
        Clear();
        ReleaseText();
        // The count of 2 leaves out slot 0, the receiver; the arguments are the message and the
        // number.
        corvex::Atom argv[3] = {corvex::nullObjectAtom, message->toAtom(), core->intToAtom(id)};
        error = toplevel_->builtinClass(corvex::Toplevel::kErrorClass)->construct(2, argv);
    }
    core->throwAtom(error);
}

void AgalErrorSink::ReleaseText()
{
    // Swapping with a temporary gives the buffer up, where clear() may keep its capacity
    // allocated.
    for (std::string* t : {&programName_, &operandName_, &tokenText_, &opcodeName_, &text_})
        std::string().swap(*t);
}

}  // namespace kestrel_stage3d
