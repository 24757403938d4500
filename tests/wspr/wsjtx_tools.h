#pragma once
// WSJT-X's WSPR programs as test oracles: wsprcode (message to channel symbols) and wsprd (the
// decoder receivers run). Test-only: the programs never need them.

#include <string>
#include <vector>

#include "wspr/wspr_encoder.h"

// The full path of `name` on PATH, or "" when it is not installed.
std::string findProgram(const std::string& name);

// Runs the program (no shell) and returns what it wrote to standard output; standard error is
// dropped, or with `withStderr` taken in too. `exitCode` gets its exit status, or -1 when it did
// not exit normally.
std::string runProgram(const std::vector<std::string>& args, int& exitCode,
                       bool withStderr = false);

// The "Channel symbols:" block of wsprcode's report for `message` ("K1ABC FN42 37"), as one
// digit per symbol; "" when the report holds no such block.
std::string wsprcodeSymbols(const std::string& wsprcodePath, const std::string& message);
