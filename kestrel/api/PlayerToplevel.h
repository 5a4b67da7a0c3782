// The global context of one sandbox's script world: every movie of one exact security domain
// runs on the same toplevel, with builtin and player classes of its own. Beside the machine's
// toplevel it gives the player API's natives their argument checks, which throw the standard
// errors with their ids in the calling code's world, and the messages of the player's own
// error ids.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kestrel/swf/CountedHandle.h"
#include "vm/core/Toplevel.h"

class IntervalMgr;
class PlayerAvmCore;
class PlayerCodeContext;
class ScriptPlayer;
class SecurityContext;
struct CharacterDef;
struct ColorTransform;
struct SMATRIX;

namespace corvex {
class ArrayObject;
}
namespace kestrel_api {
class BitmapDataObject;
}

class PlayerToplevel : public corvex::Toplevel {
public:
    explicit PlayerToplevel(PlayerAvmCore* core);
    ~PlayerToplevel() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    corvex::ClassClosure* workerClassObject() override;
    corvex::ClassClosure* workerDomainClassObject() override;
    // A byte array whose class is linked to a binary data symbol starts with the symbol's bytes.
    void loadEmbeddedBytes(corvex::ScriptObject* byteArray) override;
    // Text of the byte streams in a named character set (readMultiByte, writeMultiByte): the
    // name's Windows code page, 0 for a name the player does not know, and the platform's
    // conversions to and from it.
    int32_t codePageForCharset(corvex::String* charset) override;
    corvex::String* decodeCodePage(int32_t codePage, uint32_t length, corvex::DataInput* source) override;
    void encodeCodePage(int32_t codePage, corvex::String* text, corvex::DataOutput* sink) override;
    // ByteArray.toString of bytes without a byte-order mark: the system code page's text while
    // the movie has turned System.useCodePage on, else null (the bytes are read as UTF-8).
    corvex::String* convertPlatformText(const char* text) override;
    // Movies read and write both object encodings.
    corvex::Atom readObject(uint32_t objectEncoding, corvex::DataInput* input) override
    {
        return readObjectInEncoding(objectEncoding, input);
    }
    void writeObject(uint32_t objectEncoding, corvex::DataOutput* output, corvex::Atom value) override
    {
        writeObjectInEncoding(objectEncoding, output, value);
    }
    // Documents of the older XML class (kestrel.xml.XMLDocument) go as their text.
    bool isXmlDocument(corvex::ScriptObject* obj) override;
    corvex::String* xmlDocumentText(corvex::ScriptObject* obj) override;
    corvex::ScriptObject* newXmlDocument(corvex::String* text) override;

    PlayerAvmCore* playerCore() const;

    // The player's classes as this sandbox sees them (its system domain), and the domain its
    // movies load into when they have none of their own, with that domain's code context.
    corvex::DomainEnv* systemEnv() const { return m_systemEnv; }
    corvex::DomainEnv* movieEnv() const { return m_movieEnv; }
    PlayerCodeContext* movieContext() const { return m_movieContext; }
    void setSandboxEnvs(corvex::DomainEnv* system, corvex::DomainEnv* movies, PlayerCodeContext* context);
    // The player API's class of that number (PlayerAvmCore::PlayerClass) in this world; all
    // but the first kFirstLazyPlayerClass are made on first request.
    corvex::ClassClosure* playerClass(int32_t number);
    void setPlayerClass(int32_t number, corvex::ClassClosure* cls);
    // The class named by a dotted name ("pkg.Name" or "Name") as this sandbox's movies see it;
    // ReferenceError 1065 when there is none.
    corvex::ClassClosure* findClassByName(const char* dottedName);
    // The world of the innermost movie code that calls (this one when none does): errors the
    // player raises for a call are made with the caller's classes.
    PlayerToplevel* callerToplevel();

    // Null -> TypeError 2007 naming the parameter.
    void checkNull(const void* p, const char* name);
    // The same in the world of `object` (the native's receiver).
    static void checkNullArgumentOf(const corvex::ScriptObject* object, const void* p, const char* name);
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
    // A row naming its value by a constant string (kestrel_api::PlayerConstantString); index
    // 0 ends the rows.
    struct EnumConstantRow {
        uint32_t constant;
        int32_t value;
    };
    // As checkEnumArgument, the interned value compared with the rows' constant strings.
    int32_t checkEnumConstant(const EnumConstantRow* rows, const char* name, corvex::String* value);
    // The blend-mode names: "normal" is 1, "shader" 15; anything else -> ArgumentError 2008.
    int32_t checkBlendMode(corvex::String* value);
    corvex::String* blendModeName(int32_t mode);
    // A BitmapData, or the one a Bitmap shows, that has pixels; anything else, or pixels
    // that are gone -> ArgumentError 2005 ("0", "BitmapData").
    kestrel_api::BitmapDataObject* checkBitmapData(corvex::Atom value);
    // The value as an Array, or null when it is none.
    corvex::ArrayObject* asArray(corvex::Atom value);
    // The numbers of the first `count` elements of an Array into `out`, 0 past its length; not
    // an Array -> TypeError 2005 ("0", "Array"). Converting an element may run script.
    void readNumberArray(corvex::Atom value, float* out, int32_t count);
    // XML and XMLList values by their XML text, anything else by the string conversion.
    corvex::String* atomToString(corvex::Atom value);

