/*
 * Turns source text into a flat token list in one pass, choosing the kind of token from the next
 * one to three characters. Text is consumed through advance, which keeps line and column in step
 * with the position, while peek looks ahead without consuming. Numbers stay as written, but
 * strings are decoded here. The first thing that cannot be read throws AsmError, so a caller gets
 * the whole list or nothing.
 */
#include "tools/abcasm/Lexer.h"

#include "tools/abcasm/AsmError.h"

namespace abcasm {

namespace {

// ASCII only: a byte of 0x80 or more is accepted in strings and comments but not in names.
bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for other characters, including the '\0' that peek returns at the end, so digit loops
// stop there.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF. For example, 0xE9 takes the two-byte form: 0xC0 | 3 and
// 0x80 | 0x29, which is C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Good for one run, as the position is not reset. Both strings are held by reference and must live
// as long as the scanner.
class Scanner {
public:
    Scanner(const std::string& file, const std::string& src) : m_file(file), m_src(src) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        while (m_pos < m_src.size()) {
            char c = m_src[m_pos];
            // Skipping '\r' makes a CRLF line end give a single Newline token.
            if (c == ' ' || c == '\t' || c == '\r') {
                advance();
            } else if (c == ';' || (c == '/' && peek(1) == '/')) {
                while (m_pos < m_src.size() && m_src[m_pos] != '\n') advance();
            } else if (c == '\n') {
                // Made before advancing, so the token carries the line it ends and not the next
                // one. A comment stops short of its '\n', so a commented line still gets this
                // token.
                out.push_back(make(Token::Newline, "\n"));
                advance();
            } else if (identStart(c)) {
                Token t = make(Token::Ident, "");
                while (m_pos < m_src.size() && identChar(m_src[m_pos])) t.text += advance();
                out.push_back(t);
            } else if (c == '.' && identStart(peek(1))) {
                // Made at the dot, which is then dropped from the text but remains the token's
                // position.
                Token t = make(Token::Directive, "");
                advance();
                while (m_pos < m_src.size() && identChar(m_src[m_pos])) t.text += advance();
                out.push_back(t);
            } else if (digit(c) || (c == '.' && digit(peek(1)))) {
                out.push_back(number());
            } else if (c == '"') {
                out.push_back(string());
            } else if (c == ':' && peek(1) == ':') {
                // Tested before the single characters, or "::" would come out as two ':' tokens.
                out.push_back(make(Token::Punct, "::"));
                advance();
                advance();
            } else if (c == '.' && peek(1) == '.' && peek(2) == '.') {
                out.push_back(make(Token::Punct, "..."));
                advance();
                advance();
                advance();
            } else if (std::string("{}()[],=:@#*-+<>").find(c) != std::string::npos) {
                // Signs are separate tokens: -5 gives "-" and then the number 5.
                out.push_back(make(Token::Punct, std::string(1, c)));
                advance();
            } else {
                fail(m_line, m_col, printable(c));
            }
        }
        // Ends a last line that has no newline of its own. Source that does end in one gets two
        // Newline tokens in a row.
        out.push_back(make(Token::Newline, "\n"));
        out.push_back(make(Token::End, ""));
        return out;
    }

private:
    std::string printable(char c) {
        // Plain char may be signed; the unsigned value keeps the table indices in 0 to 15. Byte
        // 0xC3 gives hex[12] and hex[3], so "0xC3".
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) return std::string("unexpected character '") + c + "'";
        char buf[8];
        static const char* hex = "0123456789ABCDEF";
        buf[0] = '0';
        buf[1] = 'x';
        buf[2] = hex[u >> 4];
        buf[3] = hex[u & 15];
        buf[4] = 0;
        return std::string("unexpected byte ") + buf;
    }
    char peek(size_t ahead) const { return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : '\0'; }
    // Needs m_pos to be inside the source. Columns count bytes, so a two-byte UTF-8 character
    // moves the column by two.
    char advance() {
        char c = m_src[m_pos++];
        if (c == '\n') {
            m_line++;
            m_col = 1;
        } else {
            m_col++;
        }
        return c;
    }
    Token make(Token::Kind k, const std::string& text) const {
        Token t;
        t.kind = k;
        t.text = text;
        t.line = m_line;
        t.column = m_col;
        t.file = &m_file;
        return t;
    }
    [[noreturn]] void fail(int line, int col, const std::string& msg) const { throw AsmError(m_file, line, col, msg); }

