/*
 * Turns a line-based text form of AVM1 actions into a Movie and writes a Movie out as SWF bytes.
 * The parser cuts the source into lines, has a lexer split each into tokens, and emits into the
 * ActionAssembler of the innermost open block; a closing brace pops that block and hands its code
 * to the one around it as a function, with or try. Frames are taken from the bottom block at each
 * .frame and at the end of the source. Errors travel as exceptions up to Run, which turns them
 * into false and a message.
 */
#include "tools/avm1asm/Avm1Assembler.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace avm1asm {

namespace {

using swftest::ActionAssembler;

// Actions without a body, by their mnemonics.
const std::map<std::string, uint8_t>& PlainActions() {
    using namespace avm1;
    // Built once, on the first call. Names match exactly, in lower case. Action looks here before
    // its own branches, so a name added to this table hides a branch of the same name there.
    static const std::map<std::string, uint8_t> table = {
        {"nextframe", kActionNextFrame},
        {"prevframe", kActionPrevFrame},
        {"play", kActionPlay},
        {"stop", kActionStop},
        {"togglequality", kActionToggleQuality},
        {"stopsounds", kActionStopSounds},
        {"add", kActionAdd},
        {"subtract", kActionSubtract},
        {"multiply", kActionMultiply},
        {"divide", kActionDivide},
        {"equals", kActionEquals},
        {"less", kActionLess},
        {"and", kActionAnd},
        {"or", kActionOr},
        {"not", kActionNot},
        {"stringequals", kActionStringEquals},
        {"stringlength", kActionStringLength},
        {"stringextract", kActionStringExtract},
        {"pop", kActionPop},
        {"tointeger", kActionToInteger},
        {"getvariable", kActionGetVariable},
        {"setvariable", kActionSetVariable},
        {"settarget2", kActionSetTarget2},
        {"stringadd", kActionStringAdd},
        {"getproperty", kActionGetProperty},
        {"setproperty", kActionSetProperty},
        {"clonesprite", kActionCloneSprite},
        {"removesprite", kActionRemoveSprite},
        {"trace", kActionTrace},
        {"startdrag", kActionStartDrag},
        {"enddrag", kActionEndDrag},
        {"stringless", kActionStringLess},
        {"throw", kActionThrow},
        {"castop", kActionCastOp},
        {"implementsop", kActionImplementsOp},
        {"randomnumber", kActionRandomNumber},
        {"mbstringlength", kActionMBStringLength},
        {"chartoascii", kActionCharToAscii},
        {"asciitochar", kActionAsciiToChar},
        {"gettime", kActionGetTime},
        {"mbstringextract", kActionMBStringExtract},
        {"mbchartoascii", kActionMBCharToAscii},
        {"mbasciitochar", kActionMBAsciiToChar},
        {"delete", kActionDelete},
        {"delete2", kActionDelete2},
        {"definelocal", kActionDefineLocal},
        {"callfunction", kActionCallFunction},
        {"return", kActionReturn},
        {"modulo", kActionModulo},
        {"newobject", kActionNewObject},
        {"definelocal2", kActionDefineLocal2},
        {"initarray", kActionInitArray},
        {"initobject", kActionInitObject},
        {"typeof", kActionTypeOf},
        {"targetpath", kActionTargetPath},
        {"enumerate", kActionEnumerate},
        {"add2", kActionAdd2},
        {"less2", kActionLess2},
        {"equals2", kActionEquals2},
        {"tonumber", kActionToNumber},
        {"tostring", kActionToString},
        {"pushduplicate", kActionPushDuplicate},
        {"stackswap", kActionStackSwap},
        {"getmember", kActionGetMember},
        {"setmember", kActionSetMember},
        {"increment", kActionIncrement},
        {"decrement", kActionDecrement},
        {"callmethod", kActionCallMethod},
        {"newmethod", kActionNewMethod},
        {"instanceof", kActionInstanceOf},
        {"enumerate2", kActionEnumerate2},
        {"bitand", kActionBitAnd},
        {"bitor", kActionBitOr},
        {"bitxor", kActionBitXor},
        {"bitlshift", kActionBitLShift},
        {"bitrshift", kActionBitRShift},
        {"biturshift", kActionBitURShift},
        {"strictequals", kActionStrictEquals},
        {"greater", kActionGreater},
        {"stringgreater", kActionStringGreater},
        {"extends", kActionExtends},
        {"end", kActionEnd},
    };
    return table;
}

// The flags of the second function definition, by name.
const std::map<std::string, uint16_t>& FunctionFlags() {
    // Each name is one bit, so flags combine by OR: preloadthis|suppressarguments gives 0x0001 |
    // 0x0008 = 0x0009.
    static const std::map<std::string, uint16_t> table = {
        {"preloadthis", 0x0001},       {"suppressthis", 0x0002},  {"preloadarguments", 0x0004},
        {"suppressarguments", 0x0008}, {"preloadsuper", 0x0010},  {"suppresssuper", 0x0020},
        {"preloadroot", 0x0040},       {"preloadparent", 0x0080}, {"preloadglobal", 0x0100},
    };
    return table;
}

// An error found in the text of a line. Its own type lets Run tell it from other runtime errors
// and put the line number in front.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn lets functions with a result, such as QuotedString, end in a call to it without a
// return statement.
[[noreturn]] void Fail(const std::string& message) { throw Failure(message); }

// Low byte first, as SWF stores its integers: 0x0102 becomes 02 01.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// The closing zero byte is what separates two strings written one after the other, as in the body
// of geturl.
void PutStr(std::vector<uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
}

// One line's words: a word, a quoted string (unescaped, with its quote kept in front as a
// mark), or one of the punctuation characters , ( ) { } : |.
class Lexer {
public:
    // Keeps a reference, not a copy: the line must outlive the lexer.
    explicit Lexer(const std::string& line) : s_(line) {}

