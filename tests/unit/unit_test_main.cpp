// Main of the core unit tests. The process takes the locale of its environment, as the programs
// do (the window's toolkit puts it in force at start), so that a run with a German locale
// (ctest core_unit_tests_german_locale) shows that numbers and files keep the "C" format
// whatever the user's locale. Only the C library's locale: neither program changes the C++
// global locale, and the tests that need one (comma_locale.h) set it themselves.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* inForce = std::setlocale(LC_ALL, "");
    // A run meant for a given locale must not pass quietly in another one.
    if (const char* wanted = std::getenv("VARNEL_TEST_LOCALE")) {
        if (inForce == nullptr || std::string(inForce) != wanted) {
            std::fprintf(stderr, "The locale %s is not to be had (LOCPATH, LC_ALL?)\n", wanted);
            return 1;
        }
        std::printf("Running under the locale %s (decimal point \"%s\")\n", inForce,
                    std::localeconv()->decimal_point);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