    // New geometry objects of this world: a Rectangle (pixels), one spanning the bounds, a
    // Matrix of a display matrix (translation in twips) and a ColorTransform of a record.
    corvex::ScriptObject* newRectangle(double x, double y, double width, double height);
    // Of any geometry class, with these numbers as constructor arguments (at most eight).
    corvex::ScriptObject* newGeometry(const char* dottedName, std::initializer_list<double> values);
    corvex::ScriptObject* newRectangleFromBounds(double xmin, double ymin, double xmax, double ymax);
    // A new kestrel.geom.Point of the player's own class, whatever a movie's domain defines.
    corvex::ScriptObject* constructPoint(double x, double y);
    corvex::ScriptObject* newMatrix(const SMATRIX& m);
    corvex::ScriptObject* newColorTransform(const ColorTransform& c);

    // Whose code calls: the code context of the innermost script code (SecurityError 2000
    // without one), its domain environment and its movie (the root movie for the root's code).
    PlayerCodeContext* currentCodeContext();
    corvex::DomainEnv* currentDomainEnv() override;
    ScriptPlayer* currentScriptPlayer();
    // The same without the error: null when no script code runs.
    PlayerCodeContext* callerCodeContext();
    ScriptPlayer* callerMovie();
    // The calling movie's sandbox; null where the player keeps none.
    SecurityContext* currentSecurityContext();
    // The same, shared: for what must keep the caller's context after the call.
    std::shared_ptr<SecurityContext> currentSecurityContextShared();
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
    // The same for code of `caller` (null: the player's own call, which may).
    void requireStageOwner(SecurityContext* caller);
    // The same, when `object` is the stage (the members the stage shares with other containers).
    void requireStageOwnerOf(const corvex::ScriptObject* object);
    // The URL text of a movie's sandbox as a script string ("" without one).
    corvex::String* urlOf(const SecurityContext* context);

    // An error of the player API's class `playerClass` with the message of `id`.
    [[noreturn]] void throwPlayerError(int32_t playerClass, int32_t id, corvex::String* a1 = nullptr);

    // ---- the classes linked to library symbols. Each movie of this world that links one has a
    // map of its links; the world lists those movies in the order they first linked, held
    // weakly: a movie that went is skipped, and dropped from the list.
    // Lists the movie when it is not listed yet (dropping the movies that went); true then.
    bool registerSymbolClassMovie(ScriptPlayer* movie);
    // Records a link of the movie (listed first): the class keeps the first character linked to
    // it, and the character (marked as linked) the first class.
    void linkSymbol(ScriptPlayer* movie, CharacterDef* character, corvex::ClassClosure* cls);
    // Over the listed movies in their order: the character of the first movie that links the
    // class of these instance traits or, failing that, one of its base classes. A character
    // of another kind than `kind` (-1: any; a sprite's variant counts as a sprite) halts the
    // player with InvalidSWFError 2136.
    CharacterDef* findCharacterForClass(corvex::Traits* instanceTraits, int32_t kind);
    // The class the first listed movie links to the character; null for none.
    corvex::ClassClosure* findClassForCharacter(const CharacterDef* character);
    ScriptPlayer* firstSymbolClassMovie();
    // The intervals of ActionScript 1 and 2 code of the listed movies stop.
    void dropIntervalsOfMovies(IntervalMgr* intervals);
    // The movie is going: its links go with it.
    void forgetSymbolClassMovie(const ScriptPlayer* movie);

    static constexpr int32_t kPlayerClassSlots = 9;
    static constexpr int32_t kFirstLazyPlayerClass = 2;
    // The dotted names of the player classes by number.
    static const char* const kPlayerClassNames[kPlayerClassSlots];

private:
    struct SymbolClassMovie {
        CountedHandle<ScriptPlayer>* movie;
        // Every class the movie linked (this world marks them).
        std::vector<corvex::ClassClosure*> classes;
        std::unordered_map<const corvex::Traits*, CharacterDef*> characterOfClass;
        std::unordered_map<const CharacterDef*, corvex::ClassClosure*> classOfCharacter;
    };
    SymbolClassMovie* symbolClassesOf(const ScriptPlayer* movie);
    // Leaves out the movies that went.
    void compactSymbolClassMovies();
    std::vector<SymbolClassMovie> m_symbolClassMovies;

    corvex::DomainEnv* m_systemEnv = nullptr;
    corvex::DomainEnv* m_movieEnv = nullptr;
    PlayerCodeContext* m_movieContext = nullptr;  // the core's factory owns it
    corvex::ClassClosure* m_playerClasses[kPlayerClassSlots] = {};
};

// The English text of one of the player's own error ids, or null.
const char* PlayerErrorText(int32_t id);
