// A list of items with a check mark each, drawn by the layer itself so
// that its item height is exactly what the form asks for. A click on an
// item selects it; a click on its box (or the space bar) toggles the mark
// and then runs OnClickCheck with that item selected. Marks set from code
// run nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/controls.h"

namespace vcl {

class TCheckListBox : public TControl {
public:
    TCheckListBox(TWinControl* parent, std::string name, int itemHeight);

    void Clear();
    int AddObject(const std::string& text, void* object);
    int Count() const { return static_cast<int>(items_.size()); }
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);
    void* Object(int index) const;
    const std::string& Text(int index) const;
    int ItemIndex() const { return selected_; }
    void SetItemIndex(int index);
    // As a user's toggle of the item's box.
    void ToggleByUser(int index);

    TNotifyEvent OnClickCheck;
    void Describe(JsonWriter& out) const override;

private:
    struct Item {
        std::string text;
        void* object;
        bool checked;
    };
    static gboolean Draw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean Press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean Key(GtkWidget*, GdkEventKey* event, gpointer self);

    int itemHeight_;
    std::vector<Item> items_;
    int selected_ = -1;
};

}  // namespace vcl
