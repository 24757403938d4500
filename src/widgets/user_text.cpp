#include "widgets/user_text.h"

#include <wx/intl.h>

wxString userText(const std::string& english) {
    // An empty text stays empty: looked up, it would give the catalogue's header.
    if (english.empty()) return wxString();
    return wxGetTranslation(wxString::FromUTF8(english));
}

wxString userText(const UserText& text) {
    if (text.compose) {
        return wxString::FromUTF8(text.compose(
            [](const UserText& part) { return std::string(userText(part).utf8_str()); }));
    }
    const wxString format = userText(text.format);
    return wxString::FromUTF8(fillIn(std::string(format.utf8_str()), text.values));
}
