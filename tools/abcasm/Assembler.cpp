/*
 * Turns assembler source into an in-memory block of strings, methods, classes, scripts and bodies,
 * with the data for natively implemented members beside it. The parser tokenizes the whole text,
 * then walks it once, entering names and values in the constant pool as it meets them. Methods,
 * classes and branch labels may be used before they are defined, so such references are queued and
 * settled in finish(), which then lays out the bytes of each body. Namespace aliases and metadata
 * labels are looked up at once and must come before their use. A fault in the source ends the run
 * with an AsmError. The functions at the end work on URI texts and can be applied to a finished
 * result.
 */
#include "tools/abcasm/Assembler.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "tools/abcasm/AsmError.h"
#include "tools/abcasm/ConstantPool.h"
#include "tools/abcasm/Lexer.h"
#include "tools/abcasm/NativeSignature.h"
#include "tools/abcasm/StackAnalysis.h"
#include "vm/exec/OpcodeInfo.h"

namespace abcasm {

using corvex::opcodeInfo;
using namespace corvex;

namespace {

// The largest value that fits in 30 bits, 1073741823. u30() refuses anything above it while
// parsing, so the layout step has no range left to check.
constexpr uint32_t kU30Max = 0x3FFFFFFF;
// Limits the recursion between parseName and constructedName. A TypeName may hold further
// TypeNames, and without a limit the input would decide how deep the call stack grows.
constexpr int kMaxNesting = 64;

// Method flags by their source words.
const std::map<std::string, uint8_t>& methodFlagWords() {
    // Only the flags an author may simply switch on have a word here. Those for native methods,
    // default values and parameter names are set by methodDefinition from what the declaration
    // contains.
    static const std::map<std::string, uint8_t> words = {
        {"need_arguments", 0x01}, {"need_activation", 0x02}, {"need_rest", 0x04},
        {"ignore_rest", 0x10},    {"set_dxns", 0x40},
    };
    return words;
}

// Pairs a word of the source with the kind byte stored in a namespace entry.
struct NamespaceKind {
    const char* word;
    uint8_t kind;
};
// Two words may share a kind: PrivateNs and PrivateNamespace both give 0x05. The table is searched
// by word, so this causes no ambiguity.
const NamespaceKind kNamespaceKinds[] = {
    {"Namespace", 0x08},          {"PackageNamespace", 0x16},  {"PackageInternalNs", 0x17},
    {"ProtectedNamespace", 0x18}, {"ExplicitNamespace", 0x19}, {"StaticProtectedNs", 0x1A},
    {"PrivateNs", 0x05},          {"PrivateNamespace", 0x05},
};

// An empty result means the word is no kind. parseNamespace then tries it as an alias, and the
// namespace declaration uses the same test to keep kind words from becoming aliases.
std::optional<uint8_t> namespaceKind(const std::string& word) {
    for (const NamespaceKind& k : kNamespaceKinds)
        if (word == k.word) return k.kind;
    return std::nullopt;
}

// Multiname kinds: what their constructor takes and how many stack values the run-time
// parts take.
enum class NameArgs { NsAndName, Name, None, NameAndSet, Set, TypeName };
// args selects the branch of constructedName that reads the parentheses. runtimeParts is 2 for
// RTQNameL, for example, since both its namespace and its name come from the stack.
struct MultinameKind {
    const char* word;
    uint8_t kind;
    NameArgs args;
    int runtimeParts;
};
// Searched by word in parseName and by kind in runtimePartsOfKind. The second search returns the
// first match, so each kind must stay unique in the table.
const MultinameKind kMultinameKinds[] = {
    {"QName", 0x07, NameArgs::NsAndName, 0},   {"QNameA", 0x0D, NameArgs::NsAndName, 0},
    {"RTQName", 0x0F, NameArgs::Name, 1},      {"RTQNameA", 0x10, NameArgs::Name, 1},
    {"RTQNameL", 0x11, NameArgs::None, 2},     {"RTQNameLA", 0x12, NameArgs::None, 2},
    {"Multiname", 0x09, NameArgs::NameAndSet, 0}, {"MultinameA", 0x0E, NameArgs::NameAndSet, 0},
    {"MultinameL", 0x1B, NameArgs::Set, 1},    {"MultinameLA", 0x1C, NameArgs::Set, 1},
    {"TypeName", 0x1D, NameArgs::TypeName, 0},
};

// Needed for names written as #n, where no constructor word tells the kind. A kind that is not in
// the table gives -1, meaning the number of stack values is unknown.
int runtimePartsOfKind(uint8_t kind) {
    for (const MultinameKind& k : kMultinameKinds)
        if (k.kind == kind) return k.runtimeParts;
    return -1;
}

// What an instruction's operands name.
enum class Op { U30, Register, ScopeIndex, Byte, Short, String, Int, Uint, Double, Namespace, Multiname, Method, Class, Label, Switch, Debug };

// Gives one entry for each operand as the source writes it, not for each encoded field. Switch and
// Debug are single entries here, though operand() reads several values for each of them.
std::vector<Op> operandShape(uint8_t opcode) {
    switch (opcode) {
        case OP_getsuper: case OP_setsuper: case OP_getdescendants: case OP_findpropstrict: case OP_findproperty:
        case OP_finddef: case OP_getlex: case OP_setproperty: case OP_getproperty: case OP_initproperty:
        case OP_deleteproperty: case OP_coerce: case OP_astype: case OP_istype:
            return {Op::Multiname};
        case OP_callsuper: case OP_callproperty: case OP_constructprop: case OP_callproplex: case OP_callsupervoid:
        case OP_callpropvoid:
            return {Op::Multiname, Op::U30};
        case OP_dxns: case OP_pushstring: case OP_debugfile: return {Op::String};
        case OP_pushint: return {Op::Int};
        case OP_pushuint: return {Op::Uint};
        case OP_pushdouble: return {Op::Double};
        case OP_pushnamespace: return {Op::Namespace};
        case OP_pushbyte: return {Op::Byte};
        case OP_pushshort: return {Op::Short};
        case OP_newfunction: return {Op::Method};
        case OP_callstatic: return {Op::Method, Op::U30};
        case OP_newclass: return {Op::Class};
        case OP_lookupswitch: return {Op::Switch};
        case OP_debug: return {Op::Debug};
        case OP_getlocal: case OP_setlocal: case OP_kill: case OP_inclocal: case OP_declocal: case OP_inclocal_i:
        case OP_declocal_i:
            return {Op::Register};
        case OP_hasnext2: return {Op::Register, Op::Register};
        case OP_getscopeobject: return {Op::ScopeIndex};
        default: break;
    }
    if (isBranchOpcode(opcode)) return {Op::Label};
    // Other opcodes take plain u30 operands, as many as the opcode table says. The clamp matters
    // because a negative count converted to size_t would ask for a huge vector; instruction() also
    // refuses such opcodes before calling this.
    return std::vector<Op>(size_t(std::max<int>(0, opcodeInfo[opcode].operandCount)), Op::U30);
}

// One encoded field. U30 and U8 carry their number in value. Label, Method and Class carry a name
// that layOut resolves, with the token kept so that an undefined name is reported where it was
// written.
struct Operand {
    enum Kind { U30, U8, Label, Method, Class } kind = U30;
    uint32_t value = 0;
    std::string name;  // label, method label or class name
    Token where;
};

// operands is what layOut writes, while info is the view handed to the height analysis and the
// register count. For .bytes only rawBytes is written and operands stays empty.
struct Instr {
    CodeInstruction info;
    std::vector<Operand> operands;
    std::vector<uint8_t> rawBytes;
};

// Holds the three labels of a .try until the byte offsets are known. The matching exception entry
// already exists, so the order in the table is the order in the source.
struct PendingTry {
    std::string from, to, target;
    Token where;
    // An index rather than a pointer, because later .try lines make the exceptions vector grow.
    size_t entry;  // index in the body's exceptions
};

// A body between parsing and layout. It waits here because its code may name methods and classes
// that are defined further down in the source.
struct PendingBody {
    size_t body;  // index in the block's bodies
    std::vector<Instr> code;
    // A label names the instruction that follows it. One placed just before the closing brace has
    // the index code.size(), which layOut turns into the offset of the code's end.
    std::map<std::string, size_t> labels;  // label -> instruction index
    std::map<std::string, Token> labelPlaces;
    std::vector<PendingTry> tries;
    // Empty means the source gave no figure and layOut has to work it out or use its default.
    std::optional<uint32_t> maxStack, localCount, initScope, maxScope;
    Token where;
};

// Which trait list a trait goes into, found again by index after the block's vectors grew.
struct TraitListRef {
    enum Owner { Instance, Static, Script, Body } owner;
    // Counts in classes for Instance and Static, in scripts for Script and in bodies for Body.
    size_t index;
};

// Collected while the options are read and put on the trait afterwards by applyOptions. For
// methods the options may stand between the method's own flags, before the trait is complete.
struct TraitOptions {
    std::optional<uint32_t> slotId;
    uint8_t attrs = 0;
    std::vector<std::pair<std::string, Token>> metadata;
};

// The result of reading a multiname. Index 0 stands for any name. runtimeParts is -1 for a #n that
// gives no known kind, and localName is empty when the source showed no text for the name.
struct NameRef {
    uint32_t index = 0;
    int runtimeParts = 0;
    std::string localName;
};

// Good for one run. The queued fixups capture this and the tokens point into m_files, so an object
// must stay where it was built and must not be copied.
class Parser {
public:
    Parser(const std::string& file, const std::string& source, const FileLoader& loader)
        : m_loader(loader), m_pool(m_out.block) {
        // The name is stored before tokenizing because the tokens point at the stored string. This
        // first file gets no parent in m_includedBy, which is what ends the walk in include().
        m_files.push_back(file);
        m_tokens = tokenize(m_files.back(), source);
    }

