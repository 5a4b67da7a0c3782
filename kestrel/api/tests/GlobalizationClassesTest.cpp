// The kestrel.globalization classes from script: constants, locale identifiers, collation,
// case conversion, number, currency and date formatting with their last-operation statuses,
// and the errors the classes raise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

namespace {
// Named, so that the unity build's other test files' helpers do not collide with these.
namespace globalization_script {

using namespace kestrel_api_test;

// Ends in `::` so that a class name can follow directly: kPackage + "Collator" reads
// "kestrel.globalization"::Collator in the assembly text.
const std::string kPackage = "\"kestrel.globalization\"::";

// Wraps `body` into a document, builds it into a movie, loads it and returns what the script
// traced. Each call makes its own movie, so registers and statuses do not carry over from one call
// to the next.
std::vector<std::string> RunGlobalization(const std::string& body)
{
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m;
    m.Load(BuildMovie(spec));
    // A copy, since the movie that owns the lines ends with this function.
    return m.lines;
}

// Constructs `cls` with string arguments (a null for nullptr) into register `reg`.
std::string New(int reg, const char* cls, std::vector<const char*> args)
{
    // findpropstrict has to come before the arguments: constructprop pops the arguments and then
    // the object this instruction found. New(3, "LocaleID", {"ar"}) thus emits the lookup, one
    // string push, constructprop with count 1, and the store to register 3.
    std::string s = "        findpropstrict " + kPackage + cls + "\n";
    // A nullptr becomes script null while "" stays an empty string. The tests rely on the
    // difference: a null locale name raises #2007, an empty one is accepted.
    for (const char* a : args)
        s += a ? Str(a) : std::string("        pushnull\n");
    // The count comes from the vector, so it cannot disagree with the pushes above. coerce_a
    // stores the object untyped, and the setlocal leaves the stack as it was before the snippet.
    s += "        constructprop " + kPackage + cls + ", " + std::to_string(args.size()) + "\n        coerce_a\n" +
         "        setlocal " + std::to_string(reg) + "\n";
    return s;
}

std::string Local(int reg) { return "        getlocal " + std::to_string(reg) + "\n"; }
// Leaves the value on the stack, so the snippet has to be followed by something that consumes it,
// such as Trace or a further getproperty.
std::string Get(int reg, const char* property) { return Local(reg) + "        getproperty " + property + "\n"; }
// `pushValue` must push exactly one value. The object goes below it because setproperty pops the
// value first, and nothing is left on the stack afterwards.
std::string Set(int reg, const char* property, const std::string& pushValue)
{
    return Local(reg) + pushValue + "        setproperty " + property + "\n";
}
// Calls `method` on register `reg` with pushed arguments.
std::string Call(int reg, const char* method, const std::string& pushArgs = "", int argc = 0)
{
    // `argc` has to equal the number of values `pushArgs` pushes, or the call takes the wrong
    // receiver. callproperty leaves a result even if the method returns nothing useful, so callers
    // trace, store or pop it; where a method is called for its effect the tests write callpropvoid
    // by hand.
    return Local(reg) + pushArgs + "        callproperty " + method + ", " + std::to_string(argc) + "\n";
}
// The status describes the latest operation on that object, so where this is placed among the
// calls decides which one is being checked.
std::string Status(int reg) { return Get(reg, "lastOperationStatus"); }

// Builds a Vector.<String> in register `reg`, replacing whatever the register held. An empty
// `items` gives a vector of length 0, not null.
std::string StringVector(int reg, std::vector<const char*> items)
{
    // applytype with one parameter turns the generic Vector class into Vector.<String>, and
    // construct 0 makes an empty one.
    std::string s = "        getlex \"__AS3__.vec\"::Vector\n        getlex String\n        applytype 1\n"
                    "        construct 0\n        coerce_a\n        setlocal " + std::to_string(reg) + "\n";
    // Each index equals the vector's current length, and a write there makes a Vector one longer,
    // so the items have to be written in ascending order. The MultinameL form takes the index from
    // the stack as the property name. pushbyte holds a signed byte, which limits the list to 128
    // items.
    for (size_t i = 0; i < items.size(); ++i)
        s += Local(reg) + "        pushbyte " + std::to_string(i) + "\n" + Str(items[i]) +
             "        setproperty MultinameL([PackageNamespace(\"\")])\n";
    return s;
}

TEST(GlobalizationClasses, ConstantsNameTheirValues)
{
    // Each first string continues a getlex line: the class name completes the qualified name and
    // the embedded newline starts the getproperty. The digit types are numbers and trace as
    // decimal: 1632 is U+0660, the zero from which the number test's Arabic digits count up.
    const std::pair<std::string, const char*> cases[] = {
        {"LastOperationStatus\n        getproperty NO_ERROR", "noError"},
        {"LastOperationStatus\n        getproperty UNEXPECTED_TOKEN", "unexpectedToken"},
        {"CollatorMode\n        getproperty MATCHING", "matching"},
        {"DateTimeStyle\n        getproperty CUSTOM", "custom"},
        {"DateTimeNameStyle\n        getproperty LONG_ABBREVIATION", "longAbbreviation"},
        {"DateTimeNameContext\n        getproperty STANDALONE", "standalone"},
        {"NationalDigitsType\n        getproperty OSMANYA", "66720"},
        {"NationalDigitsType\n        getproperty ARABIC_INDIC", "1632"},
        {"LocaleID\n        getproperty DEFAULT", "i-default"},
    };
    std::string body;
    for (const auto& c : cases)
        body += Trace("        getlex " + kPackage + c.first + "\n");
    const std::vector<std::string> lines = RunGlobalization(body);
    // An assertion rather than an expectation, because the loop below indexes `cases` by line
    // number and must not run past its end.
    ASSERT_EQ(lines.size(), std::size(cases)) << Joined(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].second);
}

// Registers 2 and 3 hold identifiers, 4 the wanted locales and 5 the available ones. Register 5 is
// filled once and serves three calls, so it must not be reused in between.
TEST(GlobalizationClasses, LocaleIdentifiers)
{
    // "EN_us" comes back as "en-US": language in lower case, region in upper case, a hyphen
    // between them. The name states no script, so getScript answers "Latn" with
    // usingFallbackWarning; the isRightToLeft call after it sets the status back to noError, which
    // shows that a warning lasts only until the next operation.
    std::string body = New(2, "LocaleID", {"EN_us"}) + Trace(Get(2, "name")) + Trace(Call(2, "getLanguage")) +
                       Trace(Call(2, "getRegion")) + Trace(Status(2)) + Trace(Call(2, "getScript")) + Trace(Status(2)) +
                       Trace(Call(2, "isRightToLeft")) + Trace(Status(2));
    body += New(3, "LocaleID", {"i-default"}) + Trace(Call(3, "getLanguage"));
    // The part after `@` is read as key and value pairs, and the object returned has a property
    // for each key: `collation` gives "phonebook".
    body += New(3, "LocaleID", {"de-DE@collation=phonebook"}) + Trace(Call(3, "getKeysAndValues") + "        getproperty collation\n");
    body += New(3, "LocaleID", {"ar"}) + Trace(Call(3, "isRightToLeft"));
    // An empty name is no error here: language and region are both empty strings.
    body += New(3, "LocaleID", {""}) + Trace(Call(3, "getLanguage")) + Trace(Call(3, "getRegion"));
    // Wanted fr-CA and en, available en-GB, fr-FR, de and fr-CA. The result is fr-CA,fr-FR,en-GB:
    // the exact match leads, then the other French locale, then the English one for the second
    // wish, while de matches no wish and drops out. The order follows the wishes, not the
    // available list.
    body += StringVector(4, {"fr-CA", "en"}) + StringVector(5, {"en-GB", "fr-FR", "de", "fr-CA"}) +
            Trace("        getlex " + kPackage + "LocaleID\n" + Local(4) + Local(5) +
                  "        callproperty determinePreferredLocales, 2\n");
    // Nothing wanted gives an empty list even though register 5 still offers four locales. The
    // length is traced because it tells an empty vector from a null one.
    body += StringVector(4, {}) + Trace("        getlex " + kPackage + "LocaleID\n" + Local(4) + Local(5) +
                                        "        callproperty determinePreferredLocales, 2\n        getproperty length\n");
    body += TryErrorText(1, New(3, "LocaleID", {nullptr}));
    // callpropvoid leaves nothing on the stack, so this snippet needs no pop. The error names
    // `want`, the first parameter.
    body += TryErrorText(2, "        getlex " + kPackage + "LocaleID\n        pushnull\n" + Local(5) +
                                "        callpropvoid determinePreferredLocales, 2\n");
    const std::vector<std::string> lines = RunGlobalization(body);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "en-US", "en", "US", "noError", "Latn", "usingFallbackWarning", "false", "noError", "i-default",
                         "phonebook", "true", "", "", "fr-CA,fr-FR,en-GB", "0",
                         "TypeError: Error #2007: Parameter name must be non-null.",
                         "TypeError: Error #2007: Parameter want must be non-null."}))
        << Joined(lines);
}

