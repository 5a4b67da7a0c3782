/*
 * Chooses, for a requested locale and a service, the best of the locales ICU offers, and ties
 * records to the ICU id they stand for. The available locales are loaded once into a shared list;
 * ResolveServiceLocale scores the request against them, falls back on the user's default when none
 * scores high enough, and carries the request's keywords over to the match. ServiceLocales keeps
 * the requested and the resolved record together, and the enumerator uses it to list the locales
 * that resolve to themselves. Entries reached through At are borrowed; the other records returned
 * belong to the caller.
 */
#include "kestrel/platform/host/LocaleResolution.h"

#include <unicode/locid.h>
#include <unicode/ucal.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

// Owns the records, so that the process's exit frees them when no teardown did.
struct AvailableList : std::vector<LocaleRecord*> {
    // Release empties the list after destroying its records, so they are not destroyed a second
    // time here.
    ~AvailableList()
    {
        for (LocaleRecord* r : *this)
            LocaleRecord::Destroy(r);
    }
};

// The lock covers loading and release. Count and At read the list without it, so EnsureLoaded must
// have returned before they are used, and Release must not run while an entry is in use.
std::mutex gAvailableLock;
AvailableList gAvailable;
std::atomic<bool> gAvailableLoaded{false};

// `more` lists the characters allowed beside letters and digits. Empty text is refused, so a pair
// with nothing before or after its '=' does not pass.
bool IcuKeywordText(const std::string& text, const char* more)
{
    if (text.empty())
        return false;
    // The cast is needed because a plain char may be negative, which isalnum does not accept.
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(more, c))
            return false;
    return true;
}

// The longest keyword name ICU's locales hold.
constexpr size_t kIcuKeywordNameMax = 24;

// ICU's id for a resolved name: the matched locale's own id, then those of the request's
// keywords (the text after the matched name, from its separator on) that ICU can take. Its
// formatters crash on a locale it cannot parse instead of reporting an error: only keywords
// of the letters its own ids use and names it has room for reach it, and when it still cannot
// parse the id (too many keywords) the locale serves without them.
std::string ToIcuId(const std::string& baseId, const std::string& keywordText)
{
    std::string keywords;
    // Starting at 1 steps over the '@', and empty text skips the loop. With
    // "@calendar=buddhist;x-y=1" the first pair is kept and the second dropped, because its name
    // contains a '-'.
    for (size_t from = 1; from <= keywordText.size();) {
        const size_t end = std::min(keywordText.find(';', from), keywordText.size());
        const std::string pair = keywordText.substr(from, end - from);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && eq <= kIcuKeywordNameMax && IcuKeywordText(pair.substr(0, eq), "") &&
            IcuKeywordText(pair.substr(eq + 1), "-_+/."))
            keywords += (keywords.empty() ? "@" : ";") + pair;
        from = end + 1;
    }
    const std::string id = baseId + keywords;
    return icu::Locale(id.c_str()).isBogus() ? baseId : id;
}

// Points the record to a new constant object; copies made earlier keep the one they share.
void AttachPlatformLocale(LocaleRecord* r, const std::string& icuId)
{
    r->platformLocale = std::make_shared<const PlatformLocale>(PlatformLocale{icuId});
}

// Asks for the full list of calendars, not just those in common use. An error before a match reads
// as unknown, and NameWithKeywords then drops the calendar.
bool PlatformKnowsCalendar(const std::string& calendar)
{
    UErrorCode err = U_ZERO_ERROR;
    UEnumeration* all = ucal_getKeywordValuesForLocale("calendar", "", false, &err);
    if (U_FAILURE(err))
        return false;
    bool known = false;
    int32_t length = 0;
    // An error or a hit leaves the loop by break, not by return, so that the enumeration is still
    // closed.
    while (const char* id = uenum_next(all, &length, &err)) {
        if (U_FAILURE(err))
            break;
        if (calendar == id) {
            known = true;
            break;
        }
    }
    uenum_close(all);
    return known;
}

