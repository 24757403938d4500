#pragma once
// The application object: opens the main window, and reports an exception that escaped every
// event handler before the toolkit ends the program.

#include <wx/app.h>

class VarnelConfigApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnUnhandledException() override;
};

wxDECLARE_APP(VarnelConfigApp);
