/*
 * Paints a world map fitted to the window, with beacon, paths, receiver dots and a legend on top.
 * show() only stores its data and asks for a repaint; the work happens in onPaint(), which takes
 * its rectangle from mapArea(), draws the bitmap from background() and then the overlay in layers.
 * The shaded bitmap is cached by size and time, because shading visits each pixel, so new
 * receivers at an unchanged time cost no new shading. The source images stay at full size and are
 * scaled afresh for each new bitmap.
 */
#include "widgets/spots_map_view.h"

#include <wx/dcbuffer.h>
#include <wx/dcgraph.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>

#include "spots/spots_map.h"
#include "widgets/user_text.h"

namespace {

// The sea of the graticule drawn without the earth's image.
const wxColour kSea(36, 64, 104);
const wxColour kGraticule(255, 255, 255, 70);
// What the night side keeps of the day's colours where the night image has no lights.
constexpr double kNightKeeps = 0.3;
constexpr int kDotRadius = 4;
constexpr int kBeaconRadius = 6;

// An empty path, a missing file and a failed load all give an invalid image, so callers need to
// test only IsOk().
wxImage readImage(const std::string& path) {
    if (path.empty() || !wxFileName::FileExists(wxString::FromUTF8(path))) return {};
    // Registered only when no JPEG handler exists yet, so further views do not add another;
    // wxImage owns the handler from then on.
    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr) wxImage::AddHandler(new wxJPEGHandler);
    // A damaged file is no reason for a box: the map does without it.
    wxLogNull quiet;
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path))) return {};
    return image;
}

wxColour colourOf(const Rgb& rgb) { return wxColour(rgb.red, rgb.green, rgb.blue); }

}  // namespace

// The night image is read only when the day image loaded: lights belong on the picture of the
// earth, not on the plain sea.
SpotsMapView::SpotsMapView(wxWindow* parent, const std::string& dayImage,
                           const std::string& nightImage)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE),
      day_(readImage(dayImage)),
      night_(day_.IsOk() ? readImage(nightImage) : wxImage()) {
    // wxAutoBufferedPaintDC requires this style; onPaint() then has to fill the whole window
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Room for the legend's lines and the dots of a continent apart.
    SetMinSize(FromDIP(wxSize(480, 240)));
    Bind(wxEVT_PAINT, &SpotsMapView::onPaint, this);
    Bind(wxEVT_SIZE, &SpotsMapView::onSize, this);
}

void SpotsMapView::show(std::optional<GeoPoint> beacon, std::vector<Receiver> receivers,
                        int64_t time) {
    beacon_ = beacon;
    receivers_ = std::move(receivers);
    time_ = time;
    Refresh();
}

// The narrower limit decides: a 1000 x 400 window gives a width of min(1000, 800) = 800 and a
// height of 400, placed at x = 100, y = 0.
wxRect SpotsMapView::mapArea() const {
    const wxSize room = GetClientSize();
    const int width = std::min(room.x, 2 * room.y);
    const int height = width / 2;
    return wxRect((room.x - width) / 2, (room.y - height) / 2, width, height);
}

void SpotsMapView::onSize(wxSizeEvent& event) {
    Refresh();
    event.Skip();
}

// The reference is to the cached member, whose content the next call may replace.
const wxBitmap& SpotsMapView::background() {
    const wxSize size = mapArea().GetSize();
    if (background_.IsOk() && size == backgroundSize_ && time_ == backgroundTime_)
        return background_;
    backgroundSize_ = size;
    backgroundTime_ = time_;
    // An empty area drops the bitmap, so the IsOk() test above fails next time and the cache
    // cannot answer with an old one.
    if (size.x <= 0 || size.y <= 0) {
        background_ = wxBitmap();
        return background_;
    }
    wxImage day;
    if (day_.IsOk()) {
        day = day_.Scale(size.x, size.y, wxIMAGE_QUALITY_BILINEAR);
    } else {
        // The pixels are left uncleared because SetRGB fills all of them next.
        day.Create(size.x, size.y, false);
        day.SetRGB(wxRect(size), kSea.Red(), kSea.Green(), kSea.Blue());
    }
    const wxImage night =
        night_.IsOk() ? night_.Scale(size.x, size.y, wxIMAGE_QUALITY_BILINEAR) : wxImage();
    const GeoPoint sun = subsolarPoint(time_);
    // wxImage keeps three bytes per pixel, row by row without padding, so both pointers can simply
    // step along with the loops. This holds only while the two images have the same size.
    unsigned char* pixel = day.GetData();
    const unsigned char* lights = night.IsOk() ? night.GetData() : nullptr;
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            // The half steps take the place at the pixel's centre rather than at its corner.
            const double share = daylightShare(geoPointAt({x + 0.5, y + 0.5}, size.x, size.y), sun);
            for (int c = 0; c < 3; ++c, ++pixel) {
                const double lit = *pixel;
                // A share of 1 gives the day's value and 0 the dark one. With a day value of 200,
                // dark is 60; a night value of 90 raises it to 90, and a share of 0.5 then gives
                // 90 + 110 * 0.5 = 145.
                double dark = lit * kNightKeeps;
                if (lights) dark = std::max(dark, static_cast<double>(*lights++));
                *pixel = static_cast<unsigned char>(std::lround(dark + (lit - dark) * share));
            }
        }
    }
    background_ = wxBitmap(day);
    return background_;
}