TEST(GlobalizationClasses, CollatorOptionsAndComparison)
{
    // The "matching" mode turns the first five options on and leaves numericComparison off, hence
    // five times "true" and one "false" in the expected lines.
    std::string body = New(2, "Collator", {"en-US", "matching"});
    for (const char* option : {"ignoreCase", "ignoreSymbols", "ignoreKanaType", "ignoreDiacritics", "ignoreCharacterWidth",
                               "numericComparison"})
        body += Trace(Get(2, option));
    body += Trace(Status(2)) + Trace(Get(2, "actualLocaleIDName")) + Trace(Get(2, "requestedLocaleIDName"));
    // Equal only because the mode switched ignoreCase on.
    body += Trace(Call(2, "equals", Str("ABC") + Str("abc"), 2));
    // Without numericComparison the texts differ at "2" against "1", so "file2" sorts after
    // "file10" and compare gives 1. With the option on, 2 is less than 10 and the result is -1.
    // Setting ignoreSymbols then reports unsupportedError, yet the property still reads back true,
    // so the status and the stored value have to be checked separately.
    body += New(3, "Collator", {"en-US"}) + Trace(Call(3, "compare", Str("file2") + Str("file10"), 2)) +
            Set(3, "numericComparison", "        pushtrue\n") + Trace(Call(3, "compare", Str("file2") + Str("file10"), 2)) +
            Trace(Call(3, "compare", Str("") + Str("a"), 2)) + Trace(Status(3)) +
            Set(3, "ignoreSymbols", "        pushtrue\n") + Trace(Status(3)) + Trace(Get(3, "ignoreSymbols"));
    // The mode is compared with its case: "matching" is accepted above, "MATCHING" raises #1508.
    body += TryErrorText(1, New(4, "Collator", {"en-US", "MATCHING"}));
    body += TryErrorText(2, New(4, "Collator", {nullptr}));
    // The pop removes the result on the path where compare returns, keeping the stack balanced in
    // case no error is raised.
    body += TryErrorText(3, Call(3, "compare", "        pushnull\n" + Str("a"), 2) + "        pop\n");
    // Every listed locale resolves to itself.
    body += "        getlex " + kPackage + "Collator\n        callproperty getAvailableLocaleIDNames, 0\n" +
            "        coerce_a\n        setlocal 5\n" + Trace(Get(5, "length") + "        pushbyte 50\n        greaterthan\n") +
            Trace("        findpropstrict " + kPackage + "Collator\n" + Local(5) + "        pushbyte 7\n" +
                  "        getproperty MultinameL([PackageNamespace(\"\")])\n        constructprop " + kPackage +
                  "Collator, 1\n        getproperty actualLocaleIDName\n" + Local(5) + "        pushbyte 7\n" +
                  "        getproperty MultinameL([PackageNamespace(\"\")])\n        equals\n");
    const std::vector<std::string> lines = RunGlobalization(body);
    // The two last values belong to the locale list: it holds more than 50 names, and a collator
    // made from the name at index 7 reports that same name as its actual locale.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "true", "true", "true", "true", "true", "false", "noError", "en-US", "en-US", "true", "1", "-1",
                         "-1", "noError", "unsupportedError", "true",
                         "ArgumentError: Error #1508: The value specified for argument initialMode is invalid.",
                         "TypeError: Error #2007: Parameter requestedLocaleIDName must be non-null.",
                         "TypeError: Error #2007: Parameter string1 must be non-null.", "true", "true"}))
        << Joined(lines);
}

