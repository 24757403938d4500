#pragma once
// A WSPR transmission as a receiver's sound card records it, for decoding with WSJT-X's wsprd:
// two minutes of 12000 Hz, 16-bit mono audio, the 4-FSK tones of the channel symbols starting
// about a second in, as a transmission that starts on the even minute is heard.

#include <cstdint>
#include <string>

#include "wspr/wspr_encoder.h"

struct WsprAudio {
    double centreHz = 1500.0;  // audio frequency between tones 1 and 2
    double startSeconds = 1.0;
    // About +3 dB in wsprd's 2500 Hz reference bandwidth: clearly decodable, yet noisy.
    double amplitude = 2000.0;       // peak, in 16-bit sample units
    double noiseAmplitude = 1500.0;  // standard deviation of the added white noise
    uint32_t noiseSeed = 1;
};

// Writes the WAV file; false (with errno set) when it cannot.
bool writeWsprWav(const std::string& path, const wspr::Symbols& symbols, const WsprAudio& audio);