    // Each pass through topLevel consumes at least one token or throws, so the loop reaches the
    // End token. The result is moved out, which leaves nothing for a second run.
    Assembly run() {
        for (;;) {
            const Token& t = cur();
            if (t.kind == Token::End) break;
            topLevel();
        }
        finish();
        return std::move(m_out);
    }

private:
    // ---- tokens

    const Token& cur() {
        // Outside method bodies line ends mean nothing, and m_pos itself moves past them. That is
        // why callers can inspect cur() and then step with a bare m_pos++. The reference returned
        // points into m_tokens and dies when include() inserts there, so code that may cross an
        // include keeps a copy.
        if (!m_lineMode)
            while (m_tokens[m_pos].kind == Token::Newline) m_pos++;
        return m_tokens[m_pos];
    }
    // Looks k tokens beyond the current one without consuming it. In line mode a newline counts as
    // a token, so a lookahead does not reach into the next line unnoticed.
    const Token& ahead(size_t k) {
        cur();
        size_t p = m_pos;
        for (size_t i = 0; i < k; i++) {
            // End is the last token, and stepping past it would read outside the vector.
            if (m_tokens[p].kind == Token::End) break;
            p++;
            if (!m_lineMode)
                while (m_tokens[p].kind == Token::Newline) p++;
        }
        return m_tokens[p];
    }
    Token take() {
        // Returned by value, so that the token stays usable when m_tokens changes. End is not
        // consumed, which keeps cur() valid however often a caller asks.
        Token t = cur();
        if (t.kind != Token::End) m_pos++;
        return t;
    }
    bool acceptPunct(const char* p) {
        // On a mismatch nothing is consumed, so callers can try one alternative after another.
        // acceptWord behaves the same way.
        if (!cur().punct(p)) return false;
        m_pos++;
        return true;
    }
    bool acceptWord(const char* w) {
        if (!cur().is(Token::Ident, w)) return false;
        m_pos++;
        return true;
    }
    void expectPunct(const char* p, const char* context) {
        // The context completes the sentence, as in: expected ')' to close the namespace, found
        // 'x'.
        if (!acceptPunct(p)) fail(cur(), std::string("expected '") + p + "' " + context + ", found " + describe(cur()));
    }
    std::string expectIdent(const char* what) {
        if (cur().kind != Token::Ident) fail(cur(), std::string("expected ") + what + ", found " + describe(cur()));
        return take().text;
    }
    std::string expectString(const char* what) {
        if (cur().kind != Token::String) fail(cur(), std::string("expected ") + what + " (a string), found " + describe(cur()));
        return take().text;
    }
    static std::string describe(const Token& t) {
        switch (t.kind) {
            case Token::Ident: return "'" + t.text + "'";
            case Token::Directive: return "'." + t.text + "'";
            case Token::Number: return "number " + t.text;
            case Token::String: return "a string";
            case Token::Punct: return "'" + t.text + "'";
            case Token::Newline: return "the end of the line";
            case Token::End: return "the end of the file";
        }
        return "?";
    }
    [[noreturn]] void fail(const Token& t, const std::string& message) const {
        // Tokens made without a file are reported against the main source. Since this does not
        // return, callers can end on it without producing a value, as parseValue and number do.
        throw AsmError(t.file ? *t.file : m_files.front(), t.line, t.column, message);
    }

    // ---- numbers

    // An integer with an optional minus sign; hexadecimal with 0x.
    int64_t integer(const char* what) {
        // Reads a whole number and leaves the range to the caller; integerIn adds that check.
        bool negative = acceptPunct("-");
        const Token& t = cur();
        if (t.kind != Token::Number) fail(t, std::string("expected ") + what + ", found " + describe(t));
        const std::string& s = t.text;
        bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        // The letter e is a digit in hexadecimal, so the test for a fraction or exponent covers
        // decimals only: 0x1E is the integer 30, while 1E2 is refused.
        if (!hex && s.find_first_of(".eE") != std::string::npos) fail(t, std::string("expected ") + what + ", found " + s);
        uint64_t v = 0;
        for (size_t i = hex ? 2 : 0; i < s.size(); i++) {
            char c = s[i];
            int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
            v = v * (hex ? 16 : 10) + uint64_t(d);
            // Checked after every digit, so v is at most 2^40 before the next multiplication and
            // cannot wrap in 64 bits. The limit lies well above 32 bits so that parseValue can
            // still receive larger integers and store them as doubles.
            if (v > (uint64_t(1) << 40)) fail(t, "number " + s + " is too large");
        }
        m_pos++;
        return negative ? -int64_t(v) : int64_t(v);
    }
    int64_t integerIn(const char* what, int64_t lo, int64_t hi) {
        // Copied before integer() moves on, so a range error points at the start of the number,
        // including its minus sign.
        Token t = cur();
        int64_t v = integer(what);
        if (v < lo || v > hi)
            fail(t, std::string(what) + " " + std::to_string(v) + " is out of range " + std::to_string(lo) + ".." +
                        std::to_string(hi));
        return v;
    }
    uint32_t u30(const char* what) { return uint32_t(integerIn(what, 0, kU30Max)); }

    // A minus sign counts only when a number token follows. -Infinity is therefore not a number
    // here, and parseValue tests for it separately.
    bool atNumber() { return cur().kind == Token::Number || (cur().punct("-") && ahead(1).kind == Token::Number); }

    // Accepts everything a double can be, including NaN and Infinity as words. The sign is applied
    // last, so -0.0 comes out as negative zero.
    double number() {
        bool negative = acceptPunct("-");
        const Token& t = cur();
        double v;
        if (t.is(Token::Ident, "NaN")) {
            v = std::numeric_limits<double>::quiet_NaN();
        } else if (t.is(Token::Ident, "Infinity")) {
            v = std::numeric_limits<double>::infinity();
        } else if (t.kind == Token::Number) {
            const std::string& s = t.text;
            if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
                v = 0;
                for (size_t i = 2; i < s.size(); i++) {
                    char c = s[i];
                    // Setting bit 0x20 turns a capital into its small letter: F becomes f, then 5
                    // + 10 = 15. The sum is kept in a double, so long literals lose low digits
                    // instead of wrapping.
                    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                }
            } else
                v = std::strtod(s.c_str(), nullptr);
        } else {
            fail(t, "expected a number, found " + describe(t));
        }
        m_pos++;
        return negative ? -v : v;
    }

    // ---- names

    // A raw pool index written as #n.
    bool rawIndex(uint32_t& index) {
        // The index is taken as written, with only the u30 range checked. Callers that look the
        // entry up compare it with the pool's size first.
        if (!acceptPunct("#")) return false;
        index = u30("a pool index");
        return true;
    }

    uint32_t optionalString() {
        // Index 0 is the wildcard. Any text must be quoted here; a bare identifier is an error.
        if (acceptPunct("*")) return 0;
        uint32_t raw;
        if (rawIndex(raw)) return raw;
        return m_pool.stringIndex(expectString("a name"));
    }

