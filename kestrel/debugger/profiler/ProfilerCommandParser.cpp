#include "kestrel/debugger/profiler/ProfilerCommandParser.h"

namespace {

enum ParserState { kIdle, kName, kBetween, kAttributeName, kBeforeEquals, kBeforeValue, kValue, kEscaped, kAfterSlash };

bool IsNameByte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-';
}

bool IsBlank(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

}  // namespace

void ProfilerCommandParser::Reset() {
    cursor_ = 0;
    state_ = kIdle;
    command_ = ProfilerCommand();
    command_.name = text_;
    text_[0] = '\0';
}

bool ProfilerCommandParser::Store(char byte) {
    if (cursor_ >= kBufferSize) return false;
    text_[cursor_++] = byte;
    return true;
}

bool ProfilerCommandParser::Step(unsigned char b) {
    bool ok = true;
    switch (state_) {
    case kIdle:
        if (b == '<') state_ = kName;
        return false;
    case kName:
        if (IsBlank(b)) {
            ok = Store('\0');
            state_ = kBetween;
        } else if (b == '/') {
            ok = Store('\0');
            state_ = kAfterSlash;
        } else if (IsNameByte(b)) {
            ok = Store(static_cast<char>(b));
        } else {
            ok = false;
        }
        break;
    case kBetween:
        if (IsBlank(b)) break;
        if (b == '/') {
            state_ = kAfterSlash;
        } else if (IsNameByte(b)) {
            command_.attributeNames[command_.attributeCount] = text_ + cursor_;
            ok = Store(static_cast<char>(b));
            state_ = kAttributeName;
        } else {
            ok = false;
        }
        break;
    case kAttributeName:
        if (IsBlank(b) || b == '=') {
            ok = Store('\0');
            state_ = b == '=' ? kBeforeValue : kBeforeEquals;
        } else if (IsNameByte(b)) {
            ok = Store(static_cast<char>(b));
        } else {
            ok = false;
        }
        break;
    case kBeforeEquals:
        if (b == '=')
            state_ = kBeforeValue;
        else
            ok = IsBlank(b);
        break;
    case kBeforeValue:
        if (b == '"') {
            command_.attributeValues[command_.attributeCount] = text_ + cursor_;
            state_ = kValue;
        } else {
            ok = IsBlank(b);
        }
        break;
    case kValue:
        if (b == '\\') {
            state_ = kEscaped;
        } else if (b == '"') {
            ok = Store('\0');
            ++command_.attributeCount;
            state_ = kBetween;
        } else {
            ok = Store(static_cast<char>(b));
        }
        break;
    case kEscaped:
        ok = Store(static_cast<char>(b));
        state_ = kValue;
        break;
    case kAfterSlash:
        if (b == '>') return true;
        ok = false;
        break;
    default:
        ok = false;
    }
    if (!ok || cursor_ >= kBufferSize || command_.attributeCount > ProfilerCommand::kMaxAttributes) Reset();
    return false;
}
