#pragma once
// The version of the firmware running on a Varnel (or held in a firmware image), and what that
// firmware can do. Capabilities follow only from comparing the version with the release that
// introduced each feature, build date included: a 1.1.5 built before the 1.1.5 release is an
// older firmware and lacks what 1.1.5 brought.

#include <cstdint>
#include <string>
#include <tuple>

struct FirmwareVersion {
    // glibc's <sys/sysmacros.h> defines function-like macros named major() and minor(). They only
    // expand when the name is followed by "(", so these fields are never written that way here
    // (no constructor initialiser lists): brace initialisation and member access are safe.
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    uint32_t buildDate = 0;  // yyyymmdd as a decimal number, e.g. 20170130

    // "v1.0.6-20170130": plain decimal, no leading zeros.
    std::string toString() const;

    // Reads "1.1.5-20180702" or "v1.1.5-20180702" (all four fields, decimal, each within 32 bits,
    // nothing before or after). On failure returns false and leaves `out` as it was.
    static bool parse(const std::string& text, FirmwareVersion& out);

    // Whether the firmware answers a request of this message type.
    bool supportsMessage(uint32_t type) const;
    // Whether the firmware holds this device variable (read and written by id).
    bool supportsSetting(uint32_t id) const;
    // The CW identification frequency and callsign (device variables 14 and 15).
    bool supportsCwIdent() const;
    // Compound callsigns, WSPR type 2 and 3 messages and the 6-character locator option.
    bool supportsExtendedWspr() const;
    // Asked of a firmware image: whether it runs on this hardware variant and board revision.
    bool supportsHardware(uint32_t variant, uint32_t revision) const;

    // The releases that introduced the features above.
    static const FirmwareVersion V104;
    static const FirmwareVersion V106;
    static const FirmwareVersion V110;
    static const FirmwareVersion V111;
    static const FirmwareVersion V112;
    static const FirmwareVersion V113;
    static const FirmwareVersion V115;

    // The build date takes part in every comparison, as the last and least significant field.
    friend constexpr bool operator==(const FirmwareVersion& a, const FirmwareVersion& b) {
        return a.fields() == b.fields();
    }
    friend constexpr bool operator!=(const FirmwareVersion& a, const FirmwareVersion& b) {
        return !(a == b);
    }
    friend constexpr bool operator<(const FirmwareVersion& a, const FirmwareVersion& b) {
        return a.fields() < b.fields();
    }
    friend constexpr bool operator>(const FirmwareVersion& a, const FirmwareVersion& b) {
        return b < a;
    }
    friend constexpr bool operator<=(const FirmwareVersion& a, const FirmwareVersion& b) {
        return !(b < a);
    }
    friend constexpr bool operator>=(const FirmwareVersion& a, const FirmwareVersion& b) {
        return !(a < b);
    }

private:
    using Fields = std::tuple<const uint32_t&, const uint32_t&, const uint32_t&, const uint32_t&>;
    constexpr Fields fields() const { return std::tie(major, minor, patch, buildDate); }
};

inline constexpr FirmwareVersion FirmwareVersion::V104{1, 0, 4, 20170109};
inline constexpr FirmwareVersion FirmwareVersion::V106{1, 0, 6, 20170130};
inline constexpr FirmwareVersion FirmwareVersion::V110{1, 1, 0, 20170605};
inline constexpr FirmwareVersion FirmwareVersion::V111{1, 1, 1, 20170803};
inline constexpr FirmwareVersion FirmwareVersion::V112{1, 1, 2, 20171009};
inline constexpr FirmwareVersion FirmwareVersion::V113{1, 1, 3, 20171012};
inline constexpr FirmwareVersion FirmwareVersion::V115{1, 1, 5, 20180702};