    // Reads #n, a kind with parentheses, or an alias, in that order. The result is a one-based
    // pool index, and 0 can only come from a written #0.
    uint32_t parseNamespace() {
        uint32_t raw;
        if (rawIndex(raw)) return raw;
        Token t = cur();
        if (t.kind != Token::Ident) fail(t, "expected a namespace, found " + describe(t));
        if (auto kind = namespaceKind(t.text)) {
            m_pos++;
            expectPunct("(", "after the namespace kind");
            uint32_t name = optionalString();
            std::string tag;
            // The tag goes into the key given to the pool, so PrivateNs("a", "x") and
            // PrivateNs("a", "y") are told apart although their names are equal. For other kinds a
            // comma introduces the API version instead.
            if (*kind == 0x05 && acceptPunct(",")) tag = expectString("a private namespace tag");
            else if (acceptPunct(",")) {
                // `api N`: the URI carries the marker of the API its names are visible from.
                Token at = cur();
                if (!acceptWord("api")) fail(at, "expected 'api' after the namespace's URI");
                const int32_t api = int32_t(integerIn("an API version", 0, kLastApiVersion));
                // The marker is appended to the text itself, so the name must be a real entry of
                // the string pool. A wildcard or a #n beyond the pool has no text to extend.
                if (name == 0 || name > m_out.block.strings.size()) fail(at, "an API version needs a URI text");
                // The sum is a new string, entered in the pool on its own. The unmarked text keeps
                // its entry, because other names may refer to it.
                name = m_pool.stringIndex(m_out.block.strings[name - 1] + apiVersionMarker(api));
            }
            expectPunct(")", "to close the namespace");
            // Without a tag every private namespace written alike is one entry.
            return m_pool.namespaceIndex(*kind, name, *kind == 0x05 ? "\x01" + tag : "");
        }
        // Resolved on the spot, so an alias has to be declared above its first use.
        auto alias = m_namespaceAliases.find(t.text);
        if (alias == m_namespaceAliases.end()) fail(t, "unknown namespace '" + t.text + "'");
        m_pos++;
        return alias->second;
    }

    uint32_t parseNamespaceSet() {
        uint32_t raw;
        if (rawIndex(raw)) return raw;
        expectPunct("[", "to open a namespace set");
        std::vector<uint32_t> members;
        // An empty pair of brackets is accepted and gives a set without members.
        if (!acceptPunct("]")) {
            do members.push_back(parseNamespace());
            while (acceptPunct(","));
            expectPunct("]", "to close the namespace set");
        }
        return m_pool.namespaceSetIndex(members);
    }

    // The namespace of names written without a qualifier. Its kind is 0x16, the same as for the
    // quoted "uri"::name form.
    uint32_t publicNamespace() { return m_pool.namespaceIndex(0x16, m_pool.stringIndex("")); }

    // A multiname: a short form (name, "name", ns::name, "uri"::name, *), a kind
    // constructor, or #index.
    NameRef parseName(int depth = 0) {
        // constructedName passes depth + 1 for the base and the parameters of a TypeName, so only
        // real nesting counts and long parameter lists do not.
        if (depth > kMaxNesting) fail(cur(), "names nested too deeply");
        NameRef r;
        Token t = cur();
        uint32_t raw;
        if (rawIndex(raw)) {
            r.index = raw;
            // How many stack values the name takes depends on the kind of the entry it points to.
            // That is known only if the entry is in the pool by now; otherwise the count is marked
            // unknown with -1.
            r.runtimeParts = raw >= 1 && raw <= m_out.block.multinames.size()
                                 ? runtimePartsOfKind(m_out.block.multinames[raw - 1].kind)
                                 : -1;
            return r;
        }
        // The lookahead separates a lone *, which is any name, from *::name, which is a given name
        // in any namespace.
        if (t.punct("*") && !ahead(1).punct("::")) {
            m_pos++;
            return r;  // index 0: any name
        }
        // A parameter list also puts a parenthesis after a name, so only the known kind words
        // start a constructor. In a method declared as foo(int), foo matches no kind and is read
        // as an ordinary name.
        if (t.kind == Token::Ident && ahead(1).punct("(")) {
            for (const MultinameKind& k : kMultinameKinds)
                if (t.text == k.word) return constructedName(k, depth);
        }
        uint32_t ns;
        if (ahead(1).punct("::")) {
            if (t.punct("*")) {
                m_pos++;
                ns = 0;
            } else if (t.kind == Token::String) {
                ns = m_pool.namespaceIndex(0x16, m_pool.stringIndex(take().text));
            } else {
                // In practice an alias: a kind word would be followed by a parenthesis rather than
                // ::, so a namespace spelled out in full has to be written inside QName(...).
                ns = parseNamespace();
            }
            m_pos++;  // ::
        } else {
            ns = publicNamespace();
        }
        Token n = cur();
        if (n.punct("*")) {
            m_pos++;
            // Name index 0 inside a QName means any name in that namespace.
            r.index = m_pool.multinameIndex(0x07, {ns, 0});
            return r;
        }
        if (n.kind != Token::Ident && n.kind != Token::String) fail(n, "expected a name, found " + describe(n));
        m_pos++;
        // The bare text is kept because classes are looked up by it and methods of traits are
        // named after it.
        r.localName = n.text;
        r.index = m_pool.multinameIndex(0x07, {ns, m_pool.stringIndex(n.text)});
        return r;
    }

    // Reads the fields in the order in which the pool entry stores them; k.args decides which
    // fields there are. The caller has already seen the opening parenthesis.
    NameRef constructedName(const MultinameKind& k, int depth) {
        m_pos++;
        expectPunct("(", "after the multiname kind");
        NameRef r;
        r.runtimeParts = k.runtimeParts;
        std::vector<uint32_t> fields;
        switch (k.args) {
            case NameArgs::NsAndName: {
                uint32_t ns = acceptPunct("*") ? 0 : parseNamespace();
                expectPunct(",", "between namespace and name");
                // Saved before optionalString consumes it, because only a quoted name yields a
                // localName. For * or #n it stays empty.
                Token n = cur();
                fields = {ns, optionalString()};
                if (n.kind == Token::String) r.localName = n.text;
                break;
            }
            case NameArgs::Name:
                fields = {optionalString()};
                break;
            case NameArgs::None:
                break;
            // Here the name comes first and the namespace set second, the other way round from
            // QName.
            case NameArgs::NameAndSet: {
                uint32_t name = optionalString();
                expectPunct(",", "between name and namespace set");
                fields = {name, parseNamespaceSet()};
                break;
            }
            case NameArgs::Set:
                fields = {parseNamespaceSet()};
                break;
            case NameArgs::TypeName: {
                NameRef base = parseName(depth + 1);
                std::vector<uint32_t> params;
                while (acceptPunct(",")) params.push_back(parseName(depth + 1).index);
                fields.push_back(base.index);
                // The number of parameters is stored between the base and the parameters.
                // TypeName(Vector, int) gives three fields: the base, 1, and the index of int.
                fields.push_back(uint32_t(params.size()));
                fields.insert(fields.end(), params.begin(), params.end());
                r.localName = base.localName;
                break;
            }
        }
        expectPunct(")", "to close the multiname");
        r.index = m_pool.multinameIndex(k.kind, fields);
        return r;
    }

    // ---- values: slot values and parameter defaults, as (index, kind)

    std::pair<uint32_t, uint8_t> parseValue() {
        // Tries strings, constant words, typed forms, namespaces and then bare numbers. The second
        // half of the result tells which pool the index belongs to.
        Token t = cur();
        if (t.kind == Token::String) return {m_pool.stringIndex(take().text), 0x01};
        if (t.kind == Token::Ident) {
            // These kinds have no pool; the index only has to be non-zero, and by custom
            // repeats the kind. undefined is index 0, the type's own default.
            static const std::map<std::string, uint8_t> constants = {
                {"true", 0x0B}, {"false", 0x0A}, {"null", 0x0C}, {"undefined", 0}};
            auto c = constants.find(t.text);
            if (c != constants.end()) {
                m_pos++;
                return {c->second, c->second};
            }
            if (t.text == "NaN" || t.text == "Infinity") return {m_pool.doubleIndex(number()), 0x06};
            // These forms choose the pool explicitly: double(1) is stored as a double, while a
            // bare 1 becomes an int. Without the parenthesis the word is looked up as a namespace
            // alias.
            if ((t.text == "int" || t.text == "uint" || t.text == "double") && ahead(1).punct("(")) {
                m_pos += 2;
                std::pair<uint32_t, uint8_t> v;
                if (t.text == "int")
                    v = {m_pool.intIndex(int32_t(integerIn("an int", INT32_MIN, INT32_MAX))), 0x03};
                else if (t.text == "uint")
                    v = {m_pool.uintIndex(uint32_t(integerIn("a uint", 0, UINT32_MAX))), 0x04};
                else
                    v = {m_pool.doubleIndex(number()), 0x06};
                expectPunct(")", "to close the value");
                return v;
            }
            // Any word left over must name a namespace, which makes the namespace itself the
            // value.
            uint32_t ns = parseNamespace();
            // A namespace value carries the kind of its own pool entry. When a #n lies outside the
            // pool there is no entry to ask, so the plain Namespace kind is used.
            uint8_t kind = ns >= 1 && ns <= m_out.block.namespaces.size() ? m_out.block.namespaces[ns - 1].kind : 0x08;
            return {ns, kind};
        }
        if (t.punct("-") && ahead(1).is(Token::Ident, "Infinity")) return {m_pool.doubleIndex(number()), 0x06};
        if (atNumber()) {
            // After a minus sign the digits are in the next token, and that is the one to test for
            // a fraction.
            Token n = t.punct("-") ? ahead(1) : t;
            bool isFloat = n.text.find_first_of(".eE") != std::string::npos && n.text.find_first_of("xX") == std::string::npos;
            if (isFloat) return {m_pool.doubleIndex(number()), 0x06};
            int64_t v = integer("a value");
            // The smallest fitting type wins: 5 becomes an int, 3000000000 is too large for that
            // and becomes a uint, and 5000000000 or -3000000000 become doubles.
            if (v >= INT32_MIN && v <= INT32_MAX) return {m_pool.intIndex(int32_t(v)), 0x03};
            if (v >= 0 && v <= int64_t(UINT32_MAX)) return {m_pool.uintIndex(uint32_t(v)), 0x04};
            return {m_pool.doubleIndex(double(v)), 0x06};
        }
        fail(t, "expected a value, found " + describe(t));
    }

