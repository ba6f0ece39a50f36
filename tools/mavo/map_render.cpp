/*
 * Draws a map with cairo into a PNG file. renderMap first checks that the grid's size matches the
 * cells received, then sizes the picture from the cell count and builds one View that turns world
 * metres into pixels for every drawing helper. The grid is painted as a one-pixel-per-cell image
 * scaled up to the cell size. The areas, paths, vehicle and stations are then drawn in that order,
 * clipped to the grid's rectangle, so each later layer covers the earlier ones. The title and the
 * footer come last, outside the clip. Each helper starts its own cairo path and sets its own
 * colour, line width and font.
 */
#include "map_render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mavo_cli {

using namespace mavo_interface;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The grid's longer side is fitted to this many pixels, unless kMaxCellPixels caps it first.
constexpr double kLongSide = 960;  // pixels for the longer side of the grid
// Keeps small maps from being blown up: a 40 x 20 grid would get 960 / 40 = 24 px per cell, but is
// drawn at 12.
constexpr double kMaxCellPixels = 12;
// Pixel bands: the margin on each side, the title strip above the grid and the scale bar and
// legend strip below it.
constexpr double kMargin = 16, kTitle = 40, kFooter = 52;
constexpr const char* kFont = "DejaVu Sans";

struct Rgb {
  double r, g, b;
};
// Grid cells blend from kFree at occupancy 0 to kWall at 100; cells with no value take kUnknown.
constexpr Rgb kFree{0.985, 0.985, 0.97}, kWall{0.19, 0.23, 0.27}, kUnknown{0.80, 0.81, 0.83};
constexpr Rgb kPath{0.10, 0.46, 0.82}, kStation{0.96, 0.49, 0.0}, kCharging{0.18, 0.56, 0.20};
constexpr Rgb kVehicle{0.85, 0.07, 0.38}, kInk{0.12, 0.12, 0.14};

// Any area type other than obstacle and slow-down gets the same purple.
Rgb areaColour(MapVirtualAreaType type) {
  switch (type) {
    case MapVirtualAreaType::OBSTACLE: return {0.87, 0.16, 0.15};
    case MapVirtualAreaType::SLOW_DOWN: return {0.95, 0.65, 0.0};
    default: return {0.52, 0.24, 0.66};
  }
}

