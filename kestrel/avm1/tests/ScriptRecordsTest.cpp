// Script objects read as rectangles, points and matrices, and the copies that coerce an array's
// or object's members before a native sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/ScriptRecords.h"
#include "kestrel/avm1/object/ScriptBoundValue.h"
#include "kestrel/avm1/object/ScriptObject.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/ScriptRun.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

using namespace avm1;
using namespace avm1::natives;
using namespace avm1test;

class ScriptRecordsTest : public ::testing::Test {
protected:
    ScriptAtom Object(std::vector<std::pair<const char*, ScriptAtom>> members)
    {
        ScriptObject* o = in.NewObject();
        for (auto& [name, value] : members) in.SetMemberByName(o, name, value);
        return ScriptAtom::Object(o);
    }
    ScriptAtom Array(std::vector<ScriptAtom> elements) { return ScriptAtom::Object(in.NewArray(ArgList(elements.data(), elements.size()))); }
    // An object whose valueOf answers 7.
    ScriptAtom Seven()
    {
        ScriptAtom o = Object({});
        in.SetMemberByName(o.AsObject(), "valueOf", ScriptAtom::Object(in.NewNative([](NativeCall&) { return ScriptAtom::Int(7); })));
        return o;
    }
    ScriptAtom Member(const ScriptAtom& o, const char* name) { return in.GetMemberUtf8(o.AsObject(), name); }
    ScriptAtom Element(const ScriptAtom& o, int32_t i) { return in.GetMemberUtf8(o.AsObject(), std::to_string(i).c_str()); }
    std::string Text(const ScriptAtom& v) { return in.ToUtf8(v); }

    std::vector<std::string> traced;
    Interpreter in{[this](const std::string& line) { traced.push_back(line); }};
    Interpreter::Entry entry{in.Heap()};
};

TEST_F(ScriptRecordsTest, RectanglesAddBeforeOrAfterTruncating)
{
    const ScriptAtom r = Object({{"x", ScriptAtom::Int(1)}, {"y", ScriptAtom::Int(2)}, {"width", ScriptAtom::Number(10.7)},
                                 {"height", ScriptAtom::Number(-0.5)}});
    SRECT out{};
    ASSERT_TRUE(ToRect(in, r, &out));
    EXPECT_EQ(out.xmin, 1);
    EXPECT_EQ(out.xmax, 11);
    EXPECT_EQ(out.ymin, 2);
    EXPECT_EQ(out.ymax, 1);
    SRECT safe{};
    ASSERT_TRUE(SafeToRect(in, r, &safe));
    EXPECT_EQ(safe.xmax, 11);
    EXPECT_EQ(safe.ymax, 2);
    // A member missing: what was read stays with ToRect; SafeToRect writes nothing.
    SRECT partial = SRECT::Make(-9, -9, -9, -9);
    EXPECT_FALSE(ToRect(in, Object({{"x", ScriptAtom::Int(4)}, {"y", ScriptAtom::Int(5)}}), &partial));
    EXPECT_EQ(partial.xmin, 4);
    EXPECT_EQ(partial.ymin, 5);
    EXPECT_EQ(partial.xmax, -9);
    SRECT untouched = SRECT::Make(-9, -9, -9, -9);
    EXPECT_FALSE(SafeToRect(in, Object({{"x", ScriptAtom::Int(4)}, {"y", ScriptAtom::Int(5)}}), &untouched));
    EXPECT_EQ(untouched.xmin, -9);
    EXPECT_FALSE(ToRect(in, ScriptAtom::Int(3), &out));
    EXPECT_FALSE(ToRect(in, r, nullptr));
}

TEST_F(ScriptRecordsTest, SafeRectanglesRefuseObjectMembersWithAWarning)
{
    // ToRect takes the object's number; SafeToRect runs no valueOf.
    const ScriptAtom r = Object({{"x", Seven()}, {"y", ScriptAtom::Int(0)}, {"width", ScriptAtom::Int(1)}, {"height", ScriptAtom::Int(1)}});
    SRECT out{};
    ASSERT_TRUE(ToRect(in, r, &out));
    EXPECT_EQ(out.xmin, 7);
    EXPECT_FALSE(SafeToRect(in, r, &out));
    EXPECT_EQ(traced, std::vector<std::string>{"SafeToRect(): 'x' must be numeric. Object.valueOf() is not supported."});
}

