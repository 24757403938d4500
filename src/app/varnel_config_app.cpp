#include "app/varnel_config_app.h"

#include <wx/msgout.h>

#include <exception>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

#include "app/translations.h"
#include "app/varnel_config_frame.h"
#include "program_version.h"
#include "widgets/user_text.h"

bool VarnelConfigApp::OnInit() {
#ifdef __WXGTK__
    // The first text the window measures waits for the font library to read its configuration
    // and caches, which Pango does on a thread of its own once the font map exists. Creating the
    // map now lets that run while the catalogues load and the frame's widgets are built. The
    // function is looked up in the process, where the toolkit has already loaded Pango, so the
    // build needs no Pango headers for one call.
    using GetFontMap = void* (*)();
    if (auto getFontMap =
            reinterpret_cast<GetFontMap>(dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_default"))) {
        getFontMap();
    }
#endif
    // The toolkit titles its own boxes with this name ("Varnel Config Error"); left to itself it
    // would make one from the executable's file name.
    SetAppDisplayName("Varnel Config");
    setUpTranslations();
    // wxApp::OnInit is left out on purpose: it parses the command line against the options
    // declared to the toolkit, and as this program declares none, any argument (a file name
    // passed by a file manager, say) ended the program before its window opened.
    if (argc > 1) {
        wxString ignored;
        for (int i = 1; i < argc; ++i) ignored += (i > 1 ? " " : "") + argv[i];
        wxMessageOutputStderr().Printf(
            _("This program takes no command-line arguments; ignored: %s"), ignored);
    }
    // TRANSLATORS: the main window's title; %s is the program's version, e.g. 1.2.4.
    const wxString title = wxString::Format(_("Varnel settings - v%s"), kProgramVersion);
    auto* frame = new VarnelConfigFrame(title, wxPoint(50, 50), wxSize(450, 340));
    frame->Show(true);
    return true;
}

int VarnelConfigApp::OnExit() { return 0; }

void VarnelConfigApp::OnUnhandledException() {
    const wxString what = userText(userTextOf(std::current_exception()));
    // A message box in the GUI program, standard error where no display is left.
    wxMessageOutputBest().Printf(
        _("Unexpected exception has occurred: %s, the program will terminate."), what);
}
