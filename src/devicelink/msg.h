#pragma once
// One message of the device protocol, as it is held in memory on either side of the link.

#include <cstdint>
#include <vector>

namespace DeviceComm {

using Bytes = std::vector<uint8_t>;

// A request or a reply. Only the low 16 bits of `type` travel on the wire.
struct Msg {
    uint32_t type = 0;
    Bytes payload;
    // For a request: how long to wait for the reply; 0 means the default of 100 ms. Not sent.
    uint32_t responseTimeoutMs = 0;
};

// What a request produces: the decoded reply, and whether one arrived at all. A request that got
// no valid reply after every attempt still yields a response, with `received` false.
// `mayBeStale` marks a reply the link cannot vouch for: an attempt of this request timed out, a
// reply the link had given up on came in, or replies were still owed when it was written. The
// device answers in order, but a reply carries no request id, so such a reply may answer an
// earlier request; a job reads again before it reports a value that came in one.
struct MsgResponse : Msg {
    bool received = false;
    bool mayBeStale = false;
};

}  // namespace DeviceComm