void setColour(cairo_t* cr, Rgb c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

struct Px {
  double x, y;
};

// World metres to picture pixels.
struct View {
  double left, top, height_px, px_per_m;
  Pose2d origin;
  Px operator()(double x, double y) const {
    // Picture y grows downwards, so world y is measured up from the grid's bottom edge, and the
    // map origin lands on the bottom-left corner. With left 16, top 40, height_px 480, px_per_m 20
    // and origin (0, 0), the point (1, 2) m lands at (36, 480).
    return {left + (x - origin.x) * px_per_m, top + height_px - (y - origin.y) * px_per_m};
  }
};

Px lerp(Px a, Px b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Points along the Bezier curve with control polygon `c` (de Casteljau), start and end included.
std::vector<Px> bezier(const std::vector<Px>& c, int samples = 64) {
  std::vector<Px> out;
  // samples + 1 points, at t = i / samples, so t = 0 and t = 1 give the first and last control
  // points exactly.
  for (int i = 0; i <= samples; ++i) {
    // A fresh copy of the control polygon for each t; each pass blends neighbours in place and
    // shortens the live part by one, until only p[0] is left, which is the curve's point.
    std::vector<Px> p = c;
    for (std::size_t n = p.size(); n > 1; --n) {
      for (std::size_t k = 0; k + 1 < n; ++k) p[k] = lerp(p[k], p[k + 1], double(i) / samples);
    }
    out.push_back(p[0]);
  }
  return out;
}

void polyline(cairo_t* cr, const std::vector<Px>& points) {
  // On a new path the first cairo_line_to has no current point and so acts as a move_to; the
  // points become an open polyline.
  cairo_new_path(cr);
  for (const auto& p : points) cairo_line_to(cr, p.x, p.y);
}

// Text with a light halo, so that it stays legible over walls and paths.
void label(cairo_t* cr, const std::string& text, double x, double y, double size, Rgb ink, bool bold = true) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_new_path(cr);
  cairo_move_to(cr, x, y);
  cairo_text_path(cr, text.c_str());
  // The text outline is stroked wide in near-white first; stroke_preserve keeps the same glyph
  // path, which is then filled in the ink colour on top.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
  cairo_set_line_width(cr, 3.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke_preserve(cr);
  setColour(cr, ink);
  cairo_fill(cr);
}

// Sets the font as label does and returns the advance width, the distance the pen moves, which
// callers use to centre a label or to place what follows it.
double textWidth(cairo_t* cr, const std::string& text, double size, bool bold) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  return e.x_advance;
}

void arrowHead(cairo_t* cr, Px tip, double angle, double size) {
  cairo_new_path(cr);
  cairo_move_to(cr, tip.x, tip.y);
  // The two back corners lie `size` pixels behind the tip, 0.45 rad either side of the direction
  // `angle` points in, so the head points along `angle`.
  cairo_line_to(cr, tip.x - size * std::cos(angle - 0.45), tip.y - size * std::sin(angle - 0.45));
  cairo_line_to(cr, tip.x - size * std::cos(angle + 0.45), tip.y - size * std::sin(angle + 0.45));
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The occupancy grid as an image of one pixel per cell, north up.
std::shared_ptr<cairo_surface_t> gridImage(const MapInfo& m) {
  std::shared_ptr<cairo_surface_t> image(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(m.width), static_cast<int>(m.height)),
      cairo_surface_destroy);
  // cairo hands back a surface in an error state rather than null when the size cannot be
  // allocated, so the status is the check.
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("the map is too large to draw (" + std::to_string(m.width) + " x " +
                             std::to_string(m.height) + " cells)");
  }
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  // A colour channel from 0..1 to 0..255.
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  for (std::uint32_t row = 0; row < m.height; ++row) {
    // Rows are addressed through the stride, which may be wider than width * 4 bytes.
    auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(row) * stride);
    // Image row 0 is the top, grid row 0 the bottom: image row 0 reads grid row height - 1, which
    // puts north up.
    const std::size_t grid_row = std::size_t(m.height - 1 - row) * m.width;
    for (std::uint32_t col = 0; col < m.width; ++col) {
      const std::size_t at = grid_row + col;
      // A cell past the end of the data is drawn as unknown.
      const int cell = at < m.data.size() ? m.data[at] : -1;
      Rgb c = kUnknown;
      if (cell >= 0) {
        // Values above 100 are clamped; 50 gives the colour halfway between free and wall.
        const double t = std::min(cell, 100) / 100.0;
        c = {kFree.r + (kWall.r - kFree.r) * t, kFree.g + (kWall.g - kFree.g) * t, kFree.b + (kWall.b - kFree.b) * t};
      }
      // RGB24 keeps each pixel in one native 32-bit word with red in bits 16 to 23 and the top
      // byte unused.
      out[col] = (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
    }
  }
  // After writing pixels directly, cairo must be told the data changed before the surface is used
  // as a source.
  cairo_surface_mark_dirty(image.get());
  return image;
}

// 1, 2 or 5 times a power of ten metres, close to `target` pixels long.
double niceLength(double px_per_m, double target) {
  // Example: px_per_m 20 and target 120 give 6 m and power 1; steps 1 and 2 give 20 and 40 px,
  // under 0.7 * 120 = 84, and step 5 gives 100 px, so the bar is 5 m. The 0.7 lets the bar fall
  // short of the target by up to 30 %.
  const double metres = target / px_per_m;
  const double power = std::pow(10.0, std::floor(std::log10(metres)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power * px_per_m >= target * 0.7) return step * power;
  }
  return 10 * power;
}

std::string metres(double m) {
  char text[32];
  // Whole metres from 1 m up; below that two significant digits, so 0.5 reads "0.5 m".
  std::snprintf(text, sizeof text, m >= 1 ? "%.0f m" : "%.2g m", m);
  return text;
}

