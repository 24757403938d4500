#pragma once
// Puts a German locale in force for the whole process while it lives: the C library formats
// numbers with a decimal comma (as after the toolkit's setlocale(LC_ALL, "") for a German user)
// and so do new C++ streams. The previous locales come back when it goes.
//
// The build compiles de_DE.UTF-8 into its own tree (VARNEL_TEST_LOCPATH), so nothing needs
// installing on the machine; an installed one is used otherwise. Without either, active() is
// false and the caller skips.

#include <clocale>
#include <cstdlib>
#include <locale>
#include <optional>
#include <string>

class CommaLocale {
public:
    CommaLocale() : savedC_(std::setlocale(LC_ALL, nullptr)) {
        if (const char* path = std::getenv("LOCPATH")) savedLocPath_ = path;
#ifdef VARNEL_TEST_LOCPATH
        setenv("LOCPATH", VARNEL_TEST_LOCPATH, 1);
        active_ = setNumeric();
        restoreLocPath();
#endif
        if (!active_) active_ = setNumeric();
        if (active_) {
            savedCpp_ = std::locale::global(std::locale(std::locale::classic(), new Comma));
        }
    }

    ~CommaLocale() {
        // A named C++ locale sets the C locale too, so the C locale goes back last.
        if (savedCpp_) std::locale::global(*savedCpp_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }

    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };

    static bool setNumeric() {
        return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr &&
               std::string(std::localeconv()->decimal_point) == ",";
    }

    void restoreLocPath() {
        if (savedLocPath_) {
            setenv("LOCPATH", savedLocPath_->c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }

    std::string savedC_;
    std::optional<std::string> savedLocPath_;
    std::optional<std::locale> savedCpp_;
    bool active_ = false;
};
