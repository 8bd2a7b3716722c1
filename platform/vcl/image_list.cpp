/*
 * Keeps drawing routines and runs them on demand. Add hands out the index that Draw and Render
 * take, and Render goes through Draw on an off-screen surface.
 */
#include "platform/vcl/image_list.h"

namespace vcl {

int TImageList::Add(TPicture picture) {
    pictures_.push_back(std::move(picture));
    return Count() - 1;
}

void TImageList::Draw(cairo_t* cr, int index, double x, double y) const {
    if (index < 0 || index >= Count()) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    pictures_[static_cast<size_t>(index)](cr, size_);
    cairo_restore(cr);
}

GdkPixbuf* TImageList::Render(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_, size_);
    cairo_t* cr = cairo_create(surface);
    Draw(cr, index, 0, 0);
    cairo_destroy(cr);
    // The pixbuf copies the surface's pixels, so the surface can go; the caller owns the pixbuf.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size_, size_);
    cairo_surface_destroy(surface);
    return pixbuf;
}

}  // namespace vcl
