// kestrel.geom.Point, Rectangle and Matrix: plain objects of script members that validate
// nothing. Every sum, difference, product and comparison is the interpreter's own (Add2 joins
// texts, Less2 is undefined for NaN), so they behave as the same methods written in script
// would; new values are made by the constructors found by name at the time of the call.
#include <cmath>
#include <vector>

#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

namespace {

// The arithmetic of one call on script values.
struct GeomOps {
    // Refers to the call in progress, so a GeomOps must not outlive it. Geom builds one on the
    // stack for each call, and nothing is kept between calls.
    NativeCall& c;

    Interpreter& in() { return c.interp; }
    ScriptObject* Self() { return c.thisValue.AsObject(); }
    // Reads a member from any script value. Primitives are wrapped by ToObject first, while a null
    // or undefined value skips the lookup and gives a default ScriptAtom, so a missing argument
    // does not stop the method at this point.
    ScriptAtom Get(const ScriptAtom& on, const char* name) {
        ScriptObject* o = on.AsObject();
        if (!o && !on.IsNullish()) o = in().ToObject(on);
        ScriptAtom v;
        if (o) in().GetMember(o, in().Name(name), &v);
        return v;
    }
    ScriptAtom Mine(const char* name) { return Get(c.thisValue, name); }
    // A null target is skipped silently, so callers pass Self() or AsObject() without testing it.
    void Set(ScriptObject* o, const char* name, const ScriptAtom& v) {
        if (o) in().SetMemberByName(o, name, v);
    }
    ScriptAtom Add(const ScriptAtom& a, const ScriptAtom& b) { return in().Add2(a, b); }
    ScriptAtom Sub(const ScriptAtom& a, const ScriptAtom& b) {
        // The left operand is converted in its own statement because C++ does not fix the order in
        // which the two sides of an operator are evaluated, and converting an object can run
        // script. Mul, Div, Min and Max do the same.
        const double x = in().ToNumber(a);
        return ScriptAtom::Number(x - in().ToNumber(b));
    }
    ScriptAtom Mul(const ScriptAtom& a, const ScriptAtom& b) {
        const double x = in().ToNumber(a);
        return ScriptAtom::Number(x * in().ToNumber(b));
    }
    ScriptAtom Div(const ScriptAtom& a, const ScriptAtom& b) {
        const double x = in().ToNumber(a);
        // Division by zero is not special: it follows floating point, so 1 / 0 is Infinity and 0 /
        // 0 is NaN, and the result is stored like any other number.
        return ScriptAtom::Number(x / in().ToNumber(b));
    }
    ScriptAtom Neg(const ScriptAtom& a) { return ScriptAtom::Number(-in().ToNumber(a)); }
    // a > b and a < b as Greater and Less2 give them: false when undefined.
    bool Above(const ScriptAtom& a, const ScriptAtom& b) { return in().CompareLess(b, a) == 1; }
    // Because an undefined comparison counts as false, !Below(a, b) is true when either side is
    // NaN. It is therefore not the same as "a is above or equal to b", and the callers below
    // depend on which form they use.
    bool Below(const ScriptAtom& a, const ScriptAtom& b) { return in().CompareLess(a, b) == 1; }
    // Math.min and Math.max: a NaN member makes the result NaN.
    ScriptAtom Min(const ScriptAtom& a, const ScriptAtom& b) {
        const double x = in().ToNumber(a);
        return ScriptAtom::Number(MathMinMax(x, in().ToNumber(b), false));
    }
    ScriptAtom Max(const ScriptAtom& a, const ScriptAtom& b) {
        const double x = in().ToNumber(a);
        return ScriptAtom::Number(MathMinMax(x, in().ToNumber(b), true));
    }
    bool Equal(const ScriptAtom& a, const ScriptAtom& b) { return in().AbstractEquals(a, b); }
    // Call sites pass a braced list, whose elements C++ evaluates from left to right, so member
    // reads placed directly in it happen in argument order.
    ScriptAtom New(const char* cls, AtomVector args) { return MakeGeometry(in(), cls, std::move(args)); }
    // The class is looked up at each call, so the test is against whatever constructor the package
    // holds now. If the package or the class is gone the answer is false, which makes both equals
    // methods false as well.
    bool Is(const ScriptAtom& v, const char* cls) {
        ScriptObject* geom = FindPackage(in(), "geom");
        ScriptObject* ctor = geom ? in().GetMemberUtf8(geom, cls).AsObject() : nullptr;
        return ctor && in().InstanceOf(v, ctor);
    }
    // The method is looked up on the value itself, so an own member or a replaced prototype method
    // wins over the native one, and it runs with that value as this.
    ScriptAtom CallOn(const ScriptAtom& on, const char* method, AtomVector args) {
        return in().Call(Get(on, method), on, std::move(args));
    }
    // The truth of a method's answer, as a script's condition takes it.
    bool Asks(const ScriptAtom& on, const char* method, AtomVector args = {}) {
        return in().ToBoolean(CallOn(on, method, std::move(args)));
    }
    // "(" name0 "=" v0 ", " name1 "=" v1 ... ")".
    ScriptAtom Text(std::initializer_list<std::pair<const char*, const char*>> parts) {
        // Starting from a text makes each later Add join instead of sum. For a point 3, 4 the
        // result grows as "(", "(x=", "(x=3", "(x=3, y=", "(x=3, y=4" and then gets its closing
        // bracket.
        ScriptAtom out = ScriptAtom::Utf8("(");
        bool first = true;
        for (const auto& [label, member] : parts) {
            out = Add(out, ScriptAtom::Utf8((std::string(first ? "" : ", ") + label + "=").c_str()));
            out = Add(out, Mine(member));
            first = false;
        }
        return Add(out, ScriptAtom::Utf8(")"));
    }
};

using GeomProc = ScriptAtom (*)(GeomOps&);

// Adapts a body to the interpreter's native signature. GeomProc is a plain function pointer, so a
// lambda given here must capture nothing and return a ScriptAtom on every path; methods without a
// result return ScriptAtom().
NativeFunction Geom(GeomProc body) {
    return [body](NativeCall& c) {
        GeomOps g{c};
        return body(g);
    };
}

void InstallPoint(Interpreter& in, ScriptObject* geom) {
    ScriptObject* proto = in.NewObject();
    ScriptObject* ctor = ClassIn(in, geom, "Point", proto, Geom([](GeomOps& g) {
                                     ScriptObject* self = g.Self();
                                     // The zero defaults apply only when there are no arguments at
                                     // all. With one argument, y takes whatever Arg(1) gives, not
                                     // 0.
                                     const bool none = g.c.args.empty();
                                     g.Set(self, "x", none ? ScriptAtom::Int(0) : g.c.Arg(0));
                                     g.Set(self, "y", none ? ScriptAtom::Int(0) : g.c.Arg(1));
                                     return ScriptAtom();
                                 }),
                                 false);
    // Goes through the first point's own subtract and then reads length from the result, so
    // replacing either one changes distance. For (4, 6) and (1, 2) the difference is (3, 4) and
    // the answer 5.
    Method(in, ctor, "distance",
           Geom([](GeomOps& g) { return g.Get(g.CallOn(g.c.Arg(0), "subtract", {g.c.Arg(1)}), "length"); }));
    // The arguments are the length and then the angle in radians: length 2 at angle 0 gives (2,
    // 0).
    Method(in, ctor, "polar", Geom([](GeomOps& g) {
               const double angle = g.in().ToNumber(g.c.Arg(1));
               return g.New("Point", {g.Mul(g.c.Arg(0), ScriptAtom::Number(std::cos(angle))),
                                      g.Mul(g.c.Arg(0), ScriptAtom::Number(std::sin(angle)))});
           }));
    Method(in, ctor, "interpolate", Geom([](GeomOps& g) {
               const ScriptAtom &p1 = g.c.Arg(0), &p2 = g.c.Arg(1), &f = g.c.Arg(2);
               // A fraction of 1 gives p1 and 0 gives p2, the reverse of what the argument order
               // suggests. With p1.x = 10, p2.x = 0 and f = 0.25, x is 0 + 0.25 * 10 = 2.5. The
               // outer Add joins if p2.x is a text, so "0" would give "02.5".
               return g.New("Point", {g.Add(g.Get(p2, "x"), g.Mul(f, g.Sub(g.Get(p1, "x"), g.Get(p2, "x")))),
                                      g.Add(g.Get(p2, "y"), g.Mul(f, g.Sub(g.Get(p1, "y"), g.Get(p2, "y"))))});
           }));
    // Computed from x and y at each read, so it follows any change to them. The null in the
    // setter's place means no native setter is supplied.
    ProtoAccessor(in, proto, "length", Geom([](GeomOps& g) {
                      const double x = g.in().ToNumber(g.Mine("x")), y = g.in().ToNumber(g.Mine("y"));
                      return ScriptAtom::Number(std::sqrt(x * x + y * y));
                  }),
                  nullptr);
    Method(in, proto, "clone", Geom([](GeomOps& g) { return g.New("Point", {g.Mine("x"), g.Mine("y")}); }));
    Method(in, proto, "offset", Geom([](GeomOps& g) {
               // Changes the point in place. Add keeps texts as texts, so an x of "1" offset by 2
               // becomes "12".
               g.Set(g.Self(), "x", g.Add(g.Mine("x"), g.c.Arg(0)));
               g.Set(g.Self(), "y", g.Add(g.Mine("y"), g.c.Arg(1)));
               return ScriptAtom();
           }));
    Method(in, proto, "equals", Geom([](GeomOps& g) {
               const ScriptAtom& p = g.c.Arg(0);
               // The class test comes first and stops the member reads if it fails. Equal is the
               // loose comparison, so 1 matches "1", while a point with a NaN member does not
               // equal even itself.
               return ScriptAtom::Boolean(g.Is(p, "Point") && g.Equal(g.Mine("x"), g.Get(p, "x")) &&
                                          g.Equal(g.Mine("y"), g.Get(p, "y")));
           }));
    Method(in, proto, "subtract", Geom([](GeomOps& g) {
               const ScriptAtom& v = g.c.Arg(0);
               // Sub converts both sides to numbers, so unlike add below, this never joins texts.
               return g.New("Point", {g.Sub(g.Mine("x"), g.Get(v, "x")), g.Sub(g.Mine("y"), g.Get(v, "y"))});
           }));
    Method(in, proto, "add", Geom([](GeomOps& g) {
               const ScriptAtom& v = g.c.Arg(0);
               return g.New("Point", {g.Add(g.Mine("x"), g.Get(v, "x")), g.Add(g.Mine("y"), g.Get(v, "y"))});
           }));
    Method(in, proto, "normalize", Geom([](GeomOps& g) {
               // The length is read once, before x changes, since the getter would give a
               // different value afterwards. A length of zero or NaN fails the test and leaves the
               // point as it is, which also avoids dividing by zero.
               const ScriptAtom length = g.Mine("length");
               if (g.Above(length, ScriptAtom::Int(0))) {
                   // Scaling (3, 4) to length 10 gives k = 10 / 5 = 2 and the point (6, 8).
                   const ScriptAtom k = g.Div(g.c.Arg(0), length);
                   g.Set(g.Self(), "x", g.Mul(g.Mine("x"), k));
                   g.Set(g.Self(), "y", g.Mul(g.Mine("y"), k));
               }
               return ScriptAtom();
           }));
    Method(in, proto, "toString", Geom([](GeomOps& g) { return g.Text({{"x", "x"}, {"y", "y"}}); }));
}

// The four members of a Rectangle.
void SetRect(GeomOps& g, ScriptObject* o, ScriptAtom x, ScriptAtom y, ScriptAtom w, ScriptAtom h) {
    g.Set(o, "x", x);
    g.Set(o, "y", y);
    g.Set(o, "width", w);
    g.Set(o, "height", h);
}

bool RectIsEmpty(GeomOps& g, const ScriptAtom& r) {
    // Written as "not above zero" rather than "at most zero", so a width or height that is NaN
    // also counts as empty. A rectangle of 10 by 0 is empty, as is one with a negative side.
    return !g.Above(g.Get(r, "width"), ScriptAtom::Int(0)) || !g.Above(g.Get(r, "height"), ScriptAtom::Int(0));
}

ScriptAtom RectClone(GeomOps& g, const ScriptAtom& r) {
    return g.New("Rectangle", {g.Get(r, "x"), g.Get(r, "y"), g.Get(r, "width"), g.Get(r, "height")});
}

// The methods call one another by name, as the script they stand for does: what a movie put
// in their place is what runs.

bool RectContains(GeomOps& g, const ScriptAtom& px, const ScriptAtom& py) {
    const ScriptAtom x = g.Mine("x"), y = g.Mine("y");
    // The left and top edges belong to the rectangle, the right and bottom edges do not: with x =
    // 0 and width = 10, 0 is inside and 10 is outside. A NaN coordinate passes the negated tests
    // but fails the plain Below ones, so it is never contained.
    return !g.Below(px, x) && g.Below(px, g.Add(x, g.Mine("width"))) && !g.Below(py, y) &&
           g.Below(py, g.Add(y, g.Mine("height")));
}

ScriptAtom RectIntersection(GeomOps& g, const ScriptAtom& r) {
    const ScriptAtom zero = ScriptAtom::Int(0);
    // Made before any test because it is also the answer for "no overlap": the constructor without
    // arguments calls setEmpty, which normally leaves four zeros.
    ScriptAtom out = g.New("Rectangle", {});
    if (g.Asks(g.c.thisValue, "isEmpty") || g.Asks(r, "isEmpty")) return out;
    // The overlap starts at the larger left and top edges and ends at the smaller right and bottom
    // ones. For x = 0, width = 10 against x = 5, width = 15, x is 5 and w is min(10, 20) - 5 = 5.
    const ScriptAtom x = g.Max(g.Mine("x"), g.Get(r, "x")), y = g.Max(g.Mine("y"), g.Get(r, "y"));
    const ScriptAtom w = g.Sub(g.Min(g.Add(g.Mine("x"), g.Mine("width")), g.Add(g.Get(r, "x"), g.Get(r, "width"))), x);
    const ScriptAtom h =
        g.Sub(g.Min(g.Add(g.Mine("y"), g.Mine("height")), g.Add(g.Get(r, "y"), g.Get(r, "height"))), y);
    // Both sides must be above zero before anything is stored. Rectangles that merely touch give a
    // width or height of 0 and return the untouched empty rectangle, not one placed at the shared
    // edge.
    if (g.Above(w, zero) && g.Above(h, zero)) SetRect(g, out.AsObject(), x, y, w, h);
    return out;
}

void InstallRectangle(Interpreter& in, ScriptObject* geom) {
    ScriptObject* proto = in.NewObject();
    ClassIn(in, geom, "Rectangle", proto, Geom([](GeomOps& g) {
                // Without arguments the work goes to setEmpty by name, so a replaced setEmpty
                // decides the initial members. With at least one argument all four members come
                // from Arg, with no zero defaults.
                if (g.c.args.empty()) {
                    g.CallOn(g.c.thisValue, "setEmpty", {});
                    return ScriptAtom();
                }
                SetRect(g, g.Self(), g.c.Arg(0), g.c.Arg(1), g.c.Arg(2), g.c.Arg(3));
                return ScriptAtom();
            }),
            false);
    Method(in, proto, "clone", Geom([](GeomOps& g) { return RectClone(g, g.c.thisValue); }));
    Method(in, proto, "setEmpty", Geom([](GeomOps& g) {
               const ScriptAtom zero = ScriptAtom::Int(0);
               SetRect(g, g.Self(), zero, zero, zero, zero);
               return ScriptAtom();
           }));
    Method(in, proto, "isEmpty", Geom([](GeomOps& g) { return ScriptAtom::Boolean(RectIsEmpty(g, g.c.thisValue)); }));
    ProtoAccessor(in, proto, "left", Geom([](GeomOps& g) { return g.Mine("x"); }), Geom([](GeomOps& g) {
                      // Moves the left edge and keeps the right one, so width must be written
                      // while x still holds the old value. With x = 10 and width = 20, setting
                      // left to 15 gives width 20 + (10 - 15) = 15 and the right edge stays at 30.
                      // Nothing is clamped: left = 40 gives a width of -10.
                      g.Set(g.Self(), "width", g.Add(g.Mine("width"), g.Sub(g.Mine("x"), g.c.Arg(0))));
                      g.Set(g.Self(), "x", g.c.Arg(0));
                      return ScriptAtom();
                  }));
    ProtoAccessor(in, proto, "right", Geom([](GeomOps& g) { return g.Add(g.Mine("x"), g.Mine("width")); }),
                  Geom([](GeomOps& g) {
                      // Only the width changes; x = 10 with right set to 25 gives a width of 15.
                      g.Set(g.Self(), "width", g.Sub(g.c.Arg(0), g.Mine("x")));
                      return ScriptAtom();
                  }));
    ProtoAccessor(in, proto, "top", Geom([](GeomOps& g) { return g.Mine("y"); }), Geom([](GeomOps& g) {
                      // Same order as for left: the height needs the old y, so y is written last.
                      g.Set(g.Self(), "height", g.Add(g.Mine("height"), g.Sub(g.Mine("y"), g.c.Arg(0))));
                      g.Set(g.Self(), "y", g.c.Arg(0));
                      return ScriptAtom();
                  }));
    ProtoAccessor(in, proto, "bottom", Geom([](GeomOps& g) { return g.Add(g.Mine("y"), g.Mine("height")); }),
                  Geom([](GeomOps& g) {
                      g.Set(g.Self(), "height", g.Sub(g.c.Arg(0), g.Mine("y")));
                      return ScriptAtom();
                  }));
    ProtoAccessor(in, proto, "topLeft", Geom([](GeomOps& g) {
                      return g.New("Point", {g.Mine("x"), g.Mine("y")});
                  }),
                  Geom([](GeomOps& g) {
                      // Both coordinates are read before the first write, so the sizes and the
                      // position use the same values even if the argument is this very rectangle.
                      // Sizes are then adjusted from the old x and y, which keeps the bottom right
                      // corner in place.
                      const ScriptAtom px = g.Get(g.c.Arg(0), "x"), py = g.Get(g.c.Arg(0), "y");
                      g.Set(g.Self(), "width", g.Add(g.Mine("width"), g.Sub(g.Mine("x"), px)));
                      g.Set(g.Self(), "height", g.Add(g.Mine("height"), g.Sub(g.Mine("y"), py)));
                      g.Set(g.Self(), "x", px);
                      g.Set(g.Self(), "y", py);
                      return ScriptAtom();
                  }));
    ProtoAccessor(
        in, proto, "bottomRight", Geom([](GeomOps& g) {
            return g.New("Point", {g.Add(g.Mine("x"), g.Mine("width")), g.Add(g.Mine("y"), g.Mine("height"))});
        }),
        Geom([](GeomOps& g) {
            // Resizes without moving: x and y stay, and the new sizes are measured from them.
            g.Set(g.Self(), "width", g.Sub(g.Get(g.c.Arg(0), "x"), g.Mine("x")));
            g.Set(g.Self(), "height", g.Sub(g.Get(g.c.Arg(0), "y"), g.Mine("y")));
            return ScriptAtom();
        }));
    ProtoAccessor(in, proto, "size", Geom([](GeomOps& g) {
                      // The point is only a carrier here: its x is the width and its y the height,
                      // in the setter too.
                      return g.New("Point", {g.Mine("width"), g.Mine("height")});
                  }),
                  Geom([](GeomOps& g) {
                      g.Set(g.Self(), "width", g.Get(g.c.Arg(0), "x"));
                      g.Set(g.Self(), "height", g.Get(g.c.Arg(0), "y"));
                      return ScriptAtom();
                  }));
    Method(in, proto, "inflate", Geom([](GeomOps& g) {
               const ScriptAtom &dx = g.c.Arg(0), &dy = g.c.Arg(1);
               // Each side moves outwards by dx or dy, so the size grows by twice that and the
               // centre stays. With x = 10, width = 20 and dx = 5 the result is x = 5, width = 30;
               // negative amounts shrink, and the size may go below zero.
               g.Set(g.Self(), "x", g.Sub(g.Mine("x"), dx));
               g.Set(g.Self(), "width", g.Add(g.Mine("width"), g.Mul(ScriptAtom::Int(2), dx)));
               g.Set(g.Self(), "y", g.Sub(g.Mine("y"), dy));
               g.Set(g.Self(), "height", g.Add(g.Mine("height"), g.Mul(ScriptAtom::Int(2), dy)));
               return ScriptAtom();
           }));
    Method(in, proto, "inflatePoint", Geom([](GeomOps& g) {
               // Unpacks the point and calls inflate by name, so a replaced inflate also serves
               // this method. offsetPoint and containsPoint work the same way with offset and
               // contains.
               return g.CallOn(g.c.thisValue, "inflate", {g.Get(g.c.Arg(0), "x"), g.Get(g.c.Arg(0), "y")});
           }));
    Method(in, proto, "offset", Geom([](GeomOps& g) {
               g.Set(g.Self(), "x", g.Add(g.Mine("x"), g.c.Arg(0)));
               g.Set(g.Self(), "y", g.Add(g.Mine("y"), g.c.Arg(1)));
               return ScriptAtom();
           }));
    Method(in, proto, "offsetPoint", Geom([](GeomOps& g) {
               return g.CallOn(g.c.thisValue, "offset", {g.Get(g.c.Arg(0), "x"), g.Get(g.c.Arg(0), "y")});
           }));
    Method(in, proto, "contains",
           Geom([](GeomOps& g) { return ScriptAtom::Boolean(RectContains(g, g.c.Arg(0), g.c.Arg(1))); }));
    Method(in, proto, "containsPoint", Geom([](GeomOps& g) {
               return g.CallOn(g.c.thisValue, "contains", {g.Get(g.c.Arg(0), "x"), g.Get(g.c.Arg(0), "y")});
           }));
    Method(in, proto, "containsRectangle", Geom([](GeomOps& g) {
               const ScriptAtom& r = g.c.Arg(0);
               const ScriptAtom rx = g.Get(r, "x"), ry = g.Get(r, "y");
               const ScriptAtom right = g.Add(rx, g.Get(r, "width")), bottom = g.Add(ry, g.Get(r, "height"));
               const ScriptAtom x = g.Mine("x"), y = g.Mine("y");
               const ScriptAtom x2 = g.Add(x, g.Mine("width")), y2 = g.Add(y, g.Mine("height"));
               // The inner top left corner follows the half-open rule of contains, but the inner
               // right and bottom edges may lie on the outer ones, so a non-empty rectangle
               // contains itself. An inner rectangle of zero width is rejected at the left edge,
               // where right is not above x, yet accepted further in.
               return ScriptAtom::Boolean(!g.Below(rx, x) && g.Below(rx, x2) && !g.Below(ry, y) && g.Below(ry, y2) &&
                                          g.Above(right, x) && !g.Above(right, x2) && g.Above(bottom, y) &&
                                          !g.Above(bottom, y2));
           }));
    Method(in, proto, "intersection", Geom([](GeomOps& g) { return RectIntersection(g, g.c.Arg(0)); }));
    Method(in, proto, "intersects", Geom([](GeomOps& g) {
               // Builds the intersection and asks whether it is empty, so touching edges do not
               // count as intersecting.
               return ScriptAtom::Boolean(!g.Asks(g.CallOn(g.c.thisValue, "intersection", {g.c.Arg(0)}), "isEmpty"));
           }));
    Method(
        in, proto, "union", Geom([](GeomOps& g) {
            const ScriptAtom& r = g.c.Arg(0);
            // An empty rectangle must not stretch the result towards its position, so the other
            // one is cloned instead. If both are empty, the clone is of the argument.
            if (g.Asks(g.c.thisValue, "isEmpty")) return g.CallOn(r, "clone", {});
            if (g.Asks(r, "isEmpty")) return g.CallOn(g.c.thisValue, "clone", {});
            // Takes the outermost edges and turns them back into sizes. Spans 0 to 10 and 20 to 30
            // give x = 0 and width 30 - 0 = 30, so the gap between them is covered too.
            const ScriptAtom x = g.Min(g.Mine("x"), g.Get(r, "x")), y = g.Min(g.Mine("y"), g.Get(r, "y"));
            const ScriptAtom x2 = g.Max(g.Add(g.Mine("x"), g.Mine("width")), g.Add(g.Get(r, "x"), g.Get(r, "width")));
            const ScriptAtom y2 = g.Max(g.Add(g.Mine("y"), g.Mine("height")), g.Add(g.Get(r, "y"), g.Get(r, "height")));
            return g.New("Rectangle", {x, y, g.Sub(x2, x), g.Sub(y2, y)});
        }));
    Method(in, proto, "equals", Geom([](GeomOps& g) {
               const ScriptAtom& r = g.c.Arg(0);
               bool same = g.Is(r, "Rectangle");
               // Once same is false, the && stops further member reads, including all of them when
               // the class test failed.
               for (const char* m : {"x", "y", "width", "height"}) same = same && g.Equal(g.Mine(m), g.Get(r, m));
               return ScriptAtom::Boolean(same);
           }));
    Method(in, proto, "toString", Geom([](GeomOps& g) {
               // The labels differ from the member names here: width is printed as "w" and height
               // as "h".
               return g.Text({{"x", "x"}, {"y", "y"}, {"w", "width"}, {"h", "height"}});
           }));
}

// This order is also that of the Matrix constructor's arguments and of the arrays given to
// SetMatrix. clone passes members by position, so reordering the list would mix them up.
constexpr const char* kMatrixMembers[6] = {"a", "b", "c", "d", "tx", "ty"};

void SetMatrix(GeomOps& g, const ScriptAtom (&v)[6]) {
    // The whole array is computed before the first write, so callers may build it from this
    // matrix's own old members.
    for (int i = 0; i < 6; ++i) g.Set(g.Self(), kMatrixMembers[i], v[i]);
}

// Returns a value only so that it fits GeomProc and can be installed directly as the identity
// method.
ScriptAtom MatrixIdentity(GeomOps& g) {
    const ScriptAtom one = ScriptAtom::Int(1), zero = ScriptAtom::Int(0);
    SetMatrix(g, {one, zero, zero, one, zero, zero});
    return ScriptAtom();
}

// This matrix followed by m (the concat method's own work).
void MatrixConcat(GeomOps& g, const ScriptAtom& m) {
    // All twelve members are read before anything is written, so concatenating a matrix with
    // itself uses the old values throughout.
    const ScriptAtom a = g.Mine("a"), b = g.Mine("b"), c = g.Mine("c"), d = g.Mine("d");
    const ScriptAtom tx = g.Mine("tx"), ty = g.Mine("ty");
    const ScriptAtom ma = g.Get(m, "a"), mb = g.Get(m, "b"), mc = g.Get(m, "c"), md = g.Get(m, "d");
    const ScriptAtom mtx = g.Get(m, "tx"), mty = g.Get(m, "ty");
    const ScriptAtom zero = ScriptAtom::Int(0);
    // When neither matrix has b or c, the cross products are left out. This can change the result
    // as well as save work: with an infinite scale, 0 * Infinity in the general formula would be
    // NaN.
    if (g.Equal(b, zero) && g.Equal(c, zero) && g.Equal(mb, zero) && g.Equal(mc, zero)) {
        // Scale 2 with tx = 5, followed by scale 3 with tx = 1, gives a = 6 and tx = 5 * 3 + 1 =
        // 16: the old translation is scaled by m before m's own is added.
        SetMatrix(g, {g.Mul(a, ma), zero, zero, g.Mul(d, md), g.Add(g.Mul(tx, ma), mtx), g.Add(g.Mul(ty, md), mty)});
        return;
    }
    // Products are numbers, so the inner sums are numeric. Only the last Add of tx and ty can
    // join, when m's tx or ty is a text.
    SetMatrix(g, {g.Add(g.Mul(a, ma), g.Mul(b, mc)), g.Add(g.Mul(a, mb), g.Mul(b, md)),
                  g.Add(g.Mul(c, ma), g.Mul(d, mc)), g.Add(g.Mul(c, mb), g.Mul(d, md)),
                  g.Add(g.Add(g.Mul(tx, ma), g.Mul(ty, mc)), mtx), g.Add(g.Add(g.Mul(tx, mb), g.Mul(ty, md)), mty)});
}

ScriptAtom MatrixDelta(GeomOps& g, const ScriptAtom& p, bool translate) {
    const ScriptAtom x = g.Get(p, "x"), y = g.Get(p, "y");
    // A point maps to x' = a * x + c * y and y' = b * x + d * y, and translate then adds tx and
    // ty. With a = 2, c = 0, tx = 5 and x = 3, x' is 6 without the translation and 11 with it. The
    // result is a new Point; the argument is not changed.
    ScriptAtom nx = g.Add(g.Mul(g.Mine("a"), x), g.Mul(g.Mine("c"), y));
    ScriptAtom ny = g.Add(g.Mul(g.Mine("d"), y), g.Mul(g.Mine("b"), x));
    if (translate) {
        nx = g.Add(nx, g.Mine("tx"));
        ny = g.Add(ny, g.Mine("ty"));
    }
    return g.New("Point", {nx, ny});
}

// A matrix's members as numbers (for rotate and scale).
ScriptAtom MatrixOf(GeomOps& g, double a, double b, double c, double d) {
    return g.New("Matrix", {ScriptAtom::Number(a), ScriptAtom::Number(b), ScriptAtom::Number(c), ScriptAtom::Number(d),
                            ScriptAtom::Int(0), ScriptAtom::Int(0)});
}

// createBox's and createGradientBox's optional rotation, x and y.
ScriptAtom BoxArg(GeomOps& g, size_t i) { return i < g.c.args.size() ? g.c.args[i] : ScriptAtom::Int(0); }

void CreateBox(GeomOps& g, const ScriptAtom& sx, const ScriptAtom& sy, const ScriptAtom& rotation, const ScriptAtom& x,
               const ScriptAtom& y) {
    // The order matters. Rotating before scaling gives a = cos * sx, b = sin * sy, c = -sin * sx
    // and d = cos * sy; swapping the two would exchange the factors in b and c. The position is
    // stored last so that neither step transforms it.
    g.CallOn(g.c.thisValue, "identity", {});
    g.CallOn(g.c.thisValue, "rotate", {rotation});
    g.CallOn(g.c.thisValue, "scale", {sx, sy});
    g.Set(g.Self(), "tx", x);
    g.Set(g.Self(), "ty", y);
}

void InstallMatrix(Interpreter& in, ScriptObject* geom) {
    ScriptObject* proto = in.NewObject();
    ClassIn(in, geom, "Matrix", proto, Geom([](GeomOps& g) {
                // No arguments means the identity matrix, made by the method of that name. Any
                // argument at all means all six members are taken from Arg.
                if (g.c.args.empty()) {
                    g.CallOn(g.c.thisValue, "identity", {});
                    return ScriptAtom();
                }
                SetMatrix(g, {g.c.Arg(0), g.c.Arg(1), g.c.Arg(2), g.c.Arg(3), g.c.Arg(4), g.c.Arg(5)});
                return ScriptAtom();
            }),
            false);
    Method(in, proto, "identity", Geom(MatrixIdentity));
    Method(in, proto, "clone", Geom([](GeomOps& g) {
               AtomVector v;
               for (const char* m : kMatrixMembers) v.push_back(g.Mine(m));
               return g.New("Matrix", std::move(v));
           }));
    Method(in, proto, "concat", Geom([](GeomOps& g) {
               MatrixConcat(g, g.c.Arg(0));
               return ScriptAtom();
           }));
    Method(in, proto, "invert", Geom([](GeomOps& g) {
               const ScriptAtom zero = ScriptAtom::Int(0), one = ScriptAtom::Int(1);
               const ScriptAtom a = g.Mine("a"), b = g.Mine("b"), c = g.Mine("c"), d = g.Mine("d");
               // Without b and c each axis is inverted alone: a = 2 and tx = 6 give a = 0.5 and tx
               // = -3. There is no determinant test on this path, so a = 0 gives an infinite a
               // instead of the identity.
               if (g.Equal(b, zero) && g.Equal(c, zero)) {
                   const ScriptAtom na = g.Div(one, a), nd = g.Div(one, d);
                   SetMatrix(g, {na, zero, zero, nd, g.Neg(g.Mul(na, g.Mine("tx"))), g.Neg(g.Mul(nd, g.Mine("ty")))});
                   return ScriptAtom();
               }
               const ScriptAtom det = g.Sub(g.Mul(a, d), g.Mul(b, c));
               // A matrix with zero determinant has no inverse and becomes the identity, which
               // drops its translation as well. This calls the native code directly, not the
               // identity method by name.
               if (g.Equal(det, zero)) return MatrixIdentity(g);
               const ScriptAtom tx = g.Mine("tx"), ty = g.Mine("ty");
               // The inverted a to d must be stored before MatrixDelta runs, since it reads them
               // from this matrix. The old tx and ty are kept in locals and sent through the
               // inverse.
               SetMatrix(g, {g.Div(d, det), g.Neg(g.Div(b, det)), g.Neg(g.Div(c, det)), g.Div(a, det), tx, ty});
               ScriptAtom moved = MatrixDelta(g, g.New("Point", {tx, ty}), false);
               // The new translation is the old one mapped by the inverse and negated. For a = 0,
               // b = 1, c = -1, d = 0, tx = 5, ty = 0, the inverse has b = -1 and c = 1, the
               // mapped point is (0, -5), and the result is tx = 0, ty = 5.
               g.Set(g.Self(), "tx", g.Neg(g.Get(moved, "x")));
               g.Set(g.Self(), "ty", g.Neg(g.Get(moved, "y")));
               return ScriptAtom();
           }));
    Method(in, proto, "rotate", Geom([](GeomOps& g) {
               const double angle = g.in().ToNumber(g.c.Arg(0));
               const double cs = std::cos(angle), sn = std::sin(angle);
               // The rotation is applied after what the matrix already does, so tx and ty turn as
               // well. The angle is in radians, and a quarter turn takes (1, 0) to about (0, 1).
               // concat is called by name.
               g.CallOn(g.c.thisValue, "concat", {MatrixOf(g, cs, sn, -sn, cs)});
               return ScriptAtom();
           }));
    Method(in, proto, "scale", Geom([](GeomOps& g) {
               // The factors go into the matrix unconverted and become numbers in the native
               // concat. An existing translation is scaled too: tx = 10 scaled by 2 becomes 20.
               g.CallOn(g.c.thisValue, "concat",
                        {g.New("Matrix", {g.c.Arg(0), ScriptAtom::Int(0), ScriptAtom::Int(0), g.c.Arg(1),
                                          ScriptAtom::Int(0), ScriptAtom::Int(0)})});
               return ScriptAtom();
           }));
    Method(in, proto, "translate", Geom([](GeomOps& g) {
               // Acts after the existing transform, so the amounts are added as they are, without
               // scaling or rotation.
               g.Set(g.Self(), "tx", g.Add(g.Mine("tx"), g.c.Arg(0)));
               g.Set(g.Self(), "ty", g.Add(g.Mine("ty"), g.c.Arg(1)));
               return ScriptAtom();
           }));
    Method(in, proto, "createBox", Geom([](GeomOps& g) {
               // The two scales have no default here; rotation, x and y become 0 when left out.
               CreateBox(g, g.c.Arg(0), g.c.Arg(1), BoxArg(g, 2), BoxArg(g, 3), BoxArg(g, 4));
               return ScriptAtom();
           }));
    Method(in, proto, "createGradientBox", Geom([](GeomOps& g) {
               const ScriptAtom &w = g.c.Arg(0), &h = g.c.Arg(1);
               const ScriptAtom unit = ScriptAtom::Number(1638.4), two = ScriptAtom::Int(2);
               // The size is divided by the unit to get the scales, so a width of 1638.4 gives a
               // scale of 1. Half the size is added to the position, so the translation is the
               // middle of the box: w = 200 and x = 10 give tx = 110.
               g.CallOn(g.c.thisValue, "createBox",
                        {g.Div(w, unit), g.Div(h, unit), BoxArg(g, 2), g.Add(BoxArg(g, 3), g.Div(w, two)),
                         g.Add(BoxArg(g, 4), g.Div(h, two))});
               return ScriptAtom();
           }));
    // Leaves tx and ty out, which suits differences between points; transformPoint below includes
    // them.
    Method(in, proto, "deltaTransformPoint", Geom([](GeomOps& g) { return MatrixDelta(g, g.c.Arg(0), false); }));
    Method(in, proto, "transformPoint", Geom([](GeomOps& g) { return MatrixDelta(g, g.c.Arg(0), true); }));
    Method(in, proto, "toString", Geom([](GeomOps& g) {
               return g.Text({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}, {"tx", "tx"}, {"ty", "ty"}});
           }));
}

}  // namespace

void InstallGeometry(Interpreter& in) {
    // All three classes go into this one package object. Their methods look up each other's
    // classes only when called, so a Rectangle method can make a Point whatever the order of these
    // installs.
    ScriptObject* geom = Package(in, "geom");
    InstallPoint(in, geom);
    InstallRectangle(in, geom);
    InstallMatrix(in, geom);
}

}  // namespace natives
}  // namespace avm1
