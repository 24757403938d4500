#pragma once
// The Varnel's boards, as the hardware variant word of the device's GetInfo reply names them, and
// what sets them apart where the program needs to know.

#include <cstdint>
#include <string>

inline constexpr uint32_t kAlderBoard = 1;  // the first board: bands up to 20m, filters on board
inline constexpr uint32_t kBirchBoard = 2;

// The longest max run time a board takes, in days: 45 on the Birch board, 30 on the others.
inline constexpr int kBirchMaxRunTimeDays = 45;
inline constexpr int kOtherBoardsMaxRunTimeDays = 30;
inline constexpr int maxRunTimeDays(uint32_t hardwareVariant) {
    return hardwareVariant == kBirchBoard ? kBirchMaxRunTimeDays : kOtherBoardsMaxRunTimeDays;
}

// The board's name for the user: "Alder board", "Birch board", or "board variant N" for one this
// program does not know.
inline std::string boardName(uint32_t hardwareVariant) {
    if (hardwareVariant == kAlderBoard) return "Alder board";
    if (hardwareVariant == kBirchBoard) return "Birch board";
    return "board variant " + std::to_string(hardwareVariant);
}
