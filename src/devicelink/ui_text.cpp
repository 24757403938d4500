/*
 * Fills values into translatable formats and gets a displayable text back out of exceptions.
 */
#include "devicelink/ui_text.h"

std::string fillIn(const std::string& format, const std::vector<std::string>& values) {
    std::string text;
    text.reserve(format.size());
    for (std::string::size_type i = 0; i < format.size(); ++i) {
        // The scan covers only the format, so a value that itself contains "{2}" is inserted
        // untouched. With two values, "{3}" has no index and is copied as it stands.
        const bool marker = format[i] == '{' && i + 2 < format.size() && format[i + 1] >= '1' &&
                            format[i + 1] <= '9' && format[i + 2] == '}';
        const auto index = marker ? static_cast<std::size_t>(format[i + 1] - '1') : 0;
        if (marker && index < values.size()) {
            text += values[index];
            i += 2;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::string english(const UserText& text) {
    if (text.compose) return text.compose([](const UserText& part) { return english(part); });
    return fillIn(text.format, text.values);
}

UserText userTextOf(const std::exception& error) {
    // A cross-cast: HasUserText is unrelated to std::exception, so only the object's dynamic type
    // can reveal it.
    if (const auto* carried = dynamic_cast<const HasUserText*>(&error)) return carried->userText;
    return UserText(error.what());
}

UserText userTextOf(const std::exception_ptr& error) {
    try {
        // A null pointer must not reach std::rethrow_exception, so it falls through to the fixed
        // text.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userTextOf(e);
    } catch (...) {
    }
    return UserText(UI_TEXT("unknown error."));
}
