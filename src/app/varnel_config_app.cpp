#include "app/varnel_config_app.h"

#include <wx/msgout.h>

#include <exception>

#include "app/varnel_config_frame.h"

bool VarnelConfigApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    auto* frame =
        new VarnelConfigFrame(_("Varnel settings - v1.2.4"), wxPoint(50, 50), wxSize(450, 340));
    frame->Show(true);
    return true;
}

int VarnelConfigApp::OnExit() { return 0; }

void VarnelConfigApp::OnUnhandledException() {
    wxString what;
    try {
        throw;
    } catch (const std::exception& error) {
        what = wxString::FromUTF8(error.what());
    } catch (...) {
        what = _("unknown error.");
    }
    // A message box in the GUI program, standard error where no display is left.
    wxMessageOutputBest().Printf(
        _("Unexpected exception has occurred: %s, the program will terminate."), what);
}
