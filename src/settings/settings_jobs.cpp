/*
 * Moves a device's settings between the device and the model in two jobs. The load collects each
 * pass in a Reading made of copies and hands the model one that readTrusted accepted. The save
 * turns its record into a list of SavedField entries and walks that same list three times: to send
 * the writes, to sort the settings into new, uncertain and old when a write fails, and to compare
 * values after a read-back. The stale mark links the jobs: a save that saw a stale reply runs a
 * load on the same model and judges itself by the result.
 */
#include "settings/settings_jobs.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/messages.h"

// One pass of the load: what the model gets, compared whole between passes.
struct Task_WSPRLoad::Reading {
    WsprSettings settings;
    DeviceInfo info;

    // Info is compared member by member, so a member that a pass newly fills in must be added
    // here, or two passes that differ in it would count as agreeing. A key that was not asked for
    // comes from the model in both passes and so does not disturb the comparison.
    bool operator==(const Reading& o) const {
        return settings == o.settings && info.deviceId == o.info.deviceId &&
               info.deviceKey == o.info.deviceKey &&
               info.firmwareVersion == o.info.firmwareVersion &&
               info.hardware.hardwareVariant == o.info.hardware.hardwareVariant &&
               info.hardware.hardwareRevision == o.info.hardware.hardwareRevision &&
               info.hardware.hardwareWord3 == o.info.hardware.hardwareWord3;
    }
};

Task_WSPRLoad::Task_WSPRLoad(std::shared_ptr<DeviceModel> model, DeviceKey key)
    : DeviceCommTask(std::move(model)), key_(key) {}

// An exception from any pass skips both setters, so the model changes after a complete, accepted
// reading or not at all.
void Task_WSPRLoad::run() {
    const Reading reading = readTrusted([this] { return readOnce(); });
    model->setSettings(reading.settings);
    model->setInfo(reading.info);
}

Task_WSPRLoad::Reading Task_WSPRLoad::readOnce() {
    const DeviceComm::Bytes infoReply = requestData(makeRequest(MsgType::GetInfo));
    // Any other size is most likely a stale reply to another request.
    if (infoReply.size() < kGetInfoReplySize) failTooShort();
    // A longer reply does not end the pass; the mark makes readTrusted ask for further passes
    // until two agree.
    if (infoReply.size() != kGetInfoReplySize) markStale();
    // Past the first reply there is a model. Everything goes into copies first, so that a failure
    // on the way leaves the model as it was.
    Reading r{model->settings(), model->info()};
    WsprSettings& s = r.settings;
    DeviceInfo& info = r.info;
    // Has to come before the optional variables, since the version it fills in decides which of
    // them are requested.
    readDeviceInfo(infoReply, info);

    s.value1 = readLE<uint64_t>(readVariable(VarId::Value1), 0);
    info.deviceId = readLE<uint64_t>(readVariable(VarId::DeviceId), 0);
    // When skipped, the key copied from the model stays in the reading, so setInfo later writes
    // the same key back.
    if (key_ == DeviceKey::Read) info.deviceKey = readVariable(VarId::DeviceKey);
    s.changeCounter = readLE<uint64_t>(readVariable(VarId::ChangeCounter), 0);
    s.callsign = payloadText(readVariable(VarId::Callsign));
    s.locator = payloadText(readVariable(VarId::Locator));
    // Both powers are signed bytes: 0xF6 is read as -10, not 246.
    s.reportedPower = readLE<int8_t>(readVariable(VarId::ReportedPower), 0);
    s.outputPower = readLE<int8_t>(readVariable(VarId::OutputPower), 0);
    s.paBias = readLE<uint16_t>(readVariable(VarId::PaBias), 0);
    // The run time and the frequency travel as 64 bits but fit in 32; the low half is the value.
    s.maxRunTime = static_cast<int32_t>(
        static_cast<uint32_t>(readLE<uint64_t>(readVariable(VarId::MaxRunTime), 0)));
    s.repeatRate = readLE<uint8_t>(readVariable(VarId::RepeatRate), 0);
    s.frequency = static_cast<uint32_t>(readLE<uint64_t>(readVariable(VarId::Frequency), 0));

    const FirmwareVersion& firmware = info.firmwareVersion;
    if (firmware.supportsCwIdent()) {
        s.cwIdentFrequency = readLE<uint32_t>(readVariable(VarId::CwIdentFrequency), 0);
        s.cwCallsign = payloadText(readVariable(VarId::CwCallsign));
    } else {
        // The reading began as a copy of the model's record, so without this reset the old CW
        // values would survive on firmware that has none.
        s.cwIdentFrequency = 0;
        s.cwCallsign.clear();
    }
    s.filterType = firmware.supportsSetting(VarId::FilterType)
                       ? readLE<uint8_t>(readVariable(VarId::FilterType), 0)
                       : 0;
    s.options = firmware.supportsSetting(VarId::Options)
                    ? readLE<uint8_t>(readVariable(VarId::Options), 0)
                    : 0;
    return r;
}

