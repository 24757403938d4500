#pragma once
// The dialog where the user picks the HEX image for a firmware update. It accepts a file only
// when the file is intact (every record adds up, it ends with an end-of-file record, it holds a
// reset address), carries a firmware version and that firmware runs on the connected device's
// board, and shows the device's version beside the file's, marking a file that would downgrade
// the device or install the version it already runs. OK stays disabled until a file is accepted,
// and takes the focus once Open has found one. It never talks to the device. GUI thread only.
//
// It opens centred on its parent, at the size it was fitted to, however it is opened.
//
// The caller shows it with ShowModal, then reads hasFile and hexFile and destroys it. The path
// last chosen in the file dialog is remembered for the rest of the run, so the next chooser
// opens with that file already accepted if it still passes the checks.

#include <wx/dialog.h>

#include <memory>
#include <optional>
#include <string>

#include "devicelink/messages.h"
#include "firmware/firmware_choice.h"
#include "firmware/hex_file.h"

class wxCommandEvent;
class wxFileDialog;
class wxStaticText;
class wxTextCtrl;

// The path last chosen in a chooser's file dialog (UTF-8); empty until the first choice. Not
// stored anywhere: it lasts as long as the program runs.
extern std::string rememberedFirmwarePath;

class Dlg_FirmwareChoose : public wxDialog {
public:
    // `device` is what was read from the device whose firmware is to be replaced: it decides
    // what is accepted. `running` is the firmware it runs (runningFirmware), none for a device
    // waiting in its bootloader without valid firmware.
    Dlg_FirmwareChoose(wxWindow* parent, DeviceInfo device, std::optional<FirmwareVersion> running);
    // For a device that runs the firmware it reported.
    Dlg_FirmwareChoose(wxWindow* parent, const DeviceInfo& device);

    // The Open button: asks for a file, remembers its path and checks it. Cancel changes nothing.
    void onOpen(wxCommandEvent& event);
    // Loads and checks one file. An invalid or unsupported file is reported in a message box and
    // leaves no file accepted (the earlier hexFile stays, with hasFile false).
    void chooseFile(const std::string& path);
    // Refreshes the path, the file's version and the device's version.
    void showVersions();

    const DeviceInfo device;
    const std::optional<FirmwareVersion> running;
    wxTextCtrl* pathText = nullptr;
    wxStaticText* updateVersionLabel = nullptr;
    wxStaticText* currentVersionLabel = nullptr;
    HexFile hexFile;
    bool hasFile = false;

protected:
    // Runs the file dialog that onOpen has set up; the chosen path (UTF-8), or nothing for
    // Cancel. The tests stand in for the user here: the GTK file dialog reports a path only after
    // it has really been shown, so answering it through the modal dialog hook cannot pick a file.
    virtual std::optional<std::string> askForFile(wxFileDialog& dialog);

private:
    FirmwareRefusal refusal(const HexFile& file) const;
};