// The request's keywords after the best match's name, with the calendar named as the
// platform names it, or left out when the platform has no such calendar.
std::string NameWithKeywords(const LocaleRecord* best, const LocaleRecord* requested)
{
    std::string name = std::string(best->name) + requested->KeywordText();
    const std::string calendar = requested->KeywordValue("calendar");
    if (calendar.empty())
        return name;
    static const char* const kRenamed[][2] = {
        {"arabic", "islamic"}, {"civil-arabic", "islamic-civil"}, {"thai-buddhist", "buddhist"}};
    const std::string old = "calendar=" + calendar;
    const size_t at = name.find(old);
    if (at == std::string::npos)
        return name;
    // A renamed calendar is taken without asking ICU: "th-TH@calendar=thai-buddhist" becomes
    // "th-TH@calendar=buddhist".
    for (const auto& pair : kRenamed) {
        if (calendar == pair[0])
            return name.replace(at, old.size(), std::string("calendar=") + pair[1]);
    }
    if (PlatformKnowsCalendar(calendar))
        return name;
    // One separator must go with the keyword: the ';' before it or, if the keyword comes first,
    // the one after it. For a calendar foo that ICU lacks, "en@calendar=foo;collation=phonebook"
    // becomes "en@collation=phonebook", while "en@calendar=foo" is left with a bare '@', which is
    // removed below.
    size_t from = at, to = at + old.size();
    if (from > 0 && name[from - 1] == ';')
        --from;
    else if (to < name.size() && name[to] == ';')
        ++to;
    name.erase(from, to - from);
    if (!name.empty() && name.back() == '@')
        name.pop_back();
    return name;
}

} // namespace

