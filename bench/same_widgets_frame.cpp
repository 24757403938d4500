// A second startup floor for gui_bench: the controls varnel-config's window shows at start,
// with the same texts and in the same kinds of sizers, and none of the program's logic (no
// device model, no timers, no port listing, no catalogues, no rules). What varnel-config takes
// beyond this is the cost of its own code; what this takes beyond the minimal frame is the
// toolkit's cost for the window's controls.
// Keep it in step with the window when controls that show at start are added or removed.

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/gbsizer.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class SameWidgetsApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame =
            new wxFrame(nullptr, wxID_ANY, "Same widgets", wxPoint(50, 50), wxSize(450, 340));
        frame->CreateStatusBar(1);
        auto* panel = new wxPanel(frame);
        auto* column = new wxBoxSizer(wxVERTICAL);

        column->Add(new wxStaticText(panel, wxID_ANY, "Select serial port to use:"));
        auto* portRow = new wxBoxSizer(wxHORIZONTAL);
        portRow->Add(new wxChoice(panel, wxID_ANY), wxSizerFlags(1).Expand());
        portRow->Add(new wxButton(panel, wxID_ANY, "Connect"), wxSizerFlags().Expand());
        column->Add(portRow, wxSizerFlags().Expand());
        column->Add(new wxStaticText(panel, wxID_ANY, "Firmware version: none (disconnected)"));
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(new wxButton(panel, wxID_ANY, "Update firmware"));
        buttons->Add(new wxButton(panel, wxID_ANY, "Save WSPR settings"));
        column->Add(buttons, wxSizerFlags().Right());
        column->Add(new wxStaticLine(panel), wxSizerFlags().Expand());

        auto* grid = new wxGridBagSizer();
        const auto add = [grid](wxWindow* window, int row, int column) {
            grid->Add(window, wxGBPosition(row, column), wxDefaultSpan,
                      wxALIGN_CENTER_VERTICAL | (column == 1 ? wxEXPAND : 0));
        };
        grid->Add(new wxStaticText(panel, wxID_ANY, "WSPR settings"), wxGBPosition(0, 0),
                  wxGBSpan(1, 2), wxALIGN_CENTER_HORIZONTAL);
        const char* const labels[] = {"WSPR callsign:",
                                      "CW callsign:",
                                      "Locator:",
                                      "",
                                      "Band:",
                                      "Transmit frequency / Hz:",
                                      "Varnel output power:",
                                      "Reported transmit power:",
                                      "Filter loss compensation:",
                                      "Repeat rate (%):",
                                      "Max run time (days):",
                                      "Statistics:"};
        int row = 1;
        for (const char* label : labels) {
            if (*label != '\0') add(new wxStaticText(panel, wxID_ANY, label), row, 0);
            ++row;
        }
        const auto comboBox = [panel] {
            return new wxComboBox(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  0, nullptr, wxCB_READONLY | wxCB_DROPDOWN);
        };
        add(new wxTextCtrl(panel, wxID_ANY), 1, 1);
        add(new wxCheckBox(panel, wxID_ANY, "Enable (only use if absolutely necessary)"), 2, 1);
        add(new wxTextCtrl(panel, wxID_ANY), 3, 1);
        add(new wxHyperlinkCtrl(panel, wxID_ANY, "Find my locator", "https://example.org/"), 4, 1);
        add(comboBox(), 5, 1);
        add(comboBox(), 7, 1);
        add(comboBox(), 8, 1);
        add(comboBox(), 9, 1);
        add(new wxTextCtrl(panel, wxID_ANY), 10, 1);
        add(new wxTextCtrl(panel, wxID_ANY), 11, 1);
        grid->AddGrowableCol(1);
        column->Add(grid, wxSizerFlags().Expand());

        panel->SetSizer(column);
        auto* frameSizer = new wxBoxSizer(wxVERTICAL);
        frameSizer->Add(panel, wxSizerFlags(1).Expand());
        frame->SetSizer(frameSizer);
        frame->Fit();
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(SameWidgetsApp);
