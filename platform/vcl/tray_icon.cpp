/*
 * Shows at most one status icon and passes its mouse presses to a form. Shell_NotifyIcon keeps the
 * icon in gIcon: add creates it, modify hands the new data to Apply and delete destroys it, the
 * last two only when window and id both match. Presses arrive in Pressed, which performs the
 * callback message on the window with the icon's id as wParam.
 */
#include "platform/vcl/tray_icon.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/form.h"
#include "platform/vcl/image_list.h"

// GtkStatusIcon is the one GTK 3 road into an XEmbed system tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vcl {
namespace {

class TrayIcon : public TComponent {
public:
    // Copies the whole structure first, since Apply never sets the id and touches only the flagged
    // parts.
    explicit TrayIcon(const NotifyIconData& data) : TComponent(nullptr, "TrayIcon"), data_(data) {
        icon_ = gtk_status_icon_new();
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(Pressed), this);
        Apply(data);
        gtk_status_icon_set_visible(icon_, TRUE);
        if (Application) Application->AddShown(this);
    }
    ~TrayIcon() override {
        if (Application) Application->RemoveShown(this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
    }
    // Takes over only what flags names: a modify with NIF_TIP alone leaves the picture and the
    // callback as they were.
    void Apply(const NotifyIconData& data) {
        if (data.flags & NIF_MESSAGE) {
            data_.callbackMessage = data.callbackMessage;
            data_.window = data.window;
        }
        if ((data.flags & NIF_ICON) && data.icons) {
            data_.icons = data.icons;
            data_.iconIndex = data.iconIndex;
            // An index out of range renders nothing, and the icon goes on showing its previous
            // picture.
            if (GdkPixbuf* pixbuf = data.icons->Render(data.iconIndex)) {
                gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
                g_object_unref(pixbuf);
            }
        }
        if (data.flags & NIF_TIP) {
            std::memcpy(data_.tip, data.tip, sizeof data_.tip);
            // A tip that fills all 64 bytes loses its last one, leaving 63 and the terminator.
            data_.tip[sizeof data_.tip - 1] = 0;
            gtk_status_icon_set_tooltip_text(icon_, data_.tip);
        }
    }
    const NotifyIconData& Data() const { return data_; }

    void Describe(JsonWriter& out) const override {
        TComponent::Describe(out);
        out.Value("id", static_cast<int>(data_.id));
        out.Value("picture", data_.iconIndex);
        out.Value("tip", data_.tip);
        out.Value("embedded", gtk_status_icon_is_embedded(icon_) != FALSE);
        GdkRectangle area;
        if (gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr))
            out.Rect("rect", area.x, area.y, area.width, area.height);
    }

private:
    static gboolean Pressed(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* tray = static_cast<TrayIcon*>(self);
        int64_t mouse = 0;
        // GDK reports the ordinary presses of a double click as well; a single left press leaves
        // mouse at 0 and is not passed on.
        if (event->type == GDK_2BUTTON_PRESS && event->button == 1) mouse = WM_LBUTTONDBLCLK;
        else if (event->type == GDK_BUTTON_PRESS && event->button == 3) mouse = WM_RBUTTONDOWN;
        if (mouse && tray->data_.window && tray->data_.callbackMessage)
            tray->data_.window->Perform(tray->data_.callbackMessage, tray->data_.id, mouse);
        // Ends the handling here, so GTK does not go on to emit the icon's own activate or
        // popup-menu signal.
        return TRUE;
    }

    NotifyIconData data_;
    GtkStatusIcon* icon_;
};

// One icon per program is all a program here shows; a modify or delete
// names it by its window and identifier.
TrayIcon* gIcon = nullptr;

}  // namespace

bool Shell_NotifyIcon(uint32_t operation, const NotifyIconData& data) {
    TrayIcon*& icon = gIcon;
    switch (operation) {
        case NIM_ADD:
            // A second add fails while an icon exists, even for another window or id.
            if (icon) return false;
            icon = new TrayIcon(data);
            return true;
        case NIM_MODIFY:
            if (!icon || icon->Data().window != data.window || icon->Data().id != data.id) return false;
            icon->Apply(data);
            return true;
        case NIM_DELETE:
            if (!icon || icon->Data().window != data.window || icon->Data().id != data.id) return false;
            delete icon;
            icon = nullptr;
            return true;
        default: return false;
    }
}

}  // namespace vcl

G_GNUC_END_IGNORE_DEPRECATIONS
