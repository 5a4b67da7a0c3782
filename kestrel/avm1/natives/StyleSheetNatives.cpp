// TextField.StyleSheet: styles kept as objects of CSS members (in `_css`) and as the text
// formats they convert to (in `_styles`), objects of the rules the shared CSS reader gives, and
// loading a sheet as LoadVars loads text; update restyles the fields that use the sheet.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/TextFieldStyleSheet.h"
#include "kestrel/text/field/CssReader.h"

namespace avm1 {
namespace natives {

namespace {

// The native table's class of style sheets.
constexpr int32_t kStyleSheetClass = 113;

// The rules of a CSS text: selector names to objects of their declarations; null for a text
// that does not read as CSS.
ScriptAtom CssParse(Interpreter& in, const std::string& text)
{
    // The running movie's version picks the reading, so the same text can give other rules, or
    // none, in a movie below version 8.
    const std::optional<std::vector<CssRule>> rules = ReadCss(text, CssReading{.commentsInBlocks = in.Version() >= 8});
    if (!rules)
        return ScriptAtom::Null();
    ScriptObject* result = in.NewObject();
    const ScriptAtom keep = ScriptAtom::Object(result);
    for (const CssRule& rule : *rules) {
        std::vector<ScriptObject*> selectors;
        for (const std::string& name : rule.selectors) {
            // Each selector gets an object of its own, even when several share a block: "h1, h2"
            // gives two objects with equal members. A selector that appears again in a later rule
            // has its earlier object replaced, not merged.
            ScriptObject* s = in.NewObject();
            in.SetMember(result, in.Name(name), ScriptAtom::Object(s));
            selectors.push_back(s);
        }
        for (const auto& [name, written] : rule.declarations) {
            // Version 7 is fixed here, so the value's text does not follow the version of the
            // running movie.
            const ScriptAtom value = ScriptAtom::Utf8(written.c_str(), 7);
            for (ScriptObject* s : selectors)
                in.SetMember(s, in.Name(name), value);
        }
    }
    return keep;
}

ScriptObject* SheetSelf(NativeCall& c) { return c.thisValue.AsObject(); }

// The text of a string argument (an object's by its toString); false without one.
bool SheetTextArg(NativeCall& c, std::string* text)
{
    // Only a missing argument counts as none. An undefined that is passed explicitly is still
    // converted to text.
    if (c.args.empty())
        return false;
    *text = c.interp.ToUtf8(c.args[0]);
    return true;
}

// A shallow copy of an object's enumerable members; null for anything but an object.
ScriptAtom SheetCopy(Interpreter& in, const ScriptAtom& v)
{
    ScriptObject* o = v.AsObject();
    // The typeof test also turns away objects that report another type, such as functions. Setters
    // and getters of styles rely on the null given here for "no style".
    if (!o || std::strcmp(in.TypeOf(v), "object") != 0)
        return ScriptAtom::Null();
    ScriptObject* copy = in.NewObject();
    // Slots are walked upward so that the copy gains its members in the source's order; SheetNames
    // walks the other way. Values are not cloned, so an object held in a member is shared by both.
    for (uint32_t i = 0; i < o->SlotCount(); ++i) {
        ScriptVariable* m = o->Slot(i);
        if (m->IsHole() || (m->GetFlags() & kDontEnum))
            continue;
        ScriptAtom value;
        in.GetMember(o, m->Name(), &value);
        in.SetMember(copy, m->Name(), value);
    }
    return ScriptAtom::Object(copy);
}

// The member `name` of the sheet, made as an empty object when it is none.
ScriptObject* SheetTable(Interpreter& in, ScriptObject* sheet, const char* name)
{
    // The constructor makes neither table, so `_css` and `_styles` come into being here on first
    // use. A value that is not an object is overwritten with an empty one.
    ScriptObject* t = in.GetMemberUtf8(sheet, name).AsObject();
    if (!t) {
        t = in.NewObject();
        in.SetMemberByName(sheet, name, ScriptAtom::Object(t));
    }
    return t;
}

// Enumerable names of an object, in the order for..in gives them.
std::vector<StringRep16*> SheetNames(ScriptObject* o)
{
    std::vector<StringRep16*> names;
    // A null object starts the count at 0 and yields an empty list; with three slots the visits
    // are 2, 1, 0. The names are gathered before the caller acts on them, so script run in the
    // caller's loop cannot disturb this walk.
    for (uint32_t i = o ? o->SlotCount() : 0; i-- > 0;) {
        ScriptVariable* m = o->Slot(i);
        if (!m->IsHole() && !(m->GetFlags() & kDontEnum))
            names.push_back(m->Name());
    }
    return names;
}

// The method is looked up by name on every call, so a function that a script has put on the sheet
// is the one that runs. Steps of the class that scripts may replace should go through here, not
// through a direct C++ call.
ScriptAtom SheetCall(Interpreter& in, ScriptObject* self, const char* method, std::initializer_list<ScriptAtom> args)
{
    return in.CallMethodByName(self, method, ScriptAtom::Object(self), args);
}

// A style's CSS members as a TextFormat's.
ScriptAtom SheetTransform(NativeCall& c)
{
    Interpreter& in = c.interp;
    ScriptObject* style = c.Arg(0).AsObject();
    ScriptObject* ctor = in.GetMemberUtf8(in.Global(), "TextFormat").AsObject();
    // A style that is null or undefined ends here, and doTransform then stores the null as that
    // style's format.
    if (!style || !ctor)
        return ScriptAtom::Null();
    ScriptObject* format = in.Construct(ctor, ArgList()).AsObject();
    if (!format)
        return ScriptAtom::Null();
    auto get = [&](const char* n) { return in.GetMemberUtf8(style, n); };
    auto set = [&](const char* n, const ScriptAtom& v) { in.SetMemberByName(format, n, v); };
    // parseInt, as the script the class is written in calls it.
    const ScriptAtom parseInt = in.GetMemberUtf8(in.Global(), "parseInt");
    // Units are dropped and fractions cut: "12px" gives 12 and "1.5em" gives 1. Text that does not
    // start with a number gives NaN.
    auto integer = [&](const ScriptAtom& v) { return in.Call(parseInt, ScriptAtom(), {v}); };
    // Reads a member into v and tests its truth, so a member the style lacks leaves the format's
    // property as the constructor made it. Every call overwrites the shared v, so a value must be
    // used before the next test.
    auto present = [&](const char* n, ScriptAtom* v) {
        *v = get(n);
        return in.ToBoolean(*v);
    };
    ScriptAtom v;
    if (present("textAlign", &v))
        set("align", v);
    if (present("fontSize", &v)) {
        // The comparison drops zero, negative sizes and NaN alike: "12px" sets 12, while "0" or
        // "large" leaves the size unset.
        const ScriptAtom size = integer(v);
        if (size.AsNumber() > 0)
            set("size", size);
    }
    if (present("textDecoration", &v)) {
        const std::string t = in.ToUtf8(v);
        // "none" sets an explicit false, while any other word leaves underline unset. The bold and
        // italic tests below work the same way, and the match is exact, including case.
        if (t == "none" || t == "underline")
            set("underline", ScriptAtom::Boolean(t == "underline"));
    }
    // Pairs run from CSS member to TextFormat property. Unlike fontSize, the integer is stored
    // whatever it is, so negative values pass through.
    for (auto [css, tf] : {std::pair{"marginLeft", "leftMargin"}, {"marginRight", "rightMargin"}, {"leading", "leading"},
                           {"letterSpacing", "letterSpacing"}, {"textIndent", "indent"}})
        if (present(css, &v))
            set(tf, integer(v));
    if (present("kerning", &v)) {
        const std::string t = in.ToUtf8(v);
        set("kerning", t == "true" ? ScriptAtom::Int(1) : t == "false" ? ScriptAtom::Int(0) : integer(v));
    }
    // The font and the colour are read by the sheet's own parsers, which a script may replace.
    ScriptObject* sheet = SheetSelf(c);
    // Without a sheet object the font becomes null, whereas the colour below is simply left out.
    if (present("fontFamily", &v))
        set("font", sheet ? SheetCall(in, sheet, "parseCSSFontFamily", {v}) : ScriptAtom::Null());
    set("display", get("display"));
    if (present("fontWeight", &v)) {
        const std::string t = in.ToUtf8(v);
        if (t == "bold" || t == "normal")
            set("bold", ScriptAtom::Boolean(t == "bold"));
    }
    if (present("fontStyle", &v)) {
        const std::string t = in.ToUtf8(v);
        if (t == "italic" || t == "normal")
            set("italic", ScriptAtom::Boolean(t == "italic"));
    }
    if (present("color", &v) && sheet) {
        const ScriptAtom rgb = SheetCall(in, sheet, "parseColor", {v});
        // parseColor answers null for text it cannot read, and the colour then stays unset. Black
        // is the number 0, which is not nullish, so it is kept; a plain truth test would lose it.
        if (!rgb.IsNullish())
            set("color", rgb);
    }
    return ScriptAtom::Object(format);
}

} // namespace

namespace {

ScriptAtom ConstructSheet(NativeCall& c)
{
    ScriptObject* o = SheetSelf(c);
    // Only a plain object under new becomes a sheet. A call without new, or a repeated
    // construction on an object whose kind is already set, changes nothing.
    if (c.construct && o && o->Kind() == ObjectKind::kPlain && !o->IsFunction()) {
        o->SetKind(ObjectKind::kStyleSheet);
        ShowInstance(c.interp, o);
    }
    return ScriptAtom();
}

ScriptAtom UpdateSheet(NativeCall& c)
{
    // setStyle, clear and parseCSS reach this through the name "update" as their last step, once
    // the tables hold their new contents.
    if (ScriptObject* self = SheetSelf(c))
        RefreshStyleSheetFields(c.interp, self);
    return ScriptAtom();
}

ScriptAtom ParseSheetText(NativeCall& c)
{
    std::string text;
    // No argument gives null and a receiver that is not an object gives undefined; parseCSS treats
    // both as a failed parse because neither is an object.
    if (c.args.empty())
        return ScriptAtom::Null();
    if (!SheetSelf(c) || !SheetTextArg(c, &text))
        return {};
    return CssParse(c.interp, text);
}

ScriptAtom ParseSheetFontFamily(NativeCall& c)
{
    std::string text;
    if (!SheetSelf(c) || !SheetTextArg(c, &text))
        return ScriptAtom::Null();
    return ScriptAtom::Utf8(CssFontFamily(text).c_str(), 7);
}

ScriptAtom ParseSheetColor(NativeCall& c)
{
    std::string text;
    uint32_t rgb = 0;
    // The order matters: CssColor needs the text that SheetTextArg fills in, and rgb is used only
    // when CssColor succeeds.
    if (!SheetSelf(c) || !SheetTextArg(c, &text) || !CssColor(text, &rgb))
        return ScriptAtom::Null();
    return ScriptAtom::Number(rgb);
}

}  // namespace

// The constructor (0), update (100), parseCSSInternal (101), parseCSSFontFamily (102) and
// parseColor (103).
ScriptAtom StyleSheetNativeProc(NativeCall& c)
{
    static constexpr NativeIndexEntry kEntries[] = {
        {0, ConstructSheet},         {100, UpdateSheet},       {101, ParseSheetText},
        {102, ParseSheetFontFamily}, {103, ParseSheetColor},
    };
    return CallIndexed(c, kEntries);
}

void InstallStyleSheet(Interpreter& in)
{
    // TextField has to be installed before this runs; without it no part of the class is set up.
    ScriptObject* textField = in.GetMemberUtf8(in.Global(), "TextField").AsObject();
    if (!textField)
        return;
    ScriptObject* proto = in.NewObject();
    NativeClassIn(in, textField, "StyleSheet", proto, kStyleSheetClass, 0);
    // The version flag goes on the constructor's slot in TextField, so the name is meant for
    // movies of version 7 and up.
    if (ScriptVariable* slot = textField->FindVariable(in.Name("StyleSheet"), true))
        textField->SetVariableFlags(slot, kVersion7);
    // Names are numbered in list order from 100, so update is 100 and parseColor 103. These must
    // agree with the entries in StyleSheetNativeProc; a name put in the middle shifts all those
    // after it.
    SetNatives(in, proto, kStyleSheetClass, "update,parseCSSInternal,parseCSSFontFamily,parseColor", 100, kHidden);
    Method(in, proto, "_copy", [](NativeCall& c) { return SheetCopy(c.interp, c.Arg(0)); });
    Method(in, proto, "getStyle", [](NativeCall& c) -> ScriptAtom {
        ScriptObject* self = SheetSelf(c);
        if (!self)
            return {};
        // Read directly, not through SheetTable, so that a query does not create the table. An
        // unknown name leaves style undefined and the answer is null. The caller gets a copy, so
        // changing it does not alter the sheet.
        ScriptObject* css = c.interp.GetMemberUtf8(self, "_css").AsObject();
        ScriptAtom style;
        if (css)
            c.interp.GetMember(css, c.interp.ToName(c.Arg(0)), &style);
        return SheetCopy(c.interp, style);
    });
    Method(in, proto, "setStyle", [](NativeCall& c) -> ScriptAtom {
        Interpreter& in = c.interp;
        ScriptObject* self = SheetSelf(c);
        if (!self)
            return {};
        ScriptObject* css = SheetTable(in, self, "_css");
        const std::string type = in.TypeOf(c.Arg(1));
        // Strings, numbers, booleans and functions are ignored. Null and undefined pass and are
        // stored as null, so the name stays in `_css` and getStyleNames still lists it.
        if (type != "object" && type != "null" && type != "undefined")
            return {};
        in.SetMember(css, in.ToName(c.Arg(0)), SheetCopy(in, c.Arg(1)));
        // doTransform reads the style back from `_css` by name, so the copy must be stored first,
        // and the format must exist before update runs.
        SheetCall(in, self, "doTransform", {c.Arg(0)});
        SheetCall(in, self, "update", {});
        return {};
    });
    Method(in, proto, "clear", [](NativeCall& c) -> ScriptAtom {
        ScriptObject* self = SheetSelf(c);
        if (!self)
            return {};
        // The tables are replaced, not emptied, so a script that still holds an old table keeps
        // its contents.
        c.interp.SetMemberByName(self, "_css", ScriptAtom::Object(c.interp.NewObject()));
        c.interp.SetMemberByName(self, "_styles", ScriptAtom::Object(c.interp.NewObject()));
        SheetCall(c.interp, self, "update", {});
        return {};
    });
    Method(in, proto, "getStyleNames", [](NativeCall& c) -> ScriptAtom {
        ScriptObject* self = SheetSelf(c);
        // A sheet without `_css` gives an empty array, not undefined.
        ScriptObject* css = self ? c.interp.GetMemberUtf8(self, "_css").AsObject() : nullptr;
        AtomVector names;
        for (StringRep16* n : SheetNames(css))
            names.push_back(ScriptAtom::Name(n));
        return ScriptAtom::Object(c.interp.NewArray(names));
    });
    Method(in, proto, "doTransform", [](NativeCall& c) -> ScriptAtom {
        Interpreter& in = c.interp;
        ScriptObject* self = SheetSelf(c);
        if (!self)
            return {};
        ScriptObject* css = in.GetMemberUtf8(self, "_css").AsObject();
        ScriptAtom style;
        if (css)
            in.GetMember(css, in.ToName(c.Arg(0)), &style);
        // The stored style itself is passed, not a copy, so a replaced transform that writes to it
        // changes `_css`.
        const ScriptAtom format = SheetCall(in, self, "transform", {style});
        in.SetMember(SheetTable(in, self, "_styles"), in.ToName(c.Arg(0)), format);
        return {};
    });
    Method(in, proto, "transform", SheetTransform);
    auto parse = [](NativeCall& c) -> ScriptAtom {
        Interpreter& in = c.interp;
        ScriptObject* self = SheetSelf(c);
        if (!self)
            return {};
        const ScriptAtom parsed = SheetCall(in, self, "parseCSSInternal", {c.Arg(0)});
        ScriptObject* rules = parsed.AsObject();
        // Text that did not parse returns false before any table is touched, so the styles already
        // in the sheet remain.
        if (!rules)
            return ScriptAtom::Boolean(false);
        ScriptObject* css = SheetTable(in, self, "_css");
        // A style of the same name is replaced whole, while styles the text does not name stay.
        // The copy keeps `_css` apart from the parser's result, which may come from a script's own
        // parseCSSInternal.
        for (StringRep16* n : SheetNames(rules)) {
            ScriptAtom style;
            in.GetMember(rules, n, &style);
            in.SetMember(css, n, SheetCopy(in, style));
            SheetCall(in, self, "doTransform", {ScriptAtom::Name(n)});
        }
        // One update follows the whole text, so fields are not restyled once per rule.
        SheetCall(in, self, "update", {});
        return ScriptAtom::Boolean(true);
    };
    // parse is parseCSS under a second name: one function object.
    Method(in, proto, "parseCSS", parse);
    // onData calls "parse", so a script that replaces only parseCSS does not change how loaded
    // text is read.
    proto->SetMemberByName("parse", in.GetMemberUtf8(proto, "parseCSS"), kHidden);
    Method(in, proto, "onLoad", [](NativeCall&) { return ScriptAtom(); });
    Method(in, proto, "onData", [](NativeCall& c) -> ScriptAtom {
        Interpreter& in = c.interp;
        ScriptObject* self = SheetSelf(c);
        if (!self)
            return {};
        // Null or undefined in place of text means that nothing was loaded: onLoad hears false,
        // and this path does not write `loaded`.
        if (c.Arg(0).IsNullish()) {
            SheetCall(in, self, "onLoad", {ScriptAtom::Boolean(false)});
            return {};
        }
        const ScriptAtom loaded = SheetCall(in, self, "parse", {c.Arg(0)});
        // `loaded` is set before onLoad runs so that the handler can read it. It is false when
        // text arrived but did not parse.
        in.SetMemberByName(self, "loaded", loaded);
        SheetCall(in, self, "onLoad", {loaded});
        return {};
    });
    // Loading is LoadVars' own: the text arrives through onData.
    if (ScriptObject* loadVars = in.GetMemberUtf8(in.Global(), "LoadVars").AsObject())
        if (ScriptObject* lvProto = in.GetMemberUtf8(loadVars, "prototype").AsObject())
            proto->SetMemberByName("load", in.GetMemberUtf8(lvProto, "load"), kHidden);
}

} // namespace natives
} // namespace avm1