TEST_F(ScriptRecordsTest, PointsAndMatrices)
{
    SPOINT p{};
    ASSERT_TRUE(ToPoint(in, Object({{"x", ScriptAtom::Number(3.9)}, {"y", ScriptAtom::Number(-3.9)}}), &p));
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, -3);
    p = SPOINT{-1, -1};
    EXPECT_FALSE(ToPoint(in, Object({{"x", ScriptAtom::Int(8)}}), &p));
    EXPECT_EQ(p.x, 8);
    EXPECT_EQ(p.y, -1);

    SMATRIX m{};
    const ScriptAtom full = Object({{"a", ScriptAtom::Int(2)}, {"b", ScriptAtom::Int(0)}, {"c", ScriptAtom::Int(0)},
                                    {"d", ScriptAtom::Number(0.5)}, {"tx", ScriptAtom::Number(1.5)}, {"ty", ScriptAtom::Int(-2)}});
    ASSERT_TRUE(ToMatrix(in, full, &m));
    EXPECT_EQ(m.tx, 30);
    EXPECT_EQ(m.ty, -40);
    EXPECT_DOUBLE_EQ(m.GetA(), 2);
    EXPECT_DOUBLE_EQ(m.GetD(), 0.5);
    full.AsObject()->DeleteMember(in.Name("ty"));
    SMATRIX partial{};
    partial.ty = 99;
    EXPECT_FALSE(ToMatrix(in, full, &partial));
    EXPECT_DOUBLE_EQ(partial.GetA(), 2);
    EXPECT_EQ(partial.tx, 30);
    // ty was never read: the identity's.
    EXPECT_EQ(partial.ty, 0);
}

TEST_F(ScriptRecordsTest, NumericCopiesChangeOnlyTheObjectElements)
{
    ScriptAtom v = Array({ScriptAtom::Int(1), ScriptAtom::Utf8("2", 8), Seven()});
    const ScriptAtom source = v;
    EXPECT_EQ(CopyArrayNumeric(in, &v, -1), 3);
    ASSERT_NE(v.AsObject(), source.AsObject());
    EXPECT_EQ(Text(Element(v, 0)), "1");
    EXPECT_TRUE(Element(v, 1).IsString());
    EXPECT_EQ(Text(Element(v, 1)), "2");
    EXPECT_TRUE(Element(v, 2).IsNumeric());
    EXPECT_EQ(Text(Element(v, 2)), "7");
    ScriptAtom none;
    EXPECT_EQ(CopyArrayNumeric(in, &none, -1), -1);
    ScriptAtom two = source;
    CopyArrayNumeric2(in, &two, 2);
    EXPECT_EQ(two.AsObject()->GetLength(), 2);

    ScriptAtom rect = Object({{"x", ScriptAtom::Int(1)}, {"y", Seven()}, {"width", ScriptAtom::Utf8("3", 8)}, {"other", ScriptAtom::Int(9)}});
    CopyRectMembers(in, &rect);
    ASSERT_TRUE(rect.AsObject());
    EXPECT_EQ(rect.AsObject()->Kind(), ObjectKind::kArray);
    EXPECT_EQ(Text(Member(rect, "y")), "7");
    EXPECT_TRUE(Member(rect, "width").IsNumeric());
    EXPECT_TRUE(Member(rect, "height").IsUndefined());
    EXPECT_TRUE(Member(rect, "other").IsUndefined());
}

TEST_F(ScriptRecordsTest, ObjectCopiesWrapPrimitivesOfArraysOnly)
{
    const ScriptAtom kept = Object({});
    ScriptAtom v = Array({ScriptAtom::Int(1), ScriptAtom::Utf8("s", 8), ScriptAtom(), ScriptAtom::Null(), kept});
    CopyArrayAsObjects(in, &v);
    EXPECT_TRUE(Element(v, 0).IsObject());
    EXPECT_EQ(Text(Element(v, 0)), "1");
    EXPECT_TRUE(Element(v, 1).IsObject());
    EXPECT_TRUE(Element(v, 2).IsUndefined());
    EXPECT_TRUE(Element(v, 3).IsNull());
    EXPECT_EQ(Element(v, 4).AsObject(), kept.AsObject());
    ScriptAtom plain = Object({{"0", ScriptAtom::Int(1)}});
    const ScriptAtom before = plain;
    CopyArrayAsObjects(in, &plain);
    EXPECT_EQ(plain.AsObject(), before.AsObject());
}