namespace {

// One variable of the save: its request, its name as the user reads it (none for the change
// counter, which is the program's bookkeeping) and whether two records hold the same value.
struct SavedField {
    uint16_t id;
    const char* name;
    // Takes two whole records, so one function can compare the new record with the earlier one and
    // with what was read back. The lambdas capture nothing, which is what lets them convert to a
    // plain function pointer.
    bool (*same)(const WsprSettings&, const WsprSettings&);
    DeviceComm::Msg request;
};

// The order here is the order of the writes, and a failed save splits the list by position. There
// are nine entries on every firmware and up to thirteen with the optional ones, which are added at
// the end. The requests are built here with their values, before the first one is sent.
std::vector<SavedField> savedFields(const WsprSettings& s, const FirmwareVersion& firmware) {
    using W = const WsprSettings&;
    std::vector<SavedField> fields = {
        {VarId::Callsign, UI_TEXT("callsign"), [](W a, W b) { return a.callsign == b.callsign; },
         makeWriteVar(VarId::Callsign, s.callsign)},
        {VarId::Locator, UI_TEXT("locator"), [](W a, W b) { return a.locator == b.locator; },
         makeWriteVar(VarId::Locator, s.locator)},
        {VarId::OutputPower, UI_TEXT("output power"),
         [](W a, W b) { return a.outputPower == b.outputPower; },
         makeWriteVar(VarId::OutputPower, s.outputPower)},
        {VarId::PaBias, UI_TEXT("PA bias"), [](W a, W b) { return a.paBias == b.paBias; },
         makeWriteVar(VarId::PaBias, s.paBias)},
        {VarId::ReportedPower, UI_TEXT("reported power"),
         [](W a, W b) { return a.reportedPower == b.reportedPower; },
         makeWriteVar(VarId::ReportedPower, s.reportedPower)},
        {VarId::MaxRunTime, UI_TEXT("max run time"),
         [](W a, W b) { return a.maxRunTime == b.maxRunTime; },
         makeWriteVar(VarId::MaxRunTime, s.maxRunTime)},
        {VarId::RepeatRate, UI_TEXT("repeat rate"),
         [](W a, W b) { return a.repeatRate == b.repeatRate; },
         makeWriteVar(VarId::RepeatRate, s.repeatRate)},
        {VarId::Frequency, UI_TEXT("transmit frequency"),
         [](W a, W b) { return a.frequency == b.frequency; },
         makeWriteVar(VarId::Frequency, s.frequency)},
        {VarId::ChangeCounter, nullptr, [](W a, W b) { return a.changeCounter == b.changeCounter; },
         makeWriteVar(VarId::ChangeCounter, s.changeCounter)},
    };
    if (firmware.supportsCwIdent()) {
        fields.push_back({VarId::CwIdentFrequency, UI_TEXT("CW ident frequency"),
                          [](W a, W b) { return a.cwIdentFrequency == b.cwIdentFrequency; },
                          makeWriteVar(VarId::CwIdentFrequency, s.cwIdentFrequency)});
        fields.push_back({VarId::CwCallsign, UI_TEXT("CW callsign"),
                          [](W a, W b) { return a.cwCallsign == b.cwCallsign; },
                          makeWriteVar(VarId::CwCallsign, s.cwCallsign)});
    }
    if (firmware.supportsSetting(VarId::FilterType)) {
        // Narrowed to one byte, the width readOnce reads back, so the value has to lie between 0
        // and 255.
        fields.push_back({VarId::FilterType, UI_TEXT("filter type"),
                          [](W a, W b) { return a.filterType == b.filterType; },
                          makeWriteVar(VarId::FilterType, static_cast<uint8_t>(s.filterType))});
    }
    if (firmware.supportsSetting(VarId::Options)) {
        fields.push_back({VarId::Options, UI_TEXT("options"),
                          [](W a, W b) { return a.options == b.options; },
                          makeWriteVar(VarId::Options, s.options)});
    }
    return fields;
}

// Each name goes through `show` by itself before being joined, giving for example "callsign,
// locator". No name may be null; the change counter, which has none, is filtered out by the
// callers.
std::string joined(const std::vector<const char*>& names, const ShowText& show) {
    std::string out;
    for (const char* name : names) {
        if (!out.empty()) out += ", ";
        out += show(UserText(name));
    }
    return out;
}

UserText cutShortText(const UserText& reason, const std::vector<const char*>& nowNew,
                      const std::vector<const char*>& mayBeNew,
                      const std::vector<const char*>& stillOld) {
    UserText text;
    // Captures by value because the text is composed later, when the parameters are gone. Only the
    // pointers in the lists are copied, so the names they point to must outlive the exception.
    text.compose = [=](const ShowText& show) {
        std::string out = show(UserText(UI_TEXT("The settings were only partly saved.")));
        out += "\n" + show(reason);
        // An empty list drops its whole sentence, so the message never shows a label with nothing
        // after it.
        if (!nowNew.empty()) {
            out += "\n" + show(UserText(UI_TEXT("The device now holds the new: {1}."),
                                        {joined(nowNew, show)}));
        }
        if (!mayBeNew.empty()) {
            out += "\n" + show(UserText(UI_TEXT("It may or may not hold the new: {1}."),
                                        {joined(mayBeNew, show)}));
        }
        if (!stillOld.empty()) {
            out += "\n" + show(UserText(UI_TEXT("It still holds the old: {1}."),
                                        {joined(stillOld, show)}));
        }
        return out + "\n" + show(UserText(UI_TEXT("Please save again.")));
    };
    return text;
}

}  // namespace