// The same letter goes through two locales, since only the locale decides between the dotted and
// the plain capital I.
TEST(GlobalizationClasses, StringToolsCaseByLocale)
{
    // In tr-TR "i" becomes U+0130 (bytes C4 B0), in en-US a plain "I". The sharp s becomes "SS",
    // so the result is one character longer than its input and a buffer of the input's length
    // would not hold it. The literal is split before "e" because a hex escape takes every hex
    // digit that follows, "e" included.
    const std::string body = New(2, "StringTools", {"tr-TR"}) + Trace(Call(2, "toUpperCase", Str("i"), 1)) +
                             New(3, "StringTools", {"en-US"}) + Trace(Call(3, "toUpperCase", Str("i"), 1)) +
                             Trace(Call(3, "toUpperCase", Str("stra\xC3\x9F" "e"), 1)) +
                             Trace(Call(3, "toLowerCase", Str(""), 1)) + Trace(Status(3)) +
                             TryErrorText(1, Call(3, "toLowerCase", "        pushnull\n", 1) + "        pop\n");
    const std::vector<std::string> lines = RunGlobalization(body);
    EXPECT_EQ(lines, (std::vector<std::string>{"\xC4\xB0", "I", "STRASSE", "", "noError",
                                               "TypeError: Error #2007: Parameter s must be non-null."}))
        << Joined(lines);
}

