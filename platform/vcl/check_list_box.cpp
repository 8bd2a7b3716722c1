/*
 * Paints rows of checkable items on one GTK drawing area and turns mouse and key events into
 * changes of selection and marks. The item vector and the selected index are the state: the
 * methods that change them queue a redraw, and Draw later paints from them. Draw and Press work
 * from the same geometry, rows of itemHeight_ pixels below a one-pixel border, so a change to one
 * must be made in the other. Toggles by mouse and by keyboard meet in ToggleByUser, which runs
 * OnClickCheck.
 */
#include "platform/vcl/check_list_box.h"

#include <algorithm>

namespace vcl {

TCheckListBox::TCheckListBox(TWinControl* parent, std::string name, int itemHeight)
    : TControl(parent, std::move(name), gtk_drawing_area_new()), itemHeight_(itemHeight) {
    // By default a drawing area cannot take the keyboard focus, which Key depends on, and does not
    // ask for button events, which Press depends on.
    gtk_widget_set_can_focus(Widget(), TRUE);
    gtk_widget_add_events(Widget(), GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(Widget(), "draw", G_CALLBACK(Draw), this);
    g_signal_connect(Widget(), "button-press-event", G_CALLBACK(Press), this);
    g_signal_connect(Widget(), "key-press-event", G_CALLBACK(Key), this);
}

void TCheckListBox::Clear() {
    items_.clear();
    // The old index would point past the emptied list; -1 stands for no selection.
    selected_ = -1;
    gtk_widget_queue_draw(Widget());
}

// Returns the new row's index, so the first call on an empty list gives 0. The object pointer is
// only stored for Object to hand back; this class does not delete it.
int TCheckListBox::AddObject(const std::string& text, void* object) {
    items_.push_back(Item{text, object, false});
    gtk_widget_queue_draw(Widget());
    return Count() - 1;
}

bool TCheckListBox::Checked(int index) const {
    return index >= 0 && index < Count() && items_[static_cast<size_t>(index)].checked;
}

void TCheckListBox::SetChecked(int index, bool checked) {
    if (index < 0 || index >= Count()) return;
    items_[static_cast<size_t>(index)].checked = checked;
    gtk_widget_queue_draw(Widget());
}

void* TCheckListBox::Object(int index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].object : nullptr;
}

const std::string& TCheckListBox::Text(int index) const {
    // The result is a reference, so an index outside the list needs an empty string that outlives
    // the call.
    static const std::string none;
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].text : none;
}

void TCheckListBox::SetItemIndex(int index) {
    // An index outside the list clears the selection, which keeps selected_ either -1 or a valid
    // row.
    selected_ = index >= 0 && index < Count() ? index : -1;
    gtk_widget_queue_draw(Widget());
}

void TCheckListBox::ToggleByUser(int index) {
    if (!Enabled() || index < 0 || index >= Count()) return;
    // Selection and mark are both changed before the event runs, so a handler reads the new state.
    SetItemIndex(index);
    SetChecked(index, !Checked(index));
    if (OnClickCheck) OnClickCheck(this);
}

gboolean TCheckListBox::Draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* list = static_cast<TCheckListBox*>(self);
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    // Cairo centres a stroke on its path: half-pixel coordinates let a one-pixel line cover whole
    // pixels instead of blurring over two.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    const int ih = list->itemHeight_;
    for (int i = 0; i < list->Count(); ++i) {
        double y = 1 + i * ih;
        // Nothing scrolls, so rows that start below the widget's bottom edge need no painting.
        if (y > h) break;
        if (i == list->selected_) {
            cairo_set_source_rgb(cr, 0.2, 0.4, 0.75);
            cairo_rectangle(cr, ih + 2, y, w - ih - 3, ih);
            cairo_fill(cr);
        }
        // The box and its mark.
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_rectangle(cr, 2.5, y + 1.5, ih - 3, ih - 3);
        cairo_stroke(cr);
        if (list->items_[static_cast<size_t>(i)].checked) {
            cairo_move_to(cr, 4.5, y + ih / 2.0);
            cairo_line_to(cr, ih / 2.0, y + ih - 3.5);
            cairo_line_to(cr, ih - 2.5, y + 3.5);
            cairo_stroke(cr);
        }
        pango_layout_set_text(layout, list->items_[static_cast<size_t>(i)].text.c_str(), -1);
        int tw, th;
        pango_layout_get_pixel_size(layout, &tw, &th);
        if (i == list->selected_) cairo_set_source_rgb(cr, 1, 1, 1);
        else cairo_set_source_rgb(cr, 0, 0, 0);
        // Centres the text in its row: with a row height of 16 and text 12 high it starts 2 pixels
        // down, at x 20.
        cairo_move_to(cr, ih + 4, y + (ih - th) / 2.0);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    return TRUE;
}

gboolean TCheckListBox::Press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* list = static_cast<TCheckListBox*>(self);
    // GDK reports a double click as an extra event of another type after the ordinary presses;
    // skipping it keeps two clicks at two toggles.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !list->Enabled()) return FALSE;
    gtk_widget_grab_focus(widget);
    // Takes off the border first: with a height of 16, y from 1 to just below 17 is row 0, and 17
    // begins row 1.
    int index = static_cast<int>((event->y - 1) / list->itemHeight_);
    if (index < 0 || index >= list->Count()) return TRUE;
    // The box's column ends where Draw begins the highlight, at itemHeight_ + 2.
    if (event->x < list->itemHeight_ + 2) list->ToggleByUser(index);
    else list->SetItemIndex(index);
    return TRUE;
}

gboolean TCheckListBox::Key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* list = static_cast<TCheckListBox*>(self);
    if (event->keyval == GDK_KEY_space && list->selected_ >= 0) {
        list->ToggleByUser(list->selected_);
        return TRUE;
    }
    int next = list->selected_;
    // With no selection Down gives row 0. On an empty list the bound is -1, so the selection stays
    // empty.
    if (event->keyval == GDK_KEY_Down) next = std::min(next + 1, list->Count() - 1);
    else if (event->keyval == GDK_KEY_Up) next = std::max(next - 1, 0);
    else return FALSE;
    list->SetItemIndex(next);
    return TRUE;
}

void TCheckListBox::Describe(JsonWriter& out) const {
    TControl::Describe(out);
    out.Value("itemHeight", itemHeight_);
    out.Value("selected", selected_);
    out.BeginArray("items");
    for (const auto& item : items_) {
        out.BeginObject();
        out.Value("text", item.text);
        out.Value("checked", item.checked);
        out.EndObject();
    }
    out.EndArray();
}

}  // namespace vcl
