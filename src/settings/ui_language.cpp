/*
 * Picks a translation catalogue from the locale variables, or an empty string for the built-in
 * English texts. The message locale is settled first, because a plain C locale ends the matter
 * before LANGUAGE is looked at. The wanted languages are then tried in order against the available
 * catalogues, which are fetched on the first lookup.
 */
#include "settings/ui_language.h"

#include <algorithm>

namespace {

// "de_AT.UTF-8@euro" as "de_AT".
std::string withoutCodesetAndModifier(const std::string& name) {
    // Without either character find_first_of gives npos, and substr then keeps the whole name.
    return name.substr(0, name.find_first_of(".@"));
}

bool isPlainC(const std::string& locale) {
    const std::string name = withoutCodesetAndModifier(locale);
    return name.empty() || name == "C" || name == "POSIX";
}

std::vector<std::string> split(const std::string& list, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = list.find(separator, start);
        // Empty parts are kept, so "de::fr" gives "de", "" and "fr"; the caller skips the empty
        // one. After the last separator the length reaches past the end, and substr cuts it to
        // what is left.
        parts.push_back(list.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::string chooseCatalogue(const LanguageEnvironment& environment,
                            const std::function<std::vector<std::string>()>& listAvailable) {
    const std::string& messages = !environment.lcAll.empty()        ? environment.lcAll
                                  : !environment.lcMessages.empty() ? environment.lcMessages
                                                                    : environment.lang;
    if (isPlainC(messages)) return std::string();
    const std::vector<std::string> wanted = environment.language.empty()
                                                ? std::vector<std::string>{messages}
                                                : split(environment.language, ':');
    std::vector<std::string> available;
    // Kept apart from the list itself, so that an empty list is not fetched again.
    bool listed = false;
    const auto has = [&](const std::string& code) {
        if (!listed) {
            available = listAvailable();
            listed = true;
        }
        return std::find(available.begin(), available.end(), code) != available.end();
    };
    for (const std::string& entry : wanted) {
        const std::string full = withoutCodesetAndModifier(entry);
        if (full.empty()) continue;
        const std::string language = full.substr(0, full.find('_'));
        // Comes before the lookups, so English stops the search even if a later language has a
        // catalogue: "fr:en:de" with only "de" available gives the English texts.
        if (language == "en") return std::string();
        if (has(full)) return full;
        if (has(language)) return language;
    }
    return std::string();
}