void drawAreas(cairo_t* cr, const View& v, const std::vector<MapVirtualArea>& areas) {
  for (const auto& a : areas) {
    // An area without vertices is skipped; areas draw in list order, so later ones cover earlier
    // ones.
    if (a.vertex.empty()) continue;
    std::vector<Px> pts;
    for (const auto& p : a.vertex) pts.push_back(v(p.x, p.y));
    const Rgb c = areaColour(a.type);
    // The band for lines and arcs is width_speed metres in pixels, never thinner than 4 px so that
    // it stays visible.
    const double band = std::max(4.0, a.width_speed * v.px_per_m);
    bool filled = true;
    cairo_new_path(cr);
    switch (a.shape) {
      case MapVirtualAreaShape::CIRCLE:
        // A circle needs its centre and a second vertex on its rim; with fewer it is skipped and
        // no label is drawn.
        if (pts.size() < 2) continue;
        // The radius is the pixel distance from the first vertex to the second.
        cairo_arc(cr, pts[0].x, pts[0].y, std::hypot(pts[1].x - pts[0].x, pts[1].y - pts[0].y), 0, 2 * kPi);
        break;
      case MapVirtualAreaShape::LINE:
      case MapVirtualAreaShape::ARC:  // a band along its points, as the controller judges it
        polyline(cr, pts);
        filled = false;
        break;
      default:
        // Any other shape is taken as a closed polygon through its vertices.
        polyline(cr, pts);
        cairo_close_path(cr);
    }
    if (filled) {
      // Filled shapes get a faint fill and a dashed, nearly opaque outline; the dash is cleared
      // afterwards so later strokes come out solid.
      setColour(cr, c, 0.22);
      cairo_fill_preserve(cr);
      setColour(cr, c, 0.9);
      cairo_set_line_width(cr, 2);
      const double dash[] = {6, 4};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_stroke(cr);
      cairo_set_dash(cr, nullptr, 0, 0);
    } else {
      // Lines and arcs are not filled: their path is stroked as a translucent band with round
      // ends.
      setColour(cr, c, 0.35);
      cairo_set_line_width(cr, band);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_stroke(cr);
    }
    Px centre{0, 0};
    // The label sits at the mean of the vertices, at the centre for a circle, and for a band
    // midway between its two middle vertices: with 4 points between pts[1] and pts[2], with 2
    // between pts[0] and pts[1].
    for (const auto& p : pts) centre = {centre.x + p.x / pts.size(), centre.y + p.y / pts.size()};
    if (a.shape == MapVirtualAreaShape::CIRCLE) centre = pts[0];
    if (!filled && pts.size() > 1) centre = lerp(pts[pts.size() / 2 - 1], pts[pts.size() / 2], 0.5);  // on the band
    const double w = textWidth(cr, a.header.id, 12, true);
    // Centred on that point by its width, in the area's colour darkened to 60 %.
    label(cr, a.header.id, centre.x - w / 2, centre.y + 4, 12, {c.r * 0.6, c.g * 0.6, c.b * 0.6});
  }
}

void drawPaths(cairo_t* cr, const View& v, const MapAllInfo& all) {
  // Station id to pixel position; a path whose start or end station is not in the list is not
  // drawn.
  std::map<std::string, Px> at;
  for (const auto& s : all.stations) at[s.header.id] = v(s.pose.x, s.pose.y);
  for (const auto& p : all.paths) {
    const auto from = at.find(p.start_station_id), to = at.find(p.end_station_id);
    if (from == at.end() || to == at.end()) continue;
    // The control polygon runs from the start station through the path's control points to the end
    // station.
    std::vector<Px> control{from->second};
    for (const auto& c : p.control_points) control.push_back(v(c.x, c.y));
    control.push_back(to->second);
    // An arc's control point is the corner where the tangents at its ends meet, so the curve
    // through that corner stands for it as a Bezier curve does.
    const bool curved = p.shape == PathShape::BEZIER || p.shape == PathShape::ARC;
    // A curve is drawn only when there is at least one control point; every other path is a
    // straight segment between its stations.
    const std::vector<Px> line = curved && control.size() > 2 ? bezier(control) : std::vector<Px>{from->second, to->second};
    setColour(cr, kPath);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    polyline(cr, line);
    cairo_stroke(cr);
    // The label and, for one-way paths, the arrow sit halfway along.
    const std::size_t mid = line.size() / 2;
    const Px a = line[mid == 0 ? 0 : mid - 1], b = line[std::min(mid, line.size() - 1)];
    const Px m = line.size() == 2 ? lerp(line[0], line[1], 0.5) : b;
    if (p.use_direction) arrowHead(cr, m, std::atan2(b.y - a.y, b.x - a.x), 12);
    label(cr, p.header.id, m.x + 6, m.y - 6, 12, kPath);
  }
}