    // ---- top level

    void topLevel() {
        // A copy, because the include directive inserts into m_tokens while this token is still
        // needed.
        Token t = cur();
        if (t.kind == Token::Directive) {
            m_pos++;
            if (t.text == "version") {
                uint32_t major = uint32_t(integerIn("a major version", 0, 0xFFFF));
                uint32_t minor = uint32_t(integerIn("a minor version", 0, 0xFFFF));
                // The major number fills the upper 16 bits: 46 and 16 give 46 * 65536 + 16 =
                // 3014672. Both are limited to 16 bits so that neither spills into the other.
                m_out.block.version = major << 16 | minor;
            } else if (t.text == "native_include") {
                m_out.nativeIncludes.push_back(expectString("a header path"));
            } else if (t.text == "versioned_uri") {
                m_out.versionedURIs.push_back(expectString("a URI"));
            } else if (t.text == "include") {
                include(t);
            } else {
                fail(t, "unknown directive '." + t.text + "'");
            }
            return;
        }
        if (t.kind != Token::Ident) fail(t, "expected a declaration, found " + describe(t));
        if (t.text == "namespace") {
            m_pos++;
            Token n = cur();
            std::string alias = expectIdent("a namespace alias");
            // Kind words are refused because parseNamespace looks for a kind first and would not
            // get as far as the alias.
            if (namespaceKind(alias) || m_namespaceAliases.count(alias)) fail(n, "namespace alias '" + alias + "' is already defined");
            expectPunct("=", "after the namespace alias");
            // The right side is evaluated before the entry is created, so an alias defined by
            // itself is reported as unknown.
            m_namespaceAliases[alias] = parseNamespace();
        } else if (t.text == "metadata") {
            m_pos++;
            metadataDecl();
        } else if (t.text == "method") {
            m_pos++;
            std::string label;
            Token where = cur();
            if (acceptPunct("@")) {
                where = cur();
                label = expectIdent("a method label");
                if (m_methodLabels.count(label)) fail(where, "method @" + label + " is already defined");
            }
            uint32_t index = methodDefinition(0, nullptr);
            // Recorded only after the body has been parsed. A body may still name its own method,
            // since method operands are resolved in layOut.
            if (!label.empty()) m_methodLabels[label] = index;
        } else if (t.text == "class") {
            m_pos++;
            classDecl();
        } else if (t.text == "script") {
            m_pos++;
            scriptDecl();
        } else {
            fail(t, "expected a declaration (namespace, metadata, method, class, script), found " + describe(t));
        }
    }

    // Splices the tokens of the named file in place; the path counts from the including
    // file's folder.
    void include(const Token& directive) {
        // The new tokens go in right after the path, so the parser reads them next as if they had
        // been written there. A file may be included more than once, as long as it does not appear
        // in its own chain of including files.
        Token pathToken = cur();
        std::string path = expectString("a file to include");
        const std::string& from = *directive.file;
        size_t slash = from.find_last_of('/');
        // From lib/main.abc the path util.abc becomes lib/util.abc. An absolute path is kept, and
        // so is any path when the including name has no folder.
        if (!path.empty() && path[0] != '/' && slash != std::string::npos) path = from.substr(0, slash + 1) + path;
        int depth = 0;
        // Walks from the including file up to the main one, whose lookup yields null and ends the
        // loop. Files are compared by their path text.
        for (const std::string* f = directive.file; f; f = m_includedBy[f]) {
            if (*f == path) fail(pathToken, "'" + path + "' includes itself");
            if (++depth > 16) fail(pathToken, "includes nested too deeply");
        }
        if (!m_loader) fail(directive, ".include needs a file loader");
        std::string text;
        if (!m_loader(path, text)) fail(pathToken, "cannot read '" + path + "'");
        m_files.push_back(path);
        // The key is the address of the stored name, not its text, so two inclusions of one file
        // each remember their own parent.
        m_includedBy[&m_files.back()] = directive.file;
        m_out.includedFiles.push_back(path);
        std::vector<Token> tokens = tokenize(m_files.back(), text);
        // The parser stops at the first End it sees, so one left in the middle would cut off the
        // rest of the including file.
        tokens.pop_back();  // its End
        m_tokens.insert(m_tokens.begin() + long(m_pos), tokens.begin(), tokens.end());
    }

    // The label must be new, and it has to be declared before a trait refers to it, because
    // applyOptions resolves it immediately.
    void metadataDecl() {
        expectPunct("@", "before the metadata label");
        Token where = cur();
        std::string label = expectIdent("a metadata label");
        if (m_metadataLabels.count(label)) fail(where, "metadata @" + label + " is already defined");
        MetadataEntry m;
        m.name = m_pool.stringIndex(expectString("the metadata name"));
        if (acceptPunct("(")) {
            if (!acceptPunct(")")) {
                do {
                    uint32_t key = 0, value;
                    // An item is either key = "value" or just "value". The lookahead for the
                    // equals sign decides, and an item without a key gets key index 0.
                    if ((cur().kind == Token::Ident || cur().kind == Token::String) && ahead(1).punct("=")) {
                        key = m_pool.stringIndex(take().text);
                        m_pos++;
                    }
                    value = m_pool.stringIndex(expectString("a metadata value"));
                    m.items.push_back({key, value});
                } while (acceptPunct(","));
                expectPunct(")", "to close the metadata items");
            }
        }
        // The size before the push is the index of the new entry, so this line has to stay ahead
        // of the push_back.
        m_metadataLabels[label] = uint32_t(m_out.block.metadata.size());
        m_out.block.metadata.push_back(m);
    }

    // ---- methods

    // A method reference (= @label) for a trait or initializer: resolved at the end.
    void methodReference(std::function<void(uint32_t)> set) {
        expectPunct("@", "before the method label");
        Token where = cur();
        std::string label = expectIdent("a method label");
        // Everything is captured by value because the lambda runs in finish(), long after this
        // call. A missing label is then reported at the place of the reference.
        m_fixups.push_back([this, where, label, set] {
            auto it = m_methodLabels.find(label);
            if (it == m_methodLabels.end()) fail(where, "undefined method @" + label);
            set(it->second);
        });
    }

