#include "platform/vcl/controls.h"

#include <algorithm>

#include "platform/vcl/form.h"
#include "platform/vcl/image_list.h"

namespace vcl {

namespace {

// The widget's rectangle on the screen; false while it is not mapped.
bool ScreenRect(GtkWidget* widget, int* x, int* y, int* w, int* h) {
    if (!widget || !gtk_widget_get_mapped(widget)) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window) return false;
    int ox = 0, oy = 0, tx = 0, ty = 0;
    // The toplevel's origin and the widget's offset inside it are added up: a window at 100,200
    // with the widget at 8,30 gives 108,230.
    gdk_window_get_origin(window, &ox, &oy);
    if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &tx, &ty)) return false;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    *x = ox + tx;
    *y = oy + ty;
    *w = a.width;
    *h = a.height;
    return true;
}

gboolean Moved(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* control = static_cast<TControl*>(self);
    if (control->OnMouseMove) control->OnMouseMove(control, static_cast<int>(event->x), static_cast<int>(event->y));
    // FALSE lets GTK go on with the event, so the widget's own handling of the pointer still
    // works.
    return FALSE;
}

}  // namespace

void DescribeRect(JsonWriter& out, GtkWidget* widget) {
    int x, y, w, h;
    if (ScreenRect(widget, &x, &y, &w, &h)) out.Rect("rect", x, y, w, h);
}

TComponent::TComponent(TForm* owner, std::string name) : owner_(owner), name_(std::move(name)) {
    // A form passes no owner here and names itself with SetOwner later, so it does not register as
    // its own component.
    if (owner_ && owner_ != static_cast<TObject*>(this)) owner_->Register(this);
}

void TComponent::Describe(JsonWriter& out) const { out.Value("name", name_); }

TControl::TControl(TWinControl* parent, std::string name, GtkWidget* widget)
    : TComponent(parent ? parent->Owner() : nullptr, std::move(name)), parent_(parent), widget_(widget) {
    // A new widget carries a floating reference. Sinking it makes the reference this object's own,
    // released in the destructor, so widget_ stays valid even if its GTK container goes first.
    g_object_ref_sink(widget_);
    // The derived class is not yet constructed at this point, so Adopt may use the child's widget
    // but none of its overrides.
    if (parent_) parent_->Adopt(this);
}

TControl::~TControl() { g_object_unref(widget_); }

void TControl::WatchMouse(GtkWidget* target) {
    // GDK delivers motion only to windows whose event mask asks for it; without this Moved would
    // not run on widgets that do not ask themselves.
    gtk_widget_add_events(target, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(target, "motion-notify-event", G_CALLBACK(Moved), this);
}

void TControl::Place(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    // Realign can hand in a negative size when the top and bottom children overlap; it becomes 0,
    // which hides the widget below.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    gtk_widget_set_size_request(widget_, width_, height_);
    // GTK would give an empty control the size of its content: a panel
    // with no room left shows nothing, as in VCL.
    gtk_widget_set_child_visible(widget_, width_ > 0 && height_ > 0);
    if (parent_) gtk_fixed_move(GTK_FIXED(parent_->Container()), widget_, left_, top_);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    Place(left, top, width, height);
    // The parent may override what was just set: a control aligned alTop keeps only its height, as
    // its position and width come from the parent.
    if (parent_) parent_->Realign();
    // With a parent, the call above has already laid out this control's children; this one serves
    // a container without a parent.
    if (auto* self = dynamic_cast<TWinControl*>(this)) self->Realign();
}

void TControl::SetAlign(TAlign align) {
    align_ = align;
    if (parent_) parent_->Realign();
}

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    gtk_widget_set_sensitive(widget_, enabled);
}

void TControl::SetVisible(bool visible) {
    visible_ = visible;
    gtk_widget_set_visible(widget_, visible);
    // Realign skips hidden controls, so the others close the gap or make room again.
    if (parent_) parent_->Realign();
}

