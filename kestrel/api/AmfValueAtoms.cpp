#include "kestrel/api/AmfValueAtoms.h"

#include "kestrel/api/AmfBytes.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr uint32_t kAmf0Encoding = 0;

} // namespace

Atom AtomOfAmfValue(Toplevel* toplevel, const AMFValue& value)
{
    AMFByteStream out;
    AMFValueWriter(out).WriteAmf0(value);
    if (out.Failed())
        return undefinedAtom;
    std::vector<uint8_t> bytes = out.Release();
    Atom made = undefinedAtom;
    AvmCore* core = toplevel->core();
    Exception* e = catchException(core, [&] {
        AmfBytesInput in(toplevel, bytes.data(), bytes.size(), kAmf0Encoding);
        made = in.readAmf0Value();
    });
    if (e && (e->flags & Exception::kUncatchable))
        core->throwException(e);
    return e ? undefinedAtom : made;
}

AMFValue AmfValueOfAtom(Toplevel* toplevel, Atom value)
{
    std::vector<uint8_t> bytes;
    AvmCore* core = toplevel->core();
    Exception* e = catchException(core, [&] {
        AmfBytesOutput out(toplevel, bytes, kAmf0Encoding);
        out.writeAmf0Value(value);
    });
    if (e && (e->flags & Exception::kUncatchable))
        core->throwException(e);
    AMFValue made;
    if (e)
        return made;
    AMFByteStream in(bytes.data(), bytes.size());
    if (!AMFValueReader(in).ReadAmf0(&made))
        return AMFValue();
    return made;
}

std::vector<AMFValue> AmfValuesOfAtoms(Toplevel* toplevel, int32_t count, const Atom* values)
{
    std::vector<AMFValue> out;
    for (int32_t i = 0; i < count; ++i)
        out.push_back(AmfValueOfAtom(toplevel, values[i]));
    return out;
}

} // namespace kestrel_api
