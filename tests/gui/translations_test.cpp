// Where the program looks for its catalogues: beside an installed executable, and in the build
// directory for one run from there (the program or a test).

#include "app/translations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> foldersFor(const std::string& executable) {
    std::vector<std::string> folders;
    for (const wxString& folder : catalogueFolders(wxString::FromUTF8(executable))) {
        folders.push_back(folder.utf8_string());
    }
    return folders;
}

TEST(CatalogueFoldersTest, InstalledBesideTheExecutableAndInTheBuildTree) {
    const std::string build = VARNEL_TEST_BUILD_DIR;
    const struct {
        std::string executable;
        std::vector<std::string> folders;
    } cases[] = {
        {"/usr/bin/varnel-config", {"/usr/share/locale"}},
        {"/opt/varnel/bin/varnel-config", {"/opt/varnel/share/locale"}},
        // Run from the build directory: its own catalogues first.
        {build + "/src/app/varnel-config", {build + "/locale", build + "/src/share/locale"}},
        {build + "/tests/gui_tests", {build + "/locale", build + "/share/locale"}},
        // A folder whose name only begins like the build directory's is not in it.
        {build + "-other/bin/varnel-config", {build + "-other/share/locale"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(foldersFor(c.executable), c.folders);
    }
}

}  // namespace
