#pragma once
// The question put to the WSPR database (a ClickHouse server, as wspr.live runs one) and the
// checked reading of its answer. Only checked text reaches the query: the callsign passes the
// callsign rules and is quoted, the hours are a number in range.

#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/ui_text.h"

// One decode that a receiver uploaded.
struct Spot {
    int64_t time = 0;  // seconds since 1970-01-01 UTC
    std::string receiver;
    std::string receiverLocator;  // as the receiver uploaded it: not always a valid locator
    std::string decodedLocator;   // the beacon's locator as the receiver decoded it
    uint32_t frequencyHz = 0;
    int power = 0;  // dBm, as decoded
    int snr = 0;    // dB
    int code = 0;   // 0 for a normal spot; other values mark doubtful ones
};

inline constexpr int kSpotsFewestHours = 1;
inline constexpr int kSpotsMostHours = 720;
inline constexpr int kSpotsDefaultHours = 24;

// The callsign as the database holds it (normalised by the callsign rules); UserError for one
// the rules refuse, standard and compound forms (PJ4/K1ABC, K1ABC/7) being allowed.
std::string spotsCallsign(const std::string& typed);

// `text` as a ClickHouse string literal, quotes included: backslash and quote escaped.
std::string sqlQuoted(const std::string& text);

// The spots of `callsign` over the last `hours` hours, in the JSON format. UserError for a
// callsign the rules refuse or hours outside kSpotsFewestHours to kSpotsMostHours.
std::string spotsQuery(const std::string& callsign, int hours);

// The spots in the database's answer to spotsQuery. UserError naming what is wrong (the row,
// the field and its value) for an answer that is not JSON, lacks a field, or holds a value of
// the wrong type or out of range; a bad answer gives no spots at all, never some of them.
std::vector<Spot> parseSpotsAnswer(const std::string& body);
