// Menus: a main menu bar on a form and popup menus. Items run OnClick when
// chosen; a disabled item cannot be chosen.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/vcl/controls.h"

namespace vcl {

class TMenuItem : public TComponent {
public:
    TMenuItem(TForm* owner, std::string name, const std::string& caption);
    ~TMenuItem() override;
    GtkWidget* Widget() const { return item_; }
    void Add(TMenuItem* child);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // As a user's choice: nothing when disabled.
    void Click();
    TNotifyEvent OnClick;
    void Describe(JsonWriter& out) const override;

private:
    GtkWidget* item_;
    GtkWidget* submenu_ = nullptr;
    std::string caption_;
    std::vector<TMenuItem*> children_;
    bool enabled_ = true;
};

class TMainMenu : public TComponent {
public:
    TMainMenu(TForm* owner, std::string name);
    GtkWidget* Widget() const { return bar_; }
    void Add(TMenuItem* item);
    void Describe(JsonWriter& out) const override;

private:
    GtkWidget* bar_;
    std::vector<TMenuItem*> items_;
};

class TPopupMenu : public TComponent {
public:
    TPopupMenu(TForm* owner, std::string name);
    ~TPopupMenu() override;
    void Add(TMenuItem* item);
    bool Enabled() const { return enabled_; }
    // A disabled menu does not open.
    void SetEnabled(bool enabled);
    // Opens at the mouse pointer.
    void Popup();
    bool Shown() const;
    TNotifyEvent OnPopup;
    void Describe(JsonWriter& out) const override;

private:
    GtkWidget* menu_;
    std::vector<TMenuItem*> items_;
    bool enabled_ = true;
};

}  // namespace vcl
