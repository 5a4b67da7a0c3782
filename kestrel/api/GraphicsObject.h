// Graphics as scripts see it: the drawing interface of shapes and sprites. It keeps no
// drawing of its own; every call turns its arguments into twips and appends commands to the
// drawing-command list of its owner's display-list node.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class String;
}

namespace kestrel_api {

// Pointers to these are enough for the declarations below; code that uses their members needs the
// full headers.
class BitmapDataObject;
class DisplayObjectObject;

// The owner link is the one field added to ScriptObject. The drawing functions are static members
// of GraphicsClass and receive this object as self, so they reach the display-list node through
// it.
class GraphicsObject : public corvex::ScriptObject {
public:
    GraphicsObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~GraphicsObject() override;
    // Overridden because the class holds a pointer to another script object, which the collector
    // has to be told of. A further member of that kind needs tracing as well.
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    DisplayObjectObject* owner() const { return m_owner; }
    // The one public way to change the owner; until it is called, owner() returns null.
    void setOwner(DisplayObjectObject* owner);

private:
    DisplayObjectObject* m_owner = nullptr;
};

class GraphicsClass : public corvex::ClassClosure {
public:
    explicit GraphicsClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    // Being static, it receives the class closure as an argument, and it returns a base pointer
    // that callers cast to reach GraphicsObject's members.
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);

    static void clear(corvex::MethodEnv* env, GraphicsObject* self);
    static void beginFill(corvex::MethodEnv* env, GraphicsObject* self, uint32_t color, double alpha);
    static void lineStyle(corvex::MethodEnv* env, GraphicsObject* self, double thickness, uint32_t color,
                          double alpha, bool pixelHinting, corvex::String* scaleMode, corvex::String* caps,
                          corvex::String* joints, double miterLimit);
    static void moveTo(corvex::MethodEnv* env, GraphicsObject* self, double x, double y);
    static void lineTo(corvex::MethodEnv* env, GraphicsObject* self, double x, double y);
    // A quadratic curve: one control point, then the end point. The start is no argument, since it
    // is the position left by the call before, so the order of calls matters.
    static void curveTo(corvex::MethodEnv* env, GraphicsObject* self, double controlX, double controlY,
                        double anchorX, double anchorY);
    static void cubicCurveTo(corvex::MethodEnv* env, GraphicsObject* self, double controlX1, double controlY1,
                             double controlX2, double controlY2, double anchorX, double anchorY);
    static void endFill(corvex::MethodEnv* env, GraphicsObject* self);
    static void drawRect(corvex::MethodEnv* env, GraphicsObject* self, double x, double y, double width,
                         double height);
    // The last two are the full width and height of the corner ellipse, not radii: 20 and 20 round
    // the corners as a radius of 10 does.
    static void drawRoundRect(corvex::MethodEnv* env, GraphicsObject* self, double x, double y, double width,
                              double height, double ellipseWidth, double ellipseHeight);
    // Here x and y are the centre, while drawEllipse takes the corner of the bounding box. A
    // circle at 50, 50 with radius 20 is the ellipse at 30, 30 with width and height 40.
    static void drawCircle(corvex::MethodEnv* env, GraphicsObject* self, double x, double y, double radius);
    static void drawEllipse(corvex::MethodEnv* env, GraphicsObject* self, double x, double y, double width,
                            double height);
    // The radii run top left, top right, bottom left, bottom right, which is not clockwise order.
    static void drawRoundRectComplex(corvex::MethodEnv* env, GraphicsObject* self, double x, double y, double width,
                                     double height, double topLeftRadius, double topRightRadius,
                                     double bottomLeftRadius, double bottomRightRadius);
    // The source's drawing replaces this one's; this one's goes first, so copying from itself
    // leaves nothing.
    static void copyFrom(corvex::MethodEnv* env, GraphicsObject* self, GraphicsObject* sourceGraphics);
    // The colors, alphas and ratios are parallel lists with one entry for each gradient stop. All
    // arrive as plain ScriptObject pointers, so the signature does not enforce what they hold.
    static void beginGradientFill(corvex::MethodEnv* env, GraphicsObject* self, corvex::String* type,
                                  corvex::ScriptObject* colors, corvex::ScriptObject* alphas,
                                  corvex::ScriptObject* ratios, corvex::ScriptObject* matrix,
                                  corvex::String* spreadMethod, corvex::String* interpolationMethod,
                                  double focalPointRatio);
    static void lineGradientStyle(corvex::MethodEnv* env, GraphicsObject* self, corvex::String* type,
                                  corvex::ScriptObject* colors, corvex::ScriptObject* alphas,
                                  corvex::ScriptObject* ratios, corvex::ScriptObject* matrix,
                                  corvex::String* spreadMethod, corvex::String* interpolationMethod,
                                  double focalPointRatio);
    static void beginBitmapFill(corvex::MethodEnv* env, GraphicsObject* self, BitmapDataObject* bitmap,
                                corvex::ScriptObject* matrix, bool repeat, bool smooth);
    static void lineBitmapStyle(corvex::MethodEnv* env, GraphicsObject* self, BitmapDataObject* bitmap,
                                corvex::ScriptObject* matrix, bool repeat, bool smooth);
    // Each command takes its coordinates from data in turn: a move followed by a quadratic curve
    // uses two numbers and then four.
    static void drawPath(corvex::MethodEnv* env, GraphicsObject* self, corvex::ScriptObject* commands,
                         corvex::ScriptObject* data, corvex::String* winding);
    // The vertices are x, y pairs, and three indices name one triangle.
    static void drawTriangles(corvex::MethodEnv* env, GraphicsObject* self, corvex::ScriptObject* vertices,
                              corvex::ScriptObject* indices, corvex::ScriptObject* uvtData, corvex::String* culling);
};

} // namespace kestrel_api
