/*
 * Wraps GTK menu bars, popup menus and their items as components. An item's activate signal leads
 * to Click, so a user's choice and a call from code run OnClick by the same path. The lists of
 * children and items hold plain pointers that are not deleted here.
 */
#include "platform/vcl/menus.h"

#include "platform/vcl/application.h"
#include "platform/vcl/form.h"

namespace vcl {

TMenuItem::TMenuItem(TForm* owner, std::string name, const std::string& caption)
    : TComponent(owner, std::move(name)), item_(gtk_menu_item_new_with_mnemonic(caption.c_str())), caption_(caption) {
    // VCL marks mnemonics with '&', GTK with '_'.
    std::string mnemonic;
    // The caption &File becomes _File for GTK, while caption_ keeps the text as given.
    for (char c : caption) mnemonic += c == '&' ? '_' : c;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item_), mnemonic.c_str());
    // Turns the floating reference into one this object holds until its destructor, whichever menu
    // the widget is put in.
    g_object_ref_sink(item_);
    g_signal_connect_swapped(item_, "activate", G_CALLBACK(+[](gpointer self) {
                                 auto* item = static_cast<TMenuItem*>(self);
                                 // An item with a submenu only opens it; its activate signal does
                                 // not run OnClick.
                                 if (!item->submenu_) item->Click();
                             }),
                             this);
    gtk_widget_show(item_);
}

TMenuItem::~TMenuItem() { g_object_unref(item_); }

void TMenuItem::Add(TMenuItem* child) {
    if (!submenu_) {
        submenu_ = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item_), submenu_);
    }
    children_.push_back(child);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu_), child->Widget());
}

void TMenuItem::SetEnabled(bool enabled) {
    enabled_ = enabled;
    gtk_widget_set_sensitive(item_, enabled);
}

void TMenuItem::Click() {
    // Tests enabled_ itself, because a direct call does not pass through GTK's insensitive widget.
    if (enabled_ && OnClick) OnClick(this);
}

void TMenuItem::Describe(JsonWriter& out) const {
    TComponent::Describe(out);
    out.Value("caption", caption_);
    out.Value("enabled", enabled_);
    DescribeRect(out, item_);
}

TMainMenu::TMainMenu(TForm* owner, std::string name) : TComponent(owner, std::move(name)), bar_(gtk_menu_bar_new()) {}

void TMainMenu::Add(TMenuItem* item) {
    items_.push_back(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), item->Widget());
}

void TMainMenu::Describe(JsonWriter& out) const {
    TComponent::Describe(out);
    DescribeRect(out, bar_);
}

TPopupMenu::TPopupMenu(TForm* owner, std::string name)
    : TComponent(owner, std::move(name)), menu_(gtk_menu_new()) {
    g_object_ref_sink(menu_);
}

TPopupMenu::~TPopupMenu() {
    // Destroying makes GTK let go of the menu; the unref then drops the reference taken in the
    // constructor.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void TPopupMenu::Add(TMenuItem* item) {
    items_.push_back(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item->Widget());
}

void TPopupMenu::SetEnabled(bool enabled) {
    enabled_ = enabled;
    gtk_widget_set_sensitive(menu_, enabled);
}

void TPopupMenu::Popup() {
    if (!enabled_) return;
    // Runs before the menu opens, so a handler can still change the items. Disabling the menu here
    // comes too late to stop this opening.
    if (OnPopup) OnPopup(this);
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
}

bool TPopupMenu::Shown() const { return gtk_widget_get_mapped(menu_); }

void TPopupMenu::Describe(JsonWriter& out) const {
    TComponent::Describe(out);
    out.Value("enabled", enabled_);
    out.Value("shown", Shown());
}

}  // namespace vcl
