// Arbitrary received bytes through the frame decoder, delivered in arbitrary pieces the way serial
// reads hand them over. Input: byte 0 says how many piece sizes follow (1 to 4), each size byte
// gives a piece of 1 to 256 bytes, the sizes repeat in turn, and everything after them is the
// received stream.
//
// What must hold whatever arrives:
// - the decoder throws nothing (its API documents no exception);
// - a result other than None comes only with an end byte;
// - a delivered frame has a 16-bit type and no more body bytes than arrived for it, and its
//   re-encoding decodes to the same message;
// - the decoder's state is all in the object: a copy taken between pieces goes on exactly like
//   the original, and feeding the stream in pieces changes nothing;
// - the link can always resynchronise: from any state, one ordinary byte and then a good frame
//   deliver that frame, and after reset() a good frame is delivered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devicelink/frame.h"
#include "fuzz_check.h"

using DeviceComm::Bytes;
using DeviceComm::FrameDecoder;
using DeviceComm::Msg;

namespace {

using Result = FrameDecoder::Result;

struct Event {
    size_t position;  // index of the byte that produced the result
    Result result;
    Msg frame;  // only for Result::Frame
};

bool sameMessage(const Msg& a, const Msg& b) { return a.type == b.type && a.payload == b.payload; }

// Feeds one whole encoded frame and checks that exactly its last byte delivers it, unchanged.
void expectDelivers(FrameDecoder& decoder, const Msg& msg) {
    const Bytes frame = DeviceComm::encodeFrame(msg);
    for (size_t i = 0; i < frame.size(); ++i) {
        const Result r = decoder.feed(frame[i]);
        if (i + 1 < frame.size()) {
            FUZZ_CHECK(r == Result::None);
        } else {
            FUZZ_CHECK(r == Result::Frame);
            FUZZ_CHECK(sameMessage(decoder.frame(), msg));
            FUZZ_CHECK(decoder.frame().responseTimeoutMs == 0);
        }
    }
}

void checkFrame(const Msg& frame, size_t bytesAvailable) {
    FUZZ_CHECK(frame.type <= 0xFFFF);
    FUZZ_CHECK(frame.responseTimeoutMs == 0);
    // Escapes only ever shrink what arrived: type, payload and checksum came in at least as many
    // bytes.
    FUZZ_CHECK(frame.payload.size() + 6 <= bytesAvailable);
    FrameDecoder fresh;
    expectDelivers(fresh, frame);
}

// The whole stream through one decoder, one byte at a time, checking each result as it comes.
std::vector<Event> decodeWhole(const uint8_t* data, size_t size) {
    std::vector<Event> events;
    FrameDecoder decoder;
    // A start byte can be swallowed by an escape, so the frame's own start is not known here; it
    // lies after the byte that produced the previous result, which ended a frame.
    size_t earliestStart = 0;
    for (size_t i = 0; i < size; ++i) {
        const Result r = decoder.feed(data[i]);
        if (r == Result::None) continue;
        FUZZ_CHECK(data[i] == DeviceComm::kFrameEnd);
        Event e{i, r, {}};
        if (r == Result::Frame) {
            e.frame = decoder.frame();
            // Less one for the start byte itself.
            FUZZ_CHECK(i > earliestStart);
            checkFrame(e.frame, i - earliestStart - 1);
        }
        events.push_back(std::move(e));
        earliestStart = i + 1;
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t sizeCount = 1 + data[0] % 4;
    if (size < 1 + sizeCount) return 0;
    std::vector<size_t> pieceSizes;
    for (size_t i = 0; i < sizeCount; ++i) pieceSizes.push_back(size_t{data[1 + i]} + 1);
    const uint8_t* stream = data + 1 + sizeCount;
    const size_t streamSize = size - 1 - sizeCount;

    const std::vector<Event> expected = decodeWhole(stream, streamSize);

    // The same stream in pieces. At every piece boundary the decoder is copied and the copy goes
    // on, and two probes run on further copies: resynchronising and resetting.
    FrameDecoder decoder;
    size_t next = 0;  // index into `expected`
    size_t pos = 0;
    Msg probe;
    probe.type = 7;  // a reply-sized frame until the stream delivers one of its own
    for (size_t piece = 0; pos < streamSize; ++piece) {
        const size_t end = std::min(streamSize, pos + pieceSizes[piece % pieceSizes.size()]);
        for (; pos < end; ++pos) {
            const Result r = decoder.feed(stream[pos]);
            if (r == Result::None) continue;
            FUZZ_CHECK(next < expected.size());
            FUZZ_CHECK(expected[next].position == pos);
            FUZZ_CHECK(expected[next].result == r);
            if (r == Result::Frame) {
                FUZZ_CHECK(sameMessage(decoder.frame(), expected[next].frame));
                probe = decoder.frame();
            }
            ++next;
        }

        FrameDecoder resync = decoder;
        resync.feed(0x00);
        expectDelivers(resync, probe);

        FrameDecoder restarted = decoder;
        restarted.reset();
        expectDelivers(restarted, probe);

        const FrameDecoder copy = decoder;
        decoder = copy;
    }
    FUZZ_CHECK(next == expected.size());
    return 0;
}