void TControl::Describe(JsonWriter& out) const {
    TComponent::Describe(out);
    out.Value("enabled", enabled_);
    // Needs both the wish and the fact: a control left visible on a hidden form reads as false.
    out.Value("visible", visible_ && gtk_widget_get_mapped(widget_));
    DescribeRect(out, widget_);
}

TWinControl::TWinControl(TWinControl* parent, std::string name)
    : TControl(parent, std::move(name), gtk_fixed_new()), fixed_(Widget()) {}

TWinControl::TWinControl(std::string name, GtkWidget* fixed)
    : TControl(nullptr, std::move(name), fixed), fixed_(fixed) {}

// Keeps a bare pointer and does not delete the child. The order of adoption is also the order in
// which Realign stacks children; the widget sits at 0,0 until Place moves it.
void TWinControl::Adopt(TControl* child) {
    children_.push_back(child);
    gtk_fixed_put(GTK_FIXED(fixed_), child->Widget(), 0, 0);
    gtk_widget_show(child->Widget());
}

// Uses Place, since SetBounds would call Realign again without end. In a 300 by 200 parent, a top
// child 30 high and a bottom child 20 high leave the client child 300 by 150 at 0,30. Separate
// passes make that hold whatever order the children were created in.
void TWinControl::Realign() {
    int top = 0, bottom = Height(), width = Width();
    for (TControl* c : children_) {
        if (!c->Visible() || c->Align() != alTop) continue;
        c->Place(0, top, width, c->Height());
        top += c->Height();
    }
    // The first bottom child lies lowest and later ones stack upwards.
    for (TControl* c : children_) {
        if (!c->Visible() || c->Align() != alBottom) continue;
        bottom -= c->Height();
        c->Place(0, bottom, width, c->Height());
    }
    // Nothing is used up in this pass, so each client child gets the same rectangle.
    for (TControl* c : children_) {
        if (!c->Visible() || c->Align() != alClient) continue;
        c->Place(0, top, width, bottom - top);
    }
    // Comes last because nested containers lay out from their own width and height, which the
    // passes above have just set.
    for (TControl* c : children_)
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->Realign();
}

TPanel::TPanel(TWinControl* parent, std::string name, bool singleBorder) : TWinControl(parent, std::move(name)) {
    if (singleBorder) gtk_style_context_add_class(gtk_widget_get_style_context(Widget()), "vcl-border");
}

TBevel::TBevel(TWinControl* parent, std::string name) : TControl(parent, std::move(name), gtk_frame_new(nullptr)) {
    gtk_frame_set_shadow_type(GTK_FRAME(Widget()), GTK_SHADOW_ETCHED_IN);
}

TLabel::TLabel(TWinControl* parent, std::string name, const std::string& caption)
    : TControl(parent, std::move(name), gtk_label_new(caption.c_str())), caption_(caption) {
    // GTK centres a label's text by default; 0 puts it at the left edge.
    gtk_label_set_xalign(GTK_LABEL(Widget()), 0.0f);
}

void TLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    gtk_label_set_text(GTK_LABEL(Widget()), caption.c_str());
}

void TLabel::Describe(JsonWriter& out) const {
    TControl::Describe(out);
    out.Value("caption", caption_);
}

TImage::TImage(TWinControl* parent, std::string name) : TControl(parent, std::move(name), gtk_drawing_area_new()) {
    g_signal_connect(Widget(), "draw", G_CALLBACK(Draw), this);
    WatchMouse(Widget());
}

void TImage::Show(const TImageList* list, int index) {
    // Only the pointer is kept, so the list must live as long as the image shows it. With a null
    // list Draw paints nothing.
    list_ = list;
    index_ = index;
    gtk_widget_queue_draw(Widget());
}

gboolean TImage::Draw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* image = static_cast<TImage*>(self);
    if (image->list_) image->list_->Draw(cr, image->index_, 0, 0);
    return TRUE;
}

