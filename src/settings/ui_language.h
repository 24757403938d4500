#pragma once
// Which catalogue the window speaks, chosen from the environment by GNU gettext's rules, as every
// other program on the user's desktop chooses.

#include <functional>
#include <string>
#include <vector>

// The locale variables as the environment has them (empty for unset).
struct LanguageEnvironment {
    std::string language;    // LANGUAGE: languages in order of preference, separated by ":"
    std::string lcAll;       // LC_ALL
    std::string lcMessages;  // LC_MESSAGES
    std::string lang;        // LANG
};

// The catalogue to use out of those `listAvailable` returns (codes such as "de" or "pt_BR"), or ""
// for the texts as written, in English. The locale for messages is LC_ALL, else LC_MESSAGES, else
// LANG; unset, "C" or "POSIX" (with or without a codeset) it means English and LANGUAGE is
// ignored. Otherwise LANGUAGE, if set, lists the languages to try in order, else the locale's own
// language is the one. Each is tried as language_TERRITORY, then as the language alone (codeset
// and modifier dropped); English ("en...") ends the search with the texts as written. Looking for
// catalogues takes time at start-up, so `listAvailable` is called at most once, and only when a
// language other than English is wanted.
std::string chooseCatalogue(const LanguageEnvironment& environment,
                            const std::function<std::vector<std::string>()>& listAvailable);