    // A semicolon starts a comment that runs to the end of the line. One inside a quoted string is
    // not seen here, as QuotedString takes the string whole. The call also moves past blanks,
    // which Next relies on to start at a token.
    bool AtEnd() {
        SkipBlanks();
        return i_ >= s_.size() || s_[i_] == ';';
    }
    // The next token; empty at the end.
    std::string Next() {
        // An empty result can mean nothing but the end, since an empty quoted string still comes
        // back as its one quote mark.
        if (AtEnd()) return "";
        const char c = s_[i_];
        if (c == '"') return QuotedString();
        if (std::strchr(",(){}|", c)) {
            ++i_;
            return std::string(1, c);
        }
        // A colon does not end a word, so "loop:", "r:3" and "d:1.5" each come as one token. A
        // quote does end it, even without a blank before.
        const size_t start = i_;
        while (i_ < s_.size() && !std::isspace(uint8_t(s_[i_])) && !std::strchr(",(){}|;\"", s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }
    // Reads a token and puts the position back, so a malformed string fails here just as it would
    // in Next.
    std::string Peek() {
        const size_t saved = i_;
        std::string t = Next();
        i_ = saved;
        return t;
    }
    // A quoted "{" does not match the brace, because its token still has the quote in front.
    void Expect(const std::string& token) {
        const std::string t = Next();
        if (t != token) Fail("expected '" + token + "'" + (t.empty() ? "" : ", found '" + t + "'"));
    }
    void ExpectEnd() {
        if (!AtEnd()) Fail("unexpected '" + Next() + "'");
    }

private:
    void SkipBlanks() {
        while (i_ < s_.size() && std::isspace(uint8_t(s_[i_]))) ++i_;
    }
    // Starts on the opening quote and leaves the position after the closing one. The mark in front
    // keeps "true" the string apart from true the boolean.
    std::string QuotedString() {
        std::string out = "\"";
        for (++i_; i_ < s_.size(); ++i_) {
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c == '\\') {
                // A backslash as the last character leaves the loop and is reported as an unclosed
                // string.
                if (++i_ >= s_.size()) break;
                c = s_[i_];
                if (c == 'n')
                    c = '\n';
                else if (c == 't')
                    c = '\t';
                else if (c == 'r')
                    c = '\r';
                else if (c == 'x') {
                    // The position is on the x, so both digits must lie within the line before
                    // they are looked at.
                    if (i_ + 2 >= s_.size() + 0 || !std::isxdigit(uint8_t(s_[i_ + 1])) ||
                        !std::isxdigit(uint8_t(s_[i_ + 2])))
                        Fail("\\x needs two hexadecimal digits");
                    // Gives one byte, not a character code: \x41 is the byte 0x41, the letter A.
                    c = char(std::strtol(s_.substr(i_ + 1, 2).c_str(), nullptr, 16));
                    // Stops on the second digit; the loop's own step then moves past it.
                    i_ += 2;
                } else if (c != '"' && c != '\\') {
                    Fail(std::string("unknown escape \\") + c);
                }
            }
            out += c;
        }
        Fail("string without its closing quote");
    }

    const std::string& s_;
    size_t i_ = 0;
};

bool IsString(const std::string& token) { return !token.empty() && token[0] == '"'; }

// Takes the quote mark off again. A bare word is refused, so names such as the target of settarget
// must be quoted.
std::string StringOf(const std::string& token) {
    if (!IsString(token)) Fail("expected a string, found '" + token + "'");
    return token.substr(1);
}

// Reads the whole token as a number within lo and hi, both included. Base 0 takes the base from
// the prefix: 0x10 is 16, 010 is 8 and 10 is ten.
int64_t IntegerOf(const std::string& token, int64_t lo, int64_t hi) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long long v = std::strtoll(token.c_str(), &end, 0);
    // The empty token needs its own test: the conversion stops at once on the terminator, which
    // alone would pass for a fully read 0.
    if (token.empty() || *end || errno || v < lo || v > hi)
        Fail("expected a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", found '" + token + "'");
    return v;
}

// The three special values are matched by exact spelling before strtod sees the token. As in
// IntegerOf, characters left over after the number are an error.
double DoubleOf(const std::string& token) {
    if (token == "NaN") return std::nan("");
    if (token == "Infinity") return INFINITY;
    if (token == "-Infinity") return -INFINITY;
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (token.empty() || *end) Fail("expected a number, found '" + token + "'");
    return v;
}

// Picks the type of a pushed value from its spelling, and the order of the tests matters:
// undefined contains an e and would otherwise be read as a double. 5 is an integer, while 5.0, 1e3
// and d:5 are doubles. A hexadecimal number may use the full 32 bits, so 0xFFFFFFFF is pushed as
// -1, but a decimal integer above 2147483647 is refused.
void PushValue(ActionAssembler& a, const std::string& t) {
    if (IsString(t))
        a.Str(StringOf(t));
    else if (t == "true" || t == "false")
        a.Bool(t == "true");
    else if (t == "null")
        a.Null();
    else if (t == "undefined")
        a.Undefined();
    else if (t.rfind("r:", 0) == 0)
        a.Reg(uint8_t(IntegerOf(t.substr(2), 0, 255)));
    else if (t.rfind("c:", 0) == 0)
        a.Const(uint16_t(IntegerOf(t.substr(2), 0, 65535)));
    else if (t.rfind("f:", 0) == 0)
        a.Float(float(DoubleOf(t.substr(2))));
    else if (t.rfind("d:", 0) == 0)
        a.Double(DoubleOf(t.substr(2)));
    else if (t.find_first_of(".eEIN") == std::string::npos && t.find("0x") == std::string::npos)
        a.Int(int32_t(IntegerOf(t, INT32_MIN, INT32_MAX)));
    else if (t.find("0x") != std::string::npos)
        a.Int(int32_t(uint32_t(IntegerOf(t, INT32_MIN, UINT32_MAX))));
    else
        a.Double(DoubleOf(t));
}

// A list of values separated by commas.
std::vector<std::string> ValueList(Lexer& lex) {
    // An empty list is allowed here; push refuses it, while constantpool accepts it.
    std::vector<std::string> values;
    if (lex.AtEnd()) return values;
    for (;;) {
        values.push_back(lex.Next());
        // After a comma a value must follow: "1," at the end of a line yields an empty token and
        // fails.
        if (values.back().empty() || values.back() == ",") Fail("a value is missing");
        if (lex.AtEnd()) return values;
        lex.Expect(",");
    }
}

// An open block: what it becomes when its closing brace comes.
struct Block {
    // kTop is the code of the current frame and stays at the bottom of the stack. The others stand
    // above it until their brace closes. A try statement is one Block that changes its kind from
    // part to part.
    enum Kind { kTop, kFunction, kFunction2, kTryBody, kCatch, kFinally, kWith } kind = kTop;
    int line = 0;
    ActionAssembler code;
    // Functions.
    std::string name;
    // Filled for function; params2 is filled for function2, where each parameter also has a
    // register number, 0 when it has none.
    std::vector<std::string> params;
    std::vector<ActionAssembler::Param> params2;
    uint8_t registers = 0;
    uint16_t flags = 0;
    // Try statements: the parts so far.
    std::shared_ptr<ActionAssembler> tryBody, catchBody;
    // Where the caught value goes: a variable of this name, or a register when catchRegister is
    // not -1. CloseBlock sets one of the two.
    std::string catchName;
    int catchRegister = -1;
};

// Good for one source: the stack of blocks is reset by Run, but the line count and anyAction_ are
// not.
class Parser {
public:
    // The movie is emptied first and filled as lines are read. After a failure it holds whatever
    // came before the error, so its content counts only when the result is true.
    bool Run(const std::string& source, Movie* movie, std::string* error) {
        movie_ = movie;
        *movie_ = Movie();
        blocks_.clear();
        // The bottom block must exist before the first line, since Code and EndFrame use it
        // without a check.
        blocks_.emplace_back();
        size_t start = 0;
        try {
            // With <= an empty source still gives one line, and a source ending in a newline gives
            // a last empty line, which does nothing.
            while (start <= source.size()) {
                size_t end = source.find('\n', start);
                if (end == std::string::npos) end = source.size();
                // Raised before the line is parsed, so messages and block openings count from 1.
                ++line_;
                Line(source.substr(start, end - start));
                start = end + 1;
            }
            // The message starts with the number of the last line, so the text names the opening
            // line as well.
            if (blocks_.size() > 1)
                Fail("the block opened on line " + std::to_string(blocks_.back().line) + " is not closed");
            // The last frame needs no .frame after it: a source with two .frame lines makes three
            // frames, and an empty source makes one.
            EndFrame();
        } catch (const Failure& f) {
            *error = "line " + std::to_string(line_) + ": " + f.what();
            return false;
        } catch (const std::runtime_error& e) {
            // A jump to a label its block does not have.
            *error = std::string(e.what());
            return false;
        }
        return true;
    }

private:
    // The innermost open block. The reference points into the vector, so it ends with the next
    // push or pop of a block.
    ActionAssembler& Code() { return blocks_.back().code; }

