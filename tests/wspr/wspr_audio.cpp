/*
 * Renders channel symbols as a two-minute recording with noise, in 16-bit mono WAV. The tones are
 * summed with the noise as doubles, then clamped, turned into bytes in memory and written in one
 * call.
 */
#include "wspr/wspr_audio.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kSampleRate = 12000;
constexpr int kSamplesPerSymbol = 8192;  // 1.4648 Hz tone spacing, 0.683 s per symbol
constexpr double kToneSpacing = static_cast<double>(kSampleRate) / kSamplesPerSymbol;
constexpr int kSeconds = 120;

// Least significant byte first, whatever the host's order: 12000 in 4 bytes becomes E0 2E 00 00.
void putLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool writeWsprWav(const std::string& path, const wspr::Symbols& symbols, const WsprAudio& audio) {
    const size_t total = static_cast<size_t>(kSampleRate) * kSeconds;
    std::vector<double> samples(total, 0.0);
    const size_t start = static_cast<size_t>(audio.startSeconds * kSampleRate);
    // Continuous phase from tone to tone, as a transmitter's synthesiser keeps it.
    double phase = 0.0;
    for (size_t s = 0; s < symbols.size(); ++s) {
        // Subtracting 1.5 centres the four tones: symbol 0 lies 2.197 Hz below centreHz, symbol 3
        // as far above.
        const double hz = audio.centreHz + (symbols[s] - 1.5) * kToneSpacing;
        const double step = 2.0 * M_PI * hz / kSampleRate;
        for (int i = 0; i < kSamplesPerSymbol; ++i) {
            const size_t at = start + s * kSamplesPerSymbol + static_cast<size_t>(i);
            // Samples past the two minutes are dropped, so a late start cuts the signal short.
            if (at < total) samples[at] = audio.amplitude * std::sin(phase);
            phase = std::fmod(phase + step, 2.0 * M_PI);
        }
    }
    std::mt19937 random(audio.noiseSeed);
    std::normal_distribution<double> noise(0.0, audio.noiseAmplitude);
    for (double& sample : samples) sample += noise(random);

    std::vector<uint8_t> file;
    const uint32_t dataBytes = static_cast<uint32_t>(total * 2);
    for (char c : std::string("RIFF")) file.push_back(static_cast<uint8_t>(c));
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36.
    putLE(file, 36 + dataBytes, 4);
    for (char c : std::string("WAVEfmt ")) file.push_back(static_cast<uint8_t>(c));
    putLE(file, 16, 4);  // format chunk size
    putLE(file, 1, 2);   // PCM
    putLE(file, 1, 2);   // mono
    putLE(file, kSampleRate, 4);
    putLE(file, kSampleRate * 2, 4);  // bytes per second
    putLE(file, 2, 2);                // bytes per sample frame
    putLE(file, 16, 2);               // bits per sample
    for (char c : std::string("data")) file.push_back(static_cast<uint8_t>(c));
    putLE(file, dataBytes, 4);
    for (double sample : samples) {
        // Clamped before narrowing: 40000 becomes 32767 instead of wrapping to a negative sample.
        const long value = std::lround(std::fmax(-32767.0, std::fmin(32767.0, sample)));
        putLE(file, static_cast<uint32_t>(static_cast<int16_t>(value)), 2);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose comes first so that it runs even after a short write; it also reports errors from
    // flushing.
    return std::fclose(out) == 0 && written;
}