// Settings pile up on each formatter, so the order of the setters matters. Register 2 checks
// fraction digits, 3 grouping, signs and digits, 4 parsing, and 5 is reused for results.
TEST(GlobalizationClasses, NumberFormattingAndParsing)
{
    // A negative digit count is refused through the status, without an exception. With 2 digits
    // and trailing zeros on, 1.5 becomes "1.50", and the successful call resets the status to
    // noError. NaN formats as the text "NaN".
    std::string body = New(2, "NumberFormatter", {"en-US"}) + Trace(Status(2)) +
                       Set(2, "fractionalDigits", "        pushbyte -1\n") + Trace(Status(2)) +
                       Set(2, "fractionalDigits", "        pushbyte 2\n") + Set(2, "trailingZeros", "        pushtrue\n") +
                       Trace(Call(2, "formatNumber", "        pushdouble 1.5\n", 1)) + Trace(Status(2)) +
                       Trace(Get(2, "fractionalDigits")) + Trace(Get(2, "decimalSeparator")) +
                       Trace(Call(2, "formatNumber", "        pushnan\n", 1));
    // The pattern "3;2;*" means three digits first and then groups of two repeated, so 1234567
    // becomes 12,34,567. "3;" ends in a separator and is refused with illegalArgumentError.
    // Negative format 0 puts -5 in parentheses. Digit type 1632 writes 12 as U+0661 U+0662, the
    // bytes D9 A1 D9 A2.
    body += New(3, "NumberFormatter", {"en-US"}) + Set(3, "groupingPattern", Str("3;2;*")) +
            Trace(Call(3, "formatNumber", "        pushint 1234567\n", 1)) + Set(3, "groupingPattern", Str("3;")) +
            Trace(Status(3)) + Set(3, "negativeNumberFormat", "        pushbyte 0\n") +
            Trace(Call(3, "formatInt", "        pushbyte -5\n", 1)) + Set(3, "digitsType", "        pushshort 1632\n") +
            Trace(Call(3, "formatUint", "        pushbyte 12\n", 1));
    // parse finds a number inside other text: in "abc -12 def" the minus sign is at index 4 and
    // the number ends before index 7, so endIndex is one past the last digit. parseNumber allows
    // only blanks around the number: " 1,234.5 " gives 1234.5, while "1,234abc" gives NaN and
    // parseError. Without any number, startIndex is 2147483647, the largest int.
    body += New(4, "NumberFormatter", {"en-US"}) + "        " + Call(4, "parse", Str("abc -12 def"), 1) +
            "        coerce_a\n        setlocal 5\n" + Trace(Get(5, "value")) + Trace(Get(5, "startIndex")) +
            Trace(Get(5, "endIndex")) + Trace(Call(4, "parseNumber", Str(" 1,234.5 "), 1)) +
            Trace(Call(4, "parseNumber", Str("1,234abc"), 1)) + Trace(Status(4)) +
            Trace(Call(4, "parse", Str("none"), 1) + "        getproperty startIndex\n");
    body += TryErrorText(1, New(5, "NumberFormatter", {nullptr}));
    // Unlike a bad number such as -1 digits, a null separator raises an error and is not reported
    // through the status.
    body += TryErrorText(2, Set(4, "decimalSeparator", "        pushnull\n"));
    // A result made without arguments has the value NaN and both indices at 2147483647, the same
    // start index a failed parse reports.
    body += "        findpropstrict " + kPackage + "NumberParseResult\n        constructprop " + kPackage +
            "NumberParseResult, 0\n        coerce_a\n        setlocal 5\n" + Trace(Get(5, "value")) +
            Trace(Get(5, "startIndex")) + Trace(Get(5, "endIndex"));
    const std::vector<std::string> lines = RunGlobalization(body);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "noError", "illegalArgumentError", "1.50", "noError", "2", ".", "NaN", "12,34,567",
                         "illegalArgumentError", "(5)", "\xD9\xA1\xD9\xA2", "-12", "4", "7", "1234.5", "NaN",
                         "parseError", "2147483647",
                         "TypeError: Error #2007: Parameter requestedLocaleIDName must be non-null.",
                         "TypeError: Error #2007: Parameter value must be non-null.", "NaN", "2147483647",
                         "2147483647"}))
        << Joined(lines);
}

