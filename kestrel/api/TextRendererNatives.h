// kestrel.text.TextRenderer: the movie-wide anti-aliasing override, the quality level scripts
// see, the process-wide display mode, and the advanced anti-aliasing tables scripts set.
#pragma once

#include <cstdint>

namespace corvex {
class ClassClosure;
class MethodEnv;
class ScriptObject;
class String;
}  // namespace corvex

namespace kestrel_api {

struct TextRendererNatives {
    static corvex::String* get_antiAliasType(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_antiAliasType(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* value);
    static int32_t get_maxLevel(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_maxLevel(corvex::MethodEnv* env, corvex::ClassClosure* cls, int32_t value);
    static corvex::String* get_displayMode(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_displayMode(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* value);
    static void setAdvancedAntiAliasingTable(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* fontName,
                                             corvex::String* fontStyle, corvex::String* colorType,
                                             corvex::ScriptObject* table);
};

}  // namespace kestrel_api
