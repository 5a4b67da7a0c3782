// The values ExternalInterface exchanges with its container: movie values written as the
// container's XML value format or as script literals, XML values read back, and the public
// call and addCallback built on the bridge natives. Every step goes through the class's own
// statics (the escapes, the page calls), as script written against the class would.
#include "kestrel/avm1/natives/ExternalInterfaceValues.h"

#include <string>

#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {
namespace externalinterface {

namespace {

// Nested arrays and objects are walked as deep as script calls may go: a value that holds
// itself stops the actions like a runaway recursion.
class ValueMarshal {
public:
    // The class must not be null: Static and Available use it without a test, so the natives that
    // build a marshal return early when BridgeClass finds none.
    ValueMarshal(Interpreter& in, ScriptObject* cls) : in_(in), cls_(cls) {}

    // True once the actions are aborted or a call has thrown. Member reads, toString and the
    // statics can all run script, so the walks ask this again before each element and PublicCall
    // asks it before sending any text.
    bool Stopped() const { return in_.Aborted() || NativeAccess::CallThrew(in_); }

    ScriptAtom Static(const char* name, ArgList args)
    {
        return in_.CallMethodByName(cls_, name, ScriptAtom::Object(cls_), std::move(args));
    }
    std::string Text(const ScriptAtom& v) { return in_.ToUtf8(v); }
    ScriptAtom String(const std::string& text) { return ScriptAtom::Utf8(text.c_str(), in_.Version()); }
    bool Available() { return in_.ToBoolean(in_.GetMemberUtf8(cls_, "available")); }

    // Picks the element by type, and the order of the tests matters. Undefined is taken before the
    // loose comparison with null, which it would also pass, and an own length is looked for before
    // the plain object case, so that arrays do not end up written as objects.
    std::string ToXML(const ScriptAtom& v)
    {
        Depth d(*this);
        if (!d.ok)
            return std::string();
        const std::string type = in_.TypeOf(v);
        if (type == "string")
            return "<string>" + Text(Static("_escapeXML", {v})) + "</string>";
        if (type == "undefined")
            return "<undefined/>";
        if (type == "number")
            return "<number>" + Text(v) + "</number>";
        if (in_.AbstractEquals(v, ScriptAtom::Null()))
            return "<null/>";
        if (type == "boolean")
            return in_.ToBoolean(v) ? "<true/>" : "<false/>";
        // Anything with a length of its own is written as an array, not just instances of Array:
        // an object holding length 2 gives properties 0 and 1, and its other members are left out.
        if (HasOwnLength(v))
            return ArrayToXML(v);
        if (type == "object")
            return ObjectToXML(v);
        // What remains, such as a function without a length of its own, is written as null.
        return "<null/>";
    }

    // Writes each element as a property whose id is its index, so a list of two gets the ids 0 and
    // 1. It takes no Depth of its own; the ToXML call for each element does the counting.
    std::string ArrayToXML(const ScriptAtom& v)
    {
        std::string s = "<array>";
        size_t i = 0;
        // All the elements are read before the first is converted, so script run by a conversion
        // cannot change which ones are walked.
        for (const ScriptAtom& element : Elements(in_.ToObject(v))) {
            if (Stopped())
                break;
            s += Property(std::to_string(i++), ToXML(element));
        }
        return s + "</array>";
    }

    // Writes the enumerable members as properties under their names. Each value is read just
    // before it is converted, so a change made by script during an earlier member is seen.
    std::string ObjectToXML(const ScriptAtom& v)
    {
        ScriptObject* o = in_.ToObject(v);
        std::string s = "<object>";
        for (const ScriptAtom& name : NativeAccess::EnumeratedNames(in_, v)) {
            if (!o || Stopped())
                break;
            ScriptAtom member;
            in_.GetMember(o, in_.ToName(name), &member);
            s += Property(Text(name), ToXML(member));
        }
        return s + "</object>";
    }

