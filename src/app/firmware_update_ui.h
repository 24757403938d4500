#pragma once
// Running a firmware update with the user watching: the update (FirmwareUpdate) runs on its own
// thread while the GUI thread shows its steps in an application-modal progress dialog. An update
// that did not succeed is reported once, in one box, after it has ended and after the window
// has been brought into the state the device is left in. The update cannot be cancelled: a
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
// Returns where the update ended; shows no box of its own. GUI thread only.
FirmwareUpdate::Snapshot FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                                              HexFile image);

// The same, calling `watch` after every update of the progress dialog, with the dialog: what the
// user is being shown can be observed there (the tests do).
using ProgressDialogWatch = std::function<void(const wxProgressDialog&)>;
FirmwareUpdate::Snapshot FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                                              HexFile image, const ProgressDialogWatch& watch);

// The one box for an update that did not succeed: FirmwareUpdate::unfinishedText, translated.
// GUI thread only.
void FirmwareUpdate_showUnfinished(wxWindow* parent, const FirmwareUpdate::Snapshot& outcome);

// The box for an update that succeeded but whose reconnect found the device still in its
// bootloader: "Unable to connect - no valid firmware loaded", then
// FirmwareUpdate::notStartedText, translated. GUI thread only.
void FirmwareUpdate_showNotStarted(wxWindow* parent, const FirmwareUpdate::Snapshot& outcome);