    // '(' params ')' [':' type] {flags and, for traits, trait options} [body]. The method
    // takes the next method index.
    uint32_t methodDefinition(uint32_t nameIndex, TraitOptions* traitOptions) {
        // The index is taken and the slot reserved first, while the entry is built in a local copy
        // and stored before the body is parsed.
        uint32_t index = uint32_t(m_out.block.methods.size());
        m_out.block.methods.emplace_back();
        MethodEntry m;
        m.name = nameIndex;
        bool named = false, unnamed = false, optionalSeen = false;
        // Without a parameter list the method takes no parameters.
        if (acceptPunct("(") && !acceptPunct(")")) {
            for (;;) {
                Token p = cur();
                if (acceptPunct("...")) {
                    m.flags |= 0x04;
                    expectPunct(")", "after '...' (the rest parameter comes last)");
                    break;
                }
                // A single colon after an identifier marks a parameter name; without it the
                // identifier begins the type.
                if (cur().kind == Token::Ident && ahead(1).punct(":")) {
                    named = true;
                    m.paramNames.push_back(m_pool.stringIndex(take().text));
                    m_pos++;
                } else {
                    unnamed = true;
                }
                // Names are matched to parameters by position, so a partly named list would put
                // names on the wrong parameters.
                if (named && unnamed) fail(p, "either every parameter is named or none is");
                m.params.push_back(parseName().index);
                if (acceptPunct("=")) {
                    optionalSeen = true;
                    m.options.push_back(parseValue());
                } else if (optionalSeen) {
                    // The defaults are stored as a bare list without positions and belong to the
                    // last parameters: with three parameters and two defaults, to the second and
                    // third. A gap could not be expressed.
                    fail(p, "a parameter without a default follows one with a default");
                }
                if (acceptPunct(")")) break;
                expectPunct(",", "between parameters");
            }
        }
        if (!m.options.empty()) m.flags |= AbcBlock::kHasOptional;
        if (named) m.flags |= AbcBlock::kHasParamNames;
        if (acceptPunct(":")) m.returnType = parseName().index;
        std::string nativeThunk, debuggerThunk;
        Token nativeWhere;
        // Flags, name, native and trait options may come in any order. The first word that is none
        // of them ends the loop unconsumed, as it may already start the next declaration.
        for (;;) {
            Token w = cur();
            if (w.kind != Token::Ident) break;
            auto flag = methodFlagWords().find(w.text);
            if (flag != methodFlagWords().end()) {
                m_pos++;
                m.flags |= flag->second;
            } else if (w.text == "flags") {
                m_pos++;
                m.flags |= uint8_t(integerIn("a flags byte", 0, 0xFF));
            } else if (w.text == "name") {
                m_pos++;
                m.name = optionalString();
            } else if (w.text == "native") {
                m_pos++;
                nativeWhere = w;
                nativeThunk = expectString("the native function's C++ name");
                if (acceptWord("debugger")) debuggerThunk = expectString("the debugger entry's C++ name");
                m.flags |= 0x20;
            } else if (traitOptions && traitOption(*traitOptions)) {
                // traitOption has already consumed its words and stored the result.
                continue;
            } else {
                break;
            }
        }
        m_out.block.methods[index] = m;
        if (!nativeThunk.empty()) {
            checkCppName(nativeWhere, nativeThunk);
            if (!debuggerThunk.empty()) checkCppName(nativeWhere, debuggerThunk);
            // Without a separate debugger entry the normal function serves for both. The signature
            // stays empty until finish() fills it in.
            m_out.nativeMethods.push_back({index, nativeThunk, debuggerThunk.empty() ? nativeThunk : debuggerThunk, {}});
            // Must grow together with nativeMethods, since finish() pairs the two lists by index.
            m_nativePlaces.push_back(nativeWhere);
        }
        // The body is optional; without a brace the method is only declared.
        if (cur().punct("{")) body(index);
        return index;
    }

    // Names for generated C++: qualified identifiers only, so that source text cannot
    // change what the generated file means.
    void checkCppName(const Token& where, const std::string& name) {
        // wantStart means that an identifier has to begin here. In a::b it is set again after the
        // double colon, so b may not start with a digit. A leading ::, a single colon and a
        // trailing :: are all refused.
        bool ok = !name.empty();
        bool wantStart = true;
        for (size_t i = 0; ok && i < name.size(); i++) {
            char c = name[i];
            if (c == ':') {
                ok = !wantStart && i + 1 < name.size() && name[i + 1] == ':';
                i++;
                wantStart = true;
                continue;
            }
            bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            bool num = c >= '0' && c <= '9';
            ok = wantStart ? alpha : (alpha || num);
            wantStart = false;
        }
        if (!ok || wantStart) fail(where, "'" + name + "' is not a C++ qualified name");
    }

    void checkCppExpression(const Token& where, const std::string& text) {
        // Accepts a text like sizeof(ns::Foo) but no quotes, semicolons, braces or line breaks.
        // Only the characters are checked, not whether the text forms a valid expression.
        for (char c : text) {
            bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string("_:() ,<>*+-").find(c) != std::string::npos;
            if (!fine) fail(where, "'" + text + "' is not a plain C++ constant expression");
        }
        if (text.empty()) fail(where, "empty C++ expression");
    }

    // ---- traits

    bool traitOption(TraitOptions& o) {
        // Reads at most one option and returns false without consuming anything when the word is
        // none. Callers therefore loop on it until it fails.
        Token w = cur();
        if (w.kind != Token::Ident) return false;
        if (w.text == "slot" || w.text == "dispid") {
            m_pos++;
            // Both words fill the same field; which one fits depends on the kind of trait, and
            // that is not checked here.
            o.slotId = u30(w.text == "slot" ? "a slot id" : "a dispatch id");
        } else if (w.text == "final") {
            m_pos++;
            o.attrs |= Trait::Final;
        } else if (w.text == "override") {
            m_pos++;
            o.attrs |= Trait::Override;
        } else if (w.text == "meta") {
            m_pos++;
            // One meta word can take several labels in a row, as in meta @a @b. Their places are
            // kept for the error message in applyOptions.
            do {
                expectPunct("@", "before the metadata label");
                Token where = cur();
                o.metadata.push_back({expectIdent("a metadata label"), where});
            } while (cur().punct("@"));
        } else {
            return false;
        }
        return true;
    }

    TraitList& traitList(const TraitListRef& ref) {
        // Looks the list up afresh on every call. Do not hold the result while parsing goes on: a
        // new class, script or body can move the vectors and leave the reference dangling.
        switch (ref.owner) {
            case TraitListRef::Instance: return m_out.block.classes[ref.index].instanceTraits;
            case TraitListRef::Static: return m_out.block.classes[ref.index].classTraits;
            case TraitListRef::Script: return m_out.block.scripts[ref.index].traits;
            case TraitListRef::Body: break;
        }
        return m_out.block.bodies[ref.index].traits;
    }

    void applyOptions(const TraitListRef& ref, size_t ti, const TraitOptions& o) {
        Trait& t = traitList(ref)[ti];
        // A trait without a written id keeps the value it had.
        if (o.slotId) t.slotId = *o.slotId;
        t.attrs |= o.attrs;
        for (const auto& [label, where] : o.metadata) {
            auto it = m_metadataLabels.find(label);
            if (it == m_metadataLabels.end()) fail(where, "undefined metadata @" + label);
            t.metadata.push_back(it->second);
        }
    }

    // One trait declaration starting at its kind word; false when the word starts none.
    bool trait(const TraitListRef& ref, bool slotsOnly) {
        // Up to the point where the keyword is consumed, a false result leaves the position alone,
        // so the caller can try the word as something else. After that, faults throw.
        Token kw = cur();
        if (kw.kind != Token::Ident) return false;
        static const std::map<std::string, uint8_t> kinds = {
            {"var", Trait::Slot},       {"const", Trait::Const},  {"method", Trait::Method}, {"getter", Trait::Getter},
            {"setter", Trait::Setter},  {"function", Trait::Function}, {"class", Trait::Class},
        };
        auto k = kinds.find(kw.text);
        if (k == kinds.end()) return false;
        // Method bodies can declare only var and const. Other kind words are handed back, and
        // body() tries them as instructions.
        if (slotsOnly && k->second != Trait::Slot && k->second != Trait::Const) return false;
        m_pos++;
        Trait t;
        t.kind = k->second;
        TraitOptions o;
        // The index the trait will have after the push. It is used instead of a reference, which
        // would not survive until the fixups run.
        size_t ti = traitList(ref).size();
        if (t.kind == Trait::Class) {
            Token where = cur();
            uint32_t raw;
            std::string className;
            if (rawIndex(raw)) {
                t.index = raw;
            } else {
                className = cur().kind == Token::String ? take().text : expectIdent("a class name");
            }
            if (acceptWord("as")) t.name = parseName().index;
            traitList(ref).push_back(t);
            while (traitOption(o)) {
            }
            applyOptions(ref, ti, o);
            if (!className.empty()) {
                bool explicitName = t.name != 0;
                // The class may be declared later, so its index is filled in at the end. Unless
                // the source gave a name with as, the trait also takes over the multiname of the
                // class, which is equally unknown until then.
                m_fixups.push_back([this, ref, ti, where, className, explicitName] {
                    uint32_t c = classByName(where, className);
                    Trait& tr = traitList(ref)[ti];
                    tr.index = c;
                    if (!explicitName) tr.name = m_out.block.classes[c].name;
                });
            }
            return true;
        }
        NameRef name = parseName();
        t.name = name.index;
        if (t.kind == Trait::Slot || t.kind == Trait::Const) {
            if (acceptPunct(":")) t.typeName = parseName().index;
            if (acceptPunct("=")) {
                auto [index, vk] = parseValue();
                t.valueIndex = index;
                t.valueKind = vk;
            }
            traitList(ref).push_back(t);
            while (traitOption(o)) {
            }
            applyOptions(ref, ti, o);
            return true;
        }
        // Pushed before the method is parsed, so the trait has its place in the list and only the
        // method index is filled in later.
        traitList(ref).push_back(t);
        if (acceptPunct("=")) {
            methodReference([this, ref, ti](uint32_t m) { traitList(ref)[ti].index = m; });
            while (traitOption(o)) {
            }
        } else {
            // The method entry gets the trait's bare name by default; a name word in the
            // declaration replaces it. Without any text it gets index 0.
            uint32_t nameString = name.localName.empty() ? 0 : m_pool.stringIndex(name.localName);
            uint32_t m = methodDefinition(nameString, &o);
            traitList(ref)[ti].index = m;
        }
        applyOptions(ref, ti, o);
        return true;
    }

