// The application object and its window. For now the window lists the serial ports the system
// offers and refreshes the list every two seconds.

#include <wx/wx.h>

#include "devicelink/serial_port.h"

namespace {

constexpr int kPortRefreshMs = 2000;

class VarnelConfigFrame : public wxFrame {
public:
    VarnelConfigFrame()
        : wxFrame(nullptr, wxID_ANY, _("Varnel Config"), wxDefaultPosition, wxSize(520, 320)) {
        auto* panel = new wxPanel(this);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(panel, wxID_ANY, _("Serial ports:")), 0, wxALL, 10);
        portList_ = new wxListBox(panel, wxID_ANY);
        sizer->Add(portList_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        panel->SetSizer(sizer);
        CreateStatusBar();
        refreshPorts();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refreshPorts(); });
        timer_.Start(kPortRefreshMs);
    }

private:
    void refreshPorts() {
        ports_.refresh();
        wxArrayString items;
        for (const auto& port : ports_.ports) {
            items.Add(wxString::FromUTF8(port.name() + " - " + port.description()));
        }
        if (items != portList_->GetStrings()) portList_->Set(items);
        SetStatusText(wxString::Format(_("%zu serial port(s)"), ports_.ports.size()));
    }

    SerialPortsList ports_;
    wxListBox* portList_ = nullptr;
    wxTimer timer_;
};

class VarnelConfigApp : public wxApp {
public:
    bool OnInit() override {
        if (!wxApp::OnInit()) return false;
        auto* frame = new VarnelConfigFrame();
        frame->Show();
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(VarnelConfigApp);
