#pragma once
// The "Who hears me?" map: the earth in an equirectangular projection (NASA's Blue Marble as
// Debian's xplanet-images ships it, or a plain graticule without it), its night side for the
// time given shaded, the beacon at its locator and each receiver as a dot coloured by its best
// SNR, joined to the beacon by its great-circle path; a legend in a corner. The map keeps its
// 2:1 shape in the middle of whatever room the window gives it. GUI thread only.

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spots/geo.h"

class SpotsMapView : public wxWindow {
public:
    struct Receiver {
        GeoPoint where;
        int bestSnr = 0;
    };

    static constexpr char kDayImage[] = "/usr/share/xplanet/images/earth.jpg";
    static constexpr char kNightImage[] = "/usr/share/xplanet/images/night.jpg";

    // The images are read once, here; a missing or unreadable one leaves the graticule (day) or
    // a darkened day (night).
    explicit SpotsMapView(wxWindow* parent, const std::string& dayImage = kDayImage,
                          const std::string& nightImage = kNightImage);

    // What to draw: the beacon where known, the receivers with a known place, and the time whose
    // night side is shaded (seconds since 1970, UTC).
    void show(std::optional<GeoPoint> beacon, std::vector<Receiver> receivers, int64_t time);

    bool hasEarthImage() const { return day_.IsOk(); }
    const std::optional<GeoPoint>& beacon() const { return beacon_; }
    const std::vector<Receiver>& receivers() const { return receivers_; }
    // The map's area within the window: the largest 2:1 rectangle, centred.
    wxRect mapArea() const;

private:
    void onPaint(wxPaintEvent& event);
    void onSize(wxSizeEvent& event);
    // The background at the map area's size for the time shown, made when either changed.
    const wxBitmap& background();
    void drawGraticule(wxDC& dc, const wxRect& area);
    void drawLegend(wxDC& dc, const wxRect& area);

    wxImage day_;
    wxImage night_;
    std::optional<GeoPoint> beacon_;
    std::vector<Receiver> receivers_;
    int64_t time_ = 0;
    wxBitmap background_;
    wxSize backgroundSize_;
    int64_t backgroundTime_ = -1;
};
