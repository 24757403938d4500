// The window's language from the environment, by the rules gettext programs follow.

#include "settings/ui_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UiLanguageTest, ChoosesAsGettextDoes) {
    const std::vector<std::string> available = {"de", "pt_BR"};
    const struct {
        const char* what;
        LanguageEnvironment environment;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        const char* catalogue;
        // Whether the catalogues had to be looked for: not when English is chosen either way.
        bool listed = true;
    } cases[] = {
        {"nothing set", {"", "", "", ""}, "", false},
        {"a German locale", {"", "", "", "de_DE.UTF-8"}, "de"},
        {"an Austrian one, with a modifier", {"", "", "", "de_AT.UTF-8@euro"}, "de"},
        {"the language alone", {"", "", "", "de"}, "de"},
        {"an English locale", {"", "", "", "en_GB.UTF-8"}, "", false},
        {"a language without a catalogue", {"", "", "", "fr_FR.UTF-8"}, ""},
        {"a territory's own catalogue", {"", "", "", "pt_BR.UTF-8"}, "pt_BR"},
        {"no catalogue for the territory", {"", "", "", "pt_PT.UTF-8"}, ""},
        // LANGUAGE comes first, in its order, skipping languages without a catalogue...
        {"LANGUAGE over LANG", {"de", "", "", "en_US.UTF-8"}, "de"},
        {"LANGUAGE in order", {"fr:de:pt_BR", "", "", "fr_FR.UTF-8"}, "de"},
        {"LANGUAGE with empty entries", {":de_CH:", "", "", "fr_FR.UTF-8"}, "de"},
        // ... but English asked for first is English.
        {"English before German", {"en:de", "", "", "de_DE.UTF-8"}, "", false},
        {"LANGUAGE with no catalogue at all", {"fr:it", "", "", "de_DE.UTF-8"}, ""},
        // Under the C locale LANGUAGE is ignored, whatever the codeset.
        {"LANGUAGE under C", {"de", "", "", "C"}, "", false},
        {"LANGUAGE under C.UTF-8", {"de", "", "", "C.UTF-8"}, "", false},
        {"LANGUAGE under POSIX", {"de", "", "", "POSIX"}, "", false},
        {"LANGUAGE and nothing else", {"de", "", "", ""}, "", false},
        // LC_ALL over LC_MESSAGES over LANG.
        {"LC_ALL over LANG", {"", "de_DE.UTF-8", "", "en_US.UTF-8"}, "de"},
        {"LC_ALL C over LANG", {"", "C", "", "de_DE.UTF-8"}, "", false},
        {"LC_MESSAGES over LANG", {"", "", "de_DE.UTF-8", "en_US.UTF-8"}, "de"},
        {"LC_ALL over LC_MESSAGES", {"", "en_US.UTF-8", "de_DE.UTF-8", ""}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int listings = 0;
        EXPECT_EQ(chooseCatalogue(c.environment,
                                  [&] {
                                      ++listings;
                                      return available;
                                  }),
                  c.catalogue);
        EXPECT_EQ(listings, c.listed ? 1 : 0);
    }
}

TEST(UiLanguageTest, NoCataloguesMeansEnglish) {
    EXPECT_EQ(
        chooseCatalogue({"de", "", "", "de_DE.UTF-8"}, [] { return std::vector<std::string>(); }),
        "");
}

}  // namespace