    uint32_t classByName(const Token& where, const std::string& name) {
        // Goes through all classes instead of stopping at the first match, because two classes in
        // different namespaces can share a bare name. It is called only after parsing, when the
        // list is complete.
        uint32_t found = UINT32_MAX;
        for (size_t i = 0; i < m_out.classNames.size(); i++) {
            if (m_out.classNames[i] != name) continue;
            if (found != UINT32_MAX) fail(where, "class name '" + name + "' is ambiguous; use #index");
            found = uint32_t(i);
        }
        if (found == UINT32_MAX) fail(where, "undefined class '" + name + "'");
        return found;
    }

    // iinit, cinit, init: '=' @label or an inline definition.
    void initializer(std::function<void(uint32_t)> set) {
        // Passes the method index to the setter either at once, for an inline definition, or in
        // finish(), for a label. Setters must therefore find their target by index.
        if (acceptPunct("=")) {
            methodReference(set);
        } else {
            set(methodDefinition(0, nullptr));
        }
    }

    // ---- classes and scripts

    void classDecl() {
        Token where = cur();
        // Like methods, a class gets its index before its parts are read.
        size_t ci = m_out.block.classes.size();
        m_out.block.classes.emplace_back();
        ClassEntry c;
        NameRef name = parseName();
        c.name = name.index;
        // Pushed exactly once per class, even when the text is empty, since classByName takes a
        // position in this list as the class index.
        m_out.classNames.push_back(name.localName);
        if (acceptWord("extends")) c.super = parseName().index;
        if (acceptWord("implements")) {
            do c.interfaces.push_back(parseName().index);
            while (acceptPunct(","));
        }
        std::optional<NativeClass> native;
        for (;;) {
            Token w = cur();
            if (acceptWord("sealed")) c.flags |= 0x01;
            else if (acceptWord("final")) c.flags |= 0x02;
            else if (acceptWord("interface")) c.flags |= 0x04;
            else if (acceptWord("protectedns")) {
                c.flags |= AbcBlock::kProtectedNs;
                c.protectedNs = acceptPunct("*") ? 0 : parseNamespace();
            } else if (acceptWord("flags")) {
                c.flags |= uint8_t(integerIn("a flags byte", 0, 0xFF));
            } else if (acceptWord("native")) {
                native = NativeClass();
                native->classIndex = uint32_t(ci);
                native->creator = expectString("the class creator's C++ name");
                checkCppName(w, native->creator);
                nativeClassOptions(*native);
            } else {
                break;
            }
        }
        // The header has to be stored before the members are read. Traits and initializers write
        // straight into the stored entry, and a later assignment would wipe them out.
        m_out.block.classes[ci] = c;
        if (native) m_out.nativeClasses.push_back(*native);
        expectPunct("{", "to open the class body");
        bool haveIinit = false, haveCinit = false;
        while (!acceptPunct("}")) {
            Token w = cur();
            if (w.kind == Token::End) fail(where, "class body is not closed");
            if (acceptWord("iinit")) {
                haveIinit = true;
                initializer([this, ci](uint32_t m) { m_out.block.classes[ci].iinit = m; });
            } else if (acceptWord("cinit")) {
                haveCinit = true;
                initializer([this, ci](uint32_t m) { m_out.block.classes[ci].cinit = m; });
            } else {
                bool isStatic = acceptWord("static");
                if (!trait({isStatic ? TraitListRef::Static : TraitListRef::Instance, ci}, false))
                    fail(cur(), "expected a class member (iinit, cinit, var, const, method, getter, setter, function, class), found " +
                                    describe(cur()));
            }
        }
        // Both initializers have to be written out; none is made up for a class that lacks one.
        if (!haveIinit) fail(where, "class '" + name.localName + "' has no iinit");
        if (!haveCinit) fail(where, "class '" + name.localName + "' has no cinit");
    }

    void nativeClassOptions(NativeClass& n) {
        for (;;) {
            // The four size words share one path: field points at the string to fill, and stays
            // null for every other word.
            Token w = cur();
            std::string* field = nullptr;
            if (w.is(Token::Ident, "classsize")) field = &n.classSize;
            else if (w.is(Token::Ident, "classslots")) field = &n.classSlotsOffset;
            else if (w.is(Token::Ident, "instancesize")) field = &n.instanceSize;
            else if (w.is(Token::Ident, "instanceslots")) field = &n.instanceSlotsOffset;
            if (field) {
                m_pos++;
                Token v = cur();
                if (v.kind == Token::String) {
                    // A size may be a quoted C++ expression or a plain number up to 65535. Both
                    // end up as text.
                    checkCppExpression(v, v.text);
                    *field = take().text;
                } else {
                    *field = std::to_string(integerIn("a size", 0, 0xFFFF));
                }
            } else if (acceptWord("customconstruct")) {
                n.customConstruct = true;
            } else if (acceptWord("restricted")) {
                n.restricted = true;
            } else if (acceptWord("abstract")) {
                n.abstract = true;
            } else if (w.is(Token::Ident, "instancetype") || w.is(Token::Ident, "classtype")) {
                m_pos++;
                std::string type = expectString("a C++ class name");
                checkCppName(w, type);
                (w.text == "instancetype" ? n.instanceType : n.classType) = type;
            } else {
                // The first unknown word is left in place, so the loop in classDecl can go on with
                // its own words.
                return;
            }
        }
    }

    void scriptDecl() {
        Token where = cur();
        // The entry is created first, and members are added to it in place through its index.
        size_t si = m_out.block.scripts.size();
        m_out.block.scripts.emplace_back();
        expectPunct("{", "to open the script body");
        bool haveInit = false;
        while (!acceptPunct("}")) {
            if (cur().kind == Token::End) fail(where, "script body is not closed");
            if (acceptWord("init")) {
                haveInit = true;
                initializer([this, si](uint32_t m) { m_out.block.scripts[si].init = m; });
            } else if (!trait({TraitListRef::Script, si}, false)) {
                fail(cur(), "expected a script member (init, var, const, method, getter, setter, function, class), found " +
                                describe(cur()));
            }
        }
        if (!haveInit) fail(where, "script has no init");
    }

    // ---- bodies

    void body(uint32_t method) {
        // Reads the lines between the braces into a PendingBody. No bytes are produced yet, but
        // the slot in the block is reserved so that the index can be used from here on.
        PendingBody b;
        b.where = cur();
        b.body = m_out.block.bodies.size();
        m_out.block.bodies.emplace_back();
        m_out.block.bodies.back().method = method;
        // From here line ends are tokens, because they separate instructions. The mode is switched
        // off once the closing brace has been taken.
        m_lineMode = true;
        m_pos++;  // {
        for (;;) {
            const Token& t = cur();
            if (t.kind == Token::Newline) {
                m_pos++;
                continue;
            }
            if (t.kind == Token::End) fail(b.where, "method body is not closed");
            if (t.punct("}")) {
                m_pos++;
                break;
            }
            if (t.kind == Token::Ident && ahead(1).punct(":")) {
                Token l = take();
                m_pos++;
                if (b.labels.count(l.text)) fail(l, "label '" + l.text + "' is already defined");
                // Several labels may mark the same instruction, and a label may share its line
                // with one, since the loop continues without asking for the end of the line.
                b.labels[l.text] = b.code.size();
                b.labelPlaces[l.text] = l;
                continue;
            }
            if (t.kind == Token::Directive) {
                bodyDirective(b);
            } else if (t.kind == Token::Ident && trait({TraitListRef::Body, b.body}, true)) {
            } else if (t.kind == Token::Ident) {
                instruction(b);
            } else {
                fail(t, "expected an instruction, a label or a directive, found " + describe(t));
            }
            // A closing brace may follow on the same line. It is only looked at here and consumed
            // at the top of the loop.
            const Token& end = cur();
            if (end.kind != Token::Newline && !end.punct("}"))
                fail(end, "expected the end of the line, found " + describe(end));
        }
        m_lineMode = false;
        m_bodies.push_back(std::move(b));
    }