void drawStations(cairo_t* cr, const View& v, const std::vector<StationMark>& stations) {
  for (const auto& s : stations) {
    const Px p = v(s.pose.x, s.pose.y);
    // Any station type other than "charging" is drawn in the station orange.
    const Rgb c = s.type == "charging" ? kCharging : kStation;
    // Heading: a short tick from the centre (the picture's y grows downwards).
    setColour(cr, c);
    cairo_set_line_width(cr, 2.5);
    cairo_new_path(cr);
    cairo_move_to(cr, p.x, p.y);
    cairo_line_to(cr, p.x + 16 * std::cos(s.pose.yaw), p.y - 16 * std::sin(s.pose.yaw));
    cairo_stroke(cr);
    cairo_new_path(cr);
    // A disc with a white rim over the heading tick's start.
    cairo_arc(cr, p.x, p.y, 7, 0, 2 * kPi);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    label(cr, s.header.id, p.x + 9, p.y + 20, 14, kInk);
  }
}

void drawVehicle(cairo_t* cr, const View& v, const Pose2d& pose) {
  const Px p = v(pose.x, pose.y);
  // The triangle is 0.8 m long in pixels, at least 20 px; the yaw is negated because picture y
  // grows downwards.
  const double len = std::max(20.0, 0.8 * v.px_per_m), yaw = -pose.yaw;
  auto corner = [&](double along, double across) {
    // Rotates a point given along and across the heading by the picture yaw, around the vehicle's
    // position.
    return Px{p.x + along * std::cos(yaw) - across * std::sin(yaw), p.y + along * std::sin(yaw) + across * std::cos(yaw)};
  };
  // The tip lies 0.6 of the length ahead and the two back corners 0.4 behind, 0.35 to either side.
  const Px tip = corner(len * 0.6, 0), l = corner(-len * 0.4, len * 0.35), r = corner(-len * 0.4, -len * 0.35);
  cairo_new_path(cr);
  cairo_move_to(cr, tip.x, tip.y);
  cairo_line_to(cr, l.x, l.y);
  cairo_line_to(cr, r.x, r.y);
  cairo_close_path(cr);
  setColour(cr, kVehicle, 0.85);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

// The scale bar at (x, y) and a legend after it.
void drawFooter(cairo_t* cr, const View& v, double x, double y, bool vehicle) {
  // The bar aims at about 120 px, e.g. 5 m at 20 px per metre, 100 px long.
  const double length = niceLength(v.px_per_m, 120);
  const double w = length * v.px_per_m;
  setColour(cr, kInk);
  cairo_set_line_width(cr, 2);
  cairo_new_path(cr);
  cairo_move_to(cr, x, y - 6);
  cairo_line_to(cr, x, y);
  cairo_line_to(cr, x + w, y);
  cairo_line_to(cr, x + w, y - 6);
  cairo_stroke(cr);
  label(cr, metres(length), x + w + 8, y + 4, 13, kInk);

  // The legend starts 24 px after the bar's label.
  double at = x + w + 24 + textWidth(cr, metres(length), 13, true);
  // Draws a symbol and its text at the running position `at` and moves it past both, so the
  // entries flow left to right in call order.
  auto item = [&](const std::string& text, auto&& symbol) {
    symbol(at + 8, y - 2);
    label(cr, text, at + 22, y + 3, 12, kInk, false);
    at += 22 + textWidth(cr, text, 12, false) + 22;
  };
  auto dot = [&](Rgb c) {
    return [cr, c](double cx, double cy) {
      cairo_new_path(cr);
      cairo_arc(cr, cx, cy, 6, 0, 2 * kPi);
      setColour(cr, c);
      cairo_fill(cr);
    };
  };
  auto box = [&](Rgb c) {
    return [cr, c](double cx, double cy) {
      cairo_new_path(cr);
      cairo_rectangle(cr, cx - 7, cy - 6, 14, 12);
      setColour(cr, c, 0.3);
      cairo_fill_preserve(cr);
      setColour(cr, c);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
    };
  };
  item("station", dot(kStation));
  item("charging", dot(kCharging));
  item("path", [cr](double cx, double cy) {
    setColour(cr, kPath);
    cairo_set_line_width(cr, 3);
    cairo_new_path(cr);
    cairo_move_to(cr, cx - 8, cy);
    cairo_line_to(cr, cx + 8, cy);
    cairo_stroke(cr);
  });
  item("keep-out", box(areaColour(MapVirtualAreaType::OBSTACLE)));
  item("slow-down", box(areaColour(MapVirtualAreaType::SLOW_DOWN)));
  // The vehicle entry appears only when a vehicle is drawn.
  if (vehicle) {
    item("vehicle", [cr](double cx, double cy) {
      cairo_new_path(cr);
      cairo_move_to(cr, cx + 8, cy);
      cairo_line_to(cr, cx - 7, cy - 6);
      cairo_line_to(cr, cx - 7, cy + 6);
      cairo_close_path(cr);
      setColour(cr, kVehicle, 0.85);
      cairo_fill(cr);
    });
  }
}

}  // namespace