    // Writes the arguments from index `from` on, as bare values without property elements: their
    // order alone gives their position. PublicCall passes 1 to leave out the function's name, and
    // a `from` at or past the end gives an empty list.
    std::string ArgumentsToXML(const ArgList& args, size_t from)
    {
        std::string s = "<arguments>";
        for (size_t i = from; i < args.size() && !Stopped(); ++i)
            s += ToXML(args[i]);
        return s + "</arguments>";
    }

    // The script literal counterpart of ToXML. Arrays are told by their class here, not by an own
    // length, so a plain object holding length 2 is an array in XML but an object literal in
    // script.
    std::string ToJS(const ScriptAtom& v)
    {
        Depth d(*this);
        if (!d.ok)
            return std::string();
        const std::string type = in_.TypeOf(v);
        if (type == "string")
            return "\"" + Text(Static("_jsQuoteString", {Static("_unescapeXML", {v})})) + "\"";
        // The class is looked up on the global object at each call. If Array is missing there, an
        // array falls through to the object case.
        ScriptObject* arrayClass = in_.GetMemberUtf8(in_.Global(), "Array").AsObject();
        if (arrayClass && in_.InstanceOf(v, arrayClass))
            return ArrayToJS(v.AsObject());
        if (type == "object")
            return ObjectToJS(v);
        // The text of a number or a boolean already reads as its literal, so it needs no quoting.
        return Text(v);
    }

    // The elements 0 to length - 1 as a script array literal.
    std::string ArrayToJS(ScriptObject* array)
    {
        std::string s = "[";
        bool first = true;
        for (const ScriptAtom& element : Elements(array)) {
            if (Stopped())
                break;
            s += (first ? "" : ",") + ToJS(element);
            first = false;
        }
        return s + "]";
    }

    // The enumerable members as a script object literal.
    std::string ObjectToJS(const ScriptAtom& v)
    {
        ScriptObject* o = in_.ToObject(v);
        // The parentheses make the page read the braces as an expression; at the start of a
        // statement they would open a block. An object with a = 1 and b = 2 gives ({a:1,b:2}).
        std::string s = "({";
        bool first = true;
        for (const ScriptAtom& name : NativeAccess::EnumeratedNames(in_, v)) {
            if (!o || Stopped())
                break;
            ScriptAtom member;
            in_.GetMember(o, in_.ToName(name), &member);
            s += (first ? "" : ",") + Text(name) + ":" + ToJS(member);
            first = false;
        }
        return s + "})";
    }

    // A value from the XML value format, by the element's name.
    ScriptAtom ToAS(const ScriptAtom& node)
    {
        Depth d(*this);
        ScriptObject* n = node.AsObject();
        // A node that is no object, such as the missing first child of an empty property, reads as
        // undefined.
        if (!d.ok || !n)
            return ScriptAtom();
        const std::string name = Text(in_.GetMemberUtf8(n, "nodeName"));
        const ScriptAtom first = in_.GetMemberUtf8(n, "firstChild");
        if (name == "number")
            return ScriptAtom::Number(in_.ToNumber(ChildText(first)));
        if (name == "string") {
            // From version 9 an element without content is the empty string, not "null".
            if (in_.Version() > 8 && Text(first) == "null")
                return Static("_unescapeXML", {String("")});
            return Static("_unescapeXML", {ScriptAtom::String(in_.ToString(first))});
        }
        if (name == "false" || name == "true")
            return ScriptAtom::Boolean(name == "true");
        if (name == "null")
            return ScriptAtom::Null();
        if (name == "object" || name == "array")
            return Collect(n, name == "array");
        // The text of a class element is a dotted path, and the value is whatever the movie holds
        // there now, not a copy built from the XML.
        if (name == "class")
            return ValueAtPath(Text(ChildText(first)));
        // An element name outside those above reads as undefined.
        return ScriptAtom();
    }

