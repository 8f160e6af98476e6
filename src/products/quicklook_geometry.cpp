// The geometry picture of `vorpa quicklook --geometry`, drawn with cairo: the
// solar and sensor zenith of every pixel in a perceptual colour map, each
// panel with its title and a colour bar labelled with its range and unit.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output_file.h"
#include "quicklook.h"
#include "status.h"
#include "values.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "quicklook";

constexpr int kMargin = 16;       // around everything, and between the panels
constexpr int kTitleHeight = 22;  // title text above a panel
constexpr int kBarGap = 8;        // between a panel and its colour bar
constexpr int kBarHeight = 14;
constexpr int kLabelHeight = 18;  // range labels below a bar
constexpr double kFontSize = 12.0;
// Scene pixels are enlarged until a panel is about this tall (or wide
// enough for its labels), by at most kMaxScale.
constexpr int kTargetPanelHeight = 200;
constexpr int kMinPanelWidth = 170;
constexpr int kMaxScale = 8;

void check_cairo(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        command_failure(kCommand, "cannot draw the geometry picture: %s",
                        cairo_status_to_string(status));
}

std::string label(double value, const std::string &unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit.c_str());
    return text;
}

// Text with its left end, centre or right end (align 0, 0.5, 1) at x.
void show_text(cairo_t *cr, const std::string &text, double x, double baseline, double align) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, x - align * extents.x_advance, baseline);
    cairo_show_text(cr, text.c_str());
}

// The scene values of a panel as an image, one picture pixel per scene pixel.
void draw_values(cairo_t *cr, const GeometryPanel &panel, int pixels, int lines, int x, int y,
                 int scale) {
    cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixels, lines);
    check_cairo(cairo_surface_status(image));
    cairo_surface_flush(image);
    unsigned char *data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const double span = panel.high - panel.low;
    for (int line = 0; line < lines; ++line) {
        auto *row =
            reinterpret_cast<std::uint32_t *>(data + static_cast<std::size_t>(line) * stride);
        for (int p = 0; p < pixels; ++p) {
            const float v = (*panel.values)[static_cast<std::size_t>(line) * pixels + p];
            std::uint8_t rgb[3] = {0, 0, 0};
            if (valid_angle(v)) viridis(span > 0 ? (v - panel.low) / span : 0.5, rgb);
            row[p] = (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, pixels, lines);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// The colour bar under a panel, dark (low) on the left to bright (high) on
// the right, with the two ends and the middle labelled.
void draw_bar(cairo_t *cr, const GeometryPanel &panel, int x, const GeometryLayout &layout) {
    const int w = layout.panel_width;
    for (int i = 0; i < w; ++i) {
        std::uint8_t rgb[3];
        viridis(w > 1 ? static_cast<double>(i) / (w - 1) : 0.5, rgb);
        cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
        cairo_rectangle(cr, x + i, layout.bar_y, 1, layout.bar_height);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, x + 0.5, layout.bar_y + 0.5, w - 1, layout.bar_height - 1);
    cairo_stroke(cr);
    show_text(cr, label(panel.low, panel.unit), x, layout.label_y, 0.0);
    show_text(cr, label(panel.high, panel.unit), x + w, layout.label_y, 1.0);
    if (w >= 3 * kMinPanelWidth / 2)
        show_text(cr, label((panel.low + panel.high) / 2, panel.unit), x + w / 2.0,
                  layout.label_y, 0.5);
}

}  // namespace

void viridis(double t, std::uint8_t rgb[3]) {
    // A polynomial fit of the viridis colour map, within 5/255 of its table
    // over the whole range.
    static const double c[7][3] = {
        {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
        {0.1050930431085774, 1.404613529898575, 1.384590162594685},
        {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
        {-4.634230498983486, -5.799100973351585, -19.33244095627987},
        {6.228269936347081, 14.17993336680509, 56.69055260068105},
        {4.776384997670288, -13.74514537774601, -65.35303263337234},
        {-5.435455855934631, 4.645852612178535, 26.3124352495832},
    };
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    for (int k = 0; k < 3; ++k) {
        double v = c[6][k];
        for (int i = 5; i >= 0; --i) v = v * t + c[i][k];
        v = std::min(1.0, std::max(0.0, v));
        rgb[k] = static_cast<std::uint8_t>(std::lround(v * 255.0));
    }
}

GeometryLayout geometry_layout(int pixels, int lines) {
    GeometryLayout l;
    const int by_height = (kTargetPanelHeight + lines - 1) / std::max(lines, 1);
    const int by_width = (kMinPanelWidth + pixels - 1) / std::max(pixels, 1);
    l.scale = std::max(1, std::min(kMaxScale, std::max(by_height, by_width)));
    l.panel_width = pixels * l.scale;
    l.panel_height = lines * l.scale;
    const int column = std::max(l.panel_width, kMinPanelWidth);
    l.panel_x[0] = kMargin;
    l.panel_x[1] = kMargin + column + kMargin;
    l.panel_y = kMargin + kTitleHeight;
    l.bar_y = l.panel_y + l.panel_height + kBarGap;
    l.bar_height = kBarHeight;
    l.label_y = l.bar_y + kBarHeight + kLabelHeight - 4;
    l.width = l.panel_x[1] + column + kMargin;
    l.height = l.bar_y + kBarHeight + kLabelHeight + kMargin;
    return l;
}

std::vector<std::uint8_t> draw_geometry_picture(const GeometryPanel panels[2], int pixels,
                                                int lines, const GeometryLayout &layout) {
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
    check_cairo(cairo_surface_status(surface));
    cairo_t *cr = cairo_create(surface);
    check_cairo(cairo_status(cr));
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontSize);
    for (int k = 0; k < 2; ++k) {
        const int x = layout.panel_x[k];
        draw_values(cr, panels[k], pixels, lines, x, layout.panel_y, layout.scale);
        cairo_set_source_rgb(cr, 0, 0, 0);
        show_text(cr, panels[k].title + " (" + panels[k].unit + ")", x, layout.panel_y - 7,
                  0.0);
        draw_bar(cr, panels[k], x, layout);
    }
    check_cairo(cairo_status(cr));
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(layout.width) * layout.height * 3);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < layout.height; ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(
            data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < layout.width; ++x) {
            std::uint8_t *out = &rgb[(static_cast<std::size_t>(y) * layout.width + x) * 3];
            out[0] = static_cast<std::uint8_t>(row[x] >> 16);
            out[1] = static_cast<std::uint8_t>(row[x] >> 8);
            out[2] = static_cast<std::uint8_t>(row[x]);
        }
    }
    cairo_surface_destroy(surface);
    return rgb;
}

}  // namespace vorpa_cli