void TImage::Describe(JsonWriter& out) const {
    TControl::Describe(out);
    out.Value("picture", index_);
}

TBitBtn::TBitBtn(TWinControl* parent, std::string name, Glyph glyph)
    : TControl(parent, std::move(name), gtk_button_new()), glyph_(glyph), face_(gtk_drawing_area_new()) {
    // The glyph is painted on a drawing area inside the button, so GTK still draws the button's
    // own frame and pressed state.
    gtk_container_add(GTK_CONTAINER(Widget()), face_);
    gtk_widget_show(face_);
    g_signal_connect(face_, "draw", G_CALLBACK(Draw), this);
    g_signal_connect_swapped(Widget(), "clicked", G_CALLBACK(+[](gpointer self) {
                                 auto* button = static_cast<TBitBtn*>(self);
                                 if (button->OnClick) button->OnClick(button);
                             }),
                             this);
    WatchMouse(Widget());
}

void TBitBtn::SetEnabled(bool enabled) {
    TControl::SetEnabled(enabled);
    // Draw picks its colour from Enabled(), so the face must be painted again after a change.
    gtk_widget_queue_draw(face_);
}

void TBitBtn::Click() {
    // Calls the event directly instead of going through GTK's signal, so it has to check Enabled
    // itself.
    if (Enabled() && OnClick) OnClick(this);
}

gboolean TBitBtn::Draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* button = static_cast<TBitBtn*>(self);
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    // The glyph is a centred square of 70% of the shorter side: a face of 40 by 20 gives s 14, x
    // 13 and y 3.
    double s = std::min(w, h) * 0.7, x = (w - s) / 2, y = (h - s) / 2;
    bool on = button->Enabled();
    if (button->glyph_ == kStartGlyph) {
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + s, y + s / 2);
        cairo_line_to(cr, x, y + s);
        cairo_close_path(cr);
        if (on) cairo_set_source_rgb(cr, 0.1, 0.6, 0.1);
        else cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    } else {
        cairo_rectangle(cr, x, y, s, s);
        if (on) cairo_set_source_rgb(cr, 0.75, 0.1, 0.1);
        else cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    }
    cairo_fill(cr);
    return TRUE;
}

TCheckBox::TCheckBox(TWinControl* parent, std::string name, const std::string& caption)
    : TControl(parent, std::move(name), gtk_check_button_new_with_label(caption.c_str())), caption_(caption) {
    g_signal_connect_swapped(Widget(), "toggled", G_CALLBACK(+[](gpointer self) {
                                 auto* box = static_cast<TCheckBox*>(self);
                                 if (box->OnClick) box->OnClick(box);
                             }),
                             this);
    WatchMouse(Widget());
}

// The mark is kept in the GTK widget alone, so there is no copy that could disagree with it.
bool TCheckBox::Checked() const { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Widget())); }

// GTK emits "toggled" only when the state really changes, so setting the mark it already has does
// not run OnClick.
void TCheckBox::SetChecked(bool checked) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget()), checked); }

void TCheckBox::Describe(JsonWriter& out) const {
    TControl::Describe(out);
    out.Value("caption", caption_);
    out.Value("checked", Checked());
}

TStatusBar::TStatusBar(TWinControl* parent, std::string name, std::vector<int> panelWidths)
    : TControl(parent, std::move(name), gtk_fixed_new()) {
    gtk_style_context_add_class(gtk_widget_get_style_context(Widget()), "vcl-border");
    int x = 2;
    // Runs one step past the widths to add a last panel that stretches. So labels_ is never empty,
    // which Place relies on. Widths 100 and 50 put labels at x 2, 102 and 152.
    for (size_t i = 0; i <= panelWidths.size(); ++i) {
        GtkWidget* label = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        // The size asked for, not the text's: the bar never grows its form.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
        int width = i < panelWidths.size() ? panelWidths[i] : 1;
        gtk_widget_set_size_request(label, std::max(width - 4, 1), -1);
        gtk_fixed_put(GTK_FIXED(Widget()), label, x, 2);
        gtk_widget_show(label);
        x += width;
        labels_.push_back(label);
        texts_.emplace_back();
    }
}

