#include "vm/builtins/DateObject.h"

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Sampler.h"
#include "vm/core/TextWriter.h"

namespace corvex {

DateObject::DateObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {
    // The profiler attributes the object's memory to "Date".
    AvmCore* c = core();
    CallStackEntry frame(c, c && c->sampler ? c->sampler->lookupPseudoFrameName("Date") : nullptr);
}

DateObject* DateObject::create(VTable* vtable, ScriptObject* delegate, double time) {
    auto* d = ::new (ClassClosure::allocInstance(vtable, sizeof(DateObject))) DateObject(vtable, delegate);
    d->m_date = Date(time);
    return d;
}

String* DateObject::_toString(int32_t format) const {
    uint16_t buf[Date::kFormatBufferSize];
    const int32_t length = m_date.format(format, buf);
    return core()->newStringUTF16(buf, length);
}

double DateObject::_set(int32_t field, int32_t argc, const Atom* argv) {
    // Only the arguments that land on a field are converted: ToNumber of the rest could
    // run script (valueOf) for a value that is never used.
    double values[7];
    const int32_t first = (field < 0 ? -field : field) - 1;
    const int32_t room = first >= 0 && first < 7 ? 7 - first : 0;
    const int32_t count = argc < room ? (argc > 0 ? argc : 0) : room;
    for (int32_t i = 0; i < count; i++) values[i] = AvmCore::number(argv[i]);
    return m_date.set(field, values, count);
}

void DateObject::print(TextWriter& writer) const {
    uint16_t buf[Date::kFormatBufferSize];
    const int32_t length = m_date.format(Date::kToString, buf);
    writer.write("<").writeUTF16(buf, size_t(length)).write(">@").writeHex(reinterpret_cast<uintptr_t>(this));
}

}  // namespace corvex