TEST_F(ScriptRecordsTest, FileTypeListsKeepOnlyWhatTheDialogReads)
{
    ScriptAtom list = Array({Object({{"extension", ScriptAtom::Utf8("*.txt", 8)}}),
                             Object({{"description", ScriptAtom::Utf8("Text", 8)}, {"extension", ScriptAtom::Utf8("*.txt", 8)},
                                     {"macType", ScriptAtom::Int(5)}}),
                             Object({{"macType", ScriptAtom::Utf8("TEXT", 8)}}), ScriptAtom::Int(4)});
    ToFileTypeList(in, &list);
    ASSERT_TRUE(list.AsObject());
    EXPECT_EQ(list.AsObject()->GetLength(), 4);
    EXPECT_TRUE(Member(Element(list, 0), "extension").IsUndefined());
    EXPECT_TRUE(Member(Element(list, 0), "description").IsUndefined());
    EXPECT_EQ(Text(Member(Element(list, 1), "description")), "Text");
    EXPECT_EQ(Text(Member(Element(list, 1), "extension")), "*.txt");
    EXPECT_TRUE(Member(Element(list, 1), "macType").IsString());
    EXPECT_EQ(Text(Member(Element(list, 2), "macType")), "TEXT");
    EXPECT_EQ(Text(Element(list, 3)), "4");

    // Each member present is read as text, in order, whether or not the copy keeps it.
    std::vector<std::string> read;
    auto texted = [&](const char* name) {
        ScriptAtom o = Object({});
        in.SetMemberByName(o.AsObject(), "toString", ScriptAtom::Object(in.NewNative([&read, name](NativeCall&) {
                               read.push_back(name);
                               return ScriptAtom::Utf8(name, 8);
                           })));
        return o;
    };
    ScriptAtom alone = Array({Object({{"extension", texted("extension")}, {"macType", texted("macType")}})});
    ToFileTypeList(in, &alone);
    EXPECT_EQ(read, (std::vector<std::string>{"extension", "macType"}));
    EXPECT_TRUE(Member(Element(alone, 0), "extension").IsUndefined());
}

TEST_F(ScriptRecordsTest, ClipTargetsOfNothingAreNull)
{
    for (ScriptAtom v : {ScriptAtom::Utf8("nowhere", 8), ScriptAtom::Int(2), ScriptAtom::Boolean(true)}) {
        ToClipTarget(in, nullptr, &v);
        EXPECT_TRUE(v.IsNull());
    }
}

TEST_F(ScriptRecordsTest, CopiesOfASourceThatEndsMidwayAreUndefined)
{
    // The second element's valueOf ends the source; what was copied so far is not answered.
    ScriptAtom v = Array({ScriptAtom::Int(1), Object({}), ScriptAtom::Int(3)});
    ScriptObject* source = v.AsObject();
    in.SetMemberByName(Element(v, 1).AsObject(), "valueOf", ScriptAtom::Object(in.NewNative([source](NativeCall&) {
                           source->Destroy();
                           return ScriptAtom::Int(2);
                       })));
    const ScriptAtom kept = v;
    ScriptAtom numeric = kept;
    CopyArrayNumeric(in, &numeric, -1);
    EXPECT_TRUE(numeric.IsUndefined());
    ScriptAtom named = Object({{"x", Seven()}, {"y", ScriptAtom::Int(1)}});
    ScriptObject* point = named.AsObject();
    in.SetMemberByName(Member(named, "x").AsObject(), "valueOf", ScriptAtom::Object(in.NewNative([point](NativeCall&) {
                           point->Destroy();
                           return ScriptAtom::Int(2);
                       })));
    CopyPointMembers(in, &named);
    EXPECT_TRUE(named.IsUndefined());
}