void TStatusBar::Place(int left, int top, int width, int height) {
    TControl::Place(left, top, width, height);
    // The last panel takes what the others leave.
    int used = 2;
    // Reads the fixed widths back from the size requests, adding the 4 pixels taken off in the
    // constructor: widths 100 and 50 give 152 used, so a bar of 300 leaves 144 for the last panel.
    for (size_t i = 0; i + 1 < labels_.size(); ++i) {
        int w = 0;
        gtk_widget_get_size_request(labels_[i], &w, nullptr);
        used += w + 4;
    }
    gtk_widget_set_size_request(labels_.back(), std::max(width - used - 4, 1), -1);
}

void TStatusBar::SetPanelText(size_t panel, const std::string& text) {
    if (panel >= labels_.size()) return;
    // The whole text is kept here, so PanelText and the state file give it in full even when the
    // label shows it cut short.
    texts_[panel] = text;
    gtk_label_set_text(GTK_LABEL(labels_[panel]), text.c_str());
}

std::string TStatusBar::PanelText(size_t panel) const { return panel < texts_.size() ? texts_[panel] : ""; }

int TStatusBar::TextWidth(size_t panel, const std::string& text) const {
    PangoLayout* layout = gtk_widget_create_pango_layout(labels_[panel], text.c_str());
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return width;
}

void TStatusBar::FitPanel(size_t panel, const std::vector<std::string>& texts) {
    if (panel + 1 >= labels_.size()) return;  // the last panel takes the rest
    int width = 0;
    gtk_widget_get_size_request(labels_[panel], &width, nullptr);
    for (const auto& t : texts) width = std::max(width, TextWidth(panel, t));
    gtk_widget_set_size_request(labels_[panel], width, -1);
    int x = 2;
    for (GtkWidget* label : labels_) {
        gtk_fixed_move(GTK_FIXED(Widget()), label, x, 2);
        int w = 0;
        gtk_widget_get_size_request(label, &w, nullptr);
        x += w + 4;
    }
    Place(Left(), Top(), Width(), Height());
}

void TStatusBar::Describe(JsonWriter& out) const {
    TControl::Describe(out);
    out.BeginArray("panels");
    for (const auto& t : texts_) out.Value("", t);
    out.EndArray();
    out.BeginArray("cut");
    for (size_t i = 0; i < labels_.size(); ++i)
        out.Value("", gtk_widget_get_mapped(labels_[i]) &&
                          TextWidth(i, texts_[i]) > gtk_widget_get_allocated_width(labels_[i]));
    out.EndArray();
}

TProgressBar::TProgressBar(TWinControl* parent, std::string name)
    : TControl(parent, std::move(name), gtk_progress_bar_new()) {}

void TProgressBar::SetRange(int min, int max) {
    min_ = min;
    // Keeps max_ above min_, so SetPosition never divides by zero: a range of 5 to 5 becomes 5 to
    // 6.
    max_ = max > min ? max : min + 1;
    SetPosition(min);
}

void TProgressBar::SetPosition(int position) {
    // A position outside the range moves to the nearer end. In a range of 0 to 200, position 50
    // fills a quarter of the bar.
    position_ = std::clamp(position, min_, max_);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Widget()),
                                  static_cast<double>(position_ - min_) / static_cast<double>(max_ - min_));
}

void TProgressBar::Repaint() { gtk_widget_queue_draw(Widget()); }

void TProgressBar::Describe(JsonWriter& out) const {
    TControl::Describe(out);
    out.Value("min", min_);
    out.Value("max", max_);
    out.Value("position", position_);
}

}  // namespace vcl
