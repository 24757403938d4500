#pragma once
// The jobs that move the WSPR settings between the device and the model, one device variable per
// request. Which optional variables (CW ident, filter type, options) take part depends on the
// firmware version. Both jobs write the model only in their last step, so a failed job leaves
// the model's settings as they were; a failed save may leave the device with a mixture of old
// and new values.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicelink/msg.h"
#include "devicelink/ui_text.h"
#include "devicelink/wspr_settings.h"
#include "jobs/device_comm_task.h"

// Reads the device information and every settings variable into the model. Optional variables
// are decided by the version read in this job (the model's may be stale); those the firmware
// lacks are set to 0 or empty without asking. When a reply may have been stale the whole read is
// done again, until two passes agree (DeviceCommTask::readTrusted).
//
// The device key is read only when asked for: the statistics link is made from it, and nothing
// else needs it. Without it the model's key is left as it is (empty, unless read before).
class Task_WSPRLoad : public DeviceCommTask {
public:
    enum class DeviceKey { Skip, Read };
    explicit Task_WSPRLoad(std::shared_ptr<DeviceModel> model, DeviceKey key = DeviceKey::Read);
    void run() override;

private:
    struct Reading;
    Reading readOnce();

    const DeviceKey key_;
};

// A save that failed after the device had taken some of the new settings: which settings the
// device now holds new, which it may or may not hold (the write whose reply never came, or a
// value that read back as neither), and which it still holds old. Only settings the save changes
// are listed, by their UI_TEXT names. The user text is made of its parts (UserText::compose), so
// that the window translates each of them; what() is the English text.
class SaveCutShort : public UserError {
public:
    SaveCutShort(const UserText& reason, std::vector<const char*> nowNew,
                 std::vector<const char*> mayBeNew, std::vector<const char*> stillOld);
};

// Writes the record it is given to the device exactly as it is, then makes it the model's record.
// It checks and changes nothing: settingsToSave (settings/settings_save.h) makes the record.
// Optional variables are decided by the model's firmware version; those it lacks are not written
// but still end up in the model.
//
// When a reply may have been stale, the save reads the settings back (as Task_WSPRLoad does) and
// succeeds only when the device holds what was written; the model then gets what was read. A
// save that fails after a write that changes a setting reached the device throws SaveCutShort.
class Task_WSPRSave : public DeviceCommTask {
public:
    Task_WSPRSave(std::shared_ptr<DeviceModel> model, WsprSettings settings);
    void run() override;

private:
    const WsprSettings settings_;
};
