#pragma once
// Damaged copies of a good firmware file, one for each kind of damage the integrity checks must
// catch: what a flipped digit, a download cut off, a record that lost a byte or its ':', a
// stray character or a missing reset address leave behind. The chooser tests and the update
// job's tests take the same table.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace hexdamage {

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The first data record of 16 bytes: the program area's first line in a generated image.
inline size_t firstDataLine(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 3, ":10") == 0 && lines[i].compare(7, 2, "00") == 0) return i;
    }
    return 0;
}

using Lines = std::vector<std::string>;

struct Damage {
    const char* name;
    // Takes the lines of a generated image (LF line ends, 1 KiB of program or more) and returns
    // the damaged file's lines.
    Lines (*apply)(Lines lines);

    friend void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }
};

inline const std::vector<Damage>& damages() {
    static const std::vector<Damage> all = {
        // A single digit of the data changed: the record's checksum no longer adds up.
        {"FlippedDigit",
         [](Lines lines) {
             char& digit = lines[firstDataLine(lines) + 3][12];
             digit = digit == '0' ? '1' : '0';
             return lines;
         }},
        // Downloads that stopped after a whole line, and inside a line.
        {"CutShort",
         [](Lines lines) {
             lines.resize(lines.size() / 2);
             return lines;
         }},
        {"CutInsideALine",
         [](Lines lines) {
             lines.resize(lines.size() / 2);
             lines.back().resize(lines.back().size() / 2 | 1);  // whole pairs after the ':'
             return lines;
         }},
        // One data byte gone, byte count and checksum as they were.
        {"ByteCountDisagrees",
         [](Lines lines) {
             std::string& line = lines[firstDataLine(lines) + 1];
             line.erase(line.size() - 4, 2);
             return lines;
         }},
        // The reset-address record (4 bytes at offset 0x7000) taken out.
        {"NoResetAddress",
         [](Lines lines) {
             Lines out;
             for (const std::string& line : lines)
                 if (line.compare(0, 9, ":04700000") != 0) out.push_back(line);
             return out;
         }},
        {"RecordWithoutItsColon",
         [](Lines lines) {
             lines[firstDataLine(lines) + 2].erase(0, 1);
             return lines;
         }},
        {"NotHexadecimal",
         [](Lines lines) {
             lines[firstDataLine(lines) + 4][20] = 'X';
             return lines;
         }},
    };
    return all;
}

// `good`, a generated image's text, damaged.
inline std::string damaged(const Damage& damage, const std::string& good) {
    return joinLines(damage.apply(splitLines(good)));
}

}  // namespace hexdamage