    // An object of the node's property children, or an array of all its children, each under
    // its id.
    ScriptAtom Collect(ScriptObject* n, bool array)
    {
        // ToAS has already counted a level for this node, so each nested object or array read back
        // uses two levels of the limit, where writing one uses a single level.
        Depth d(*this);
        if (!d.ok)
            return ScriptAtom();
        {
            ScriptObject* out = array ? in_.NewArray() : in_.NewObject();
            const ScriptAtom keep = ScriptAtom::Object(out);
            for (const ScriptAtom& child : Children(n)) {
                ScriptObject* c = child.AsObject();
                if (!c || Stopped())
                    break;
                // The name is checked for objects only: an array takes every child, whatever its
                // element is called.
                if (!array && Text(in_.GetMemberUtf8(c, "nodeName")) != "property")
                    continue;
                ScriptObject* attributes = in_.GetMemberUtf8(c, "attributes").AsObject();
                const ScriptAtom id = attributes ? in_.GetMemberUtf8(attributes, "id") : ScriptAtom();
                // The value is the first element inside the property; the property node itself
                // carries just the id.
                in_.SetMember(out, in_.ToName(id), ToAS(in_.GetMemberUtf8(c, "firstChild")));
            }
            return keep;
        }
    }

    // Reads the children as a plain list in document order, the reverse of ArgumentsToXML. A node
    // that is no object gives an empty array, so a request without arguments still makes a call.
    ScriptAtom ArgumentsToAS(const ScriptAtom& node)
    {
        ScriptObject* list = in_.NewArray();
        const ScriptAtom keep = ScriptAtom::Object(list);
        if (ScriptObject* n = node.AsObject())
            for (const ScriptAtom& child : Children(n)) {
                if (Stopped())
                    break;
                // The current length is the next free index, so the first child lands at 0 and
                // each later one behind it.
                in_.SetMember(list, in_.IntName(list->GetLength()), ToAS(child));
            }
        return keep;
    }

    // A new XML document of the text, read without white space.
    ScriptAtom Parse(const ScriptAtom& text)
    {
        // The result is undefined when the global object has no XML class or it cannot be
        // constructed; callers test for the object before reading firstChild.
        ScriptObject* xmlClass = in_.GetMemberUtf8(in_.Global(), "XML").AsObject();
        ScriptObject* doc = xmlClass ? in_.Construct(xmlClass, ArgList()).AsObject() : nullptr;
        if (!doc)
            return ScriptAtom();
        const ScriptAtom keep = ScriptAtom::Object(doc);
        // This must be set before parsing. Otherwise white space between elements would become
        // text nodes, and a firstChild read later could be such a node instead of the value.
        in_.SetMemberByName(doc, "ignoreWhite", ScriptAtom::Boolean(true));
        in_.CallMethodByName(doc, "parseXML", keep, {text});
        return keep;
    }

private:
    // Counts one level of nesting for as long as it lives in a conversion. The caller must test
    // `ok` and return at once when it is false.
    struct Depth {
        explicit Depth(ValueMarshal& m) : m(m)
        {
            // The interpreter's own limit is used when it is positive, else kDefaultLimit.
            const int32_t limit = m.in_.RecursionLimit() > 0 ? m.in_.RecursionLimit() : kDefaultLimit;
            ok = !m.Stopped() && ++m.depth_ <= limit;
            // The error is raised on the first level past the limit, the 257th when the limit is
            // 256. That level returns without going deeper, and the error then makes Stopped end
            // the loops above it.
            if (m.depth_ == limit + 1 && !m.Stopped())
                NativeAccess::TooDeep(m.in_);
        }
        ~Depth() { --m.depth_; }
        // A copy would lower the count a second time when destroyed.
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
        ValueMarshal& m;
        bool ok;
    };
    static constexpr int32_t kDefaultLimit = 256;

    static std::string Property(const std::string& id, const std::string& value)
    {
        return "<property id=\"" + id + "\">" + value + "</property>";
    }

    // Asks the object's hasOwnProperty, so an inherited length does not count, and a
    // hasOwnProperty defined by script decides for its object.
    bool HasOwnLength(const ScriptAtom& v)
    {
        ScriptObject* o = in_.ToObject(v);
        if (!o)
            return false;
        return in_.ToBoolean(in_.CallMethodByName(o, "hasOwnProperty", v, {String("length")}));
    }