    void EndFrame() {
        movie_->frames.push_back(blocks_.front().code.Bytes(true));
        // A fresh assembler, so that neither code nor labels pass from one frame to the next.
        blocks_.front().code = ActionAssembler();
        anyAction_ = true;
    }

    void Line(const std::string& text) {
        // The lexer refers to text, which lives until this call returns.
        Lexer lex(text);
        if (lex.AtEnd()) return;
        std::string word = lex.Next();
        // A label.
        if (word.size() > 1 && word.back() == ':' && word.find(':') == word.size() - 1 && !IsString(word)) {
            // A label goes into the block open at this point; an action may follow on the same
            // line. Each block has an assembler of its own, so the same label may be used again in
            // another block.
            Code().Label(word.substr(0, word.size() - 1));
            if (lex.AtEnd()) return;
            word = lex.Next();
        }
        if (word == ".version") {
            // The settings hold for the whole movie, so they are refused once an action or a
            // .frame has been read.
            if (anyAction_ || !movie_->frames.empty()) Fail(".version comes before any action");
            movie_->version = uint8_t(IntegerOf(lex.Next(), 1, 50));
        } else if (word == ".scriptlimits") {
            if (anyAction_ || !movie_->frames.empty()) Fail(".scriptlimits comes before any action");
            movie_->hasScriptLimits = true;
            // The two numbers are separated by a blank, not a comma: ".scriptlimits 256 15" sets
            // depth 256 and 15 seconds.
            movie_->scriptDepth = uint16_t(IntegerOf(lex.Next(), 0, 65535));
            movie_->scriptSeconds = uint16_t(IntegerOf(lex.Next(), 0, 65535));
        } else if (word == ".usenetwork") {
            if (anyAction_ || !movie_->frames.empty()) Fail(".usenetwork comes before any action");
            movie_->useNetwork = true;
        } else if (word == ".frame") {
            // EndFrame takes the bottom block alone, so the code of a block still open would be
            // missing from the frame.
            if (blocks_.size() > 1) Fail(".frame inside a block");
            EndFrame();
        } else if (word == "}") {
            // CloseBlock checks the rest of the line itself, because "} catch e {" goes on after
            // the brace.
            CloseBlock(lex);
            return;
        } else {
            anyAction_ = true;
            Action(word, lex);
            if (!blocks_.empty() && lex.Peek() == "{") Fail("unexpected '{'");
        }
        // Leftover tokens are an error, so "pop 1" fails, and the body of a block has to begin on
        // the line after its opening brace.
        lex.ExpectEnd();
    }

