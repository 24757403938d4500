#include "app/translations.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "settings/ui_language.h"

namespace {

constexpr char kDomain[] = "varnel-config";

// The folder as the system sees it (symbolic links resolved), for comparing folders.
std::filesystem::path resolved(const wxString& path) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(std::filesystem::path(path.utf8_string()), ignored);
}

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto inFolder = folder.begin();
    auto inPath = path.begin();
    for (; inFolder != folder.end(); ++inFolder, ++inPath) {
        // A trailing separator leaves an empty last element.
        if (inFolder->empty()) continue;
        if (inPath == path.end() || *inPath != *inFolder) return false;
    }
    return true;
}

}  // namespace

std::vector<wxString> catalogueFolders(const wxString& executablePath) {
    std::vector<wxString> folders;
    const std::filesystem::path executable = resolved(executablePath);
    const std::filesystem::path buildDir = resolved(wxString::FromUTF8(VARNEL_BUILD_DIR));
    if (!buildDir.empty() && isWithin(executable, buildDir)) {
        folders.push_back(wxString::FromUTF8((buildDir / "locale").string()));
    }
    wxFileName installed(wxFileName(executablePath).GetPath(), wxString());
    for (const wxString& part : wxSplit(wxString::FromUTF8(VARNEL_LOCALE_DIR_FROM_BIN), '/')) {
        installed.AppendDir(part);
    }
    installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    folders.push_back(installed.GetPath());
    return folders;
}

void setUpTranslations() {
    // The lookup folders are the loader's, for the whole process: added once.
    static const bool foldersAdded = [] {
        for (const wxString& folder :
             catalogueFolders(wxStandardPaths::Get().GetExecutablePath())) {
            wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
        }
        return true;
    }();
    (void)foldersAdded;

    // The C library takes the environment's locale, so that GTK's own texts (in its file
    // chooser, say) follow the user's language too; wxWidgets leaves the "C" locale in force
    // unless asked. The numbers stay in the "C" format the program writes and reads them in.
    // wxUILocale::UseDefault() is left out on purpose: it would also make the toolkit's number
    // validators use the user's decimal separator, where the program keeps the "C" format (the
    // maximum run time, for one).
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);  // owns it from now on, and deletes any earlier one
    // The toolkit's own choice puts LANG before LANGUAGE; the user's desktop follows gettext.
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const LanguageEnvironment environment{variable("LANGUAGE"), variable("LC_ALL"),
                                          variable("LC_MESSAGES"), variable("LANG")};
    const std::string catalogue = chooseCatalogue(environment, [translations] {
        std::vector<std::string> available;
        for (const wxString& code : translations->GetAvailableTranslations(kDomain)) {
            available.push_back(code.utf8_string());
        }
        return available;
    });
    // English is the language the texts are written in: no catalogue at all, neither the
    // program's nor the toolkit's (whose texts are English too), and no time spent looking for one
    // at start-up: for English the folders are not even searched.
    if (catalogue.empty()) {
        translations->SetLanguage(wxString("en"));
        return;
    }
    translations->SetLanguage(wxString::FromUTF8(catalogue));
    translations->AddStdCatalog();
    translations->AddCatalog(kDomain);
}
