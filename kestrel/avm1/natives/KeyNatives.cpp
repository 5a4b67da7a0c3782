// The Key object: the keyboard state the window keeps in the interpreter, the key-code
// constants, and listeners told of every key going down or up.
#include "kestrel/avm1/natives/KeyEvents.h"
#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {

namespace {

using namespace natives;

// The key code argument: its integer (objects by their number), 0 without one.
int32_t CodeArg(NativeCall& c) { return c.args.empty() ? 0 : c.interp.ToInt32(c.Arg(0)); }

bool InRange(int32_t code) { return code > 0 && code < KeyboardState::kCodes; }

// The last key event went to an object the running code may reach (or to none).
bool MayRead(NativeCall& c)
{
    const SecurityContext* theirs = c.interp.Keys().eventContext.get();
    if (!theirs)
        return true;
    const SecurityContext* mine = c.interp.CurrentSecurityContext();
    return mine && mine->CanAccess(theirs, true);
}

} // namespace

namespace natives {

void InstallKey(Interpreter& in)
{
    ScriptObject* key = in.NewObject();
    in.Global()->SetMemberByName("Key", ScriptAtom::Object(key), kHidden);
    struct Constant {
        const char* name;
        int32_t code;
    } constants[] = {{"ALT", 18},      {"BACKSPACE", 8}, {"CAPSLOCK", 20}, {"CONTROL", 17}, {"DELETEKEY", 46},
                     {"DOWN", 40},     {"END", 35},      {"ENTER", 13},    {"ESCAPE", 27},  {"HOME", 36},
                     {"INSERT", 45},   {"LEFT", 37},     {"PGDN", 34},     {"PGUP", 33},    {"RIGHT", 39},
                     {"SHIFT", 16},    {"SPACE", 32},    {"TAB", 9},       {"UP", 38}};
    for (const Constant& k : constants)
        key->SetMemberByName(k.name, ScriptAtom::Int(k.code), kHidden);
    SetNatives(in, key, 800, "getAscii,getCode,isDown,isToggled,isAccessible", 0, kHidden);
    InitializeBroadcaster(in, key);
}

// getAscii (0), getCode (1), isDown (2), isToggled (3), isAccessible (4).
ScriptAtom KeyNativeProc(NativeCall& c)
{
    const KeyboardState& keys = c.interp.Keys();
    switch (MethodIndex(c)) {
    case 0:
        return ScriptAtom::Int(MayRead(c) ? keys.lastAscii : 0);
    case 1:
        return ScriptAtom::Int(MayRead(c) ? keys.lastCode : 0);
    case 2: {
        const int32_t code = CodeArg(c);
        if (!MayRead(c))
            return ScriptAtom::Boolean(false);
        const auto& platform = c.interp.platformKeyDown;
        return ScriptAtom::Boolean(platform ? platform(code) : InRange(code) && keys.down[code]);
    }
    case 3: {
        const int32_t code = CodeArg(c);
        if (!MayRead(c))
            return ScriptAtom::Boolean(false);
        const auto& platform = c.interp.platformKeyToggled;
        return ScriptAtom::Boolean(platform ? platform(code) : InRange(code) && keys.toggled[code]);
    }
    case 4:
        return ScriptAtom::Boolean(MayRead(c));
    default:
        return ScriptAtom();
    }
}

} // namespace natives

bool DeliverKey(Interpreter& in, bool down, int32_t keyCode, int32_t ascii, int32_t version)
{
    SetKeyState(in, down, keyCode, ascii);
    return natives::Broadcast(in, "Key", down ? "onKeyDown" : "onKeyUp", {}, version);
}

void SetKeyState(Interpreter& in, bool down, int32_t keyCode, int32_t ascii)
{
    KeyboardState& keys = in.Keys();
    keys.lastCode = keyCode;
    keys.lastAscii = ascii;
    if (InRange(keyCode)) {
        // A lock key changes its state as it goes down, not again while held.
        if (down && !keys.down[keyCode])
            keys.toggled[keyCode] = !keys.toggled[keyCode];
        keys.down[keyCode] = down;
    }
}

} // namespace avm1