    void Action(const std::string& word, Lexer& lex) {
        using namespace avm1;
        // Not to be used after a block has been opened below: adding to the stack may move the
        // blocks.
        ActionAssembler& a = Code();
        if (auto it = PlainActions().find(word); it != PlainActions().end()) {
            a.Op(it->second);
        } else if (word == "push") {
            const std::vector<std::string> values = ValueList(lex);
            if (values.empty()) Fail("push needs a value");
            // The values go out in the order written, so the last one ends on top of the stack.
            for (const std::string& v : values) PushValue(a, v);
        } else if (word == "storeregister") {
            a.StoreRegister(uint8_t(IntegerOf(lex.Next(), 0, 255)));
        } else if (word == "strictmode") {
            a.Op(kActionStrictMode, {uint8_t(IntegerOf(lex.Next(), 0, 255))});
        } else if (word == "constantpool") {
            std::vector<std::string> strings;
            for (const std::string& v : ValueList(lex)) strings.push_back(StringOf(v));
            a.ConstantPool(strings);
        } else if (word == "jump" || word == "if") {
            // The label belongs to the same block as the jump: code inside a function or a with
            // body cannot name a label outside it.
            const std::string label = lex.Next();
            if (label.empty()) Fail(word + " needs a label");
            word == "jump" ? a.Jump(label) : a.If(label);
        } else if (word == "gotoframe") {
            a.GotoFrame(uint16_t(IntegerOf(lex.Next(), 0, 65535)));
        } else if (word == "gotolabel") {
            a.GotoLabel(StringOf(lex.Next()));
        } else if (word == "settarget") {
            a.SetTarget(StringOf(lex.Next()));
        } else if (word == "geturl") {
            std::vector<uint8_t> body;
            PutStr(body, StringOf(lex.Next()));
            lex.Expect(",");
            PutStr(body, StringOf(lex.Next()));
            a.Op(kActionGetURL, body);
        } else if (word == "geturl2") {
            a.Op(kActionGetURL2, {uint8_t(IntegerOf(lex.Next(), 0, 255))});
        } else if (word == "gotoframe2") {
            // The second number is optional and follows without a comma, so the body has one byte
            // or three.
            std::vector<uint8_t> body{uint8_t(IntegerOf(lex.Next(), 0, 3))};
            if (!lex.AtEnd()) Put16(body, uint16_t(IntegerOf(lex.Next(), 0, 65535)));
            a.Op(kActionGotoFrame2, body);
        } else if (word == "waitforframe") {
            std::vector<uint8_t> body;
            // "waitforframe 5, 2" gives the body 05 00 02: a 16-bit frame, then a count in one
            // byte.
            Put16(body, uint16_t(IntegerOf(lex.Next(), 0, 65535)));
            lex.Expect(",");
            body.push_back(uint8_t(IntegerOf(lex.Next(), 0, 255)));
            a.Op(kActionWaitForFrame, body);
        } else if (word == "waitforframe2") {
            a.Op(kActionWaitForFrame2, {uint8_t(IntegerOf(lex.Next(), 0, 255))});
        } else if (word == "call") {
            // Given an empty body instead of a place in the plain table: its code lies in the
            // range that SWF follows with a length.
            a.Op(kActionCall, {});
        } else if (word == "raw") {
            std::vector<uint8_t> bytes;
            while (!lex.AtEnd()) bytes.push_back(uint8_t(IntegerOf("0x" + lex.Next(), 0, 255)));
            // The bytes go into the code as they are. They are written in hexadecimal without a
            // prefix: 96 is 0x96, and 0x96 fails because the prefix is added before reading.
            a.Raw(bytes);
        } else if (word == "function" || word == "function2") {
            OpenFunction(word == "function2", lex);
        } else if (word == "try") {
            Open(Block::kTryBody, lex);
        } else if (word == "with") {
            Open(Block::kWith, lex);
        } else {
            Fail("unknown action '" + word + "'");
        }
    }