TEST(GlobalizationClasses, CurrencyFormattingAndParsing)
{
    // The second argument of format chooses the symbol: with true the text is "$1,234.50", without
    // it the ISO code and a no-break space (C2 A0) precede the number. The code "eur" in lower
    // case is refused with illegalArgumentError, and reading the ISO code afterwards shows that
    // the old currency USD stays in force.
    std::string body = New(2, "CurrencyFormatter", {"en-US"}) + Trace(Get(2, "currencyISOCode")) +
                       Trace(Get(2, "currencySymbol")) +
                       Trace(Call(2, "format", "        pushdouble 1234.5\n        pushtrue\n", 2)) +
                       Trace(Call(2, "format", "        pushdouble 1234.5\n", 1)) +
                       Trace(Call(2, "formattingWithCurrencySymbolIsSafe", Str("USD"), 1)) +
                       Local(2) + Str("eur") + Str("x") + "        callpropvoid setCurrency, 2\n" + Trace(Status(2)) +
                       Trace(Get(2, "currencyISOCode")) + Trace(Get(2, "negativeCurrencyFormat"));
    // Parsing follows the negative format in force, which the line before reads as 1. "-$12.50"
    // gives -12.5 with "$" as its currency text, while the form in parentheses gives NaN and
    // parseError.
    body += Call(2, "parse", Str("-$12.50"), 1) + "        coerce_a\n        setlocal 3\n" + Trace(Get(3, "value")) +
            Trace(Get(3, "currencyString")) + Trace(Call(2, "parse", Str("($12.50)"), 1) + "        getproperty value\n") +
            Trace(Status(2));
    // The same call succeeds with the code in upper case, so the earlier refusal leaves the
    // formatter usable. 3 is padded to two decimals.
    body += Local(2) + Str("EUR") + Str("\xE2\x82\xAC") + "        callpropvoid setCurrency, 2\n" +
            Trace(Call(2, "format", "        pushbyte 3\n        pushtrue\n", 2));
    // The value is valid and only the text is null, so the error names `symbol` and not the first
    // parameter.
    body += TryErrorText(1, "        findpropstrict " + kPackage + "CurrencyParseResult\n        pushbyte 1\n" +
                                "        pushnull\n        constructprop " + kPackage + "CurrencyParseResult, 2\n" +
                                "        pop\n");
    body += TryErrorText(2, Local(2) + "        pushnull\n" + Str("x") + "        callpropvoid setCurrency, 2\n");
    const std::vector<std::string> lines = RunGlobalization(body);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "USD", "$", "$1,234.50", "USD\xC2\xA0" "1,234.50", "true", "illegalArgumentError", "USD",
                         "1", "-12.5", "$", "NaN", "parseError", "\xE2\x82\xAC" "3.00",
                         "TypeError: Error #2007: Parameter symbol must be non-null.",
                         "TypeError: Error #2007: Parameter currencyISOCode must be non-null."}))
        << Joined(lines);
}

// The results hold what they were made with, the currency text alive across a collection
// that nothing else keeps it through.
TEST(GlobalizationClasses, ParseResultsKeepTheirValues)
{
    // The indices 3 and 9 differ so that a mix-up between start and end would show.
    std::string body = "        findpropstrict " + kPackage + "NumberParseResult\n        pushdouble 1.5\n" +
                       "        pushbyte 3\n        pushbyte 9\n        constructprop " + kPackage +
                       "NumberParseResult, 3\n        coerce_a\n        setlocal 2\n";
    // "EUR" is joined by `add` while the script runs. A literal would be held by the movie's
    // constants as well and prove nothing about the result object keeping it alive.
    body += "        findpropstrict " + kPackage + "CurrencyParseResult\n        pushdouble 2.5\n" + Str("E") +
            Str("UR") + "        add\n        constructprop " + kPackage +
            "CurrencyParseResult, 2\n        coerce_a\n        setlocal 3\n";
    // Made without arguments, this one checks the defaults: NaN and an empty currency text.
    body += "        findpropstrict " + kPackage + "CurrencyParseResult\n        constructprop " + kPackage +
            "CurrencyParseResult, 0\n        coerce_a\n        setlocal 4\n";
    // The collection has to run after the results are made and before their values are read.
    body += "        getlex \"kestrel.system\"::System\n        callpropvoid gc, 0\n";
    // The length of the default text is traced because reading it from null would raise, so "0"
    // proves an empty string.
    body += Trace(Get(2, "value")) + Trace(Get(2, "startIndex")) + Trace(Get(2, "endIndex")) +
            Trace(Get(3, "value")) + Trace(Get(3, "currencyString")) + Trace(Get(4, "value")) +
            Trace(Get(4, "currencyString") + "        getproperty length\n");
    const std::vector<std::string> lines = RunGlobalization(body);
    EXPECT_EQ(lines, (std::vector<std::string>{"1.5", "3", "9", "2.5", "EUR", "NaN", "0"})) << Joined(lines);
}

