/*
 * Shows a modal message box and lets the state file list it while it is open. MessageBox first
 * passes the text to the os layer, then builds a GTK dialog and blocks in its nested main loop
 * until it is answered. A ShownBox on the stack spans that wait.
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

// The open box, for the state file.
class ShownBox : public TComponent {
public:
    ShownBox(GtkWidget* dialog, const char* text, const char* caption)
        : TComponent(nullptr, "MessageBox"), dialog_(dialog), text_(text), caption_(caption) {
        Application->AddShown(this);
    }
    ~ShownBox() override { Application->RemoveShown(this); }
    void Describe(JsonWriter& out) const override {
        TComponent::Describe(out);
        out.Value("caption", caption_);
        out.Value("text", text_);
        DescribeRect(out, dialog_);
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);
        if (ok) {
            out.BeginObject("ok");
            DescribeRect(out, ok);
            out.EndObject();
        }
    }

private:
    GtkWidget* dialog_;
    std::string text_, caption_;
};

}  // namespace

int MessageBox(TForm* owner, const char* text, const char* caption, unsigned flags) {
    os::MessageBox(owner, text, caption, flags);
    // Without a display nobody could press OK, so the caller goes on as if it had been pressed.
    if (!Application->Initialized()) return IDOK;
    GtkMessageType type = (flags & 0xF0) == MB_ICONERROR         ? GTK_MESSAGE_ERROR
                          : (flags & 0xF0) == MB_ICONINFORMATION ? GTK_MESSAGE_INFO
                                                                 : GTK_MESSAGE_OTHER;
    GtkWindow* parent = owner && owner->Showing() ? GTK_WINDOW(owner->Window()) : nullptr;
    // The "%s" keeps percent signs in the text from being read as formats.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), caption);
    {
        // The scope ends before the dialog is destroyed, because Describe reads the widget.
        ShownBox shown(dialog, text, caption);
        gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    return IDOK;
}

}  // namespace vcl
