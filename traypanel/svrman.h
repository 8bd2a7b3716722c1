// The tray program's main window: the service's state, its start type, the
// controllers to serve and whether each one's instance runs; on the older
// systems without a service control manager, zemsvr98 instead.
#pragma once

#include <cstdint>
#include <memory>

#include "SvcConfig/svc_config.h"
#include "platform/vcl/check_list_box.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/form.h"
#include "platform/vcl/image_list.h"
#include "platform/vcl/menus.h"

namespace traypanel {

// Both message numbers lie above WM_USER (0x0400), in the range Windows leaves to a window class
// for its own use, so they do not clash with system messages.
constexpr uint32_t kTrayCallbackMessage = 0x0464;
// Sent from one process to another, so two builds that may run side by side must agree on the
// value.
constexpr uint32_t kRestoreWindowMessage = 0x0467;
constexpr uint32_t kTrayIconId = 100;

// The window's own numbering, not that of GetServiceState: running is 2 here and 4 there. 0 is not
// a member, and Look shows it as not installed.
enum WindowState { kStateNotInstalled = 1, kStateRunning = 2, kStateStopped = 3 };
enum TrayOperation { kTrayAdd, kTrayModify, kTrayDelete };

// The status, start, stop and start type methods split on win9xMode_: the service control manager
// on NT, the zemsvr98 window and the registry otherwise. FormCreate sets the mode during
// construction, so it is known before the first message arrives.
class TMainForm : public vcl::TForm {
public:
    TMainForm();
    ~TMainForm() override;

    // Components, top to bottom.
    std::unique_ptr<vcl::TPanel> Panel1;
    std::unique_ptr<vcl::TBevel> Bevel1, Bevel2;
    std::unique_ptr<vcl::TImage> StatusImage;
    std::unique_ptr<vcl::TBitBtn> StartBitBtn, StopBitBtn;
    std::unique_ptr<vcl::TPanel> CheckPanel;
    std::unique_ptr<vcl::TLabel> Label1;
    std::unique_ptr<vcl::TCheckListBox> DriverCheckListBox;
    std::unique_ptr<vcl::TStatusBar> StatusBar1;
    std::unique_ptr<vcl::TPanel> Panel2;
    std::unique_ptr<vcl::TCheckBox> CheckBox1;
    std::unique_ptr<vcl::TMenuItem> Open1, Run1, Stop1, Exit1;
    std::unique_ptr<vcl::TPopupMenu> SystrayMenu;
    std::unique_ptr<vcl::TMenuItem> File1, Refresh1, Exit2;
    std::unique_ptr<vcl::TMainMenu> MainMenu1;
    std::unique_ptr<vcl::TMenuItem> Start1, Stop2;
    std::unique_ptr<vcl::TPopupMenu> ctlagentMenu;
    vcl::TImageList StatusImageList{32};

    // Published handlers.
    void FormCreate(vcl::TObject* sender);
    void FormClose(vcl::TObject* sender, vcl::TCloseAction& action);
    void StartBitBtnClick(vcl::TObject* sender);
    void StopBitBtnClick(vcl::TObject* sender);
    void StartBitBtnMouseMove(vcl::TObject* sender, int x, int y);
    void StopBitBtnMouseMove(vcl::TObject* sender, int x, int y);
    void StatusImageMouseMove(vcl::TObject* sender, int x, int y);
    void CheckBox1MouseMove(vcl::TObject* sender, int x, int y);
    void CheckBox1Click(vcl::TObject* sender);
    void DriverCheckListBoxClickCheck(vcl::TObject* sender);
    int64_t Tray_CallBack(uint32_t message, uint64_t wParam, int64_t lParam);
    int64_t OnRestoreWindow(uint32_t message, uint64_t wParam, int64_t lParam);
    void Open1Click(vcl::TObject* sender);
    void Run1Click(vcl::TObject* sender);
    void Stop1Click(vcl::TObject* sender);
    void Exit1Click(vcl::TObject* sender);
    void Exit2Click(vcl::TObject* sender);
    void Refresh1Click(vcl::TObject* sender);
    void ctlagentMenuPopup(vcl::TObject* sender);
    void Start1Click(vcl::TObject* sender);
    void Stop2Click(vcl::TObject* sender);

    // Call it after anything that may have changed the service, since buttons, icon and list are
    // not updated elsewhere from a fresh reading.
    void RefreshStatus(TrayOperation operation);
    void UpdateTrayIcon(TrayOperation operation, int state);
    // Takes a WindowState and has to run before FillDriverCheckList, which reads the stop button.
    void SetButtonStates(int state);
    void LoadDriverList();
    void FillDriverCheckList();
    // The record belongs to a static array, so the caller must not delete it.
    DriverRecord* SelectedDriver();
    void UpdateDriverMenu();
    void ApplyServiceStartType();

    // The older systems' road.
    int QueryLegacyServerState();
    void StartLegacyServer();
    void StopLegacyServer();
    bool IsLegacyAutoStart();
    void SaveLegacyAutoStart();

    bool Win9xMode() const { return win9xMode_; }

private:
    void ShowWindow();
    // False selects the service, also when the system version cannot be read.
    bool win9xMode_ = false;
};

// Set by the constructor and cleared by the destructor. It does not own the form; ManagerMain
// does.
extern TMainForm* MainForm;

int ManagerMain(int argc, char** argv);

}  // namespace traypanel
