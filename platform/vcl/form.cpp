/*
 * Puts a GTK window around a container of controls and serves it from two sides, GTK events and
 * numbered messages. Messages come from the registered top-level window, whose descriptor wakes
 * the main loop, or from PostMessage, and both ways end in Perform, which looks up the handler set
 * by OnMessage. Close ends a modal run; otherwise it asks OnClose and then hides the form, or
 * terminates the application for the main form. Hiding keeps the window, which the destructor
 * destroys.
 */
#include "platform/vcl/form.h"

#include <glib-unix.h>

#include "platform/vcl/application.h"
#include "platform/vcl/menus.h"

namespace vcl {

TForm::TForm(std::string name, const std::string& caption, int clientWidth, int clientHeight, TBorderStyle border)
    : TWinControl(std::move(name), gtk_fixed_new()),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      box_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      caption_(caption),
      clientWidth_(clientWidth),
      clientHeight_(clientHeight),
      border_(border) {
    // Controls take their owner from their parent, so this must be set before the first one is
    // created on the form.
    SetOwner(this);
    gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (border == bsDialog) {
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    }
    gtk_container_add(GTK_CONTAINER(window_), box_);
    // Packed from the end, so that a menu bar packed from the start by SetMenu lies above the
    // client area.
    gtk_box_pack_end(GTK_BOX(box_), Widget(), FALSE, FALSE, 0);
    gtk_widget_show(box_);
    gtk_widget_show(Widget());
    g_signal_connect(window_, "delete-event", G_CALLBACK(DeleteEvent), this);
    Resize();

    registered_ = std::make_unique<os::TopLevelWindow>(
        caption, [this](uint32_t m, uint64_t w, int64_t l) { return Perform(m, w, l); });
    if (registered_->IsValid())
        watch_ = g_unix_fd_add(registered_->MessageFd(), G_IO_IN, MessagesReady, this);
    if (Application) Application->AddForm(this);
}

TForm::~TForm() {
    if (Application) Application->RemoveForm(this);
    // The watch goes before registered_, because MessagesReady uses that pointer whenever the
    // descriptor is readable.
    if (watch_) g_source_remove(watch_);
    registered_.reset();
    gtk_widget_destroy(window_);
}

os::WindowHandle TForm::Handle() const { return registered_ && registered_->IsValid() ? registered_->Handle() : 0; }

gboolean TForm::MessagesReady(gint, GIOCondition, gpointer self) {
    static_cast<TForm*>(self)->registered_->DispatchMessages();
    // Keeps the watch in place for the next message; any other result would remove it.
    return G_SOURCE_CONTINUE;
}

gboolean TForm::DeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    // A dialog border has no close box: only the program closes it.
    auto* form = static_cast<TForm*>(self);
    if (form->border_ != bsDialog) form->Close();
    return TRUE;  // the window stays; Close decided what happens
}

void TForm::Resize() {
    Place(0, 0, clientWidth_, clientHeight_);
    Realign();
    // Asks for the smallest window; GTK holds it at what the menu and the client area request.
    gtk_window_resize(GTK_WINDOW(window_), 1, 1);
}

void TForm::SetCaption(const std::string& caption) {
    caption_ = caption;
    gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
    if (registered_) registered_->SetTitle(caption);
}

void TForm::SetClientHeight(int height) {
    clientHeight_ = height;
    Resize();
}

void TForm::SetMenu(TMainMenu* menu) {
    menu_ = menu;
    gtk_box_pack_start(GTK_BOX(box_), menu->Widget(), FALSE, FALSE, 0);
    gtk_widget_show_all(menu->Widget());
}

void TForm::Show() {
    showing_ = true;
    gtk_widget_show(window_);
}

void TForm::Hide() {
    showing_ = false;
    gtk_widget_hide(window_);
}

void TForm::BringToFront() {
    if (showing_) gtk_window_present(GTK_WINDOW(window_));
}

void TForm::Close() {
    // A modal form does not ask OnClose: it only records the result and lets ShowModal do the
    // hiding.
    if (modal_) {
        modalResult_ = mrCancel;
        if (modalLoop_) g_main_loop_quit(modalLoop_);
        return;
    }
    // With no handler the action stays caHide, so the form closes; caNone keeps it open.
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
    } else {
        Hide();
    }
}

int TForm::ShowModal() {
    modal_ = true;
    modalResult_ = mrNone;
    if (ownerForm_) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(ownerForm_->Window()));
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    Show();
    // The nested loop runs GLib's default context, so events of other windows and message watches
    // are still served while the caller waits.
    modalLoop_ = g_main_loop_new(nullptr, FALSE);
    // Close may already have run during Show, when there was no loop to quit. The result then is
    // no longer mrNone, and waiting would have nothing to end it.
    if (modalResult_ == mrNone) g_main_loop_run(modalLoop_);
    g_main_loop_unref(modalLoop_);
    modalLoop_ = nullptr;
    gtk_window_set_modal(GTK_WINDOW(window_), FALSE);
    Hide();
    modal_ = false;
    return modalResult_;
}

// A second handler for the same number replaces the first.
void TForm::OnMessage(uint32_t message, TMessageHandler handler) { handlers_[message] = std::move(handler); }

int64_t TForm::Perform(uint32_t message, uint64_t wParam, int64_t lParam) {
    auto it = handlers_.find(message);
    // A message without a handler answers 0.
    return it == handlers_.end() ? 0 : it->second(message, wParam, lParam);
}

void TForm::PostMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    // The handler runs after this returns, so its result is dropped, and the form must still exist
    // when that turn comes.
    if (Application) Application->Post([this, message, wParam, lParam] { Perform(message, wParam, lParam); });
}

void TForm::Describe(JsonWriter& out) const {
    out.Value("name", Name());
    out.Value("caption", caption_);
    out.Value("visible", showing_ && gtk_widget_get_mapped(window_));
    out.Value("modal", modal_);
    // This is the client area's rectangle, without the title bar and the menu.
    DescribeRect(out, Widget());
    out.BeginObject("components");
    // Controls inside panels have the form as owner too, so they appear here in one flat object,
    // keyed by name.
    for (TComponent* c : components_) {
        out.BeginObject(c->Name());
        c->Describe(out);
        out.EndObject();
    }
    out.EndObject();
}

}  // namespace vcl
