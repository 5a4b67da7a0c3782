// The global context of the player's script world. Beside the machine's toplevel it gives
// the player API's natives their argument checks, which throw the standard errors with
// their ids, and the messages of the player's own error ids.
#pragma once

#include <cstdint>

#include "vm/core/Toplevel.h"

class PlayerAvmCore;
class PlayerCodeContext;
class ScriptPlayer;
class SecurityContext;

class PlayerToplevel : public corvex::Toplevel {
public:
    explicit PlayerToplevel(PlayerAvmCore* core);

    corvex::ClassClosure* workerClassObject() override;
    corvex::ClassClosure* workerDomainClassObject() override;
    // Movies read and write both object encodings.
    corvex::Atom readObject(uint32_t objectEncoding, corvex::DataInput* input) override
    {
        return readObjectInEncoding(objectEncoding, input);
    }
    void writeObject(uint32_t objectEncoding, corvex::DataOutput* output, corvex::Atom value) override
    {
        writeObjectInEncoding(objectEncoding, output, value);
    }

    PlayerAvmCore* playerCore() const;

    // Null -> TypeError 2007 naming the parameter.
    void checkNull(const void* p, const char* name);
    // Below 0 -> RangeError 2027 with the name and the value.
    void checkNonNegative(int32_t value, const char* name);
    // got below expected -> ArgumentError 2001.
    void checkArgumentCount(int32_t got, int32_t expected);
    // A row of an enumeration argument: its name and value; a null name ends the rows.
    struct EnumRow {
        const char* name;
        int32_t value;
    };
    // Null -> TypeError 2007; the value of the row named `value`; none -> ArgumentError 2008.
    int32_t checkEnumArgument(const EnumRow* rows, const char* name, corvex::String* value);
    // The name of the row with `value` as a new string; none -> ArgumentError 2008.
    corvex::String* enumToString(const EnumRow* rows, const char* name, int32_t value);
    // The blend-mode names: "normal" is 1, "shader" 15; anything else -> ArgumentError 2008.
    int32_t checkBlendMode(corvex::String* value);
    corvex::String* blendModeName(int32_t mode);

    // Whose code calls: the code context of the innermost script code (SecurityError 2000
    // without one), its domain environment and its movie (the root movie for the root's code).
    PlayerCodeContext* currentCodeContext();
    corvex::DomainEnv* currentDomainEnv();
    ScriptPlayer* currentScriptPlayer();
    // The same without the error: null when no script code runs.
    PlayerCodeContext* callerCodeContext();
    ScriptPlayer* callerMovie();
    // The calling movie's sandbox; null where the player keeps none.
    SecurityContext* currentSecurityContext();
    // The SecurityError of a refused access code of the sandbox, naming the operation and the
    // caller's and the target's URLs. (Script strings: nothing with a destructor may be alive
    // across a throw.)
    [[noreturn]] void throwSandboxViolation(int32_t access, const char* operation, corvex::String* callerUrl,
                                            corvex::String* targetUrl);
    // A SecurityError of the id with up to three texts.
    [[noreturn]] void throwSecurityError(int32_t id, corvex::String* a1 = nullptr, corvex::String* a2 = nullptr,
                                         corvex::String* a3 = nullptr);
    // What only the stage owner's code may do: the caller's sandbox must reach the root
    // movie's (SecurityError 2070 naming both URLs; 2000 when no script code runs).
    void requireStageOwner();
    // The same, when `object` is the stage (the members the stage shares with other containers).
    void requireStageOwnerOf(const corvex::ScriptObject* object);
    // The URL text of a movie's sandbox as a script string ("" without one).
    corvex::String* urlOf(const SecurityContext* context);

    // An error of the player API's class `playerClass` with the message of `id`.
    [[noreturn]] void throwPlayerError(int32_t playerClass, int32_t id, corvex::String* a1 = nullptr);
};

// The English text of one of the player's own error ids, or null.
const char* PlayerErrorText(int32_t id);
