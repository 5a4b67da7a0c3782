#include "kestrel/net/rtmp/RtmpCommand.h"

#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"

namespace {

bool IsAmf3Body(uint8_t type) { return type == kRtmpCommandAmf3 || type == kRtmpDataAmf3 || type == kRtmpSharedObjectAmf3; }

void WriteValue(AMFValueWriter& w, AMFByteStream& out, const AMFValue& v, bool amf3) {
    if (amf3 && (v.IsObject() || v.Is(AMFValue::Kind::kDate))) {
        out.WriteU8(corvex::kAmf0SwitchToAmf3);
        w.WriteAmf3(v);
    } else {
        w.WriteAmf0(v);
    }
}

std::unique_ptr<RtmpMessage> MessageOf(uint8_t type, const std::vector<uint8_t>& body) {
    if (body.size() > kRtmpMaxMessageLength) return nullptr;
    auto m = std::make_unique<RtmpMessage>(uint32_t(body.size()));
    m->SetType(type);
    if (!m->Append(body.data(), uint32_t(body.size()))) return nullptr;
    return m;
}

}  // namespace

const AMFValue* RtmpCommand::Argument(size_t index) const {
    return index + 1 < values.size() ? &values[index + 1] : nullptr;
}

const AMFValue* RtmpCommand::Info() const {
    for (size_t i = 1; i < values.size(); i++)
        if (values[i].IsObject()) return &values[i];
    return nullptr;
}

bool ReadMessageValues(const RtmpMessage& message, std::vector<AMFValue>* values, std::string* why,
                       size_t* firstValueEnd) {
    const uint8_t type = message.Type();
    if (type != kRtmpCommand && type != kRtmpCommandAmf3 && type != kRtmpData && type != kRtmpDataAmf3) {
        *why = "not a command or data message";
        return false;
    }
    AMFByteStream in(message.Payload(), message.DataSize());
    // The newer form's leading byte; some peers leave it out of data messages.
    if (IsAmf3Body(type) && message.DataSize() > 0 && message.Payload()[0] == 0) in.ReadU8();
    AMFValueReader reader(in);
    while (!in.AtEnd()) {
        AMFValue v;
        if (!reader.ReadAmf0(&v)) {
            *why = reader.Error();
            return false;
        }
        values->push_back(std::move(v));
        if (values->size() == 2 && firstValueEnd) *firstValueEnd = in.Position();
    }
    return true;
}

bool ParseRtmpCommand(const RtmpMessage& message, RtmpCommand* out, std::string* why) {
    std::vector<AMFValue> values;
    size_t offset = 0;
    if (!ReadMessageValues(message, &values, why, &offset)) return false;
    if (values.size() < 2 || !values[0].IsString()) {
        *why = "a command without a name and a transaction id";
        return false;
    }
    out->name = values[0].text;
    out->transactionId = values[1].IsNumber() ? values[1].number : 0;
    out->values.assign(std::make_move_iterator(values.begin() + 2), std::make_move_iterator(values.end()));
    out->streamId = message.StreamId();
    out->timestamp = message.Timestamp();
    out->amf3 = message.Type() == kRtmpCommandAmf3;
    out->body.assign(message.Payload(), message.Payload() + message.DataSize());
    out->valuesOffset = offset;
    return true;
}

std::vector<uint8_t> EncodeMessageValues(const std::vector<AMFValue>& values, bool amf3) {
    AMFByteStream out;
    AMFValueWriter w(out);
    for (const AMFValue& v : values) WriteValue(w, out, v, amf3);
    return out.Release();
}

std::unique_ptr<RtmpMessage> MakeRtmpCommand(const std::string& name, double transactionId,
                                             const std::vector<AMFValue>& values, bool amf3) {
    std::vector<AMFValue> all;
    all.reserve(values.size() + 2);
    all.push_back(AMFValue::String(name));
    all.push_back(AMFValue::Number(transactionId));
    all.insert(all.end(), values.begin(), values.end());
    std::vector<uint8_t> body = EncodeMessageValues(all, amf3);
    if (amf3) body.insert(body.begin(), 0);
    return MessageOf(amf3 ? kRtmpCommandAmf3 : kRtmpCommand, body);
}

std::unique_ptr<RtmpMessage> MakeRtmpCommandBytes(const std::string& name, double transactionId,
                                                  const AMFValue& commandObject, const uint8_t* arguments,
                                                  size_t length, bool amf3) {
    std::vector<uint8_t> body =
        EncodeMessageValues({AMFValue::String(name), AMFValue::Number(transactionId), commandObject}, amf3);
    if (amf3) body.insert(body.begin(), 0);
    body.insert(body.end(), arguments, arguments + length);
    return MessageOf(amf3 ? kRtmpCommandAmf3 : kRtmpCommand, body);
}

std::unique_ptr<RtmpMessage> MakeCallAnswer(double transactionId, bool found, const AMFValue& result, bool amf3) {
    if (found) return MakeRtmpCommand("_result", transactionId, {AMFValue::Null(), result}, amf3);
    const AMFValue failed = AMFValue::Object(
        {{"code", AMFValue::String("NetConnection.Call.Failed")}, {"level", AMFValue::String("error")}});
    return MakeRtmpCommand("_error", transactionId, {AMFValue::Null(), failed}, amf3);
}

std::unique_ptr<RtmpMessage> MakeRtmpData(const std::vector<AMFValue>& values, bool amf3) {
    std::vector<uint8_t> body = EncodeMessageValues(values, amf3);
    if (amf3) body.insert(body.begin(), 0);
    return MessageOf(amf3 ? kRtmpDataAmf3 : kRtmpData, body);
}
