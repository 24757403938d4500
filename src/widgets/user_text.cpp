#include "widgets/user_text.h"

#include <wx/intl.h>

wxString userText(const std::string& english) {
    // An empty text stays empty: looked up, it would give the catalogue's header.
    if (english.empty()) return wxString();
    return wxGetTranslation(wxString::FromUTF8(english));
}

wxString userText(const UserText& text) {
    const wxString format = userText(text.format);
    return wxString::FromUTF8(fillIn(std::string(format.utf8_str()), text.values));
}