    Token number() {
        Token t = make(Token::Number, "");
        if (m_src[m_pos] == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            t.text += advance();
            t.text += advance();
            while (m_pos < m_src.size() && hexValue(m_src[m_pos]) >= 0) t.text += advance();
            if (t.text.size() == 2) fail(t.line, t.column, "hexadecimal number without digits");
        } else {
            while (m_pos < m_src.size() && digit(m_src[m_pos])) t.text += advance();
            // The dot is taken only before a digit, so "1..." reads as 1 and then "...".
            if (m_pos < m_src.size() && m_src[m_pos] == '.' && digit(peek(1))) {
                t.text += advance();
                while (m_pos < m_src.size() && digit(m_src[m_pos])) t.text += advance();
            }
            if (m_pos < m_src.size() && (m_src[m_pos] == 'e' || m_src[m_pos] == 'E')) {
                // k counts the characters before the exponent's first digit: 1 for "2e3", 2 for
                // "2e-3". Without a digit there nothing is consumed, and the check below rejects
                // the 'e'.
                size_t k = 1;
                if (peek(k) == '+' || peek(k) == '-') k++;
                if (digit(peek(k))) {
                    for (size_t i = 0; i < k; i++) t.text += advance();
                    while (m_pos < m_src.size() && digit(m_src[m_pos])) t.text += advance();
                }
            }
        }
        // Keeps "12ab" from being read as the number 12 followed by the name ab.
        if (m_pos < m_src.size() && identChar(m_src[m_pos]))
            fail(t.line, t.column, "malformed number '" + t.text + m_src[m_pos] + "'");
        return t;
    }

    Token string() {
        Token t = make(Token::String, "");
        advance();
        for (;;) {
            // Reported at the opening quote. A string cannot run over a line end.
            if (m_pos >= m_src.size() || m_src[m_pos] == '\n') fail(t.line, t.column, "unterminated string");
            char c = advance();
            if (c == '"') break;
            if (c != '\\') {
                t.text += c;
                continue;
            }
            if (m_pos >= m_src.size()) fail(t.line, t.column, "unterminated string");
            // The backslash is already consumed, so one column back is where the escape began.
            int line = m_line, col = m_col - 1;
            char e = advance();
            switch (e) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case 'r': t.text += '\r'; break;
                case '0': t.text += '\0'; break;
                case '\\': t.text += '\\'; break;
                case '"': t.text += '"'; break;
                case 'x': {
                    int hi = hexValue(peek(0)), lo = hexValue(peek(1));
                    if (hi < 0 || lo < 0) fail(line, col, "\\x needs two hexadecimal digits");
                    advance();
                    advance();
                    t.text += char(hi * 16 + lo);
                    break;
                }
                case 'u': {
                    if (peek(0) != '{') fail(line, col, "\\u needs the form \\u{hex}");
                    advance();
                    uint32_t cp = 0;
                    int digits = 0;
                    // Seven digits are at most 28 bits, so cp cannot overflow. An eighth digit
                    // stays unread and fails the test for '}'.
                    while (hexValue(peek(0)) >= 0 && digits < 7) {
                        cp = cp * 16 + uint32_t(hexValue(advance()));
                        digits++;
                    }
                    if (peek(0) != '}' || digits == 0 || cp > 0x10FFFF) fail(line, col, "bad \\u{...} escape");
                    advance();
                    appendUtf8(t.text, cp);
                    break;
                }
                default:
                    fail(line, col, std::string("unknown escape \\") + e);
            }
        }
        return t;
    }

    const std::string& m_file;
    const std::string& m_src;
    size_t m_pos = 0;
    int m_line = 1;
    int m_col = 1;
};

}  // namespace

std::vector<Token> tokenize(const std::string& file, const std::string& source) { return Scanner(file, source).run(); }

}  // namespace abcasm