// A watch's record: data given as a box of undefined is kept as undefined, a box of a value as
// the box; the record has no accessors and no callback running.
TEST_F(ScriptRecordsTest, AWatchKeepsNoBoxOfUndefinedAsItsData)
{
    const ScriptAtom callback = ScriptAtom::Object(in.NewNative([](NativeCall&) { return ScriptAtom(); }));
    auto boxed = [&](const ScriptAtom& value) {
        ScriptAtom box;
        box.SetBound(ScriptBoundValue::Make(in.Heap(), ScriptAtom::Name(in.Name("path")), value));
        return box;
    };
    const struct {
        const char* name;
        ScriptAtom data;
        bool keptBoxed;
    } cases[] = {{"a", boxed(ScriptAtom()), false}, {"b", boxed(ScriptAtom::Int(3)), true}, {"c", ScriptAtom(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptObject* o = in.NewObject();
        ASSERT_TRUE(o->Watch(in.Name(c.name), callback, c.data, true));
        ScriptPropertyRecord* r = o->FindPropertyRecord(in.Name(c.name), true);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->watchData.Get().IsBound(), c.keptBoxed);
        EXPECT_EQ(r->watchData.Get().IsUndefined(), !c.keptBoxed);
        EXPECT_TRUE(r->getter.Get().IsUndefined());
        EXPECT_TRUE(r->setter.Get().IsUndefined());
        EXPECT_EQ(r->depth, 0);
        EXPECT_FALSE(r->busy);
    }
}

TEST(ScriptRecordsOfClips, ACopyOfAClipThatIsRemovedMidwayIsUndefined)
{
    // "d" has two elements; taking the first one's number removes the clip.
    const Code removes = Obj({{"valueOf", Fn({}, Seq({Do(Call(Var("d"), "removeMovieClip")), Return(I(1))}))}});
    MoviePlayer<> p(ClipMovie(8, Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("d"), I(5)})),
                                      Put(Var("d"), S("length"), I(2)), Put(Var("d"), S("0"), removes),
                                      Put(Var("d"), S("1"), I(2))})));
    Interpreter& in = p.runner.Interp();
    Interpreter::Entry entry{in.Heap()};
    ScriptThread* d = p.Clip("d");
    ASSERT_NE(d, nullptr);
    ScriptAtom v = ScriptAtom::Object(in.ClipObject(d));
    CopyArrayNumeric(in, &v, -1);
    EXPECT_TRUE(v.IsUndefined());
    EXPECT_EQ(p.Clip("d"), nullptr);
}

// A clip is no object to the record readers: a clip value is no record, a clip member is a
// value without a number rather than an object refused, and a clip element is kept as it is.
TEST(ScriptRecordsOfClips, ClipsAreValuesNotObjects)
{
    MoviePlayer<> p(ClipMovie(8, Seq({Put(Var("mc"), S("x"), I(1)), Put(Var("mc"), S("y"), I(2)),
                                      Put(Var("mc"), S("width"), I(3)), Put(Var("mc"), S("height"), I(4))})));
    Interpreter& in = p.runner.Interp();
    Interpreter::Entry entry{in.Heap()};
    const ScriptAtom clip = ScriptAtom::Object(in.ClipObject(p.Clip("mc")));
    ASSERT_TRUE(clip.IsClip());
    SRECT r = SRECT::Make(-9, -9, -9, -9);
    EXPECT_FALSE(ToRect(in, clip, &r));
    EXPECT_FALSE(SafeToRect(in, clip, &r));
    EXPECT_EQ(r.xmin, -9);
    SPOINT pt{-9, -9};
    EXPECT_FALSE(ToPoint(in, clip, &pt));
    EXPECT_EQ(pt.x, -9);

    ScriptObject* holder = in.NewObject();
    in.SetMemberByName(holder, "x", clip);
    in.SetMemberByName(holder, "y", ScriptAtom::Int(2));
    in.SetMemberByName(holder, "width", ScriptAtom::Int(3));
    in.SetMemberByName(holder, "height", ScriptAtom::Int(4));
    ASSERT_TRUE(SafeToRect(in, ScriptAtom::Object(holder), &r));
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 3);
    EXPECT_EQ(r.ymax, 6);

    ScriptAtom list = ScriptAtom::Object(in.NewArray(ArgList(&clip, 1)));
    CopyArrayNumeric(in, &list, -1);
    ASSERT_TRUE(list.AsObject());
    EXPECT_TRUE(in.GetMemberUtf8(list.AsObject(), "0").IsClip());
    ScriptAtom types = ScriptAtom::Object(in.NewArray(ArgList(&clip, 1)));
    ToFileTypeList(in, &types);
    ASSERT_TRUE(types.AsObject());
    EXPECT_TRUE(in.GetMemberUtf8(types.AsObject(), "0").IsClip());
    ScriptAtom kept = clip;
    ToFileTypeList(in, &kept);
    EXPECT_TRUE(kept.IsClip());
}

