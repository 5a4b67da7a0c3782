#pragma once
// Small expression builders over the action assembler, for tables of script cases.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/object/ScriptFunctionObject.h"
#include "kestrel/avm1/tests/ScriptRun.h"

namespace avm1test {

using namespace avm1;

using Code = std::function<void(ActionAssembler&)>;

// Small expression builders over the action assembler.
inline Code Seq(std::vector<Code> parts)
{
    return [parts](ActionAssembler& a) {
        for (const Code& p : parts)
            p(a);
    };
}
inline Code Call(Code on, const char* method, std::vector<Code> args = {})
{
    return [=](ActionAssembler& a) {
        for (size_t i = args.size(); i-- > 0;)
            args[i](a);
        a.Int(int32_t(args.size()));
        on(a);
        a.Str(method).Op(kActionCallMethod);
    };
}
// A call of the global function `fn`.
inline Code Global(const char* fn, std::vector<Code> args)
{
    return [=](ActionAssembler& a) {
        for (size_t i = args.size(); i-- > 0;)
            args[i](a);
        a.Int(int32_t(args.size())).Str(fn).Op(kActionCallFunction);
    };
}
// Global's call with its count and name in one push record, as compilers lay it out: the
// decoded form takes that push with the call.
inline Code GlobalInOnePush(const char* fn, std::vector<Code> args)
{
    return [=](ActionAssembler& a) {
        for (size_t i = args.size(); i-- > 0;)
            args[i](a);
        const uint32_t count = uint32_t(args.size());
        std::vector<uint8_t> values{7, uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24), 0};
        values.insert(values.end(), fn, fn + std::char_traits<char>::length(fn));
        values.push_back(0);
        a.Op(kActionPush, values).Op(kActionCallFunction);
    };
}
inline Code New(const char* cls, std::vector<Code> args)
{
    return [=](ActionAssembler& a) {
        for (size_t i = args.size(); i-- > 0;)
            args[i](a);
        a.Int(int32_t(args.size())).Str(cls).Op(kActionNewObject);
    };
}
inline Code Arr(std::vector<Code> items)
{
    return [items](ActionAssembler& a) {
        for (size_t i = items.size(); i-- > 0;)
            items[i](a);
        a.Int(int32_t(items.size())).Op(kActionInitArray);
    };
}
inline Code Obj(std::vector<std::pair<const char*, Code>> members)
{
    return [members](ActionAssembler& a) {
        for (const auto& [name, value] : members) {
            a.Str(name);
            value(a);
        }
        a.Int(int32_t(members.size())).Op(kActionInitObject);
    };
}
inline Code Var(const char* name)
{
    return [name](ActionAssembler& a) { a.GetVar(name); };
}
inline Code Let(const char* name, Code value)
{
    return [=](ActionAssembler& a) {
        a.Str(name);
        value(a);
        a.Op(kActionSetVariable);
    };
}
// x OP y.
inline Code Op2(Code x, Code y, uint8_t op)
{
    return [=](ActionAssembler& a) {
        x(a);
        y(a);
        a.Op(op);
    };
}
inline Code Get(Code on, Code key) { return Op2(on, key, kActionGetMember); }
inline Code Put(Code on, Code key, Code value)
{
    return [=](ActionAssembler& a) {
        on(a);
        key(a);
        value(a);
        a.Op(kActionSetMember);
    };
}
inline Code Length(Code on) { return Get(on, S("length")); }
inline Code Do(Code c)
{
    return [c](ActionAssembler& a) {
        c(a);
        a.Op(kActionPop);
    };
}
inline Code Out(Code c)
{
    return [c](ActionAssembler& a) {
        c(a);
        a.Trace();
    };
}
// The elements joined by "|", so that commas inside elements stay visible.
inline Code Joined(Code array) { return Call(array, "join", {S("|")}); }
inline Code TypeOf(Code c)
{
    return [c](ActionAssembler& a) {
        c(a);
        a.Op(kActionTypeOf);
    };
}
// An anonymous function value.
inline Code Fn(std::vector<std::string> params, Code body)
{
    return [=](ActionAssembler& a) {
        ActionAssembler b;
        body(b);
        a.DefineFunction("", params, b);
    };
}
// A function of the second kind that makes nothing for its calls (arguments and super
// suppressed, this too unless preloaded); an empty name makes a value. `preloads`: of this,
// _root, _parent and _global, into registers from 1 on.
inline Code Bare(const char* name, Code body, uint16_t preloads = 0)
{
    return [=](ActionAssembler& a) {
        ActionAssembler b;
        body(b);
        const uint16_t suppressed = avm1::kSuppressArguments | avm1::kSuppressSuper |
                                    ((preloads & avm1::kPreloadThis) ? 0 : avm1::kSuppressThis);
        a.DefineFunction2(name, preloads ? 5 : 1, uint16_t(suppressed | preloads), {}, b);
    };
}
// with (on) { body }
inline Code With(Code on, Code body)
{
    return [=](ActionAssembler& a) {
        ActionAssembler b;
        body(b);
        on(a);
        a.With(b);
    };
}
inline Code Return(Code v)
{
    return [v](ActionAssembler& a) {
        v(a);
        a.Op(kActionReturn);
    };
}
// An object whose number form (1) and text form ("x") each trace `name` first: it shows when
// and in which order a call converts its arguments.
inline Code TracingObject(const std::string& name)
{
    Code text = [name](ActionAssembler& a) { a.Str(name.c_str()); };
    return Obj({{"valueOf", Fn({}, Seq({Out(text), Return(I(1))}))},
                {"toString", Fn({}, Seq({Out(text), Return(S("x"))}))}});
}

// Mouse.addListener({onMouseDown: function () { body }}): `body` runs at each press of the
// mouse button.
inline Code OnMouseDown(Code body)
{
    return Do(Call(Var("Mouse"), "addListener", {Obj({{"onMouseDown", Fn({}, body)}})}));
}

// Runs `script` on a movie player's main timeline as a later frame's actions would, as code of
// `version`; what it traced.
template <class Player> std::string RunOnMainTimeline(Player& p, const Code& script, int version)
{
    ActionAssembler a;
    script(a);
    p.out.clear();
    EXPECT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), version, p.movie.get()));
    return p.out;
}

} // namespace avm1test