    void Open(Block::Kind kind, Lexer& lex) {
        lex.Expect("{");
        Block b;
        b.kind = kind;
        // Kept for the message about a block that is never closed.
        b.line = line_;
        blocks_.push_back(std::move(b));
    }

    // Reads the whole header before the block is pushed. "function2 f(r2 a, b) 3
    // preloadthis|suppressarguments {" gives a in register 2, b without a register, 3 registers
    // and flags 0x0009.
    void OpenFunction(bool second, Lexer& lex) {
        Block b;
        b.kind = second ? Block::kFunction2 : Block::kFunction;
        b.line = line_;
        // The name may be left out; it then stays empty.
        if (lex.Peek() != "(") b.name = lex.Next();
        lex.Expect("(");
        while (lex.Peek() != ")") {
            // Both lists are empty just before the first parameter, which has no comma in front.
            if (!b.params.empty() || !b.params2.empty()) lex.Expect(",");
            std::string p = lex.Next();
            if (p.empty() || p == ",") Fail("a parameter is missing");
            if (second) {
                // An r with digits counts as a register only when a name follows: "r1 x" is x in
                // register 1, while "r1" before a comma or the closing parenthesis is a parameter
                // called r1.
                ActionAssembler::Param param{0, p};
                // A parameter in a register: rN then its name.
                if (p.size() > 1 && p[0] == 'r' && std::isdigit(uint8_t(p[1])) && lex.Peek() != "," &&
                    lex.Peek() != ")") {
                    param.reg = uint8_t(IntegerOf(p.substr(1), 1, 255));
                    param.name = lex.Next();
                }
                b.params2.push_back(param);
            } else {
                b.params.push_back(p);
            }
        }
        lex.Expect(")");
        if (second) {
            b.registers = uint8_t(IntegerOf(lex.Next(), 0, 255));
            for (;;) {
                const std::string flag = lex.Next();
                // A function without flags says 0 here, since the flags word may not be left out.
                if (flag == "0") break;
                auto it = FunctionFlags().find(flag);
                if (it == FunctionFlags().end()) Fail("unknown function flag '" + flag + "'");
                b.flags |= it->second;
                if (lex.Peek() != "|") break;
                lex.Next();
            }
        }
        lex.Expect("{");
        blocks_.push_back(std::move(b));
    }