TEST(GlobalizationClasses, DateFormattingStylesAndNames)
{
    // A Date at time 0, formatted with formatUTC so that the machine's time zone cannot change the
    // expected text.
    const std::string epoch = "        findpropstrict Date\n        pushbyte 0\n        constructprop Date, 1\n";
    // Setting a pattern turns the date style to "custom" while the time style still answers
    // "long". The epoch comes out as 1970-1-1 0:0:0 because single letters are not padded. Six E's
    // are more than the field allows: the pattern is cut to "EEEE" and the status becomes
    // usingFallbackWarning, with no error raised.
    std::string body = New(2, "DateTimeFormatter", {"en-US"}) + Trace(Call(2, "getDateStyle")) +
                       Local(2) + Str("yyyy-M-d H:m:s") + "        callpropvoid setDateTimePattern, 1\n" +
                       Trace(Status(2)) + Trace(Call(2, "getDateStyle")) + Trace(Call(2, "getTimeStyle")) +
                       Trace(Call(2, "getDateTimePattern")) + Trace(Call(2, "formatUTC", epoch, 1)) +
                       Local(2) + Str("EEEEEE") + "        callpropvoid setDateTimePattern, 1\n" + Trace(Status(2)) +
                       Trace(Call(2, "getDateTimePattern"));
    // Index 0 is the first month in abbreviated form. The weekday names are asked for without
    // arguments and number 7, and the first weekday of en-US is 0.
    body += Trace(Call(2, "getMonthNames", Str("longAbbreviation") + Str("format"), 2) + "        pushbyte 0\n" +
                  "        getproperty MultinameL([PackageNamespace(\"\")])\n") +
            Trace(Call(2, "getWeekdayNames", "", 0) + "        getproperty length\n") + Trace(Call(2, "getFirstWeekday"));
    // A date made from NaN formats as an empty string and reports illegalArgumentError, raising
    // nothing.
    body += Trace(Call(2, "formatUTC", "        findpropstrict Date\n        pushnan\n        constructprop Date, 1\n", 1)) +
            Trace(Status(2));
    // The style "full" is a known one, so it is the context "xyz" that gets refused. Both share
    // one message.
    body += TryErrorText(1, Call(2, "getWeekdayNames", Str("full") + Str("xyz"), 2) + "        pop\n");
    // "custom" is what getDateStyle answers after a pattern is set, but the constructor does not
    // take it, since it comes with no pattern to use.
    body += TryErrorText(2, New(3, "DateTimeFormatter", {"en-US", "custom", "long"}));
    // "longer" begins with the valid "long", so a check of only the leading characters would let
    // it through.
    body += TryErrorText(3, New(3, "DateTimeFormatter", {"en-US", "longer"}));
    const std::vector<std::string> lines = RunGlobalization(body);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "long", "noError", "custom", "long", "yyyy-M-d H:m:s", "1970-1-1 0:0:0", "usingFallbackWarning",
                         "EEEE", "Jan", "7", "0", "", "illegalArgumentError",
                         "ArgumentError: Error #2008: Parameter invalid style or context must be one of the accepted values.",
                         "TypeError: Error #2007: Parameter Constructor Failed must be non-null.",
                         "ArgumentError: Error #2008: Parameter DateTimeFormatterStyle must be one of the accepted values."}))
        << Joined(lines);
}

// Names no locale has, and input the engines refuse, from script: the statuses and fallbacks
// the classes define, never a crash. A name too long for a record is an empty one: the
// user's locale without a warning, as for no name at all.
TEST(GlobalizationClasses, BadNamesPatternsAndTextsReportTheirStatus)
{
    // 303 characters in all. The string has to outlive the New calls below, which take it through
    // c_str().
    const std::string tooLong = "en-" + std::string(300, 'a');
    std::string body = New(2, "LocaleID", {tooLong.c_str()}) + Trace(Get(2, "name") + "        getproperty length\n") +
                       Trace(Call(2, "getLanguage")) + Trace(Status(2));
    // Text with nothing but punctuation is returned whole as the language, with an empty region
    // and usingFallbackWarning. The missing key reads as undefined.
    body += New(2, "LocaleID", {"@@==;;__--"}) + Trace(Call(2, "getLanguage")) + Trace(Call(2, "getRegion")) +
            Trace(Status(2)) + Trace(Call(2, "getKeysAndValues") + "        getproperty collation\n");
    for (const char* cls : {"Collator", "StringTools", "NumberFormatter", "CurrencyFormatter", "DateTimeFormatter"}) {
        // Register 3 is the yardstick: an object for "i-default", whose actual locale each of the
        // four names below must also end up with.
        body += New(3, cls, {"i-default"});
        for (const char* name : {tooLong.c_str(), "zz-@@", "\xC3\xBF-=;", ""}) {
            // Two lines per name, the status and then whether the actual locale equals the
            // yardstick's. The loops that build `expected` rely on this order.
            body += New(4, cls, {name}) + Trace(Status(4)) +
                    Trace(Get(4, "actualLocaleIDName") + Get(3, "actualLocaleIDName") + "        equals\n");
        }
    }
    // A valid pattern comes first, so that the checks below can see it survive each refusal.
    body += New(5, "DateTimeFormatter", {"en-US"}) + Local(5) + Str("yyyy") + "        callpropvoid setDateTimePattern, 1\n";
    // Every one of the three is refused as a whole: the status is patternSyntaxError and the
    // pattern stays "yyyy", even though parts such as "yyyy-d" would be valid by themselves.
    for (const char* pattern : {"yyyy-d xx", "dd 'x' q", "H:m:s:c"})
        body += Local(5) + Str(pattern) + "        callpropvoid setDateTimePattern, 1\n" + Trace(Status(5)) +
                Trace(Call(5, "getDateTimePattern"));
    // Signs, brackets and separators without a single digit: both parsing methods answer NaN and
    // parseError.
    body += New(6, "NumberFormatter", {"en-US"}) + Trace(Call(6, "parseNumber", Str("  (  ) -- ,. x"), 1)) +
            Trace(Status(6)) + Trace(Call(6, "parse", Str("-.-,-"), 1) + "        getproperty value\n") + Trace(Status(6));
    const std::vector<std::string> lines = RunGlobalization(body);
    // The count follows the body: 7 lines for the two identifiers, 5 x 4 x 2 = 40 for the classes,
    // 6 for the patterns and 4 for the numbers, 57 in all. A change to a loop above needs the same
    // change here.
    std::vector<std::string> expected = {"0", "", "noError", "@@==;;__--", "", "usingFallbackWarning", "undefined"};
    for (int cls = 0; cls < 5; ++cls) {
        // In the order of the names above: the overlong and the empty name count as no name and
        // give noError, the two malformed ones give usingDefaultWarning.
        for (const char* status : {"noError", "usingDefaultWarning", "usingDefaultWarning", "noError"}) {
            expected.push_back(status);
            expected.push_back("true");
        }
    }
    for (int pattern = 0; pattern < 3; ++pattern) {
        expected.push_back("patternSyntaxError");
        expected.push_back("yyyy");
    }
    expected.insert(expected.end(), {"NaN", "parseError", "NaN", "parseError"});
    EXPECT_EQ(lines, expected) << Joined(lines);
}

