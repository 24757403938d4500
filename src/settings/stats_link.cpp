/*
 * Builds the link to a device's statistics page and decides whether the settings row can show it.
 * statsAddress puts the URL together from the saved settings and the device's identity, taking its
 * key from statsKey. That key is packed by statsKeyBytes, which hashes the identity through
 * sha256, and is then written as text by base64Url. statsRowState is a separate decision that
 * builds no address itself.
 */
#include "settings/stats_link.h"

#include <glib.h>

#include <memory>
#include <stdexcept>

#include "settings/band_table.h"

namespace {

// The integer's bytes from the least significant on, up to the last non-zero one; 0 is one byte.
DeviceComm::Bytes minimalLittleEndian(uint64_t value) {
    // For example 0x1234 gives the bytes 34 12. The loop tests at its end so that 0 still yields
    // one byte, which the header byte of the key relies on: it stores each length minus one.
    DeviceComm::Bytes bytes;
    do {
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    return bytes;
}

// Plain ASCII arithmetic rather than toupper, so the locale cannot change the hash input; bytes
// outside a to z pass unchanged.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

constexpr size_t kDigestBytesKept = 16;

}  // namespace

DeviceComm::Bytes sha256(const DeviceComm::Bytes& data) {
    // GLib rather than a crypto library: the window's toolkit has it loaded already, where loading
    // a crypto library for one digest made every start of the program slower.
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(
        g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
    if (!checksum) throw std::runtime_error("SHA-256 computation failed");
    // The length is given explicitly because the device key is binary: a zero byte in it must be
    // hashed, not end the input.
    g_checksum_update(checksum.get(), data.data(), static_cast<gssize>(data.size()));
    DeviceComm::Bytes digest(g_checksum_type_get_length(G_CHECKSUM_SHA256));
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    digest.resize(length);
    return digest;
}

std::string base64Url(const DeviceComm::Bytes& data) {
    // GLib allocates the encoded text, so it has to be released with g_free, also when building
    // the std::string throws.
    std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(data.data(), data.size()),
                                                      &g_free);
    std::string text(encoded.get());
    while (!text.empty() && text.back() == '=') text.pop_back();
    // Standard base64 uses "+" and "/", which have meanings of their own in a URL; the url-safe
    // alphabet swaps them one for one, so the length stays the same.
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

DeviceComm::Bytes statsKeyBytes(uint64_t deviceId, uint64_t changeCounter,
                                const std::string& callsign, const DeviceComm::Bytes& deviceKey) {
    const DeviceComm::Bytes id = minimalLittleEndian(deviceId);
    const DeviceComm::Bytes counter = minimalLittleEndian(changeCounter);

    // The parts are joined without separators: id 12, counter 3 and callsign "q0abc" hash as
    // "123Q0ABC" followed by the raw device key bytes. Any change to the order or the letter case
    // gives a different key.
    std::string text = std::to_string(deviceId) + std::to_string(changeCounter);
    for (char c : callsign) text.push_back(upperAscii(c));
    DeviceComm::Bytes hashInput(text.begin(), text.end());
    hashInput.insert(hashInput.end(), deviceKey.begin(), deviceKey.end());
    const DeviceComm::Bytes digest = sha256(hashInput);

    DeviceComm::Bytes packed;
    // Both lengths are 1 to 8, so each minus one fits three bits: the id's in bits 0 to 2, the
    // counter's in bits 3 to 5. A 3-byte id with a 2-byte counter gives 2 + 8 * 1 = 10. A reader
    // needs this to tell where the id ends and the counter starts.
    packed.push_back(static_cast<uint8_t>((id.size() - 1) + 8 * (counter.size() - 1)));
    packed.insert(packed.end(), id.begin(), id.end());
    packed.insert(packed.end(), counter.begin(), counter.end());
    packed.insert(packed.end(), digest.begin(), digest.begin() + kDigestBytesKept);
    return packed;
}

std::string statsKey(uint64_t deviceId, uint64_t changeCounter, const std::string& callsign,
                     const DeviceComm::Bytes& deviceKey) {
    return base64Url(statsKeyBytes(deviceId, changeCounter, callsign, deviceKey));
}

std::string urlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed; without the cast a byte above 0x7F could turn negative and index
        // outside kHex. As an example, "/" is 0x2F and becomes "%2F".
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string statsAddress(const std::string& baseAddress, const WsprSettings& settings,
                         const DeviceInfo& info) {
    std::string url = baseAddress;
    // An id of 0 stands for a device that has none, here as in statsRowState.
    if (settings.callsign.empty() || info.deviceId == 0) return url;

    const std::string key =
        statsKey(info.deviceId, settings.changeCounter, settings.callsign, info.deviceKey);
    // Nothing is put between the two parts, so baseAddress has to end in its own slash.
    url += "wspr/tx/?callsign=" + urlEncode(settings.callsign);
    if (const Band* band = BandTable::instance().bandContaining(settings.frequency)) {
        url += "&band=" + urlEncode(std::to_string(band->wholeMegahertz()));
    }
    url += "&key=" + urlEncode(key);
    return url;
}

StatsRowState statsRowState(const std::string& typedCallsign, const WsprSettings& saved,
                            const DeviceInfo& info, bool hasConnection) {
    // Tested first, so an edited callsign outranks a missing id or a missing connection. The
    // comparison is exact: a different letter case or an added blank already counts as edited.
    if (typedCallsign != saved.callsign) return StatsRowState::CallsignEdited;
    if (hasConnection) {
        return info.deviceId == 0 ? StatsRowState::MissingDeviceId : StatsRowState::Link;
    }
    // The page of the device last seen stays useful after it went; the base address alone is
    // no device's page.
    return saved.callsign.empty() || info.deviceId == 0 ? StatsRowState::NoPage
                                                        : StatsRowState::Link;
}
