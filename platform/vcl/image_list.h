// Pictures the project draws itself (no picture files): an image list holds
// drawing routines of one size, drawn with cairo into widgets or rendered
// into a pixbuf for the tray.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace vcl {

using TPicture = std::function<void(cairo_t* cr, int size)>;

class TImageList {
public:
    explicit TImageList(int size) : size_(size) {}
    int Size() const { return size_; }
    int Add(TPicture picture);
    int Count() const { return static_cast<int>(pictures_.size()); }
    void Draw(cairo_t* cr, int index, double x, double y) const;
    // A new pixbuf of the picture; null for an index out of range.
    GdkPixbuf* Render(int index) const;

private:
    int size_;
    std::vector<TPicture> pictures_;
};

}  // namespace vcl