void SpotsMapView::drawGraticule(wxDC& dc, const wxRect& area) {
    dc.SetPen(wxPen(kGraticule, 1));
    // Starts and ends one step inside the map, since the meridians at -180 and 180 are its edges;
    // the parallels below leave out the poles likewise.
    for (int longitude = -150; longitude < 180; longitude += 30) {
        const int x =
            area.x + static_cast<int>(mapPoint({0, double(longitude)}, area.width, area.height).x);
        dc.DrawLine(x, area.y, x, area.GetBottom());
    }
    for (int latitude = -60; latitude <= 60; latitude += 30) {
        const int y =
            area.y + static_cast<int>(mapPoint({double(latitude), 0}, area.width, area.height).y);
        dc.DrawLine(area.x, y, area.GetRight(), y);
    }
}

// All texts are measured before anything is drawn, because the box lies under them and
// translations differ in width.
void SpotsMapView::drawLegend(wxDC& dc, const wxRect& area) {
    const wxString beaconLabel = _("Beacon");
    const wxString heading = _("Receivers by best SNR:");
    std::vector<std::pair<wxColour, wxString>> rows;
    for (const SnrStep& step : kSnrSteps)
        rows.emplace_back(colourOf(step.colour), userText(step.label));
    const int line = dc.GetCharHeight() + 2;
    // The beacon's mark is the widest, 12 pixels across, which leaves 6 before the text.
    const int indent = 2 * kBeaconRadius + 6;
    int width = indent + dc.GetTextExtent(beaconLabel).x;
    width = std::max(width, dc.GetTextExtent(heading).x);
    for (const auto& row : rows) width = std::max(width, indent + dc.GetTextExtent(row.second).x);
    const int pad = 6;
    // The beacon's line, the heading and a line per step.
    const int height = (2 + static_cast<int>(rows.size())) * line + 2 * pad;
    const wxRect box(area.x + pad, area.GetBottom() - pad - height, width + 2 * pad, height);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(0, 0, 0, 160)));
    dc.DrawRoundedRectangle(box, 4);
    dc.SetTextForeground(*wxWHITE);
    int y = box.y + pad;
    // One centre for all marks, so the smaller receiver dots line up under the beacon's.
    const int markX = box.x + pad + kBeaconRadius;
    dc.SetPen(wxPen(*wxBLACK, 1));
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawCircle(markX, y + line / 2, kBeaconRadius);
    dc.DrawText(beaconLabel, box.x + pad + indent, y);
    y += line;
    dc.DrawText(heading, box.x + pad, y);
    y += line;
    for (const auto& row : rows) {
        dc.SetBrush(wxBrush(row.first));
        dc.DrawCircle(markX, y + line / 2, kDotRadius);
        dc.DrawText(row.second, box.x + pad + indent, y);
        y += line;
    }
}

void SpotsMapView::onPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC paint(this);
    paint.SetBackground(wxBrush(GetBackgroundColour()));
    // Covers the margins beside the map, which nothing later paints.
    paint.Clear();
    const wxRect area = mapArea();
    if (area.IsEmpty()) return;
    paint.DrawBitmap(background(), area.GetTopLeft());
    // Draws the translucent colours, the graticule's and the legend's. Declared after paint, it is
    // destroyed first, while the DC it draws on still exists.
    wxGCDC dc(paint);
    // Keeps dots and lines near the map's edge out of the margins.
    dc.SetClippingRegion(area);
    if (!hasEarthImage()) drawGraticule(dc, area);
    const auto onMap = [&](const MapPoint& p) {
        return wxPoint(area.x + static_cast<int>(std::lround(p.x)),
                       area.y + static_cast<int>(std::lround(p.y)));
    };
    // Paths under the dots, the weakest drawn first so the strongest stay on top.
    std::vector<Receiver> order = receivers_;
    // Sorts a copy, so receivers() keeps the order given to show(); equal SNRs keep that order
    // too.
    std::stable_sort(order.begin(), order.end(),
                     [](const Receiver& a, const Receiver& b) { return a.bestSnr < b.bestSnr; });
    if (beacon_) {
        for (const Receiver& receiver : order) {
            dc.SetPen(wxPen(colourOf(snrStep(receiver.bestSnr).colour), 2));
            // Each part is a line of its own: joined up, they would draw a stroke from the end of
            // one to the start of the next.
            for (const auto& part :
                 greatCircleOnMap(*beacon_, receiver.where, area.width, area.height)) {
                std::vector<wxPoint> points;
                for (const MapPoint& p : part) points.push_back(onMap(p));
                // A line needs two points; a shorter part is left out.
                if (points.size() >= 2)
                    dc.DrawLines(static_cast<int>(points.size()), points.data());
            }
        }
    }
    dc.SetPen(wxPen(*wxBLACK, 1));
    for (const Receiver& receiver : order) {
        dc.SetBrush(wxBrush(colourOf(snrStep(receiver.bestSnr).colour)));
        dc.DrawCircle(onMap(mapPoint(receiver.where, area.width, area.height)), kDotRadius);
    }
    // Drawn after the receivers, so a dot at the same place cannot hide the beacon.
    if (beacon_) {
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawCircle(onMap(mapPoint(*beacon_, area.width, area.height)), kBeaconRadius);
    }
    // The legend's size follows its texts, not the map, so it is drawn without the clipping.
    dc.DestroyClippingRegion();
    drawLegend(dc, area);
}