SaveCutShort::SaveCutShort(const UserText& reason, std::vector<const char*> nowNew,
                           std::vector<const char*> mayBeNew, std::vector<const char*> stillOld)
    : UserError(cutShortText(reason, nowNew, mayBeNew, stillOld)) {}

Task_WSPRSave::Task_WSPRSave(std::shared_ptr<DeviceModel> model, WsprSettings settings)
    : DeviceCommTask(std::move(model)), settings_(std::move(settings)) {}

void Task_WSPRSave::run() {
    // What the device held before, as last read; the lists of a cut-short save name only the
    // settings that differ from it.
    const WsprSettings before = model ? model->settings() : WsprSettings();
    const FirmwareVersion firmware = model ? model->info().firmwareVersion : FirmwareVersion();
    const std::vector<SavedField> fields = savedFields(settings_, firmware);
    // The null test keeps the change counter out of the lists, although it is written and checked
    // like the other fields.
    const auto changes = [&](const SavedField& f) {
        return f.name != nullptr && !f.same(before, settings_);
    };

    // Counts the writes that returned normally, so after a failure it is also the index of the
    // write that failed.
    size_t acknowledged = 0;
    // Done before the first write, so that the test after the loop concerns this save's own
    // replies.
    clearStale();
    try {
        for (const SavedField& field : fields) {
            requestAck(field.request);
            ++acknowledged;
        }
    } catch (const std::exception& error) {
        // The write that failed was not taken when the device refused it; without a reply it may
        // have been.
        const size_t unsure = lastRequestRefused() ? fields.size() : acknowledged;
        std::vector<const char*> nowNew, mayBeNew, stillOld;
        // With acknowledged at 2 and no reply to the third write, entries 0 and 1 are new, entry 2
        // is uncertain and the rest are old. Had the device refused that write, unsure would be
        // fields.size(), which no index reaches, and entry 2 would count as old.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!changes(fields[i])) continue;
            (i < acknowledged ? nowNew
             : i == unsure    ? mayBeNew
                              : stillOld)
                .push_back(fields[i].name);
        }
        // Nothing the user changed was taken for certain: the failure as it is.
        if (nowNew.empty()) throw;
        throw SaveCutShort(userTextOf(error), nowNew, mayBeNew, stillOld);
    }

    if (sawStale()) {
        // An acknowledgement may have answered another write: read back what the device holds.
        Task_WSPRLoad check(model);
        // This overwrites the model's settings with what the device holds, which is why `before`
        // had to be a copy taken ahead of the writes.
        check.run();
        const WsprSettings held = model->settings();
        // If a setting was 5 and 7 was written, reading back 7 puts it in nowNew, 5 in stillOld
        // and 6 in notNew, which is reported as uncertain.
        std::vector<const char*> nowNew, notNew, stillOld;
        bool allHeld = true;
        for (const SavedField& field : fields) {
            if (field.same(held, settings_)) {
                if (changes(field)) nowNew.push_back(field.name);
                continue;
            }
            // Set before the name is tested, so a change counter that differs fails the save even
            // though no list mentions it.
            allHeld = false;
            if (field.name == nullptr) continue;
            (field.same(held, before) ? stillOld : notNew).push_back(field.name);
        }
        if (!allHeld) {
            throw SaveCutShort(UserText(UI_TEXT("Reading the settings back showed that the device "
                                                "did not take every one of them.")),
                               nowNew, notNew, stillOld);
        }
    }
    // Needed after a read-back too: the load left 0 or empty text for variables the firmware
    // lacks, and this puts the record's own values in their place.
    model->setSettings(settings_);
}
