#pragma once
// Running a firmware update with the user watching: the update (FirmwareUpdate) runs on its own
// thread while the GUI thread shows its steps in an application-modal progress dialog, and a
// failure is reported once, after the update has ended. The update cannot be cancelled: a
// device left half-programmed is worse than a wait.

#include <functional>
#include <memory>

#include "firmware/hex_file.h"
#include "jobs/device_model.h"
#include "workflows/firmware_update.h"

class wxProgressDialog;
class wxWindow;

// Programs `image` into the device of `model` and blocks until the update and the reconnect
// after it have ended, keeping the GUI alive through the progress dialog's own event handling.
// On failure shows "Firmware update failed." with the update's error text. Returns where the
// update ended. GUI thread only.
FirmwareUpdate::Snapshot FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                                              HexFile image);

// The same, calling `watch` after every update of the progress dialog, with the dialog: what the
// user is being shown can be observed there (the tests do).
using ProgressDialogWatch = std::function<void(const wxProgressDialog&)>;
FirmwareUpdate::Snapshot FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                                              HexFile image, const ProgressDialogWatch& watch);
