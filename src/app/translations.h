#pragma once
// The window's language: the catalogues of the program (domain "varnel-config") and of the
// toolkit (its stock texts), in the language the user's environment asks for (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, by gettext's rules: settings/ui_language.h). English, the texts as written,
// when there is no catalogue for it.

#include <wx/string.h>

#include <vector>

// Where catalogues are looked for, first found first used: <dir>/<lang>/LC_MESSAGES/<domain>.mo.
// The installed ones lie beside the executable's folder (<prefix>/bin and
// <prefix>/share/locale); an executable under the build directory (the program or a test) also
// finds the ones the build made, <build>/locale, ahead of any installed copy.
std::vector<wxString> catalogueFolders(const wxString& executablePath);

// Puts the environment's locale in force for the C library, numbers excepted (they stay "C"), and
// makes the catalogues for the environment's language the process's translations, replacing any
// set before. Call at start, on the GUI thread, before any window is made.
void setUpTranslations();