    void CloseBlock(Lexer& lex) {
        // The bottom block belongs to the frame and must never be popped by a brace.
        if (blocks_.size() < 2) Fail("'}' without a block");
        // Taken off the stack first, so that Code() below means the surrounding block, which
        // receives the finished code.
        Block b = std::move(blocks_.back());
        blocks_.pop_back();
        // The parts of a try statement go on.
        if (b.kind == Block::kTryBody || b.kind == Block::kCatch) {
            // The part just closed is put aside in the block itself, which is then reopened for
            // the next part or emitted as a whole.
            if (b.kind == Block::kTryBody)
                b.tryBody = std::make_shared<ActionAssembler>(b.code);
            else
                b.catchBody = std::make_shared<ActionAssembler>(b.code);
            const std::string next = lex.Peek();
            // A catch may follow the try body only. After a catch block the word is not taken, and
            // the check for the end of the line reports it.
            if (next == "catch" && b.kind == Block::kTryBody) {
                lex.Next();
                const std::string target = lex.Next();
                // "catch r:2 {" stores into register 2, "catch e {" into the variable e.
                if (target.rfind("r:", 0) == 0)
                    b.catchRegister = int(IntegerOf(target.substr(2), 0, 255));
                else if (!target.empty() && target != "{")
                    b.catchName = target;
                else
                    Fail("catch needs a name or a register");
                Reopen(std::move(b), Block::kCatch, lex);
                return;
            }
            if (next == "finally") {
                lex.Next();
                Reopen(std::move(b), Block::kFinally, lex);
                return;
            }
            // Reached when neither word follows the brace; a try body alone has no catch part yet.
            if (!b.catchBody) Fail("a try statement needs a catch or a finally block");
            Code().Try(*b.tryBody, b.catchBody.get(), b.catchName, b.catchRegister, nullptr);
        } else if (b.kind == Block::kFinally) {
            // The catch part is null for a try with just a finally.
            Code().Try(*b.tryBody, b.catchBody.get(), b.catchName, b.catchRegister, &b.code);
        } else if (b.kind == Block::kWith) {
            Code().With(b.code);
        } else if (b.kind == Block::kFunction) {
            Code().DefineFunction(b.name, b.params, b.code);
        } else {
            Code().DefineFunction2(b.name, b.registers, b.flags, b.params2, b.code);
        }
        // Nothing but a comment may follow, so two closing braces need two lines.
        lex.ExpectEnd();
    }