    void bodyDirective(PendingBody& b) {
        Token d = take();
        if (d.text == "maxstack") b.maxStack = u30("a stack height");
        else if (d.text == "localcount") b.localCount = u30("a local count");
        else if (d.text == "initscope") b.initScope = u30("a scope depth");
        else if (d.text == "maxscope") b.maxScope = u30("a scope depth");
        else if (d.text == "try") {
            PendingTry t;
            t.where = d;
            ExceptionEntry e;
            // The three words are required in this order. Only the label names are stored, since
            // labels further down are not known yet.
            auto label = [&](const char* word, std::string& out) {
                if (!acceptWord(word)) fail(cur(), std::string("expected '") + word + "' in .try, found " + describe(cur()));
                out = expectIdent("a label");
            };
            label("from", t.from);
            label("to", t.to);
            label("target", t.target);
            if (acceptWord("type")) e.type = parseName().index;
            if (acceptWord("name")) e.name = parseName().index;
            BodyEntry& body = m_out.block.bodies[b.body];
            t.entry = body.exceptions.size();
            body.exceptions.push_back(e);
            b.tries.push_back(t);
        } else if (d.text == "bytes") {
            Instr in;
            in.info.file = d.file;
            in.info.line = d.line;
            in.info.column = d.column;
            // Marks the entry as bytes without a decoded opcode; layOut copies them unchanged. The
            // whole .bytes line counts as one instruction, so a label cannot point into its
            // middle.
            in.info.raw = true;
            do in.rawBytes.push_back(uint8_t(integerIn("a byte", 0, 255)));
            while (acceptPunct(",") || cur().kind == Token::Number);
            b.code.push_back(in);
        } else {
            fail(d, "unknown body directive '." + d.text + "'");
        }
    }

    static const std::map<std::string, uint8_t>& mnemonics() {
        // The opcode table turned round, built on first use. If two opcodes had the same name, the
        // higher one would win. The counter is an int because a uint8_t could not reach 256 and
        // the loop would not end.
        static const std::map<std::string, uint8_t> table = [] {
            std::map<std::string, uint8_t> m;
            for (int op = 0; op < 256; op++) m[opcodeInfo[op].name] = uint8_t(op);
            return m;
        }();
        return table;
    }

    void instruction(PendingBody& b) {
        Token mn = take();
        auto it = mnemonics().find(mn.text);
        // Names beginning with 0x are refused even when the table contains them, so an opcode
        // cannot be written by its number here.
        if (it == mnemonics().end() || mn.text.rfind("0x", 0) == 0) fail(mn, "unknown opcode '" + mn.text + "'");
        uint8_t op = it->second;
        if (opcodeInfo[op].operandCount < 0)
            fail(mn, "opcode '" + mn.text + "' is not accepted in input code; write its bytes with .bytes");
        Instr in;
        in.info.file = mn.file;
        in.info.line = mn.line;
        in.info.column = mn.column;
        in.info.opcode = op;
        std::vector<Op> shape = operandShape(op);
        for (size_t i = 0; i < shape.size(); i++) {
            // From the second operand on a comma is required. For the first, a line that ends
            // early gets a message naming the opcode instead of a general one.
            if (i > 0) expectPunct(",", ("between the operands of " + mn.text).c_str());
            else if (cur().kind == Token::Newline || cur().punct("}"))
                fail(cur(), "opcode '" + mn.text + "' needs an operand");
            operand(in, shape[i]);
        }
        b.code.push_back(std::move(in));
    }

    // Every u30 operand is also seen by the height analysis, in operand order.
    void pushU30(Instr& in, uint32_t v) {
        // Byte operands and unresolved names do not pass through here, so they are missing from
        // info.values; layOut adds the method index once it is known.
        in.operands.push_back({Operand::U30, v, "", Token()});
        in.info.values.push_back(v);
    }

    // The value comes as a callback so that it is read, and entered in the pool, only when the
    // source did not give a #n.
    uint32_t poolOperand(std::function<uint32_t()> inlineValue) {
        uint32_t raw;
        if (rawIndex(raw)) return raw;
        return inlineValue();
    }

    void operand(Instr& in, Op kind) {
        Token where = cur();
        switch (kind) {
            case Op::U30:
                pushU30(in, u30("an operand"));
                return;
            case Op::Register:
                pushU30(in, u30("a register"));
                return;
            case Op::ScopeIndex:
                pushU30(in, uint32_t(integerIn("a scope index", 0, 127)));
                return;
            case Op::Byte:
                // Signed and unsigned spellings give the same byte: -1 and 255 are both stored as
                // 0xFF.
                in.operands.push_back({Operand::U8, uint32_t(uint8_t(integerIn("a byte", -128, 255))), "", where});
                return;
            case Op::Short:
                // Reduced to 16 bits first, so -1 becomes 65535 and is then written as a u30.
                pushU30(in, uint32_t(uint16_t(integerIn("a short", -32768, 65535))));
                return;
            case Op::String:
                pushU30(in, poolOperand([&] { return m_pool.stringIndex(expectString("a string")); }));
                return;
            case Op::Int:
                pushU30(in, poolOperand([&] { return m_pool.intIndex(int32_t(integerIn("an int", INT32_MIN, INT32_MAX))); }));
                return;
            case Op::Uint:
                pushU30(in, poolOperand([&] { return m_pool.uintIndex(uint32_t(integerIn("a uint", 0, UINT32_MAX))); }));
                return;
            case Op::Double:
                pushU30(in, poolOperand([&] { return m_pool.doubleIndex(number()); }));
                return;
            case Op::Namespace:
                pushU30(in, parseNamespace());
                return;
            case Op::Multiname: {
                NameRef n = parseName();
                // The height analysis needs this count, since a run-time name takes its parts from
                // the stack in addition to the opcode's own operands.
                in.info.runtimeNameParts = n.runtimeParts;
                pushU30(in, n.index);
                return;
            }
            case Op::Method:
                if (acceptPunct("@")) {
                    Token l = cur();
                    in.operands.push_back({Operand::Method, 0, expectIdent("a method label"), l});
                } else {
                    pushU30(in, u30("a method index"));
                }
                return;
            case Op::Class:
                if (cur().kind == Token::Number) {
                    pushU30(in, u30("a class index"));
                } else {
                    Token c = cur();
                    std::string name = c.kind == Token::String ? take().text : expectIdent("a class name");
                    in.operands.push_back({Operand::Class, 0, name, c});
                }
                return;
            case Op::Label:
                in.operands.push_back({Operand::Label, 0, expectIdent("a label"), where});
                return;
            case Op::Switch: {
                // The operands are stored in the order of the encoding: default offset, count,
                // case offsets.
                in.operands.push_back({Operand::Label, 0, expectIdent("the default label"), where});
                expectPunct(",", "after the default label");
                expectPunct("[", "to open the case labels");
                std::vector<Operand> cases;
                do {
                    Token l = cur();
                    cases.push_back({Operand::Label, 0, expectIdent("a case label"), l});
                } while (acceptPunct(","));
                expectPunct("]", "to close the case labels");
                // The encoding holds the number of cases minus one, so three labels give 2. The
                // loop above reads at least one label, so the subtraction cannot wrap.
                pushU30(in, uint32_t(cases.size() - 1));
                in.operands.insert(in.operands.end(), cases.begin(), cases.end());
                return;
            }
            case Op::Debug: {
                in.operands.push_back({Operand::U8, uint32_t(integerIn("a debug kind", 0, 255)), "", where});
                expectPunct(",", "after the debug kind");
                // Unlike other string operands, a pool index is written here as a bare number,
                // without #.
                if (cur().kind == Token::String) pushU30(in, m_pool.stringIndex(take().text));
                else pushU30(in, u30("a string index"));
                expectPunct(",", "after the debug name");
                in.operands.push_back({Operand::U8, uint32_t(integerIn("a register", 0, 255)), "", cur()});
                expectPunct(",", "after the debug register");
                pushU30(in, u30("an operand"));
                return;
            }
        }
    }

    // ---- the end: references, code layout, sizes

    void finish() {
        // The order matters. Fixups connect traits and initializers with their methods and
        // classes, then the bodies are encoded, and signatures come last because they are derived
        // from the finished block.
        for (auto& f : m_fixups) f();
        for (PendingBody& b : m_bodies) layOut(b);
        for (size_t i = 0; i < m_out.nativeMethods.size(); i++)
            m_out.nativeMethods[i].signature = nativeSignature(m_out.block, m_out.nativeClasses,
                                                               m_out.nativeMethods[i].methodIndex, m_nativePlaces[i]);
    }

    size_t labelIndex(const PendingBody& b, const std::string& name, const Token& where) {
        auto it = b.labels.find(name);
        if (it == b.labels.end()) fail(where, "undefined label '" + name + "'");
        return it->second;
    }

