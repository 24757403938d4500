// The startup floor of gui_bench: the smallest wxWidgets program that shows a frame, built with
// the same compiler, flags and toolkit libraries as varnel-config.

#include <wx/app.h>
#include <wx/frame.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal", wxPoint(50, 50), wxSize(450, 340));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