// A mode, style or context is known by its characters: a string built at run time names the
// same one as the class's constant.
TEST(GlobalizationClasses, ConstantTextsAreKnownByTheirCharacters)
{
    // Pushes a string that is put together while the script runs, so it is not the constant's own
    // string object. Code comparing strings by address would fail to recognise it.
    auto joined = [](const char* a, const char* b) { return Str(a) + Str(b) + "        add\n"; };
    std::string body = "        findpropstrict " + kPackage + "Collator\n" + Str("en-US") + joined("match", "ing") +
                       "        constructprop " + kPackage + "Collator, 2\n        coerce_a\n        setlocal 2\n" +
                       Trace(Get(2, "ignoreCase"));
    // Date and time styles get different values, "short" and "none", so that swapping the two
    // would show.
    body += "        findpropstrict " + kPackage + "DateTimeFormatter\n" + Str("en-US") + joined("sh", "ort") +
            joined("no", "ne") + "        constructprop " + kPackage +
            "DateTimeFormatter, 3\n        coerce_a\n        setlocal 3\n" + Trace(Call(3, "getDateStyle")) +
            Trace(Call(3, "getTimeStyle"));
    body += Trace(Call(3, "getMonthNames", joined("long", "Abbreviation") + joined("for", "mat"), 2) +
                  "        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n");
    const std::vector<std::string> lines = RunGlobalization(body);
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "short", "none", "Jan"})) << Joined(lines);
}