    // Works in two passes. The first writes the code with empty branch offsets and notes where
    // each instruction starts; the second patches the offsets, since a forward target has no
    // position during the first.
    void layOut(PendingBody& b) {
        BodyEntry& body = m_out.block.bodies[b.body];
        ByteWriter w;
        struct Fixup {
            size_t at;      // position of the s24
            uint32_t base;  // offsets count from here
            size_t target;  // instruction index
            Token where;
        };
        std::vector<Fixup> fixups;
        for (Instr& in : b.code) {
            in.info.offset = uint32_t(w.size());
            if (in.info.raw) {
                w.raw(in.rawBytes);
                in.info.size = uint32_t(in.rawBytes.size());
                continue;
            }
            w.u8(in.info.opcode);
            std::vector<size_t> pending;
            for (Operand& o : in.operands) {
                switch (o.kind) {
                    case Operand::U30: w.u30(o.value); break;
                    case Operand::U8: w.u8(uint8_t(o.value)); break;
                    case Operand::Method: {
                        auto it = m_methodLabels.find(o.name);
                        if (it == m_methodLabels.end()) fail(o.where, "undefined method @" + o.name);
                        w.u30(it->second);
                        // Put in front because the method is the first operand. For callstatic the
                        // values then read method index, argument count, just as if the index had
                        // been written as a number.
                        in.info.values.insert(in.info.values.begin(), it->second);
                        break;
                    }
                    case Operand::Class:
                        w.u30(classByName(o.where, o.name));
                        break;
                    case Operand::Label: {
                        size_t target = labelIndex(b, o.name, o.where);
                        in.info.targets.push_back(target);
                        pending.push_back(fixups.size());
                        fixups.push_back({w.size(), 0, target, o.where});
                        // Reserves the three bytes. Their size is fixed, so patching them later
                        // shifts nothing.
                        w.s24(0);
                        break;
                    }
                }
            }
            in.info.size = uint32_t(w.size()) - in.info.offset;
            // Branch offsets count from the next instruction; lookupswitch's from itself.
            uint32_t base = in.info.opcode == OP_lookupswitch ? in.info.offset : uint32_t(w.size());
            // Applied after the whole instruction is written, because its end, the base for a
            // branch, is not known while the operands are being written.
            for (size_t f : pending) fixups[f].base = base;
        }
        uint32_t codeSize = uint32_t(w.size());
        // A label at the very end has no instruction behind it and maps to the size of the code.
        auto offsetOf = [&](size_t index) { return index < b.code.size() ? b.code[index].info.offset : codeSize; };
        for (const Fixup& f : fixups) {
            // A jump at offset 10 is four bytes long, so its base is 14; jumping to itself gives
            // 10 - 14 = -4. The subtraction is done in 64 bits because both offsets are unsigned.
            int64_t delta = int64_t(offsetOf(f.target)) - int64_t(f.base);
            if (delta < -0x800000 || delta > 0x7FFFFF) fail(f.where, "branch offset does not fit in 24 bits");
            uint32_t u = uint32_t(int32_t(delta));
            // Low byte first: -4 is 0xFFFFFFFC and is stored as FC FF FF.
            w.bytes[f.at] = uint8_t(u);
            w.bytes[f.at + 1] = uint8_t(u >> 8);
            w.bytes[f.at + 2] = uint8_t(u >> 16);
        }
        body.code = w.bytes;

        std::vector<CodeHandler> handlers;
        for (const PendingTry& t : b.tries) {
            // The labels are needed in two forms: byte offsets for the exception table and
            // instruction indices for the height analysis.
            size_t from = labelIndex(b, t.from, t.where), to = labelIndex(b, t.to, t.where),
                   target = labelIndex(b, t.target, t.where);
            ExceptionEntry& e = body.exceptions[t.entry];
            e.from = offsetOf(from);
            e.to = offsetOf(to);
            e.target = offsetOf(target);
            handlers.push_back({from, to, target});
        }

        std::vector<CodeInstruction> info;
        info.reserve(b.code.size());
        for (const Instr& in : b.code) info.push_back(in.info);
        // With both figures given in the source the analysis does not run at all. With only one
        // given it runs, and the written figure replaces the computed one.
        if (b.maxStack && b.maxScope) {
            body.maxStack = *b.maxStack;
            body.maxScopeDepth = *b.maxScope;
        } else {
            StackHeights h = computeStackHeights(info, handlers);
            body.maxStack = b.maxStack ? *b.maxStack : h.maxStack;
            uint32_t init = b.initScope.value_or(0);
            // The computed depth counts from the method's own start, so the initial depth is
            // added: .initscope 2 and a computed 3 give 5. A written .maxscope is taken as the
            // total.
            body.maxScopeDepth = b.maxScope ? *b.maxScope : init + h.maxScope;
        }
        body.initScopeDepth = b.initScope.value_or(0);
        if (b.localCount) {
            body.localCount = *b.localCount;
        } else {
            const MethodEntry& m = m_out.block.methods[body.method];
            // One register is for this and one more for the arguments or rest array, flags 0x01
            // and 0x04. Two parameters with need_rest take 2 + 1 + 1 = 4; if the code uses 6
            // registers, 6 is stored.
            uint32_t params = uint32_t(m.params.size()) + 1 + ((m.flags & 0x05) ? 1 : 0);
            body.localCount = std::max(params, registersUsed(info));
        }
    }

    std::deque<std::string> m_files;  // stable: tokens point at these names
    // Maps an included file's name to that of the file that includes it, both by address. The main
    // file has no parent.
    std::map<const std::string*, const std::string*> m_includedBy;
    FileLoader m_loader;
    std::vector<Token> m_tokens;
    // An index, so it stays valid when include() inserts tokens and the vector moves.
    size_t m_pos = 0;
    bool m_lineMode = false;
    // Must be declared before m_pool, which is constructed from its block; members are initialized
    // in the order of declaration.
    Assembly m_out;
    ConstantPool m_pool;
    std::map<std::string, uint32_t> m_namespaceAliases;
    // Complete only after the whole source has been read, so the lookups for references belong in
    // the fixups and in layOut.
    std::map<std::string, uint32_t> m_methodLabels;
    std::map<std::string, uint32_t> m_metadataLabels;
    std::vector<std::function<void()>> m_fixups;
    std::vector<PendingBody> m_bodies;
    std::vector<Token> m_nativePlaces;  // by native method
};

}  // namespace

// The loader may be empty as long as the source has no .include. Versioned URIs are only collected
// here; marking the namespaces is a separate call to markVersionedNamespaces.
Assembly assemble(const std::string& file, const std::string& source, const FileLoader& loader) {
    return Parser(file, source, loader).run();
}

// Encodes one code unit as three bytes of UTF-8, the form for values from 0x800 to 0xFFFF. A unit
// of 0x1234, for example, would become E1 88 B4.
std::string apiVersionMarker(int32_t api) {
    const uint32_t unit = kFirstApiMarker + uint32_t(api);
    std::string utf8;
    utf8 += char(0xE0 | (unit >> 12));
    utf8 += char(0x80 | ((unit >> 6) & 0x3F));
    utf8 += char(0x80 | (unit & 0x3F));
    return utf8;
}

bool endsWithApiVersionMarker(const std::string& uri) {
    if (uri.size() < 3) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(uri.data() + uri.size() - 3);
    // Checks the bit pattern of a three-byte sequence before decoding, so that the tail of other
    // text is not read as a marker.
    if ((b[0] & 0xF0) != 0xE0 || (b[1] & 0xC0) != 0x80 || (b[2] & 0xC0) != 0x80) return false;
    // The reverse of apiVersionMarker: E1 88 B4 gives 0x1000 + 0x200 + 0x34 = 0x1234.
    const uint32_t unit = uint32_t(b[0] & 0x0F) << 12 | uint32_t(b[1] & 0x3F) << 6 | uint32_t(b[2] & 0x3F);
    return unit >= kFirstApiMarker && unit <= kFirstApiMarker + kLastApiVersion;
}

void markVersionedNamespaces(Assembly& a) {
    // Remembers the index of each marked text, so that several namespaces with the same URI share
    // one string and the pool is searched only once for it.
    std::map<std::string, uint32_t> marked;
    for (NamespaceEntry& ns : a.block.namespaces) {
        // Only Namespace and PackageNamespace entries are marked. A name of 0 or beyond the pool
        // has no text and is passed over.
        if ((ns.kind != 0x08 && ns.kind != 0x16) || ns.name == 0 || ns.name > a.block.strings.size()) continue;
        // A copy, because the push_back below may move the strings.
        const std::string uri = a.block.strings[ns.name - 1];
        const bool versioned =
            uri.empty() || std::find(a.versionedURIs.begin(), a.versionedURIs.end(), uri) != a.versionedURIs.end();
        // A URI that already ends in a marker keeps it, so a version given with api is not
        // replaced and a second call adds nothing.
        if (!versioned || endsWithApiVersionMarker(uri)) continue;
        const std::string text = uri + apiVersionMarker(0);
        auto it = marked.find(text);
        if (it == marked.end()) {
            auto same = std::find(a.block.strings.begin(), a.block.strings.end(), text);
            if (same == a.block.strings.end()) {
                a.block.strings.push_back(text);
                // The push may have invalidated the iterator, so it is taken again at the new last
                // element.
                same = a.block.strings.end() - 1;
            }
            it = marked.emplace(text, uint32_t(same - a.block.strings.begin()) + 1).first;
        }
        // Only the namespace is redirected. The unmarked string stays in the pool, as other
        // entries may use it.
        ns.name = it->second;
    }
}

}  // namespace abcasm
