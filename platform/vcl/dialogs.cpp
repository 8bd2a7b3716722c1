/*
 * Hands the message to the OS layer first and then, if the application is initialized, shows it as
 * a modal GTK dialog that blocks the caller in a nested main loop. The flags choose the message
 * type and icon, and the icon is packed beside the text by hand. While the loop runs, a component
 * registered with Application describes the open box from its live widgets, so it has to go before
 * they do.
 */
#include "platform/vcl/dialogs.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/os/message_box.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/form.h"

namespace vcl {
namespace {

struct BoxKind {
    GtkMessageType type;
    const char* icon;  // of the icon theme; null: none
};

// Bits 4 to 7 alone choose the kind: 0x30 & 0xF0 is 0x30, a warning, while MB_OK gives 0 and falls
// to the default, without an icon.
BoxKind KindOf(unsigned flags) {
    switch (flags & 0xF0) {
        case MB_ICONERROR: return {GTK_MESSAGE_ERROR, "dialog-error"};
        case MB_ICONWARNING: return {GTK_MESSAGE_WARNING, "dialog-warning"};
        case MB_ICONINFORMATION: return {GTK_MESSAGE_INFO, "dialog-information"};
        default: return {GTK_MESSAGE_OTHER, nullptr};
    }
}

// GTK 3 message dialogs show no icon of their own: the icon goes before the
// text, as the message area's first neighbour.
GtkWidget* AddIcon(GtkWidget* dialog, const char* icon) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget* row = gtk_widget_get_parent(area);
    // A null return is passed on to ShownBox, whose description then has no "icon" object.
    if (!icon || !GTK_IS_BOX(row)) return nullptr;
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), image, 0);
    // gtk_dialog_run shows the dialog itself, not children packed in later, so the image needs its
    // own show.
    gtk_widget_show(image);
    return image;
}

// The open box, for the state file.
class ShownBox : public TComponent {
public:
    ShownBox(GtkWidget* dialog, GtkWidget* image, const char* text, const char* caption)
        : TComponent(nullptr, "MessageBox"), dialog_(dialog), image_(image), text_(text), caption_(caption) {
        Application->AddShown(this);
    }
    ~ShownBox() override { Application->RemoveShown(this); }
    void Describe(JsonWriter& out) const override {
        TComponent::Describe(out);
        out.Value("caption", caption_);
        out.Value("text", text_);
        DescribeRect(out, dialog_);
        // What the icon shows: its name, and whether the theme has it.
        if (image_) {
            const char* name = nullptr;
            gtk_image_get_icon_name(GTK_IMAGE(image_), &name, nullptr);
            out.BeginObject("icon");
            out.Value("name", name ? name : "");
            out.Value("found", name && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name));
            DescribeRect(out, image_);
            out.EndObject();
        }
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);
        if (ok) {
            out.BeginObject("ok");
            DescribeRect(out, ok);
            out.EndObject();
        }
    }

private:
    GtkWidget* dialog_;
    GtkWidget* image_;
    std::string text_, caption_;
};

}  // namespace

int MessageBox(TForm* owner, const char* text, const char* caption, unsigned flags) {
    os::MessageBox(owner, text, caption, flags);
    if (!Application->Initialized()) return IDOK;
    const BoxKind kind = KindOf(flags);
    GtkWindow* parent = owner && owner->Showing() ? GTK_WINDOW(owner->Window()) : nullptr;
    // The text goes in as an argument of "%s", so a percent sign in it is printed rather than read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, kind.type, GTK_BUTTONS_NONE, "%s", text);
    GtkWidget* image = AddIcon(dialog, kind.icon);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), caption);
    {
        // This scope unregisters the box before gtk_widget_destroy, as Describe reads the dialog
        // and image pointers, which it does not own.
        ShownBox shown(dialog, image, text, caption);
        gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    return IDOK;
}

}  // namespace vcl