    // Puts the same block back for its next part. The saved parts and the opening line stay, so an
    // unclosed catch is reported with the line of its try. The code starts empty; otherwise the
    // next part would repeat the one before.
    void Reopen(Block b, Block::Kind kind, Lexer& lex) {
        lex.Expect("{");
        lex.ExpectEnd();
        b.kind = kind;
        b.code = ActionAssembler();
        blocks_.push_back(std::move(b));
    }

    Movie* movie_ = nullptr;
    std::vector<Block> blocks_;
    int line_ = 0;
    // Set by the first action and by the end of a frame; from then on the movie settings are
    // refused.
    bool anyAction_ = false;
};

}  // namespace

bool Assemble(const std::string& source, Movie* movie, std::string* error) {
    // A new parser for each source, so line numbers start again and settings are allowed.
    Parser p;
    return p.Run(source, movie, error);
}

std::vector<uint8_t> WriteSwf(const Movie& movie) {
    swftest::SwfBuilder b(movie.version);
    // Movies from version 8 begin with their attributes: a local movie without network use,
    // unless asked for.
    if (movie.version >= 8) b.FileAttributes(movie.useNetwork ? 0x1 : 0);
    if (movie.hasScriptLimits) {
        // Depth first, then seconds, each with its low byte first: a depth of 256 is written 00
        // 01.
        b.Tag(65, {uint8_t(movie.scriptDepth & 0xFF), uint8_t(movie.scriptDepth >> 8),
                   uint8_t(movie.scriptSeconds & 0xFF), uint8_t(movie.scriptSeconds >> 8)});
    }
    for (const std::vector<uint8_t>& frame : movie.frames) {
        // A frame of at most one byte gets no action tag, but its ShowFrame is still written, so
        // the frames after it keep their numbers.
        if (frame.size() > 1) b.DoAction(frame);
        b.ShowFrame();
    }
    b.End();
    return b.Build();
}

}  // namespace avm1asm
