// The images of a text field's HTML text in an ActionScript 3 movie: the tag names a class
// whose instance shows the image, or a file that a Loader loads; either becomes a child of the
// field, named by the image's id, that getImageReference finds.
#include <initializer_list>
#include <string>

#include "core/Utf16Text.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextFieldObject.h"
#include "kestrel/render/SObject.h"
#include "kestrel/text/field/EditText.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace kestrel_api {

namespace {

DisplayObjectObject* AsDisplayObject(Atom a)
{
    return isObjectAtom(a) ? dynamic_cast<DisplayObjectObject*>(static_cast<ScriptObject*>(atomPtr(a))) : nullptr;
}

} // namespace

SObject* TextFieldObject::makeInlineImage(InlineObject& o)
{
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    PlayerToplevel* top = core->playerToplevel();
    if (!top)
        return nullptr;
    const std::string source = Utf16ToUtf8(o.source);
    DisplayObjectObject* content = nullptr;
    if (!o.isExternal) {
        ClassClosure* cls = nullptr;
        Atom made = undefinedAtom;
        Exception* threw = catchException(core, [&] {
            cls = core->findClassByName(source.c_str());
            Atom argv[1] = {nullObjectAtom};
            if (cls)
                made = cls->construct(0, argv);
        });
        // A class that cannot be made, that does not exist or whose instance is no display
        // object is tried as a file's name.
        content = threw ? nullptr : AsDisplayObject(made);
        if (!content)
            o.isExternal = true;
        // The tag's size, when it gives both, is the instance's; else the instance's is the tag's.
        if (content && o.width && o.height) {
            catchException(core, [&] {
                top->setpublicproperty(content->toAtom(), core->internStringLatin1("width"),
                                       core->doubleToAtom(o.width));
                top->setpublicproperty(content->toAtom(), core->internStringLatin1("height"),
                                       core->doubleToAtom(o.height));
            });
        }
    }
    if (o.isExternal) {
        ClassClosure* loaderClass = core->findClassByName("kestrel.display.Loader");
        ClassClosure* requestClass = core->findClassByName("kestrel.net.URLRequest");
        ClassClosure* contextClass = core->findClassByName("kestrel.system.LoaderContext");
        String* url = core->newStringUTF8(source.c_str());
        String* load = core->internStringLatin1("load");
        const bool policy = o.checkPolicyFile;
        Atom loader = undefinedAtom;
        // A load that fails at once leaves the image an empty loader, as one that fails later.
        catchException(core, [&] {
            if (!loaderClass || !requestClass || !contextClass)
                return;
            Atom argv[2] = {nullObjectAtom, url->toAtom()};
            loader = loaderClass->construct(0, argv);
            const Atom request = requestClass->construct(1, argv);
            argv[1] = policy ? trueAtom : falseAtom;
            const Atom context = contextClass->construct(1, argv);
            const Atom fn = top->getpublicproperty(loader, load);
            Atom args[3] = {loader, request, context};
            static_cast<ScriptObject*>(atomPtr(fn))->call(2, args);
        });
        content = AsDisplayObject(loader);
    }
    if (!content)
        return nullptr;
    if (o.id)
        content->setName(core->newStringUTF8(Utf16ToUtf8(*o.id).c_str()));
    // Its listeners may have put it elsewhere at once: then it is no image of the field.
    if (!addInlineChild(content, true))
        return nullptr;
    return content->ensureNode();
}

// Each new inline child goes below those already there. An image hears that it was added (as
// for its constructor, the layout that asked for it copes with what its scripts change); what
// the listeners throw, or an image that would hold the field, is reported as the movie's
// uncaught error. A mask is made while the images are placed, where no script may run: it is
// linked without a word.
bool TextFieldObject::addInlineChild(DisplayObjectObject* child, bool announce)
{
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    Exception* failed = catchException(core, [&] {
        if (child == this)
            toplevel()->throwArgumentError(PlayerErrorId::kChildOfItself);
        if (child->isAncestorOf(this))
            toplevel()->throwArgumentError(PlayerErrorId::kChildOfDescendant);
        if (!isContainer())
            makeContainer();
        if (announce)
            attachChild(child, 0);
        else
            insertChild(child, 0);
    });
    if (failed)
        core->reportCaughtError(failed);
    return child->parent() == this;
}

void TextFieldObject::removeInlineImage(SObject* content)
{
    for (uint32_t i = 0; i < numChildren(); ++i) {
        DisplayObjectObject* c = childAt(i);
        if (c && c->node == content) {
            removeChildAt(i);
            return;
        }
    }
}

SObject* TextFieldObject::makeInlineImageMask(SObject* content, int32_t width, int32_t height)
{
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    PlayerToplevel* top = core->playerToplevel();
    ClassClosure* spriteClass = core->findClassByName("kestrel.display.Sprite");
    if (!top || !spriteClass || !content)
        return nullptr;
    DisplayObjectObject* mask = nullptr;
    Exception* threw = catchException(core, [&] {
        Atom argv[1] = {nullObjectAtom};
        mask = AsDisplayObject(spriteClass->construct(0, argv));
        if (!mask)
            return;
        const Atom graphics = top->getpublicproperty(mask->toAtom(), core->internStringLatin1("graphics"));
        auto draw = [&](const char* name, std::initializer_list<Atom> args) {
            Atom call[5] = {graphics};
            int32_t n = 0;
            for (Atom a : args)
                call[++n] = a;
            const Atom fn = top->getpublicproperty(graphics, core->internStringLatin1(name));
            static_cast<ScriptObject*>(atomPtr(fn))->call(n, call);
        };
        // Alpha 100 is held to full opacity: an opaque white box with a white hairline round it.
        draw("beginFill", {core->intToAtom(0xFFFFFF), core->intToAtom(100)});
        draw("lineStyle", {core->intToAtom(0), core->intToAtom(0xFFFFFF), core->intToAtom(100)});
        draw("drawRect", {core->intToAtom(0), core->intToAtom(0), core->doubleToAtom(width / 20.0),
                          core->doubleToAtom(height / 20.0)});
        draw("endFill", {});
    });
    if (threw || !mask)
        return nullptr;
    if (!addInlineChild(mask, false))
        return nullptr;
    SObject* node = mask->ensureNode();
    content->SetMask(node);
    return node;
}

void TextFieldObject::scaleInlineImage(DisplayObjectObject* image, double xScale, double yScale)
{
    auto* core = image ? static_cast<PlayerAvmCore*>(image->core()) : nullptr;
    PlayerToplevel* top = core ? core->playerToplevel() : nullptr;
    if (!top)
        return;
    catchException(core, [&] {
        top->setpublicproperty(image->toAtom(), core->internStringLatin1("scaleX"), core->doubleToAtom(xScale / 100));
        top->setpublicproperty(image->toAtom(), core->internStringLatin1("scaleY"), core->doubleToAtom(yScale / 100));
    });
}

void TextFieldObject::moveInlineImage(DisplayObjectObject* image, double x, double y)
{
    if (!image || (image->x == x && image->y == y))
        return;
    image->x = x;
    image->y = y;
    image->writeNodeMatrix();
}

} // namespace kestrel_api