void AvailableLocales::EnsureLoaded()
{
    // Fast path without the lock. The acquire load pairs with the release store below, so a thread
    // that sees true also sees the filled list.
    if (gAvailableLoaded.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(gAvailableLock);
    // Another thread may have loaded the list while this one waited for the lock.
    if (gAvailableLoaded.load(std::memory_order_relaxed))
        return;
    const int32_t count = uloc_countAvailable();
    gAvailable.reserve(size_t(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) {
        const char* id = uloc_getAvailable(i);
        if (!id || std::strlen(id) > 1023)
            continue;
        GlobalizationStatus status;
        LocaleRecord* r = LocaleRecord::Create(id, &status);
        if (!r)
            continue;
        // Create brings the name into canonical form, "en_US" into "en-US", so ICU's own spelling
        // is kept beside it.
        AttachPlatformLocale(r, id);
        gAvailable.push_back(r);
    }
    gAvailableLoaded.store(true, std::memory_order_release);
}

// Entries handed out by At, and an enumerator's current one, are dead after this. The next
// EnsureLoaded builds a new list.
void AvailableLocales::Release()
{
    std::lock_guard<std::mutex> lock(gAvailableLock);
    for (LocaleRecord* r : gAvailable)
        LocaleRecord::Destroy(r);
    gAvailable.clear();
    gAvailable.shrink_to_fit();
    gAvailableLoaded.store(false, std::memory_order_release);
}

size_t AvailableLocales::Count() { return gAvailable.size(); }

const LocaleRecord* AvailableLocales::At(size_t index) { return index < gAvailable.size() ? gAvailable[index] : nullptr; }

// Scores how well c serves a request for r; 0 means a different language. Equal scripts weigh more
// than all the bonuses below them together, and equal regions more than the rest. With a null
// keyword, "en-GB" against "en-US" gives 0x8100 + 0x4000 + 0x400 + 0x1000 + 0x800 = 0xDD00, and
// against "en-AU" 0xD500. The two sides are not interchangeable, since some bonuses look at the
// candidate alone.
uint32_t LocaleMatchScore(const LocaleRecord* r, const LocaleRecord* c, const char* keyword)
{
    if (r->Span(r->language) != c->Span(c->language))
        return 0;
    uint32_t score = 0x8100;
    if (r->ScriptOrDefault() == c->ScriptOrDefault())
        score += 0x4000;
    if (r->RegionOrDefault() == c->RegionOrDefault())
        score += 0x2000;
    if (r->Span(r->variants) == c->Span(c->variants))
        score += 0x400;
    if (keyword && std::strcmp(keyword, "userinterface") == 0) {
        if (r->region.present() == c->region.present())
            score += 0x800;
    } else {
        if (c->region.present())
            score += 0x1000;
        // Holds for a candidate without a region, or with the usual region of its language and
        // stated script: "en-US" passes, "en-AU" does not.
        if (c->RegionOrDefault() == c->defaultRegion)
            score += 0x800;
        if (keyword) {
            GlobalizationStatus status;
            char value[LocaleRecord::kMaxName + 1];
            LocaleRecord::GetKeywordValue(c, keyword, value, sizeof value, &status);
            if (status == 0 && r->KeywordValue(keyword) == value)
                score += 0x200;
        }
    }
    // Each keyword of either side: one up when both agree on it, one down otherwise.
    for (const LocaleRecord* side : {r, c}) {
        // A keyword held by both sides is met twice, so agreement adds 2 and a different value
        // takes 2 away. Names of at most 199 bytes hold too few keywords to use up the 0x8100, so
        // the unsigned score cannot wrap.
        GlobalizationStatus status;
        const int32_t n = LocaleRecord::CountKeywords(side, &status);
        for (int32_t i = 0; i < n; ++i) {
            char key[LocaleRecord::kMaxName + 1];
            LocaleRecord::GetKeywordName(side, i, key, sizeof key, &status);
            GlobalizationStatus rs, cs;
            char rv[LocaleRecord::kMaxName + 1], cv[LocaleRecord::kMaxName + 1];
            LocaleRecord::GetKeywordValue(r, key, rv, sizeof rv, &rs);
            LocaleRecord::GetKeywordValue(c, key, cv, sizeof cv, &cs);
            if (rs == 0 && cs == 0 && std::strcmp(rv, cv) == 0)
                score += 1;
            else
                score -= 1;
        }
    }
    return score;
}

// A single null name is read as "i-default" by Create; only two nulls get the fixed score. Running
// out of memory gives 0, the same as no match.
uint32_t ScoreLocaleNames(const char* requested, const char* candidate, const char* keyword)
{
    if (!requested && !candidate)
        return 0xFE00;
    GlobalizationStatus status;
    LocaleRecord* r = LocaleRecord::Create(requested, &status);
    LocaleRecord* c = LocaleRecord::Create(candidate, &status);
    const uint32_t score = r && c ? LocaleMatchScore(r, c, keyword) : 0;
    LocaleRecord::Destroy(r);
    LocaleRecord::Destroy(c);
    return score;
}

// `service` must not be null. A null result means that memory ran out; there is no status to say
// so.
LocaleRecord* UserDefaultLocale(const char* service)
{
    GlobalizationStatus status;
    LocaleRecord* r = LocaleRecord::Create("i-default", &status);
    if (!r)
        return nullptr;
    const char* current = uloc_getDefault();
    const size_t n = current ? std::strlen(current) : 0;
    // Parsing happens in a separate record because Parse needs unset spans and r already holds
    // those of "i-default". The assignment replaces r as a whole, platform locale included, so
    // attaching has to come after it.
    LocaleRecord fresh;
    if (n <= LocaleRecord::kMaxName)
        std::memcpy(fresh.name, current ? current : "", n + 1);
    fresh.Parse();
    *r = fresh;
    // Collation then compares with the platform's canonical (root) locale.
    if (std::strcmp(service, kCollationService) != 0)
        AttachPlatformLocale(r, current ? current : "");
    return r;
}

// `requested` must not be null. For an empty name a null result can come with status 0, which
// ServiceLocales::Open turns into a memory error.
LocaleRecord* ResolveServiceLocale(const LocaleRecord* requested, const char* service, GlobalizationStatus* status)
{
    *status = 0;
    AvailableLocales::EnsureLoaded();
    if (requested->name[0] == 0)
        return UserDefaultLocale(service);
    const LocaleRecord* best = nullptr;
    uint32_t bestScore = 0;
    for (size_t i = 0; i < AvailableLocales::Count(); ++i) {
        const LocaleRecord* c = AvailableLocales::At(i);
        const uint32_t score = LocaleMatchScore(requested, c, service);
        // The strict comparison keeps the earlier locale of the list on a tie.
        if (score > bestScore) {
            best = c;
            bestScore = score;
        }
    }
    if (!best || bestScore <= kScoreAcceptable) {
        LocaleRecord* r = UserDefaultLocale(service);
        if (*status <= 0)
            *status = kGlobUsingDefaultWarning;
        if (!r)
            *status = kGlobMemoryAllocation;
        return r;
    }
    if (!requested->keywords.present()) {
        // A copy of the list entry already carries its ICU id.
        LocaleRecord* r = LocaleRecord::Copy(best, status);
        if (r && bestScore <= kScoreRegionDiffers)
            MergeStatus(status, kGlobUsingFallbackWarning);
        return r;
    }
    const std::string name = NameWithKeywords(best, requested);
    if (name.size() > LocaleRecord::kMaxName) {
        // The keywords do not fit after the longer name: the match serves without them, and
        // says so, rather than as an empty locale.
        LocaleRecord* r = LocaleRecord::Copy(best, status);
        if (r)
            MergeStatus(status, kGlobUsingFallbackWarning);
        return r;
    }
    // Parsing the joined name gives spans that cover the keywords, but Create attaches no platform
    // locale, so that is done here. For the match "de-DE" and the name "de-DE@collation=phonebook"
    // the ICU id becomes "de_DE@collation=phonebook".
    LocaleRecord* r = LocaleRecord::Create(name.c_str(), status);
    if (r)
        AttachPlatformLocale(r, ToIcuId(PlatformLocaleId(best), name.substr(std::strlen(best->name))));
    return r;
}

// Both pointers are overwritten or dropped without regard to old records, so the pair must be new
// or closed. On failure it is closed again and the status is an error; on success the status may
// still hold a warning from the resolution.
bool ServiceLocales::Open(ServiceLocales* pair, const LocaleRecord* requested, const char* service,
                          GlobalizationStatus* status)
{
    *status = 0;
    pair->requested = requested ? LocaleRecord::Copy(requested, status) : LocaleRecord::Create("i-default", status);
    if (pair->requested) {
        // No request, or "i-default", leads straight to the user's default without any scoring.
        if (requested && std::strcmp(requested->name, "i-default") != 0) {
            pair->actual = ResolveServiceLocale(pair->requested, service, status);
        } else {
            pair->actual = UserDefaultLocale(service);
        }
    }
    if (!pair->requested || !pair->actual) {
        if (*status <= 0)
            *status = kGlobMemoryAllocation;
        Close(pair);
        return false;
    }
    return true;
}

void ServiceLocales::Close(ServiceLocales* pair)
{
    LocaleRecord::Destroy(pair->actual);
    LocaleRecord::Destroy(pair->requested);
    // Cleared so that a second Close finds nothing to free.
    pair->actual = pair->requested = nullptr;
}

LocaleRecord* ServiceLocales::Get(const ServiceLocales* pair, int32_t which, GlobalizationStatus* status)
{
    *status = 0;
    if (!pair || which < 0 || which > 2) {
        *status = kGlobIllegalArgument;
        return nullptr;
    }
    // 0 and 1 both give the resolved record. The caller owns the copy.
    return LocaleRecord::Copy(which == 2 ? pair->requested : pair->actual, status);
}

AvailableLocaleEnumerator* AvailableLocaleEnumerator::Open(const char* service, GlobalizationStatus* status)
{
    *status = 0;
    AvailableLocales::EnsureLoaded();
    auto* e = new (std::nothrow) AvailableLocaleEnumerator;
    if (!e) {
        *status = kGlobMemoryAllocation;
        return nullptr;
    }
    e->service = service;
    return e;
}

bool AvailableLocaleEnumerator::Next(GlobalizationStatus* status)
{
    *status = 0;
    current = nullptr;
    // The index moves on before anything else, so a call after a failure goes on with the next
    // candidate. A candidate is resolved in full, hence scored against the whole list, and is
    // passed over when a differently named locale would serve in its place.
    for (++index; size_t(index) < AvailableLocales::Count(); ++index) {
        const LocaleRecord* candidate = AvailableLocales::At(size_t(index));
        ServiceLocales pair;
        if (!ServiceLocales::Open(&pair, candidate, service.c_str(), status))
            return false;
        const bool same = std::strcmp(pair.actual->name, pair.requested->name) == 0;
        ServiceLocales::Close(&pair);
        if (same) {
            *status = 0;
            current = candidate;
            return true;
        }
    }
    *status = kGlobIndexOutOfBounds;
    return false;
}

LocaleRecord* AvailableLocaleEnumerator::Current(GlobalizationStatus* status) const
{
    *status = 0;
    if (!current) {
        *status = kGlobIllegalArgument;
        return nullptr;
    }
    return LocaleRecord::Copy(current, status);
}

void AvailableLocaleEnumerator::Close(AvailableLocaleEnumerator* e) { delete e; }

// Moves the names that suit `wanted` to the front of `available`, in order of preference, and
// returns how many there are; the others follow in their old order.
int32_t OrderPreferredLocales(const std::vector<std::string>& wanted, std::vector<std::string>* available,
                              const char* keyword, GlobalizationStatus* status)
{
    *status = 0;
    if (wanted.empty() || available->empty())
        return 0;
    size_t placed = 0;
    for (size_t group = 0; group < wanted.size();) {
        // The group: w and the following wanted names of its language and script.
        size_t end = group + 1;
        while (end < wanted.size() &&
               ScoreLocaleNames(wanted[group].c_str(), wanted[end].c_str(), keyword) > kScoreAcceptable)
            ++end;
        // The threshold is the outer loop, so a match that passes the first threshold for a later
        // name of the group goes ahead of one that passes only a later threshold for the group's
        // first name.
        for (uint32_t threshold : {kScoreNearExact, kScoreRegionDiffers, kScoreAcceptable}) {
            for (size_t w = group; w < end; ++w) {
                for (;;) {
                    // An index equal to the size stands for no match. Names already placed are not
                    // scored again, as the search starts behind them.
                    size_t bestAt = available->size();
                    uint32_t bestScore = threshold;
                    for (size_t a = placed; a < available->size(); ++a) {
                        const uint32_t score = ScoreLocaleNames(wanted[w].c_str(), (*available)[a].c_str(), keyword);
                        if (score > bestScore) {
                            bestScore = score;
                            bestAt = a;
                        }
                    }
                    if (bestAt == available->size())
                        break;
                    std::string chosen = std::move((*available)[bestAt]);
                    // Erasing and inserting, unlike a swap, keeps the rest in order: with placed 0
                    // and bestAt 2, {a, b, c} becomes {c, a, b}.
                    available->erase(available->begin() + std::ptrdiff_t(bestAt));
                    available->insert(available->begin() + std::ptrdiff_t(placed), std::move(chosen));
                    ++placed;
                }
            }
        }
        group = end;
    }
    return int32_t(placed);
}

// Also empty for a record that had no platform locale attached, such as the user's default for
// collation.
std::string PlatformLocaleId(const LocaleRecord* record)
{
    return record && record->platformLocale ? record->platformLocale->icuId : std::string();
}
