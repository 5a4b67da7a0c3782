// The byte streams' text in a named character set: readMultiByte and writeMultiByte of
// ByteArray, Socket, URLStream and the file streams reach these through their toplevel.
#include <cstring>
#include <mutex>

#include "core/CharsetTable.h"
#include "core/TextEncoding.h"
#include "gc/FixedMalloc.h"
#include "host/PlatformText.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DataIO.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace {

// The process keeps one table of the names; a player made without platform globals shares
// one of its own.
StringHashTable** charsetTable(CorePlayer* player)
{
    if (PlatformGlobals* globals = player ? player->Globals() : nullptr)
        return globals->GetCharsetTable();
    static StringHashTable* table = nullptr;
    static std::once_flag made;
    std::call_once(made, [] { CreateCharsetTable(&table); });
    return &table;
}

}  // namespace

int32_t PlayerToplevel::codePageForCharset(String* charset)
{
    if (!charset)
        return 0;
    StringUTF8Buffer name(charset);
    const int32_t codePage = LookupCharset(charsetTable(playerCore()->streamPlayer()), name.c_str());
    return codePage < 0 ? 0 : codePage;
}

String* PlayerToplevel::decodeCodePage(int32_t codePage, uint32_t length, DataInput* source)
{
    AvmCore* c = core();
    if (length == 0)
        return c->emptyString();
    // Two zero bytes after the text end it in every code page, UTF-16 ones included.
    char* bytes = static_cast<char*>(FixedMalloc::allocDataMayFail(size_t(length) + 2, true));
    if (!bytes)
        throwMemoryError(ErrorId::kOutOfMemory);
    bytes[length] = bytes[length + 1] = 0;
    if (Exception* e = catchException(c, [&] { source->read(bytes, length); })) {
        FixedMalloc::freeData(bytes);
        c->throwException(e);
    }
    uint16_t* units = PlatformWindowsCodePageToUTF16(bytes, codePage);
    FixedMalloc::freeData(bytes);
    String* text = nullptr;
    Exception* failed = catchException(c, [&] { text = c->newStringUTF16(units, UTF16Length(units)); });
    FixedMalloc::freeData(units);
    if (failed)
        c->throwException(failed);
    return text;
}

void PlayerToplevel::encodeCodePage(int32_t codePage, String* text, DataOutput* sink)
{
    AvmCore* c = core();
    char* bytes = nullptr;
    {
        StringUTF16Buffer units(text);
        bytes = PlatformUTF16ToWindowsCodePage(reinterpret_cast<const uint16_t*>(units.c_str()), codePage);
    }
    // UTF-16 comes back as units with a zero unit after them; every other code page as
    // bytes with a zero byte.
    const bool wide = codePage == 1200 || codePage == 1201;
    const size_t count = wide ? size_t(UTF16Length(reinterpret_cast<const uint16_t*>(bytes))) * 2 : std::strlen(bytes);
    Exception* failed = catchException(c, [&] {
        if (count)
            sink->write(bytes, uint32_t(count));
    });
    FixedMalloc::freeData(bytes);
    if (failed)
        c->throwException(failed);
}

String* PlayerToplevel::convertPlatformText(const char* text)
{
    AvmCore* c = core();
    Atom on = falseAtom;
    // A sandbox without the player's classes has no System to ask.
    if (catchException(c, [&] {
            on = getpublicproperty(findClassByName("kestrel.system.System")->toAtom(),
                                   c->internConstantStringLatin1("useCodePage"));
        }))
        return nullptr;
    if (on != trueAtom)
        return nullptr;
    char* utf8 = PlatformEncodingToUTF8(text, kCodePageSystem, true);
    String* converted = nullptr;
    // Text the code page does not take is read as UTF-8 after all.
    Exception* failed = catchException(c, [&] {
        if (*utf8 || !*text)
            converted = c->newStringUTF8(utf8);
    });
    FixedMalloc::freeData(utf8);
    if (failed)
        c->throwException(failed);
    return converted;
}
