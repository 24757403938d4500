/*
 * Looks up UTF-8 English texts in the process's current translations.
 */
#include "app/user_text.h"

#include <wx/intl.h>

wxString userText(const std::string& english) {
    return wxGetTranslation(wxString::FromUTF8(english));
}

wxString userText(const UserText& text) {
    const wxString format = userText(text.format);
    // Values go in after the lookup, since the catalogue's key is the unfilled format.
    return wxString::FromUTF8(fillIn(std::string(format.utf8_str()), text.values));
}