void renderMap(const MapAllInfo& all, const Pose2d* vehicle, const std::string& path) {
  const MapInfo& m = all.map;
  // !(resolution > 0) also turns away a NaN resolution.
  if (m.width == 0 || m.height == 0 || !(m.resolution > 0)) {
    throw std::runtime_error("the map " + m.header.id + " has no cells to draw");
  }
  // The picture is sized from the cells that arrived: a size the cells do not fill is the
  // controller's mistake, and believing it would cost gigabytes for a few received bytes.
  const std::uint64_t cells = std::uint64_t(m.width) * m.height;
  if (m.data.size() != cells) {
    throw std::runtime_error("the map " + m.header.id + " has " + std::to_string(m.data.size()) +
                             " cells, but its size " + std::to_string(m.width) + " x " +
                             std::to_string(m.height) + " needs " + std::to_string(cells));
  }
  // Example: a 200 x 100 grid gives min(12, 960 / 200) = 4.8 px per cell, a 960 x 480 grid area, a
  // picture 992 x 572 px.
  const double cell_px = std::min(kMaxCellPixels, kLongSide / std::max(m.width, m.height));
  const double map_w = m.width * cell_px, map_h = m.height * cell_px;
  // The picture is never narrower than 720 px, whatever the grid's width.
  const int width = static_cast<int>(std::ceil(std::max(map_w + 2 * kMargin, 720.0)));
  const int height = static_cast<int>(std::ceil(map_h + kTitle + kFooter));

  std::shared_ptr<cairo_surface_t> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height),
                                           cairo_surface_destroy);
  std::shared_ptr<cairo_t> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // The grid is centred horizontally under the title; px_per_m is cell_px / resolution, e.g. 4.8 /
  // 0.05 = 96 px per metre.
  const View view{(width - map_w) / 2, kTitle, map_h, cell_px / m.resolution, m.origin};
  {
    const auto grid = gridImage(m);
    cairo_save(cr);
    // After the translate and scale, one image pixel covers one cell_px square at the grid's
    // place.
    cairo_translate(cr, view.left, view.top);
    cairo_scale(cr, cell_px, cell_px);
    cairo_set_source_surface(cr, grid.get(), 0, 0);
    // Nearest keeps cells sharp when enlarged; when a cell gets under one pixel (grids over 960
    // cells on the long side), a smoothing filter averages them instead.
    cairo_pattern_set_filter(cairo_get_source(cr), cell_px >= 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_save(cr);
  // The overlays are clipped to the grid's rectangle, so objects off the map do not spill over the
  // title or footer; cairo_restore lifts the clip.
  cairo_rectangle(cr, view.left, view.top, map_w, map_h);
  cairo_clip(cr);
  drawAreas(cr, view, all.virtual_areas);
  drawPaths(cr, view, all);
  // Under the stations: a vehicle standing on one must not hide its name.
  if (vehicle) drawVehicle(cr, view, *vehicle);
  drawStations(cr, view, all.stations);
  cairo_restore(cr);

  char size[96];
  // The "×" takes more than one byte in UTF-8; the buffer leaves room for it.
  std::snprintf(size, sizeof size, "%.1f × %.1f m, %.2f m per cell", m.width * m.resolution, m.height * m.resolution,
                m.resolution);
  // The title is the id alone when the name is empty or the same as the id.
  const std::string title = m.header.name.empty() || m.header.name == m.header.id
                                ? m.header.id
                                : m.header.id + " (" + m.header.name + ")";
  label(cr, title, view.left, 26, 17, kInk);
  label(cr, size, view.left + textWidth(cr, title, 17, true) + 14, 26, 13, {0.35, 0.35, 0.38}, false);
  // The footer baseline sits 32 px below the grid.
  drawFooter(cr, view, view.left, view.top + map_h + 32, vehicle != nullptr);

  // The surface is flushed before writing; a failed write throws with cairo's text for the status.
  cairo_surface_flush(surface.get());
  const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path + ": " + cairo_status_to_string(status));
  }
}

}  // namespace mavo_cli
