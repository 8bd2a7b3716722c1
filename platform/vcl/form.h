// A top-level form: a GTK window holding the form's main menu and its
// client area. Each form is also a registered top-level window of the OS
// layer (window_registry.h) under its caption, so other processes find it,
// read its properties and send it messages, which arrive on the main loop
// and go to the handler registered for their number.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/window_registry.h"
#include "platform/vcl/controls.h"

namespace vcl {

class TMainMenu;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
enum TBorderStyle { bsSingle, bsDialog };

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TMessageHandler = std::function<int64_t(uint32_t message, uint64_t wParam, int64_t lParam)>;

class TForm : public TWinControl {
public:
    TForm(std::string name, const std::string& caption, int clientWidth, int clientHeight,
          TBorderStyle border = bsSingle);
    ~TForm() override;

    GtkWidget* Window() const { return window_; }
    os::WindowHandle Handle() const;

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    void SetClientHeight(int height);
    int ClientHeight() const { return clientHeight_; }
    int ClientWidth() const { return clientWidth_; }
    void SetMenu(TMainMenu* menu);
    // Modal forms have an owner they keep above.
    void SetOwnerForm(TForm* owner) { ownerForm_ = owner; }

    void Show();
    void Hide();
    bool Showing() const { return showing_; }
    void BringToFront();
    // VCL's close: a modal form ends its modal loop; otherwise OnClose
    // decides, and for the main form anything but caNone ends the program.
    void Close();
    // Runs a nested main loop until the form is closed; other forms take no
    // input meanwhile.
    int ShowModal();
    bool Modal() const { return modal_; }

    // The window procedure's handlers, by message number.
    void OnMessage(uint32_t message, TMessageHandler handler);
    int64_t Perform(uint32_t message, uint64_t wParam, int64_t lParam);
    // Performs the message on a later turn of the main loop.
    void PostMessage(uint32_t message, uint64_t wParam, int64_t lParam);

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    void Describe(JsonWriter& out) const override;
    // Every component the form owns, for the state file.
    void Register(TComponent* component) { components_.push_back(component); }
    const std::vector<TComponent*>& Components() const { return components_; }

private:
    static gboolean DeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean MessagesReady(gint fd, GIOCondition, gpointer self);
    void Resize();

    GtkWidget* window_;
    GtkWidget* box_;
    std::string caption_;
    int clientWidth_, clientHeight_;
    TBorderStyle border_;
    TMainMenu* menu_ = nullptr;
    TForm* ownerForm_ = nullptr;
    bool showing_ = false;
    bool modal_ = false;
    int modalResult_ = mrNone;
    GMainLoop* modalLoop_ = nullptr;
    std::unique_ptr<os::TopLevelWindow> registered_;
    guint watch_ = 0;
    std::map<uint32_t, TMessageHandler> handlers_;
    std::vector<TComponent*> components_;
};

}  // namespace vcl
