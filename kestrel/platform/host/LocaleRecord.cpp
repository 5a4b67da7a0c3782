/*
 * Parses one locale identifier inside its own fixed buffer and answers questions about it. Create
 * copies the text in and runs Parse, which pulls tokens one after another, matches them against a
 * small state table, fixes their case and notes where the parts lie; it then derives a default
 * script and region from the language tables. The parts are kept as offsets into the name, so a
 * record can be copied as a whole. The accessors read what Parse left, while keywords are walked
 * afresh from the text at each request.
 */
#include "kestrel/platform/host/LocaleRecord.h"

#include <cstring>
#include <iterator>
#include <new>

namespace {

// One piece of the identifier, described well enough to match a table row without another look at
// the text. For "419" both class fields are 2; for "a1b" firstClass is 1 and restClasses 3. A
// one-character token has restClasses 0, which no row of the parse table asks for.
struct Token {
    char separator = '>';  // '>' stands for no separator
    int32_t start = 0;
    int32_t length = 0;
    int firstClass = 0;   // 1 letter, 2 digit
    int restClasses = 0;  // bit-or of the other characters' classes
};

// The results are bits, so the classes of several characters can be or-ed together. 0 covers
// separators, the closing NUL and bytes outside ASCII, and so ends a token. Fixed ranges keep the
// answer independent of the process's C locale, unlike isalpha.
int CharClass(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return 1;
    if (c >= '0' && c <= '9')
        return 2;
    return 0;
}

// Both helpers change ASCII letters only; other bytes, which can occur when a whole identifier is
// lowered, pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The token at `pos`; the position after it, or -1. With `rewrite`, ',' and '_' in front of
// a token become ';' and '-' in the name, as the canonical form has them.
int32_t NextLocaleToken(char* name, int32_t pos, Token* tok, bool rewrite)
{
    // `pos` is expected at a separator or at the first character of a name. In the second case the
    // token keeps '>', which marks the first token of an identifier and the first name of a
    // keyword walk.
    char c = name[pos];
    tok->separator = '>';
    int32_t start = pos;
    // The token reports the canonical separator whether or not the text is rewritten, so a walk
    // without `rewrite` also sees ',' as ';'. One byte replaces one byte, which keeps offsets
    // noted earlier valid.
    if (c == ',' || c == '_') {
        const char canonical = c == ',' ? ';' : '-';
        if (rewrite)
            name[pos] = canonical;
        tok->separator = canonical;
        ++start;
    } else if (c == ';' || c == '=' || c == '@' || c == '-') {
        tok->separator = c;
        ++start;
    }
    tok->firstClass = CharClass(name[start]);
    // No token starts here: the text has ended, two separators stand in a row, or some other
    // character follows. The token's start, length and restClasses are then not updated.
    if (tok->firstClass == 0)
        return -1;
    tok->start = start;
    tok->restClasses = 0;
    int32_t end = start + 1;
    // Needs no length check, because the closing NUL has class 0.
    while (int cls = CharClass(name[end])) {
        tok->restClasses |= cls;
        ++end;
    }
    tok->length = end - start;
    return end;
}

enum Action { kLanguage, kScript, kRegion, kVariant, kKeywordName, kKeywordValue };

// A row fits its maxState and every lower state, which makes the parts in between optional. After
// the language the state is 1; in "de-DE" the token "DE" misses the script row, whose length must
// be 4, and meets the region row, since 1 is below its maxState of 2. nextState then shuts out
// earlier parts: after a region the state is 3, and no region row fits any more.
struct ParseRow {
    int maxState;
    char separator;
    int minLength, maxLength;
    int firstClass, restClasses;
    Action action;
    int nextState;
};

// Tried in order; the first row that fits the state and the token applies.
constexpr ParseRow kParseTable[] = {
    {0, '>', 2, 8, 1, 1, kLanguage, 1},     {1, '-', 4, 4, 1, 1, kScript, 2},
    {2, '-', 2, 2, 1, 1, kRegion, 3},       {2, '-', 3, 3, 2, 2, kRegion, 3},
    {3, '-', 5, 8, 1, 1, kVariant, 3},      {3, '-', 4, 4, 2, 1, kVariant, 3},
    {3, '-', 1, 20, 1, 1, kVariant, 3},     {3, '@', 1, 20, 1, 1, kKeywordName, 5},
    {4, ';', 1, 20, 1, 1, kKeywordName, 5}, {5, '=', 1, 20, 1, 1, kKeywordValue, 4},
    {5, '=', 1, 20, 2, 2, kKeywordValue, 4}, {5, '=', 1, 20, 1, 3, kKeywordValue, 4},
};

// Row order matters where rows overlap: four letters after a language fit both the script row and
// the last variant row, and the script row comes first. Null means that the grammar has no place
// for the token in this state.
const ParseRow* FindRow(int state, const Token& t)
{
    for (const ParseRow& row : kParseTable) {
        if (state <= row.maxState && t.separator == row.separator && t.length >= row.minLength &&
            t.length <= row.maxLength && t.firstClass == row.firstClass && t.restClasses == row.restClasses)
            return &row;
    }
    return nullptr;
}

// Joins a token to a span that may already hold earlier ones. The extra 1 counts the separator
// between them, so tokens must come in text order with nothing skipped: "collation" and
// "phonebook" give 9, then 9 + 1 + 9 = 19.
void Extend(LocaleSpan* span, const Token& t)
{
    if (!span->present()) {
        span->offset = t.start;
        span->length = uint32_t(t.length);
    } else {
        span->length += 1 + uint32_t(t.length);
    }
}

// The usual script and region of a language. An empty region means that none is assumed, as for
// "eo".
struct LikelySubtags {
    const char* language;
    const char* script;
    const char* region;
};

constexpr LikelySubtags kLikelySubtags[] = {
    {"aa", "Latn", "ET"}, {"ab", "Cyrl", "GE"}, {"ady", "Cyrl", "RU"}, {"af", "Latn", "ZA"},
    {"ak", "Latn", "GH"}, {"am", "Ethi", "ET"}, {"ar", "Arab", "SA"}, {"arn", "Latn", "CL"},
    {"as", "Beng", "IN"}, {"ast", "Latn", "ES"}, {"av", "Cyrl", "RU"}, {"ay", "Latn", "BO"},
    {"az", "Latn", "AZ"}, {"ba", "Cyrl", "RU"}, {"be", "Cyrl", "BY"}, {"bg", "Cyrl", "BG"},
    {"bi", "Latn", "VU"}, {"bn", "Beng", "BD"}, {"bo", "Tibt", "CN"}, {"br", "Latn", "FR"},
    {"bs", "Latn", "BA"}, {"ca", "Latn", "ES"}, {"ce", "Cyrl", "RU"}, {"ceb", "Latn", "PH"},
    {"ch", "Latn", "GU"}, {"chk", "Latn", "FM"}, {"co", "Latn", "FR"}, {"cpe", "Latn", ""},
    {"crk", "Cans", "CA"}, {"cs", "Latn", "CZ"}, {"cwd", "Cans", "CA"}, {"cy", "Latn", "GB"},
    {"da", "Latn", "DK"}, {"de", "Latn", "DE"}, {"dsb", "Latn", "DE"}, {"dv", "Thaa", "MV"},
    {"dz", "Tibt", "BT"}, {"ee", "Latn", "GH"}, {"efi", "Latn", "NG"}, {"el", "Grek", "GR"},
    {"en", "Latn", "US"}, {"eo", "Latn", ""}, {"es", "Latn", "ES"}, {"et", "Latn", "EE"},
    {"eu", "Latn", "ES"}, {"fa", "Arab", "IR"}, {"fi", "Latn", "FI"}, {"fil", "Latn", "PH"},
    {"fj", "Latn", "FJ"}, {"fo", "Latn", "FO"}, {"fr", "Latn", "FR"}, {"frr", "Latn", "DE"},
    {"frs", "Latn", "DE"}, {"fur", "Latn", "IT"}, {"fy", "Latn", "NL"}, {"ga", "Latn", "IE"},
    {"gaa", "Latn", "GH"}, {"gd", "Latn", "GB"}, {"gil", "Latn", "KI"}, {"gl", "Latn", "ES"},
    {"gn", "Latn", "PY"}, {"gsw", "Latn", "FR"}, {"gu", "Gujr", "IN"}, {"gv", "Latn", "IM"},
    {"ha", "Latn", "NG"}, {"haw", "Latn", "US"}, {"he", "Hebr", "IL"}, {"hi", "Deva", "IN"},
    {"hil", "Latn", "PH"}, {"ho", "Latn", "PG"}, {"hr", "Latn", "HR"}, {"hsb", "Latn", "DE"},
    {"ht", "Latn", "HT"}, {"hu", "Latn", "HU"}, {"hy", "Armn", "AM"}, {"id", "Latn", "ID"},
    {"ig", "Latn", "NG"}, {"ii", "Yiii", "CN"}, {"ilo", "Latn", "PH"}, {"in", "Latn", "ID"},
    {"inh", "Cyrl", "RU"}, {"is", "Latn", "IS"}, {"it", "Latn", "IT"}, {"iu", "Cans", "CA"},
    {"iw", "Hebr", "IL"}, {"ja", "Jpan", "JP"}, {"jv", "Latn", "ID"}, {"ka", "Geor", "GE"},
    {"kaj", "Latn", "NG"}, {"kam", "Latn", "KE"}, {"kbd", "Cyrl", "RU"}, {"kha", "Latn", "IN"},
    {"kk", "Cyrl", "KZ"}, {"kl", "Latn", "GL"}, {"km", "Khmr", "KH"}, {"kn", "Knda", "IN"},
    {"ko", "Kore", "KR"}, {"koi", "Cyrl", "RU"}, {"kok", "Deva", "IN"}, {"kos", "Latn", "FM"},
    {"kpe", "Latn", "LR"}, {"kpv", "Cyrl", "RU"}, {"krc", "Cyrl", "RU"}, {"ks", "Arab", "IN"},
    {"ku", "Arab", "IQ"}, {"kum", "Cyrl", "RU"}, {"kw", "Latn", "GB"}, {"ky", "Cyrl", "KG"},
    {"la", "Latn", "VA"}, {"lah", "Arab", "PK"}, {"lb", "Latn", "LU"}, {"lbe", "Cyrl", "RU"},
    {"lez", "Cyrl", "RU"}, {"ln", "Latn", "CD"}, {"lo", "Laoo", "LA"}, {"lt", "Latn", "LT"},
    {"lv", "Latn", "LV"}, {"mai", "Deva", "IN"}, {"mdf", "Cyrl", "RU"}, {"mdh", "Latn", "PH"},
    {"men", "Latn", "SL"}, {"mg", "Latn", "MG"}, {"mh", "Latn", "MH"}, {"mi", "Latn", "NZ"},
    {"mk", "Cyrl", "MK"}, {"ml", "Mlym", "IN"}, {"mn", "Cyrl", "MN"}, {"mo", "Latn", "MD"},
    {"moh", "Latn", "CA"}, {"mr", "Deva", "IN"}, {"ms", "Latn", "MY"}, {"mt", "Latn", "MT"},
    {"my", "Mymr", "MM"}, {"myv", "Cyrl", "RU"}, {"na", "Latn", "NR"}, {"nb", "Latn", "NO"},
    {"nd", "Latn", "ZW"}, {"nds", "Latn", "DE"}, {"ne", "Deva", "NP"}, {"niu", "Latn", "NU"},
    {"nl", "Latn", "NL"}, {"nn", "Latn", "NO"}, {"no", "Latn", "NO"}, {"nqo", "Nkoo", ""},
    {"nr", "Latn", "ZA"}, {"nso", "Latn", "ZA"}, {"ny", "Latn", "MW"}, {"oc", "Latn", "FR"},
    {"om", "Latn", "ET"}, {"or", "Orya", "IN"}, {"os", "Cyrl", "GE"}, {"pa", "Guru", "IN"},
    {"pag", "Latn", "PH"}, {"pap", "Latn", "AN"}, {"pau", "Latn", "PW"}, {"pl", "Latn", "PL"},
    {"pon", "Latn", "FM"}, {"prs", "Arab", "AF"}, {"ps", "Arab", "AF"}, {"pt", "Latn", "BR"},
    {"qu", "Latn", "PE"}, {"qut", "Latn", "GT"}, {"quz", "Latn", "BO"}, {"rm", "Latn", "CH"},
    {"rn", "Latn", "BI"}, {"ro", "Latn", "RO"}, {"ru", "Cyrl", "RU"}, {"rw", "Latn", "RW"},
    {"sa", "Deva", "IN"}, {"sah", "Cyrl", "RU"}, {"sat", "Beng", "IN"}, {"sd", "Arab", "IN"},
    {"se", "Latn", "NO"}, {"sg", "Latn", "CF"}, {"si", "Sinh", "LK"}, {"sid", "Latn", "ET"},
    {"sk", "Latn", "SK"}, {"sl", "Latn", "SI"}, {"sm", "Latn", "WS"}, {"sma", "Latn", "NO"},
    {"smj", "Latn", "NO"}, {"smn", "Latn", "FI"}, {"sms", "Latn", "FI"}, {"sn", "Latn", "ZW"},
    {"so", "Latn", "SO"}, {"son", "Latn", ""}, {"sq", "Latn", "AL"}, {"sr", "Cyrl", "RS"},
    {"ss", "Latn", "ZA"}, {"st", "Latn", "ZA"}, {"su", "Latn", "ID"}, {"sv", "Latn", "SE"},
    {"sw", "Latn", "TZ"}, {"swb", "Arab", "KM"}, {"syr", "Syrc", "SY"}, {"ta", "Taml", "IN"},
    {"te", "Telu", "IN"}, {"tem", "Latn", "SL"}, {"tet", "Latn", "TL"}, {"tg", "Cyrl", "TJ"},
    {"th", "Thai", "TH"}, {"ti", "Ethi", "ET"}, {"tig", "Ethi", "ER"}, {"tk", "Latn", "TM"},
    {"tkl", "Latn", "TK"}, {"tl", "Latn", "PH"}, {"tmh", "Latn", "NG"}, {"tn", "Latn", "ZA"},
    {"to", "Latn", "TO"}, {"tpi", "Latn", "PG"}, {"tr", "Latn", "TR"}, {"trv", "Latn", "TW"},
    {"ts", "Latn", "ZA"}, {"tsg", "Latn", "PH"}, {"tt", "Cyrl", "RU"}, {"tts", "Thai", "TH"},
    {"tvl", "Latn", "TV"}, {"tw", "Latn", "GH"}, {"ty", "Latn", "PF"}, {"tyv", "Cyrl", "RU"},
    {"tzm", "Latn", "DZ"}, {"udm", "Cyrl", "RU"}, {"ug", "Arab", "CN"}, {"uk", "Cyrl", "UA"},
    {"uli", "Latn", "FM"}, {"ur", "Arab", "PK"}, {"uz", "Cyrl", "UZ"}, {"ve", "Latn", "ZA"},
    {"vi", "Latn", "VN"}, {"wal", "Ethi", "ET"}, {"war", "Latn", "PH"}, {"wo", "Latn", "SN"},
    {"xh", "Latn", "ZA"}, {"yap", "Latn", "FM"}, {"yi", "Hebr", ""}, {"yo", "Latn", "NG"},
    {"za", "Hans", "CN"}, {"zbl", "Blis", ""}, {"zh", "Hans", "CN"}, {"zu", "Latn", "ZA"},
};

// A value that overrides the language's usual one for a particular pairing.
struct SubtagException {
    const char* key;
    const char* value;
};

// Keyed by language "_" region.
constexpr SubtagException kScriptExceptions[] = {
    {"az_IR", "Arab"}, {"ha_SD", "Arab"}, {"ku_TR", "Latn"}, {"mn_CN", "Mong"}, {"pa_PK", "Arab"},
    {"uz_AF", "Arab"}, {"zh_HK", "Hant"}, {"zh_MO", "Hant"}, {"zh_TW", "Hant"},
};
// Keyed by language "_" script.
constexpr SubtagException kRegionExceptions[] = {
    {"az_Arab", "IR"}, {"ku_Latn", "TR"}, {"mn_Mong", "CN"}, {"pa_Arab", "PK"},
    {"uz_Arab", "AF"}, {"zh_Hani", "CN"}, {"zh_Hans", "CN"}, {"zh_Hant", "TW"},
};

// The comparison is exact, so the language must already be in lower case; Parse sees to that
// before it asks.
const LikelySubtags* FindLikely(const std::string& language)
{
    for (const LikelySubtags& row : kLikelySubtags) {
        if (language == row.language)
            return &row;
    }
    return nullptr;
}

// An empty result means that there is no exception, and Parse then falls back on the language's
// own row.
std::string FindException(const SubtagException* table, size_t count, const std::string& key)
{
    for (size_t i = 0; i < count; ++i) {
        if (key == table[i].key)
            return table[i].value;
    }
    return std::string();
}

// Cuts text that is too long and ends the field with a NUL in either case. fieldSize must be at
// least 1, or the subtraction wraps round.
void StoreText(char* field, size_t fieldSize, const std::string& text)
{
    const size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// An absent part goes out as empty text through the same helper as a present one, so callers meet
// a single convention for buffer, length and status.
int32_t CopySpan(const LocaleRecord* r, const LocaleSpan& span, char* buffer, int32_t capacity,
                 GlobalizationStatus* status)
{
    if (!span.present())
        return CopyGlobalizationText<char>("", 0, buffer, capacity, status);
    return CopyGlobalizationText(r->name + span.offset, span.length, buffer, capacity, status);
}

// Shared opening of the accessors: it clears the status or reports a null record, in which case
// they return 0 at once and leave the buffer untouched.
bool StartStatus(const LocaleRecord* r, GlobalizationStatus* status)
{
    *status = 0;
    if (!r) {
        *status = kGlobIllegalArgument;
        return false;
    }
    return true;
}

// The keyword names from the start of the keyword span: calls `visit(token)` for each and
// stops when it returns true. Returns the position after the visited name, or -1.
template <typename Visit>
int32_t WalkKeywordNames(const LocaleRecord* r, Visit visit)
{
    if (!r->keywords.present())
        return -1;
    char* name = const_cast<char*>(r->name);  // walked without rewriting
    Token t;
    // The walk is bounded by the text and not by the keyword span, because the span ends where
    // Parse stopped: in "en@calendar=islamic-civil;collation=phonebook" it covers just
    // "calendar=islamic", yet both names are found here.
    for (int32_t pos = r->keywords.offset; (pos = NextLocaleToken(name, pos, &t, false)) >= 0;) {
        // Values arrive with '=' and the later pieces of a hyphenated value with '-', so both are
        // passed over. The first name shows '>' because the span's offset lies past its separator.
        if ((t.separator == ';' || t.separator == '>') && visit(t))
            return pos;
    }
    return -1;
}

} // namespace

// Expects a name in a record whose spans and defaults are still unset, since variants and keywords
// are extended, not replaced, and the default fields are read as input further down. The token
// loop comes first, then the choice of default script and region, which needs the finished spans.
// "ZH_hant_tw" ends as "zh-Hant-TW" with a language, a script and a region span.
void LocaleRecord::Parse()
{
    int state = 0;
    Token t;
    int32_t pos = 0;
    bool failed = false;
    for (bool first = true;; first = false) {
        const int32_t next = NextLocaleToken(name, pos, &t, true);
        if (next < 0) {
            // Running out of tokens is the normal end; it is a failure only when there was not
            // even a first one, as with an empty name. Text that cannot start a token, such as the
            // ".UTF-8" of "en_US.UTF-8", also ends the loop here and stays in the name.
            failed = first;
            break;
        }
        const ParseRow* row = FindRow(state, t);
        if (!row) {
            failed = true;
            break;
        }
        char* text = name + t.start;
        switch (row->action) {
        case kLanguage:
            language = {t.start, uint32_t(t.length)};
            for (int32_t i = 0; i < t.length; ++i)
                text[i] = Lower(text[i]);
            break;
        case kScript:
            script = {t.start, uint32_t(t.length)};
            for (int32_t i = 0; i < t.length; ++i)
                text[i] = i == 0 ? Upper(text[i]) : Lower(text[i]);
            break;
        case kRegion:
            region = {t.start, uint32_t(t.length)};
            for (int32_t i = 0; i < t.length; ++i)
                text[i] = Upper(text[i]);
            break;
        case kVariant:
            Extend(&variants, t);
            for (int32_t i = 0; i < t.length; ++i)
                text[i] = Upper(text[i]);
            break;
        case kKeywordName:
            for (int32_t i = 0; i < t.length; ++i)
                text[i] = Lower(text[i]);
            Extend(&keywords, t);
            break;
        case kKeywordValue:
            // Values keep their case, unlike keyword names.
            Extend(&keywords, t);
            break;
        }
        state = row->nextState;
        pos = next;
    }
    // An identifier that breaks the grammar outside its keywords is taken whole as a language.
    if (failed && state <= 3) {
        // "i-default" takes this path: "i" is a one-character token and fits no row, so the
        // language becomes the whole text. An empty name gives a language that is present with
        // length 0. In state 4 or 5 the failure lies within the keywords, and the parts found
        // before it stand.
        language = {0, uint32_t(std::strlen(name))};
        for (char* c = name; *c; ++c)
            *c = Lower(*c);
    }

    // Default subtags.
    std::string L = Span(language);
    // A language token has at most 8 letters, so longer text is an identifier taken whole. Once
    // cleared, it finds nothing in the tables.
    if (L.size() > 11)
        L.clear();
    // On a new record the default fields are empty, so S and R hold just what the identifier
    // states.
    const std::string S = script.present() ? Span(script) : std::string(defaultScript);
    const std::string R = region.present() ? Span(region) : std::string(defaultRegion);
    const LikelySubtags* likely = FindLikely(L);
    // With a region given, the script is derived from language and region alone, even if a script
    // is stated too: "zh-TW" finds "zh_TW" and gets Hant, while "zh-CN" has no exception and gets
    // Hans from the language's row. Without a region, the stated script itself is the candidate.
    std::string scriptCandidate =
        !R.empty() ? FindException(kScriptExceptions, std::size(kScriptExceptions), L + "_" + R) : S;
    if (scriptCandidate.empty() && likely)
        scriptCandidate = likely->script;
    std::string regionCandidate = R;
    if (!scriptCandidate.empty()) {
        StoreText(defaultScript, sizeof defaultScript, scriptCandidate);
        // The key uses the stated script, not the candidate, and the stated region is dropped, so
        // the result is the region the identifier would have if it named none. "zh-Hant" gives TW;
        // "zh-TW" asks for "zh_", finds nothing and gets CN. LocaleMatchScore relies on this to
        // see whether a locale names its default region.
        regionCandidate = FindException(kRegionExceptions, std::size(kRegionExceptions), L + "_" + S);
    }
    if (regionCandidate.empty() && likely)
        regionCandidate = likely->region;
    // Languages such as "eo" have no usual region, and defaultRegion then stays empty.
    if (regionCandidate.empty())
        return;
    StoreText(defaultRegion, sizeof defaultRegion, regionCandidate);
}

// The caller owns the result and gives it back through Destroy. Text that breaks the grammar is
// not an error; Parse makes what it can of it.
LocaleRecord* LocaleRecord::Create(const char* text, GlobalizationStatus* status)
{
    *status = 0;
    LocaleRecord* r = new (std::nothrow) LocaleRecord;
    if (!r) {
        *status = kGlobMemoryAllocation;
        return nullptr;
    }
    if (!text)
        text = "i-default";
    const size_t n = std::strlen(text);
    // The copy takes the NUL along, which fits because the buffer has kMaxName + 1 bytes.
    if (n <= kMaxName)
        std::memcpy(r->name, text, n + 1);
    r->Parse();
    return r;
}

LocaleRecord* LocaleRecord::Copy(const LocaleRecord* record, GlobalizationStatus* status)
{
    if (!record)
        return Create(nullptr, status);
    *status = 0;
    // The plain copy constructor is enough: the spans are offsets and hold for the new buffer as
    // well, and the defaults come along. Parse must not run on the copy, as it would extend spans
    // that are already filled.
    LocaleRecord* r = new (std::nothrow) LocaleRecord(*record);
    if (!r)
        *status = kGlobMemoryAllocation;
    return r;
}

// Null is accepted, as delete does nothing with it; ServiceLocales::Close and ScoreLocaleNames
// count on that.
void LocaleRecord::Destroy(LocaleRecord* record) { delete record; }

int32_t LocaleRecord::GetLanguage(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status)
{
    return StartStatus(r, status) ? CopySpan(r, r->language, buffer, capacity, status) : 0;
}

// Several variants come out as one text, joined by '-'.
int32_t LocaleRecord::GetVariant(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status)
{
    return StartStatus(r, status) ? CopySpan(r, r->variants, buffer, capacity, status) : 0;
}

// The explicit subtag, else the computed default with -127 ("usingFallbackWarning").
static int32_t CopySubtagOrDefault(const LocaleRecord* r, const LocaleSpan& span, const char* fallback, char* buffer,
                                   int32_t capacity, GlobalizationStatus* status)
{
    if (!StartStatus(r, status))
        return 0;
    if (span.present())
        return CopySpan(r, span, buffer, capacity, status);
    const int32_t size = CopyGlobalizationText(fallback, std::strlen(fallback), buffer, capacity, status);
    // The warning goes with the default even when that default is empty, as for the region of
    // "eo".
    MergeStatus(status, kGlobUsingFallbackWarning);
    return size;
}

int32_t LocaleRecord::GetScript(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status)
{
    // The record is tested here as well, because the arguments are evaluated before
    // CopySubtagOrDefault can reject a null one.
    return CopySubtagOrDefault(r, r ? r->script : LocaleSpan(), r ? r->defaultScript : "", buffer, capacity, status);
}

int32_t LocaleRecord::GetRegion(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status)
{
    return CopySubtagOrDefault(r, r ? r->region : LocaleSpan(), r ? r->defaultRegion : "", buffer, capacity, status);
}

int32_t LocaleRecord::GetName(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status)
{
    if (!StartStatus(r, status))
        return 0;
    return CopyGlobalizationText(r->name, std::strlen(r->name), buffer, capacity, status);
}

int32_t LocaleRecord::CountKeywords(const LocaleRecord* r, GlobalizationStatus* status)
{
    if (!StartStatus(r, status))
        return 0;
    int32_t count = 0;
    // Returning false keeps the walk going to the end of the text. A name without a value counts
    // too.
    WalkKeywordNames(r, [&](const Token&) {
        ++count;
        return false;
    });
    return count;
}

int32_t LocaleRecord::GetKeywordName(const LocaleRecord* r, int32_t index, char* buffer, int32_t capacity,
                                     GlobalizationStatus* status)
{
    if (!StartStatus(r, status))
        return 0;
    Token found;
    int32_t seen = 0;
    // A negative index is turned away before the walk, as `seen` would never equal it. The visitor
    // copies the token out because the walk's own token is gone afterwards.
    const bool ok = index >= 0 && WalkKeywordNames(r, [&](const Token& t) {
                                      if (seen++ != index)
                                          return false;
                                      found = t;
                                      return true;
                                  }) >= 0;
    if (!ok) {
        *status = kGlobIndexOutOfBounds;
        return CopyGlobalizationText<char>("", 0, buffer, capacity, status);
    }
    return CopyGlobalizationText(r->name + found.start, size_t(found.length), buffer, capacity, status);
}

// Compares the name byte by byte as it is stored. Parse lowers the names it recognises, so
// `keyword` has to be in lower case. Of repeated names the first one decides, whether or not it
// has a value.
int32_t LocaleRecord::GetKeywordValue(const LocaleRecord* r, const char* keyword, char* buffer, int32_t capacity,
                                      GlobalizationStatus* status)
{
    if (!StartStatus(r, status))
        return 0;
    if (!keyword) {
        *status = kGlobIllegalArgument;
        return 0;
    }
    const size_t keyLength = std::strlen(keyword);
    // The walk returns the position behind the matching name, which is where the '=' of its value
    // would be.
    const int32_t after = WalkKeywordNames(r, [&](const Token& t) {
        return size_t(t.length) == keyLength && std::memcmp(r->name + t.start, keyword, keyLength) == 0;
    });
    if (after < 0) {
        *status = kGlobIndexOutOfBounds;
        return CopyGlobalizationText<char>("", 0, buffer, capacity, status);
    }
    Token value;
    // The ';' of another name, the end of the text, or a value that starts with neither a letter
    // nor a digit all mean that there is no value to give.
    if (NextLocaleToken(const_cast<char*>(r->name), after, &value, false) < 0 || value.separator != '=') {
        *status = kGlobUnexpectedToken;
        return CopyGlobalizationText<char>("", 0, buffer, capacity, status);
    }
    // The value runs over letters, digits and '-' ("islamic-civil" whole).
    size_t end = size_t(value.start);
    // The token itself ends at the first '-': for "islamic-civil" it has length 7, and this loop
    // takes the value to 13 characters.
    while (CharClass(r->name[end]) || r->name[end] == '-')
        ++end;
    return CopyGlobalizationText(r->name + value.start, end - size_t(value.start), buffer, capacity, status);
}

int32_t LocaleRecord::GetCharacterOrientation(const LocaleRecord* r, GlobalizationStatus* status)
{
    // Room for the four letters of a script and the NUL.
    char script[8];
    GetScript(r, script, sizeof script, status);
    // The warning for a default script is negative and counts as success; only a positive status
    // is an error. The status is cleared afterwards, so a null record also reports 0 and reads
    // left to right.
    const bool ok = *status <= 0;
    *status = 0;
    if (!r || !ok)
        return kLeftToRight;
    static const char* const kRightToLeftScripts[] = {"Arab", "Hebr", "Syrc", "Syre", "Syrj", "Syrn", "Thaa"};
    for (const char* s : kRightToLeftScripts) {
        if (std::strcmp(script, s) == 0)
            return kRightToLeft;
    }
    // A script that is empty or not listed reads left to right.
    return std::strcmp(script, "Mong") == 0 ? kTopToBottom : kLeftToRight;
}

// The status needs no check, since GetCharacterOrientation leaves it at 0 on both of its ways out
// and gives left to right for a null record.
bool LocaleRecord::IsRightToLeft(const LocaleRecord* r)
{
    GlobalizationStatus status;
    return GetCharacterOrientation(r, &status) == kRightToLeft;
}

// Gives a copy of the text, so the result outlives the record.
std::string LocaleRecord::Span(const LocaleSpan& s) const
{
    return s.present() ? std::string(name + s.offset, s.length) : std::string();
}

// Empty when no script is stated and none could be derived, as for "i-default".
std::string LocaleRecord::ScriptOrDefault() const { return script.present() ? Span(script) : std::string(defaultScript); }

std::string LocaleRecord::RegionOrDefault() const { return region.present() ? Span(region) : std::string(defaultRegion); }

std::string LocaleRecord::KeywordValue(const char* keyword) const
{
    // A value is part of the name, so a buffer of the name's size cannot be too small for it.
    char value[kMaxName + 1];
    GlobalizationStatus status;
    GetKeywordValue(this, keyword, value, sizeof value, &status);
    // An absent keyword and one without a value look alike here: both give empty text.
    return status == 0 ? std::string(value) : std::string();
}

// Starts one byte before the first name to take its separator along, and runs to the end of the
// text instead of the end of the span, so a hyphenated value that the span cuts short comes out
// whole, as in "@calendar=islamic-civil".
std::string LocaleRecord::KeywordText() const
{
    return keywords.present() && keywords.offset > 0 ? std::string(name + keywords.offset - 1) : std::string();
}
