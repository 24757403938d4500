#pragma once
// Running a firmware update with the user watching: the bootloader job runs on a thread of its
// own while the GUI thread shows its steps in an application-modal progress dialog, and a
// failure is reported once, after the job has ended. The update cannot be cancelled: a device
// left half-programmed is worse than a wait.

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devicelink/ui_text.h"
#include "firmware/hex_file.h"
#include "jobs/device_model.h"

class wxProgressDialog;
class wxWindow;

// What the update thread tells the GUI thread. Every field is read and written under `lock`.
struct UpdateProgress {
    std::mutex lock;
    bool finished = false;
    bool succeeded = false;
    int32_t value = 0;    // ten-thousandths, 0 to 10000
    std::string message;  // the step, in English: the GUI thread translates it
    UserText errorText;
};

// Programs `image` into the device of `model` and blocks until the update has ended, keeping the
// GUI alive through the progress dialog's own event handling. On failure shows "Firmware update
// failed." with the job's error text and returns false. GUI thread only.
bool FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model, HexFile image);

// The same, calling `watch` after every update of the progress dialog, with the dialog: what the
// user is being shown can be observed there (the tests do).
using ProgressDialogWatch = std::function<void(const wxProgressDialog&)>;
bool FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model, HexFile image,
                          const ProgressDialogWatch& watch);
