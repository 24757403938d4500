#include "app/firmware_choose_dialog.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <utility>

#include "firmware/firmware_choice.h"
#include "widgets/user_text.h"
#include "workflows/firmware_update.h"

std::string rememberedFirmwarePath;

namespace {

wxString versionText(const FirmwareVersion& version) {
    return wxString::FromUTF8(version.toString());
}

}  // namespace

Dlg_FirmwareChoose::Dlg_FirmwareChoose(wxWindow* parent, const DeviceInfo& device)
    : Dlg_FirmwareChoose(parent, device, device.firmwareVersion) {}

Dlg_FirmwareChoose::Dlg_FirmwareChoose(wxWindow* parent, DeviceInfo device,
                                       std::optional<FirmwareVersion> running)
    : wxDialog(parent, wxID_ANY, _("Select new firmware"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      device(std::move(device)),
      running(running) {
    auto* sizerV = new wxBoxSizer(wxVERTICAL);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    sizerV->Add(panel, wxSizerFlags(0).Expand().Border(wxALL, 10));
    auto* grid = new wxGridBagSizer(0, 10);

    grid->Add(new wxStaticText(panel, wxID_ANY, _("&Select firmware update file:")),
              wxGBPosition(0, 0), wxGBSpan(1, 2), wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 1);

    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathText = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    pathText->SetMinSize(wxSize(300, -1));
    pathRow->Add(pathText, wxSizerFlags(1).CentreVertical());
    auto* openButton = new wxButton(panel, wxID_ANY, _("Op&en"));
    pathRow->Add(openButton, wxSizerFlags(0).CentreVertical());
    grid->Add(pathRow, wxGBPosition(1, 0), wxGBSpan(1, 2),
              wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 1);

    grid->Add(10, 10, wxGBPosition(2, 0), wxGBSpan(1, 2), 0, 1);

    grid->Add(new wxStaticText(panel, wxID_ANY, _("Current version:")), wxGBPosition(3, 0),
              wxGBSpan(1, 1), wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 0);
    currentVersionLabel = new wxStaticText(panel, wxID_ANY, "");
    grid->Add(currentVersionLabel, wxGBPosition(3, 1), wxGBSpan(1, 1),
              wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 1);

    grid->Add(new wxStaticText(panel, wxID_ANY, _("Update version:")), wxGBPosition(4, 0),
              wxGBSpan(1, 1), wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 0);
    updateVersionLabel = new wxStaticText(panel, wxID_ANY, "");
    grid->Add(updateVersionLabel, wxGBPosition(4, 1), wxGBSpan(1, 1),
              wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 1);

    panel->SetSizer(grid);
    openButton->Bind(wxEVT_BUTTON, &Dlg_FirmwareChoose::onOpen, this);

    sizerV->AddStretchSpacer(1);
    sizerV->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL),
                wxSizerFlags().Expand().Border(wxALL, 10));
    SetSizer(sizerV);

    showVersions();
    SetMinSize(GetBestSize());
    Fit();
    // Under a window manager the toolkit may hold a window's first show back until the manager
    // has said how large its frame is, keeping the outer size it had: it does so whenever a
    // dialog was hidden before it went, as the update's progress dialog is. The chooser then
    // came up in the screen's corner, not where it was placed, with its frame taking a title
    // bar's height from the contents and OK and Cancel squashed. A client size set explicitly
    // is kept, and the window shown at once where it was placed.
    SetClientSize(GetClientSize());
    CentreOnParent();

    // The file chosen last time is offered again only if it still passes; a file that has since
    // changed or gone is quietly dropped, as the user did not ask for it this time.
    if (!rememberedFirmwarePath.empty()) {
        HexFile remembered;
        remembered.load(rememberedFirmwarePath);
        if (refusal(remembered) == FirmwareRefusal::None) {
            hexFile = std::move(remembered);
            hasFile = true;
            showVersions();
        }
    }
}

void Dlg_FirmwareChoose::onOpen(wxCommandEvent&) {
    wxFileDialog dialog(this, _("Open firmware file"), "", "", _("Hex File (*.hex)|*.hex"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.SetPath(wxString::FromUTF8(rememberedFirmwarePath));
    const std::optional<std::string> path = askForFile(dialog);
    if (!path) return;
    rememberedFirmwarePath = *path;
    chooseFile(rememberedFirmwarePath);
    // Enter then goes on with the file, instead of opening the file dialog again.
    if (hasFile) FindWindow(wxID_OK)->SetFocus();
}

std::optional<std::string> Dlg_FirmwareChoose::askForFile(wxFileDialog& dialog) {
    if (dialog.ShowModal() == wxID_CANCEL) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

void Dlg_FirmwareChoose::chooseFile(const std::string& path) {
    HexFile chosen;
    chosen.load(path);
    const FirmwareRefusal refused = refusal(chosen);
    if (refused == FirmwareRefusal::None) {
        hexFile = std::move(chosen);
        hasFile = true;
        showVersions();
        return;
    }
    hasFile = false;
    showVersions();
    wxString text = userText(firmwareRefusalText(refused));
    // A file refused before it was read (a folder, a device, far too large) says why, by name.
    if (refusedAsFile(chosen))
        text += "\n" + wxString::FromUTF8(path) + ": " + userText(invalidFileReason(chosen));
    wxMessageBox(text, _("Error"), wxOK | wxICON_ERROR, this);
}

void Dlg_FirmwareChoose::showVersions() {
    if (hasFile) {
        const FirmwareVersion version = hexFile.version();
        wxString text = versionText(version);
        // Marked as the window will ask about it.
        const char* question = firmwareUpdateQuestion(version, running);
        if (question == kFirmwareOlderText) text += " (" + wxString(_("older")) + ")";
        if (question == kFirmwareSameText) text += " (" + wxString(_("same version")) + ")";
        updateVersionLabel->SetLabelText(text);
        pathText->ChangeValue(wxString::FromUTF8(hexFile.path));
    } else {
        updateVersionLabel->SetLabelText(_("none"));
        pathText->ChangeValue(_("none"));
    }
    currentVersionLabel->SetLabelText(running ? versionText(*running) : wxString(_("none")));
    // Without a file OK would close the chooser and update nothing.
    if (wxWindow* ok = FindWindow(wxID_OK)) ok->Enable(hasFile);
}

FirmwareRefusal Dlg_FirmwareChoose::refusal(const HexFile& file) const {
    return firmwareRefusal(file, device.hardware);
}