TEST(ScriptRecordsOfClips, ClipTargetsNameLevelsAndPaths)
{
    MoviePlayer<> p(ClipMovie(8, Seq({})));
    Interpreter& in = p.runner.Interp();
    Interpreter::Entry entry{in.Heap()};
    ScriptThread* root = p.movie.get();
    struct Case {
        ScriptAtom value;
        ScriptThread* clip;
    };
    const Case cases[] = {{ScriptAtom::Utf8("mc", 8), p.Clip("mc")},
                          {ScriptAtom::Int(0), root},
                          {ScriptAtom::Number(0.9), root},
                          {ScriptAtom::Utf8("_level0.mc", 8), p.Clip("mc")},
                          {ScriptAtom::Int(2), nullptr}};
    for (const Case& c : cases) {
        ScriptAtom v = c.value;
        ToClipTarget(in, root, &v);
        if (!c.clip) {
            EXPECT_TRUE(v.IsNull()) << in.ToUtf8(c.value);
            continue;
        }
        EXPECT_TRUE(v.IsClip()) << in.ToUtf8(c.value);
        EXPECT_EQ(v.AsObject(), in.ClipObject(c.clip)) << in.ToUtf8(c.value);
    }
    // A clip value is kept as it is.
    ScriptAtom clip = ScriptAtom::Object(in.ClipObject(p.Clip("mc")));
    const ScriptAtom before = clip;
    ToClipTarget(in, nullptr, &clip);
    EXPECT_EQ(clip.AsObject(), before.AsObject());
}

TEST(ScriptRecordsOfClips, ColorTransformRecordsAreReadOnlyFromColorTransforms)
{
    MoviePlayer<> p(ClipMovie(
        8, Seq({Let("CT", Get(Get(Var("kestrel"), S("geom")), S("ColorTransform"))),
                          Let("ct", New("CT", {D(0.5), I(2), I(3), I(4), I(10),
                                                                   I(20), I(30), I(40)})),
                          Let("plain", Obj({{"redMultiplier", I(1)}}))})));
    Interpreter& in = p.runner.Interp();
    Interpreter::Entry entry{in.Heap()};
    ScriptObject* root = in.ClipObject(p.movie.get());
    double values[8] = {};
    ASSERT_TRUE(ToColorTransform(in.GetMemberUtf8(root, "ct"), values));
    EXPECT_EQ(std::vector<double>(values, values + 8), (std::vector<double>{0.5, 2, 3, 4, 10, 20, 30, 40}));
    double untouched[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    ScriptObject* marked = in.NewObject(ObjectKind::kColorTransform);
    for (const ScriptAtom& other : {in.GetMemberUtf8(root, "plain"), ScriptAtom::Object(marked), ScriptAtom::Int(1), ScriptAtom()})
        EXPECT_FALSE(ToColorTransform(other, untouched));
    EXPECT_EQ(untouched[0], -1);
}

// The arguments object's callee and caller cannot be deleted.
TEST(ArgumentsObject, CalleeAndCallerStay)
{
    swftest::ActionAssembler body;
    for (const char* name : {"callee", "caller"})
        body.GetVar("arguments").Str(name).Op(0x3A).Op(0x17).GetVar("arguments").Str(name).Op(0x4E).Op(0x44).Trace();
    swftest::ActionAssembler a;
    a.DefineFunction("f", {}, body);
    a.Int(0).Str("f").Op(0x3D).Op(0x17);
    EXPECT_EQ(avm1test::RunProgram(a, 6), "function\nnull\n");
}

}  // namespace