    // The text of a node's first child: its toString, undefined without one.
    ScriptAtom ChildText(const ScriptAtom& child)
    {
        ScriptObject* c = child.AsObject();
        return c ? in_.CallMethodByName(c, "toString", child, ArgList()) : ScriptAtom();
    }

public:
    // The elements 0 to length - 1 of an array-like object (none for null).
    AtomVector Elements(ScriptObject* list)
    {
        AtomVector out;
        // The length is read again on each pass, so the walk follows a list that grows or shrinks
        // while its elements are read.
        for (int32_t i = 0; list && i < in_.ToInt32(in_.GetMemberUtf8(list, "length")); ++i) {
            // Each element counts as a step of the interpreter, so a huge length given by script
            // ends when the interpreter refuses to go on.
            if (!NativeAccess::Step(in_))
                break;
            ScriptAtom element;
            in_.GetMember(list, in_.IntName(i), &element);
            out.push_back(element);
        }
        return out;
    }

private:
    AtomVector Children(ScriptObject* node) { return Elements(in_.GetMemberUtf8(node, "childNodes").AsObject()); }

    // A dotted path from the global object ("_level0.app.Model" starts at that level).
    ScriptAtom ValueAtPath(const std::string& path)
    {
        // For "_level0.app.Model" the parts start at 0, 8 and 12: the level's clip, then its
        // member app, then Model. Only the first part may name a level; without one it is looked
        // up as a member of the global object.
        ScriptAtom at = ScriptAtom::Object(in_.Global());
        size_t start = 0;
        bool first = true;
        while (start <= path.size()) {
            const size_t dot = path.find('.', start);
            const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            ScriptThread* level = nullptr;
            if (first && in_.LevelName(part, in_.Version() >= 7, &level) && level) {
                at = ScriptAtom::Object(in_.ClipObject(level));
            } else {
                ScriptObject* o = in_.ToObject(at);
                // A part before the last that leads to no object makes the whole path undefined.
                if (!o)
                    return ScriptAtom();
                ScriptAtom next;
                in_.GetMember(o, in_.Name(part), &next);
                at = next;
            }
            first = false;
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        return at;
    }

    Interpreter& in_;
    ScriptObject* cls_;
    // Levels now open, shared by ToXML, ToJS, ToAS and Collect. A marshal is built for each native
    // call, so the count starts at 0 there.
    int32_t depth_ = 0;
};

// The class is found through the called function, not through `this`, so a static still works when
// script stores it in a variable and calls it from there. It relies on the owner set in
// InstallValueStatics.
ScriptObject* BridgeClass(NativeCall& c) { return c.callee ? c.callee->GetOwner() : nullptr; }

// call(name, args...): the function is called on the page as script text, else by a call
// request; the answer comes back in the XML value format.
ScriptAtom PublicCall(NativeCall& c)
{
    ScriptObject* cls = BridgeClass(c);
    if (!cls)
        return ScriptAtom::Null();
    ValueMarshal m(c.interp, cls);
    if (!m.Available())
        return ScriptAtom::Null();
    // Runs before the script that names __kestrel__toXML is handed to _evalJS.
    m.Static("_initJS", ArgList());
    const std::string name = m.Text(c.Arg(0));
    std::string id;
    bool byId = false;
    if (c.interp.ToBoolean(m.Static("_useSetReturnValueHack", ArgList()))) {
        const ScriptAtom objectId = m.Static("_objectID", ArgList());
        // The answer goes through the element only when the hack is asked for and there is an
        // object id. A null or undefined id leaves `byId` false, and the script's own value is the
        // answer.
        byId = !c.interp.AbstractEquals(objectId, ScriptAtom::Null());
        id = m.Text(objectId);
    }
    const std::string element = "document.getElementById(\"" + id + "\").SetReturnValue(";
    std::string script = "try { ";
    if (byId)
        script += element;
    // Without an id, call("f", 1, 2) builds try { __kestrel__toXML(f(1,2)) ; } followed by a catch
    // part that answers with an undefined element.
    script += "__kestrel__toXML(" + name + "(";
    for (size_t i = 1; i < c.args.size() && !m.Stopped(); ++i)
        script += (i > 1 ? "," : "") + m.ToJS(c.args[i]);
    script += ")) ";
    if (byId)
        script += ")";
    script += "; } catch (e) { ";
    script += byId ? element + "\"<undefined/>\");" : "\"<undefined/>\";";
    script += " }";
    // A stop may have cut the argument loop short, so the unfinished script must not reach the
    // page.
    if (m.Stopped())
        return ScriptAtom::Null();
    ScriptAtom reply = m.Static("_evalJS", {m.String(script)});
    // The loose comparison takes undefined as well as null for no answer, and the call is then
    // sent as an invoke request with the same arguments.
    if (c.interp.AbstractEquals(reply, ScriptAtom::Null())) {
        const std::string request = "<invoke name=\"" + name + "\" returntype=\"xml\">" + m.ArgumentsToXML(c.args, 1) + "</invoke>";
        if (m.Stopped())
            return ScriptAtom::Null();
        reply = m.Static("_callOut", {m.String(request)});
    }
    if (c.interp.AbstractEquals(reply, ScriptAtom::Null()))
        return ScriptAtom::Null();
    const ScriptAtom doc = m.Parse(reply);
    ScriptObject* d = doc.AsObject();
    // The document's first child is the answer's value element. Without a document the result is
    // undefined, while the earlier exits give null.
    return d ? m.ToAS(c.interp.GetMemberUtf8(d, "firstChild")) : ScriptAtom();
}

// _callIn(instance, method, request): the container's invoke element, answered as script or XML.
ScriptAtom AnswerRequest(NativeCall& c)
{
    ScriptObject* cls = BridgeClass(c);
    if (!cls)
        return ScriptAtom();
    Interpreter& in = c.interp;
    ValueMarshal m(in, cls);
    const ScriptAtom doc = m.Parse(c.Arg(2));
    ScriptObject* d = doc.AsObject();
    ScriptObject* invoke = d ? in.GetMemberUtf8(d, "firstChild").AsObject() : nullptr;
    ScriptAtom argumentsNode;
    // The first child named arguments is used and any later one is ignored.
    for (const ScriptAtom& child : m.Elements(invoke ? in.GetMemberUtf8(invoke, "childNodes").AsObject() : nullptr)) {
        ScriptObject* node = child.AsObject();
        if (node && m.Text(in.GetMemberUtf8(node, "nodeName")) == "arguments") {
            argumentsNode = child;
            break;
        }
    }
    const ScriptAtom list = m.ArgumentsToAS(argumentsNode);
    const ScriptAtom method = c.Arg(1);
    ScriptObject* fn = in.ToObject(method);
    // The instance becomes `this` for the method. If the method is no object nothing is called,
    // and the undefined result is still written as an answer.
    const ScriptAtom result = fn ? in.CallMethodByName(fn, "apply", method, {c.Arg(0), list}) : ScriptAtom();
    // After a throw there is no result to write, so the answer is undefined and not a text.
    if (m.Stopped())
        return ScriptAtom();
    ScriptObject* attributes = invoke ? in.GetMemberUtf8(invoke, "attributes").AsObject() : nullptr;
    // The answer is script only for exactly "javascript"; a missing or different returntype gives
    // XML.
    const bool script = attributes && m.Text(in.GetMemberUtf8(attributes, "returntype")) == "javascript";
    return m.String(script ? m.ToJS(result) : m.ToXML(result));
}

// addCallback(name, instance, method): the container may call the method by that name.
ScriptAtom PublicAddCallback(NativeCall& c)
{
    ScriptObject* cls = BridgeClass(c);
    if (!cls)
        return ScriptAtom::Boolean(false);
    Interpreter& in = c.interp;
    ValueMarshal m(in, cls);
    // A method that converts to false, such as null or undefined, is refused before anything is
    // set up.
    if (!in.ToBoolean(c.Arg(2)) || !m.Available())
        return ScriptAtom::Boolean(false);
    m.Static("_initJS", ArgList());
    // The function the container's requests reach: it keeps the instance and the method.
    ScriptObject* answer = in.NewNative([](NativeCall& call) {
        Interpreter& in = call.interp;
        // The lambda captures nothing: bridge, instance and method are members of the function
        // object itself, set below before it is registered.
        ScriptObject* self = call.callee;
        ScriptObject* owner = self ? in.GetMemberUtf8(self, "bridge").AsObject() : nullptr;
        if (!owner)
            return ScriptAtom();
        // The order must match what AnswerRequest reads: the instance, the method, then the
        // container's request text.
        return in.CallMethodByName(owner, "_callIn", ScriptAtom::Object(owner),
                                   {in.GetMemberUtf8(self, "instance"), in.GetMemberUtf8(self, "method"), call.Arg(0)});
    });
    const ScriptAtom keep = ScriptAtom::Object(answer);
    answer->SetMemberByName("bridge", ScriptAtom::Object(cls), kHidden);
    answer->SetMemberByName("instance", c.Arg(1), kHidden);
    answer->SetMemberByName("method", c.Arg(2), kHidden);
    return m.Static("_addCallback", {c.Arg(0), keep});
}

} // namespace

void InstallValueStatics(Interpreter& in, ScriptObject* cls)
{
    constexpr uint16_t kStatic = kHidden | kReadOnly | kVersion8;
    // Setting the owner is what lets BridgeClass find the class later; without it each of these
    // statics would return its early answer.
    auto define = [&](const char* name, NativeFunction proc) {
        ScriptObject* fn = in.NewNative(std::move(proc));
        fn->SetOwner(cls);
        cls->SetMemberByName(name, ScriptAtom::Object(fn), kStatic);
    };
    // Wraps a conversion as a static with a fresh marshal for each call. `how` is captured by
    // value because the function is called long after this one has returned.
    auto convert = [&](const char* name, auto how) {
        define(name, [how](NativeCall& c) {
            ScriptObject* cls = BridgeClass(c);
            if (!cls)
                return ScriptAtom();
            ValueMarshal m(c.interp, cls);
            return how(m, c);
        });
    };
    define("call", PublicCall);
    define("addCallback", PublicAddCallback);
    define("_callIn", AnswerRequest);
    convert("_toXML", [](ValueMarshal& m, NativeCall& c) { return m.String(m.ToXML(c.Arg(0))); });
    convert("_arrayToXML", [](ValueMarshal& m, NativeCall& c) { return m.String(m.ArrayToXML(c.Arg(0))); });
    convert("_objectToXML", [](ValueMarshal& m, NativeCall& c) { return m.String(m.ObjectToXML(c.Arg(0))); });
    convert("_argumentsToXML", [](ValueMarshal& m, NativeCall& c) {
        // (arguments object, first index)
        AtomVector list = m.Elements(c.interp.ToObject(c.Arg(0)));
        const int32_t from = c.interp.ToInt32(c.Arg(1));
        // A negative index is raised to 0 before the cast, since -1 as a size_t would be huge and
        // skip every argument.
        return m.String(m.ArgumentsToXML(list, size_t(from < 0 ? 0 : from)));
    });
    convert("_toJS", [](ValueMarshal& m, NativeCall& c) { return m.String(m.ToJS(c.Arg(0))); });
    convert("_arrayToJS", [](ValueMarshal& m, NativeCall& c) {
        return m.String(m.ArrayToJS(c.interp.ToObject(c.Arg(0))));
    });
    convert("_objectToJS", [](ValueMarshal& m, NativeCall& c) { return m.String(m.ObjectToJS(c.Arg(0))); });
    convert("_toAS", [](ValueMarshal& m, NativeCall& c) { return m.ToAS(c.Arg(0)); });
    convert("_objectToAS", [](ValueMarshal& m, NativeCall& c) {
        ScriptObject* n = c.Arg(0).AsObject();
        // Collect reads the node without testing it, so anything that is no object is answered
        // with undefined here.
        return n ? m.Collect(n, false) : ScriptAtom();
    });
    convert("_arrayToAS", [](ValueMarshal& m, NativeCall& c) {
        ScriptObject* n = c.Arg(0).AsObject();
        return n ? m.Collect(n, true) : ScriptAtom();
    });
    convert("_argumentsToAS", [](ValueMarshal& m, NativeCall& c) { return m.ArgumentsToAS(c.Arg(0)); });
}

} // namespace externalinterface
} // namespace natives
} // namespace avm1
