/*
 * Draws the state pictures with cairo at whatever size the image list asks for. AddStatePictures
 * adds them in a fixed order, and their index is their position: 0 grey, 1 green, 2 red on a fresh
 * list.
 */
#include "traypanel/pictures.h"

namespace traypanel {
namespace {

void Drive(cairo_t* cr, int size, double r, double g, double b, int mark) {
    double s = size;
    cairo_set_line_width(cr, s / 32);
    cairo_rectangle(cr, s * 0.1, s * 0.3, s * 0.8, s * 0.45);
    cairo_set_source_rgb(cr, 0.82, 0.82, 0.85);
    // Keeps the path, so the stroke below outlines the same rectangle.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.3);
    cairo_stroke(cr);
    cairo_arc(cr, s * 0.75, s * 0.52, s * 0.1, 0, 6.2832);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.3);
    if (mark == 0) {
        cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, s * 0.4);
        cairo_move_to(cr, s * 0.22, s * 0.68);
        cairo_show_text(cr, "?");
    } else {
        for (int i = 0; i < 3; ++i) {
            cairo_rectangle(cr, s * (0.18 + 0.1 * i), s * 0.45, s * 0.06, s * 0.15);
            cairo_fill(cr);
        }
    }
}

}  // namespace

void AddStatePictures(vcl::TImageList* list) {
    list->Add([](cairo_t* cr, int size) { Drive(cr, size, 0.6, 0.6, 0.6, 0); });
    list->Add([](cairo_t* cr, int size) { Drive(cr, size, 0.1, 0.8, 0.1, 1); });
    list->Add([](cairo_t* cr, int size) { Drive(cr, size, 0.85, 0.1, 0.1, 1); });
}

}  // namespace traypanel
