// The player's 8-bit strings made from script strings. They live here, beside the
// script string, so that the player's string layer needs nothing of the VM.
#include "core/KestrelFileString.h"
#include "core/KestrelString.h"
#include "vm/builtins/String.h"

KestrelString KestrelString::KestrelStringFromScript(corvex::String* script) {
    KestrelString s;
    s.SetFromScript(script);
    return s;
}

void KestrelString::SetFromScript(corvex::String* script) {
    if (!script || script->length() == 0) {
        Set("", -1);
        return;
    }
    corvex::StringUTF8Buffer utf8(script);
    Set(utf8.c_str(), -1);
}

char* ScriptStringToUTF8Dup(corvex::String* script) {
    corvex::StringUTF8Buffer utf8(script);
    return StrDup(utf8.c_str());
}

KestrelFileString::KestrelFileString(corvex::String* script) : KestrelFileString() {
    if (script->length() != 0) utf8 = ScriptStringToUTF8Dup(script);
}
