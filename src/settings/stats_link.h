#pragma once
// The address of a device's page on the statistics web service. The page is named by the device's
// identity and the callsign it was last saved with. Its key hashes in the device key, which the
// device alone reports, and the change counter, which moves on with every new callsign saved, so
// a link made for an earlier callsign no longer matches.

#include <cstdint>
#include <string>

#include "devicelink/messages.h"
#include "devicelink/msg.h"
#include "devicelink/wspr_settings.h"

// The key parameter of the statistics address, in base64url without padding: one header byte
// (how many bytes the id and the counter take), the id and the counter in their shortest
// little-endian form, then the first 16 bytes of SHA-256 over the decimal id, the decimal counter,
// the upper-cased callsign and the device key. Throws std::runtime_error when the digest cannot
// be computed.
std::string statsKey(uint64_t deviceId, uint64_t changeCounter, const std::string& callsign,
                     const DeviceComm::Bytes& deviceKey);

// The bytes that statsKey encodes.
DeviceComm::Bytes statsKeyBytes(uint64_t deviceId, uint64_t changeCounter,
                                const std::string& callsign, const DeviceComm::Bytes& deviceKey);

// SHA-256 of the bytes (32 bytes). Throws std::runtime_error when it cannot be computed.
DeviceComm::Bytes sha256(const DeviceComm::Bytes& data);

// RFC 4648 base64url ("-" and "_"), without the trailing "=".
std::string base64Url(const DeviceComm::Bytes& data);

// Letters, digits and "-", "_", ".", "~" stay; every other byte becomes "%XX" in upper-case hex.
std::string urlEncode(const std::string& text);

// The statistics page of the device described by `info` with the settings last read from or
// saved to it: `baseAddress` followed by "wspr/tx/?callsign=...&band=...&key=...". The band is
// left out when the saved frequency is in no band. Without a saved callsign or without a device
// id there is no page, and the bare base address comes back.
std::string statsAddress(const std::string& baseAddress, const WsprSettings& settings,
                         const DeviceInfo& info);

// What the statistics row offers instead of a link, if anything.
enum class StatsRowState {
    Link,             // the address
    CallsignEdited,   // the link would name the saved callsign, not the one being typed
    MissingDeviceId,  // a device is attached but has no id, so it can have no page
    NoPage,           // no device attached and none known with a page: only the bare base address
};

// `typedCallsign` is the callsign field's text exactly as typed; `hasConnection`: the model holds
// a connection (open or not).
StatsRowState statsRowState(const std::string& typedCallsign, const WsprSettings& saved,
                            const DeviceInfo& info, bool hasConnection);
