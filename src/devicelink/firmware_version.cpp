#include "devicelink/firmware_version.h"

#include <charconv>
#include <system_error>

#include "devicelink/boards.h"

std::string FirmwareVersion::toString() const {
    return "v" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
           "-" + std::to_string(buildDate);
}

bool FirmwareVersion::parse(const std::string& text, FirmwareVersion& out) {
    const char* pos = text.data();
    const char* const end = pos + text.size();
    if (pos != end && *pos == 'v') {
        ++pos;
    }
    // from_chars takes digits only (no sign, no blanks) and reports a value beyond 32 bits as out
    // of range instead of wrapping it.
    uint32_t fields[4] = {};
    const char separatorAfter[3] = {'.', '.', '-'};
    for (int i = 0; i < 4; ++i) {
        const auto [next, error] = std::from_chars(pos, end, fields[i]);
        if (error != std::errc()) {
            return false;
        }
        pos = next;
        if (i < 3) {
            if (pos == end || *pos != separatorAfter[i]) {
                return false;
            }
            ++pos;
        }
    }
    if (pos != end) {
        return false;
    }
    out = FirmwareVersion{fields[0], fields[1], fields[2], fields[3]};
    return true;
}

bool FirmwareVersion::supportsMessage(uint32_t type) const {
    switch (type) {
        case 16:
        case 17:
            return *this >= V104;
        case 19:
            return *this >= V111;
        case 20:
            return *this >= V112;
        default:
            // No release answers type 18, and none knows any type above 20.
            return type <= 17;
    }
}

bool FirmwareVersion::supportsSetting(uint32_t id) const {
    if (id <= 13) {
        return true;
    }
    switch (id) {
        case 14:
        case 15:
            return *this >= V106;
        case 16:
            return *this >= V113;
        case 18:
            return *this >= V115;
        default:
            // 17 is unused on every firmware; ids above 18 are unknown to all of them.
            return false;
    }
}

bool FirmwareVersion::supportsCwIdent() const { return *this >= V106; }

bool FirmwareVersion::supportsExtendedWspr() const { return *this >= V115; }

bool FirmwareVersion::supportsHardware(uint32_t variant, uint32_t revision) const {
    if (variant == kAlderBoard && revision == 1) {
        return true;
    }
    // Images before 1.1.0 were built for the first Alder board only; no image knows any other
    // board.
    if ((variant == kAlderBoard && revision == 2) || (variant == kBirchBoard && revision == 1)) {
        return *this >= V110;
    }
    return false;
}