// A subclass whose constructor never calls its base's leaves a native object without an
// engine: every member then answers empty or raises, and none reaches for the missing engine.
TEST(GlobalizationClasses, ObjectsWithoutAnEngineAnswerEmpty)
{
    const char* const bases[] = {"DateTimeFormatter", "Collator", "StringTools", "NumberFormatter", "CurrencyFormatter",
                                 "LocaleID"};
    std::string script;
    for (const char* base : bases) {
        const std::string cls = std::string("No") + base;
        // The instance initializer only returns and makes no constructsuper call, which is what
        // leaves the engine out. In the script's init the base class is pushed on the scope stack
        // around newclass and popped after it. The getlocal0 pushed before that stays on the
        // operand stack as the target of initproperty.
        script += "class " + cls + " extends " + kPackage + base + " {\n    iinit () {\n        returnvoid\n    }\n" +
                  "    cinit {\n        returnvoid\n    }\n}\n" +
                  "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n        getlex " +
                  kPackage + base + "\n        pushscope\n        getlex " + kPackage + base + "\n        newclass " + cls +
                  "\n        popscope\n        initproperty " + cls + "\n        returnvoid\n    }\n    class " + cls +
                  "\n}\n";
    }
    // Like New, but for the classes defined above: their names stand without the package prefix,
    // and no arguments are passed.
    auto make = [](int reg, const char* cls) {
        return "        findpropstrict " + std::string(cls) + "\n        constructprop " + cls +
               ", 0\n        coerce_a\n        setlocal " + std::to_string(reg) + "\n";
    };
    const std::string epoch = "        findpropstrict Date\n        pushbyte 0\n        constructprop Date, 1\n";
    std::string ctor = make(2, "NoDateTimeFormatter");
    // The two style getters raise, so their Trace sits inside TryErrorText and only the error's
    // text comes out. The other members answer with empty values: "" for the pattern and the
    // formatted dates, 0 names, -1 as first weekday and null for both locale names. The setters do
    // nothing and leave the status at noError.
    ctor += TryErrorText(1, Trace(Call(2, "getDateStyle"))) + TryErrorText(2, Trace(Call(2, "getTimeStyle"))) +
            Trace(Call(2, "getDateTimePattern")) + Trace(Call(2, "format", epoch, 1)) +
            Trace(Call(2, "formatUTC", epoch, 1)) + Trace(Call(2, "getMonthNames") + "        getproperty length\n") +
            Trace(Call(2, "getWeekdayNames") + "        getproperty length\n") + Trace(Call(2, "getFirstWeekday")) +
            Local(2) + Str("yyyy") + "        callpropvoid setDateTimePattern, 1\n" + Trace(Status(2)) + Local(2) +
            Str("short") + Str("short") + "        callpropvoid setDateTimeStyles, 2\n" + Trace(Status(2)) +
            Trace(Get(2, "actualLocaleIDName")) + Trace(Get(2, "requestedLocaleIDName"));
    // Without an engine even "a" and "a" are not equal, and compare gives 0 for two different
    // texts, so neither answer says anything about the strings.
    ctor += make(3, "NoCollator") + Trace(Call(3, "compare", Str("a") + Str("b"), 2)) +
            Trace(Call(3, "equals", Str("a") + Str("a"), 2)) + Trace(Get(3, "ignoreCase")) +
            Trace(Get(3, "actualLocaleIDName"));
    // Here the status does tell: illegalArgumentError, unlike the date formatter's setters, which
    // leave noError.
    ctor += make(4, "NoStringTools") + Trace(Call(4, "toUpperCase", Str("a"), 1)) + Trace(Status(4));
    ctor += make(5, "NoNumberFormatter") + Trace(Call(5, "formatNumber", "        pushdouble 1.5\n", 1)) +
            Trace(Call(5, "parseNumber", Str("12"), 1)) + Trace(Get(5, "decimalSeparator"));
    ctor += make(6, "NoCurrencyFormatter") + Trace(Call(6, "format", "        pushbyte 3\n", 1)) +
            Trace(Call(6, "parse", Str("$3"), 1) + "        getproperty value\n");
    ctor += make(7, "NoLocaleID") + Trace(Call(7, "getLanguage")) + Trace(Status(7)) + Trace(Call(7, "isRightToLeft"));
    MovieSpec spec;
    // The subclasses go in as the third argument, apart from the constructor code that creates
    // them.
    spec.source = DocumentSource(ctor, "", script);
    Movie m;
    m.Load(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{
                           "ArgumentError: Error #2008: Parameter getDateStyle must be one of the accepted values.",
                           "ArgumentError: Error #2008: Parameter getTimeStyle must be one of the accepted values.",
                           "", "", "", "0", "0", "-1", "noError", "noError", "null", "null",
                           "0", "false", "false", "null",
                           "", "illegalArgumentError",
                           "", "NaN", "null",
                           "", "NaN",
                           "", "illegalArgumentError", "false"}))
        << Joined(m.lines);
}

// The native constructor run a second time, as code of the package may: the object serves the
// new locale and the engine of the first run is closed, not lost.
TEST(GlobalizationClasses, ConstructingAgainReplacesTheEngine)
{
    // `args` is assembly text that pushes the arguments and `argc` must equal the number of
    // pushes, which differs between the classes.
    const struct {
        const char* cls;
        std::string args;
        int argc;
    } cases[] = {
        {"Collator", Str("de-DE") + Str("sorting"), 2},
        {"StringTools", Str("de-DE"), 1},
        {"NumberFormatter", Str("de-DE"), 1},
        {"CurrencyFormatter", Str("de-DE"), 1},
        {"DateTimeFormatter", Str("de-DE") + Str("long") + Str("long"), 3},
    };
    std::string body;
    // The object is first made for fr-FR by the normal route. A direct call of `ctor` then passes
    // de-DE, and the actual locale name tells which of the two runs counts.
    for (const auto& c : cases)
        body += New(2, c.cls, {"fr-FR"}) + Local(2) + c.args + "        callpropvoid glob::ctor, " +
                std::to_string(c.argc) + "\n" + Trace(Get(2, "actualLocaleIDName"));
    MovieSpec spec;
    // Declares the alias `glob` for the package's internal namespace, which the body uses to name
    // `ctor`.
    spec.source = DocumentSource(body, "", "namespace glob = PackageInternalNs(\"kestrel.globalization\")\n");
    Movie m;
    m.Load(BuildMovie(spec));
    // Parentheses and not braces: this is the constructor taking a count and a value, one "de-DE"
    // per case.
    EXPECT_EQ(m.lines, (std::vector<std::string>(std::size(cases), "de-DE"))) << Joined(m.lines);
}

} // namespace globalization_script
} // namespace
