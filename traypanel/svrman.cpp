/*
 * Runs the tray program's window and icon and the clicks that start, stop and configure the
 * service. ManagerMain builds the form, whose constructor wires the handlers and calls FormCreate.
 * That picks one of two roads: registry values and window messages for zemsvr98 when the system is
 * not NT, otherwise service control calls, driver records and pipe requests. After a start or
 * stop, RefreshStatus reads the state anew and sets the controls from it, so they follow the
 * system and not the click. The list box points into the shared gDrivers records.
 */
#include "traypanel/svrman.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/folders.h"
#include "platform/os/instance_mutex.h"
#include "platform/os/os_version.h"
#include "platform/os/registry.h"
#include "platform/os/shell.h"
#include "platform/os/window_registry.h"
#include "platform/vcl/application.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/tray_icon.h"
#include "platform/zemsvr/legacy_messages.h"
#include "traypanel/drivers_file.h"
#include "traypanel/pending.h"
#include "traypanel/pictures.h"
#include "traypanel/resource_strings.h"
#include "traypanel/service_control.h"
#include "traypanel/service_pipe.h"

namespace traypanel {

// Set in the constructor before FormCreate runs and cleared by the destructor, so it is null while
// no form exists.
TMainForm* MainForm = nullptr;

namespace {

// The list box keeps pointers to these elements, so the array is fixed in place and LoadDriverList
// refills it where it stands. A copied or moved record would break SelectedDriver.
DriverRecord gDrivers[kDriverRecords];
// The start type as the last RefreshStatus read it; ApplyServiceStartType writes only when the
// check box differs from it.
bool gRememberedStartType = false;
// Tells FormClose whether a close means leaving or only hiding. The two Exit items set it, and
// FormCreate resets it.
bool gExitChosen = false;

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Runservices";
constexpr const char* kRunValue = "zemsvr";
// zemsvr98 may stop every instance before it answers the stop.
constexpr uint32_t kLegacyStopTimeoutMs = 150000;

// picture is an index into StatusImageList, so it depends on the order in which AddStatePictures
// fills the list.
struct StateLook {
    int picture;
    const char* tip;
    const char* text;
};

StateLook Look(int state) {
    switch (state) {
        case kStateRunning: return {1, kStrTipRunning, kStrRunning};
        case kStateStopped: return {2, kStrTipStopped, kStrStopped};
        default: return {0, kStrTipNotInstalled, kStrNotInstalled};
    }
}

std::string LegacyServerPath() { return os::GetProgramFolder() + "zemsvr98"; }

// The name may fill its field without a closing zero, so the length is bounded by the size of the
// field.
std::string RecordName(const DriverRecord& r) {
    return std::string(r.name, strnlen(r.name, sizeof r.name));
}

}  // namespace

TMainForm::TMainForm() : TForm("MainForm", "Service Manager", 218, 220) {
    // The pictures must be in the list before the constructor's last line, which leads through
    // FormCreate to RefreshStatus and shows one of them.
    AddStatePictures(&StatusImageList);

    Panel1 = std::make_unique<vcl::TPanel>(this, "Panel1");
    Panel1->SetBounds(0, 0, 218, 70);
    Panel1->SetAlign(vcl::alTop);
    Bevel1 = std::make_unique<vcl::TBevel>(Panel1.get(), "Bevel1");
    Bevel1->SetBounds(8, 6, 202, 58);
    Bevel2 = std::make_unique<vcl::TBevel>(Panel1.get(), "Bevel2");
    Bevel2->SetBounds(80, 12, 2, 46);
    StatusImage = std::make_unique<vcl::TImage>(Panel1.get(), "StatusImage");
    StatusImage->SetBounds(28, 19, 32, 32);
    StartBitBtn = std::make_unique<vcl::TBitBtn>(Panel1.get(), "StartBitBtn", vcl::TBitBtn::kStartGlyph);
    StartBitBtn->SetBounds(126, 10, 38, 22);
    StopBitBtn = std::make_unique<vcl::TBitBtn>(Panel1.get(), "StopBitBtn", vcl::TBitBtn::kStopGlyph);
    StopBitBtn->SetBounds(126, 38, 38, 22);

    // Bottom-aligned controls stack upward in the order they are made.
    StatusBar1 = std::make_unique<vcl::TStatusBar>(this, "StatusBar1", std::vector<int>{50});
    StatusBar1->SetBounds(0, 0, 218, 19);
    StatusBar1->SetAlign(vcl::alBottom);
    // Made for a smaller font than this desktop's: the state texts must
    // still show whole.
    StatusBar1->FitPanel(0, {kStrRunning, kStrStopped, kStrNotInstalled});
    Panel2 = std::make_unique<vcl::TPanel>(this, "Panel2", true);
    Panel2->SetBounds(0, 0, 218, 30);
    Panel2->SetAlign(vcl::alBottom);
    CheckBox1 = std::make_unique<vcl::TCheckBox>(Panel2.get(), "CheckBox1", "Service started automatically");
    CheckBox1->SetBounds(8, 6, 200, 17);
    // OnClick is not assigned until further down, so this first tick cannot reach CheckBox1Click
    // and change the start type.
    CheckBox1->SetChecked(true);

    CheckPanel = std::make_unique<vcl::TPanel>(this, "CheckPanel");
    CheckPanel->SetAlign(vcl::alClient);
    Label1 = std::make_unique<vcl::TLabel>(CheckPanel.get(), "Label1", "Supported Drivers:");
    Label1->SetBounds(0, 0, 218, 20);
    Label1->SetAlign(vcl::alTop);
    DriverCheckListBox = std::make_unique<vcl::TCheckListBox>(CheckPanel.get(), "DriverCheckListBox", 13);
    DriverCheckListBox->SetAlign(vcl::alClient);

    Open1 = std::make_unique<vcl::TMenuItem>(this, "Open1", "Open");
    Run1 = std::make_unique<vcl::TMenuItem>(this, "Run1", "Start");
    Stop1 = std::make_unique<vcl::TMenuItem>(this, "Stop1", "Stop");
    Exit1 = std::make_unique<vcl::TMenuItem>(this, "Exit1", "Exit");
    SystrayMenu = std::make_unique<vcl::TPopupMenu>(this, "SystrayMenu");
    for (auto* item : {Open1.get(), Run1.get(), Stop1.get(), Exit1.get()}) SystrayMenu->Add(item);

    File1 = std::make_unique<vcl::TMenuItem>(this, "File1", "&File");
    Refresh1 = std::make_unique<vcl::TMenuItem>(this, "Refresh1", "&Refresh");
    Exit2 = std::make_unique<vcl::TMenuItem>(this, "Exit2", "E&xit");
    File1->Add(Refresh1.get());
    File1->Add(Exit2.get());
    MainMenu1 = std::make_unique<vcl::TMainMenu>(this, "MainMenu1");
    MainMenu1->Add(File1.get());
    SetMenu(MainMenu1.get());

    // Defined with its handlers; no control shows it.
    Start1 = std::make_unique<vcl::TMenuItem>(this, "Start1", "Start");
    Stop2 = std::make_unique<vcl::TMenuItem>(this, "Stop2", "Stop");
    ctlagentMenu = std::make_unique<vcl::TPopupMenu>(this, "ctlagentMenu");
    ctlagentMenu->Add(Start1.get());
    ctlagentMenu->Add(Stop2.get());

    OnCreate = [this](vcl::TObject* s) { FormCreate(s); };
    OnClose = [this](vcl::TObject* s, vcl::TCloseAction& a) { FormClose(s, a); };
    StatusImage->OnMouseMove = [this](vcl::TObject* s, int x, int y) { StatusImageMouseMove(s, x, y); };
    StartBitBtn->OnClick = [this](vcl::TObject* s) { StartBitBtnClick(s); };
    StartBitBtn->OnMouseMove = [this](vcl::TObject* s, int x, int y) { StartBitBtnMouseMove(s, x, y); };
    StopBitBtn->OnClick = [this](vcl::TObject* s) { StopBitBtnClick(s); };
    StopBitBtn->OnMouseMove = [this](vcl::TObject* s, int x, int y) { StopBitBtnMouseMove(s, x, y); };
    DriverCheckListBox->OnClickCheck = [this](vcl::TObject* s) { DriverCheckListBoxClickCheck(s); };
    CheckBox1->OnClick = [this](vcl::TObject* s) { CheckBox1Click(s); };
    CheckBox1->OnMouseMove = [this](vcl::TObject* s, int x, int y) { CheckBox1MouseMove(s, x, y); };
    Open1->OnClick = [this](vcl::TObject* s) { Open1Click(s); };
    Run1->OnClick = [this](vcl::TObject* s) { Run1Click(s); };
    Stop1->OnClick = [this](vcl::TObject* s) { Stop1Click(s); };
    Exit1->OnClick = [this](vcl::TObject* s) { Exit1Click(s); };
    Refresh1->OnClick = [this](vcl::TObject* s) { Refresh1Click(s); };
    Exit2->OnClick = [this](vcl::TObject* s) { Exit2Click(s); };
    ctlagentMenu->OnPopup = [this](vcl::TObject* s) { ctlagentMenuPopup(s); };
    Start1->OnClick = [this](vcl::TObject* s) { Start1Click(s); };
    Stop2->OnClick = [this](vcl::TObject* s) { Stop2Click(s); };
    // Mouse events on the tray icon arrive as kTrayCallbackMessage. kRestoreWindowMessage is sent
    // by a second start of the program, from ManagerMain.
    OnMessage(kTrayCallbackMessage, [this](uint32_t m, uint64_t w, int64_t l) { return Tray_CallBack(m, w, l); });
    OnMessage(kRestoreWindowMessage, [this](uint32_t m, uint64_t w, int64_t l) { return OnRestoreWindow(m, w, l); });

    MainForm = this;
    // Comes last because FormCreate touches the controls and lists made above, and anything it
    // calls may already use MainForm.
    OnCreate(this);
}

TMainForm::~TMainForm() {
    // Cleared only if it still names this form, so a form made later keeps its entry.
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::ShowWindow() {
    Show();
    BringToFront();
}

// The file-wide flags outlive a form and are therefore reset first. A platform other than NT sets
// win9xMode_; NT with major version 4 or less sets gNt4OrOlder. If the version cannot be read,
// both stay false and the service road is taken.
void TMainForm::FormCreate(vcl::TObject*) {
    win9xMode_ = false;
    gNt4OrOlder = false;
    ResetServiceMissingNotice();
    gExitChosen = false;
    os::OsVersionInfo version{};
    // GetVersionEx expects the caller to have filled in the size of the structure.
    version.dwOSVersionInfoSize = sizeof version;
    if (os::GetVersionEx(&version)) {
        win9xMode_ = version.dwPlatformId != os::VER_PLATFORM_WIN32_NT;
        gNt4OrOlder = version.dwPlatformId == os::VER_PLATFORM_WIN32_NT && version.dwMajorVersion <= 4;
    }
    if (win9xMode_) {
        // Without services there is no driver list to show, so the window is shortened by the
        // height of the list and its label.
        SetClientHeight(ClientHeight() - DriverCheckListBox->Height() - Label1->Height());
    } else {
        // Must come before RefreshStatus, which fills the list box from these records.
        LoadDriverList();
    }
    RefreshStatus(kTrayModify);
}

// Closing the window normally only hides it and leaves the program in the tray. After an Exit item
// the close goes through, and the icon is removed first so that none stays behind for a window
// that is gone.
void TMainForm::FormClose(vcl::TObject*, vcl::TCloseAction& action) {
    if (gExitChosen) {
        UpdateTrayIcon(kTrayDelete, 0);
        return;
    }
    Hide();
    action = vcl::caNone;
}

void TMainForm::LoadDriverList() {
    // Records that the call below does not fill stay zero, lack kDriverPresent and are skipped by
    // the list.
    std::memset(gDrivers, 0, sizeof gDrivers);
    LockedGetDriversToServer(gDrivers, kDriverRecords);
    // Marks the controllers that are present and not switched off. FillDriverCheckList asks only
    // these whether their instance runs.
    for (DriverRecord& r : gDrivers)
        if ((r.flags & kDriverPresent) && !(r.flags & kDriverOff)) r.flags |= kDriverExpectedUp;
}

// Passes freshly read start type and state to the controls. SetButtonStates has to run before
// FillDriverCheckList, which takes an enabled Stop button as the sign that the service runs.
void TMainForm::RefreshStatus(TrayOperation operation) {
    int state;
    if (win9xMode_) {
        CheckBox1->SetChecked(IsLegacyAutoStart());
        gRememberedStartType = CheckBox1->Checked();
        state = QueryLegacyServerState();
        if (state != kStateRunning && state != kStateStopped) state = kStateNotInstalled;
    } else {
        CheckBox1->SetChecked(IsServiceAutoStart());
        gRememberedStartType = CheckBox1->Checked();
        int service = GetServiceState();
        // Values other than 0 and 4 count as stopped, so a service that is still starting shows as
        // stopped until a later refresh finds it running.
        state = service == 0 ? kStateNotInstalled : service == 4 ? kStateRunning : kStateStopped;
    }
    SetButtonStates(state);
    StatusBar1->SetPanelText(0, Look(state).text);
    UpdateTrayIcon(operation, state);
    StatusImage->Show(&StatusImageList, Look(state).picture);
    if (!win9xMode_) FillDriverCheckList();
}

// The buttons double as a record of the state: FillDriverCheckList and UpdateDriverMenu read them
// back. For kStateNotInstalled only StartBitBtn stays enabled, while Run1, the menu's Start, needs
// kStateStopped.
void TMainForm::SetButtonStates(int state) {
    const bool installed = state != kStateNotInstalled, running = state == kStateRunning;
    StartBitBtn->SetEnabled(!running);
    StopBitBtn->SetEnabled(running);
    CheckBox1->SetEnabled(installed);
    Run1->SetEnabled(state == kStateStopped);
    Stop1->SetEnabled(running);
}

void TMainForm::UpdateTrayIcon(TrayOperation operation, int state) {
    vcl::NotifyIconData data;
    data.window = this;
    // Window and id together identify the icon to the shell, so they must be the same when it is
    // added, changed and deleted.
    data.id = kTrayIconId;
    data.callbackMessage = kTrayCallbackMessage;
    data.icons = &StatusImageList;
    data.iconIndex = Look(state).picture;
    std::snprintf(data.tip, sizeof data.tip, "%s", Look(state).tip);
    // A delete needs only that identity, so no other field is marked as valid.
    data.flags = operation == kTrayDelete ? 0 : vcl::NIF_MESSAGE | vcl::NIF_ICON | vcl::NIF_TIP;
    uint32_t op = operation == kTrayAdd ? vcl::NIM_ADD : operation == kTrayModify ? vcl::NIM_MODIFY : vcl::NIM_DELETE;
    vcl::Shell_NotifyIcon(op, data);
}

void TMainForm::FillDriverCheckList() {
    DriverCheckListBox->Clear();
    const bool serviceRuns = StopBitBtn->Enabled();
    for (DriverRecord& r : gDrivers) {
        if (!(r.flags & kDriverPresent)) continue;
        const std::string name = RecordName(r);
        const char* word = "Stopped";
        // The order of the tests saves time: the instance is asked last, and only if the service
        // runs and the controller is expected up, because an unanswered pipe request may take
        // seconds. UpdateDriverMenu later reads the kDriverActive mark set here.
        if (serviceRuns && (r.flags & kDriverExpectedUp) && IsInstanceActive(r)) {
            r.flags |= kDriverActive;
            word = "Active";
        }
        char text[128];
        // A controller "zemraid" with System Port 7402 and an answering instance reads "zemraid,
        // Active, Port: 7402".
        std::snprintf(text, sizeof text, "%s, %s, Port: %d", name.c_str(), word, static_cast<int>(r.systemPort));
        // The address of the array element goes along as the item's object, so r has to be a
        // reference and not a copy. The tick shows whether the controller is switched on,
        // independently of the word, so a ticked one may read Stopped.
        int index = DriverCheckListBox->AddObject(text, &r);
        DriverCheckListBox->SetChecked(index, !(r.flags & kDriverOff));
    }
}

void TMainForm::StartBitBtnClick(vcl::TObject*) {
    // The tray menu can still reach this handler while the progress dialog is open; without the
    // check a second worker could start beside the first.
    if (PendingDialogOpen()) return;
    if (win9xMode_) {
        StartLegacyServer();
    } else {
        // A start needs at least one listed controller and at least one ticked. Both early returns
        // leave the service and the display untouched.
        if (DriverCheckListBox->Count() == 0) {
            vcl::MessageBox(this, "No controller detected.", "Error", vcl::MB_ICONERROR);
            return;
        }
        bool any = false;
        for (int i = 0; i < DriverCheckListBox->Count(); ++i) any = any || DriverCheckListBox->Checked(i);
        if (!any) {
            vcl::MessageBox(this, "Please select a driver.", "Information", vcl::MB_ICONINFORMATION);
            return;
        }
        // The service may rewrite DrvSvr.ini, so after a successful start the records are read
        // again before RefreshStatus lists them.
        if (StartManagedService()) LoadDriverList();
        else vcl::MessageBox(this, "Failed to start service.", "Error", vcl::MB_ICONERROR);
    }
    RefreshStatus(kTrayModify);
}

void TMainForm::StopBitBtnClick(vcl::TObject*) {
    if (PendingDialogOpen()) return;
    if (win9xMode_) {
        // The legacy road returns no result, so a failed stop shows only in the refreshed state.
        StopLegacyServer();
    } else if (!StopManagedService()) {
        vcl::MessageBox(this, "Failed to stop service.", "Error", vcl::MB_ICONERROR);
    }
    RefreshStatus(kTrayModify);
}

void TMainForm::StartBitBtnMouseMove(vcl::TObject*, int, int) { StatusBar1->SetPanelText(1, kStrStartHint); }

void TMainForm::StopBitBtnMouseMove(vcl::TObject*, int, int) { StatusBar1->SetPanelText(1, kStrStopHint); }

void TMainForm::StatusImageMouseMove(vcl::TObject*, int, int) {
    char text[128];
    // kStrStateHint is itself the format string and must take exactly one string argument, the
    // state text from panel 0.
    std::snprintf(text, sizeof text, kStrStateHint, StatusBar1->PanelText(0).c_str());
    StatusBar1->SetPanelText(1, text);
}

void TMainForm::CheckBox1MouseMove(vcl::TObject*, int, int) { StatusBar1->SetPanelText(1, kStrStartTypeHint); }

void TMainForm::CheckBox1Click(vcl::TObject*) {
    if (win9xMode_) SaveLegacyAutoStart();
    else ApplyServiceStartType();
}

// An unchanged box writes nothing. The refresh afterwards reads the real setting back, so after a
// failed change the tick returns to what is in force.
void TMainForm::ApplyServiceStartType() {
    if (CheckBox1->Checked() != gRememberedStartType) SetServiceAutoStart(CheckBox1->Checked());
    RefreshStatus(kTrayModify);
}

// The tick has already flipped when this runs, so checked is the wanted state. The record takes
// the new flags only after a successful write, and on failure the tick is put back, which keeps
// the list and the record in step.
void TMainForm::DriverCheckListBoxClickCheck(vcl::TObject*) {
    DriverRecord* record = SelectedDriver();
    if (!record) return;
    const int index = DriverCheckListBox->ItemIndex();
    const bool checked = DriverCheckListBox->Checked(index);
    DriverServerRequest request{};
    std::snprintf(request.name, sizeof request.name, "%s", RecordName(*record).c_str());
    // The record's other bits go along unchanged; ticking clears kOptionServingOff and unticking
    // sets it.
    request.options = checked ? record->flags & ~kOptionServingOff : record->flags | kOptionServingOff;
    request.request = kRequestStart;
    if (LockedSetDriversToServer(&request) != 0) record->flags = request.options;
    else DriverCheckListBox->SetChecked(index, !checked);
}

// The cast holds because FillDriverCheckList stores nothing but DriverRecord pointers. The callers
// test the result for null before using it.
DriverRecord* TMainForm::SelectedDriver() {
    return static_cast<DriverRecord*>(DriverCheckListBox->Object(DriverCheckListBox->ItemIndex()));
}

// Both items are switched off first, so at most one ends up enabled. An enabled Start button means
// the service is not running, and then neither is offered.
void TMainForm::UpdateDriverMenu() {
    Start1->SetEnabled(false);
    Stop2->SetEnabled(false);
    DriverRecord* record = SelectedDriver();
    if (!record || StartBitBtn->Enabled() || !(record->flags & kDriverPresent)) return;
    if (record->flags & kDriverActive) Stop2->SetEnabled(true);
    else Start1->SetEnabled(true);
}

int64_t TMainForm::Tray_CallBack(uint32_t, uint64_t, int64_t lParam) {
    // Nothing runs beside the progress worker.
    if (PendingDialogOpen()) return 0;
    if (lParam == vcl::WM_LBUTTONDBLCLK) {
        ShowWindow();
    } else if (lParam == vcl::WM_RBUTTONDOWN) {
        // On Windows a tray menu closes on a click elsewhere only if its window was brought to the
        // front before the popup and gets a harmless message after it, hence the WM_NULL.
        BringToFront();
        SystrayMenu->Popup();
        PostMessage(os::WM_NULL, 0, 0);
    }
    return 0;
}

int64_t TMainForm::OnRestoreWindow(uint32_t, uint64_t, int64_t) {
    ShowWindow();
    return 0;
}

void TMainForm::Open1Click(vcl::TObject*) { ShowWindow(); }

void TMainForm::Run1Click(vcl::TObject* sender) { StartBitBtnClick(sender); }

void TMainForm::Stop1Click(vcl::TObject* sender) { StopBitBtnClick(sender); }

void TMainForm::Exit1Click(vcl::TObject*) {
    // Has to be set before Close, because FormClose reads it. Unlike Exit2Click, this way out does
    // not store the start type.
    gExitChosen = true;
    Close();
}

void TMainForm::Exit2Click(vcl::TObject*) {
    gExitChosen = true;
    // The start type is stored while the form is still open, since the check box holds the wanted
    // value.
    if (win9xMode_) SaveLegacyAutoStart();
    else ApplyServiceStartType();
    Close();
}

void TMainForm::Refresh1Click(vcl::TObject*) {
    if (PendingDialogOpen()) return;
    // Asks for the state and the instances again but keeps the driver records as they were last
    // loaded.
    RefreshStatus(kTrayModify);
}

void TMainForm::ctlagentMenuPopup(vcl::TObject*) { UpdateDriverMenu(); }

void TMainForm::Start1Click(vcl::TObject*) {
    DriverRecord* record = SelectedDriver();
    if (!record) return;
    const std::string name = RecordName(*record);
    if (!StartInstance(name.c_str())) {
        char text[128];
        std::snprintf(text, sizeof text, "Failed to start the service for controller \"%s\".", name.c_str());
        vcl::MessageBox(this, text, "ERROR", vcl::MB_ICONERROR);
    }
    // The refresh runs after success and failure alike, so the list shows what the instance really
    // answers.
    RefreshStatus(kTrayModify);
}

void TMainForm::Stop2Click(vcl::TObject*) {
    DriverRecord* record = SelectedDriver();
    if (!record) return;
    const std::string name = RecordName(*record);
    if (!StopInstance(name.c_str())) {
        char text[128];
        std::snprintf(text, sizeof text, "Failed to stop the service for controller \"%s\".", name.c_str());
        vcl::MessageBox(this, text, "ERROR", vcl::MB_ICONERROR);
    }
    // Replaces the flags from before the stop, kDriverActive included, with those on file, before
    // the instances are asked again.
    LoadDriverList();
    RefreshStatus(kTrayModify);
}

// A missing server window counts as stopped, and so does a window that answers zero. The message
// is sent only if a window was found.
int TMainForm::QueryLegacyServerState() {
    os::WindowHandle server = os::FindWindow(kLegacyServerTitle);
    return server && os::SendMessage(server, kLegacyQuery, 0, 0) != 0 ? kStateRunning : kStateStopped;
}

void TMainForm::StartLegacyServer() {
    os::WindowHandle server = os::FindWindow(kLegacyServerTitle);
    // Without a window there is nobody to send the request to, so the program itself is launched,
    // hidden. A server already there is told to start instead.
    if (!server) os::WinExec({LegacyServerPath()}, os::SW_HIDE);
    else os::SendMessage(server, kLegacyStart, 0, 0, kLegacyStopTimeoutMs);
    RefreshStatus(kTrayModify);
}

void TMainForm::StopLegacyServer() {
    if (os::WindowHandle server = os::FindWindow(kLegacyServerTitle)) {
        // The stop is sent first and may take up to 150 seconds; WM_CLOSE follows it, so the
        // server is not asked to close before it has been told to stop its instances.
        os::SendMessage(server, kLegacyStop, 0, 0, kLegacyStopTimeoutMs);
        os::SendMessage(server, os::WM_CLOSE, 0, 0);
    }
    RefreshStatus(kTrayModify);
}

// Looks only under kRunKey, although SaveLegacyAutoStart writes both keys. An empty value counts
// as off, and so does one of 256 characters or more. The key is closed before the result is used.
bool TMainForm::IsLegacyAutoStart() {
    os::RegistryKey* key = os::RegCreateKey(kRunKey);
    if (!key) return false;
    std::string value;
    bool found = os::RegQueryValue(key, kRunValue, &value) && value.size() < 256;
    os::RegCloseKey(key);
    return found && !value.empty();
}

// Both keys get the same treatment: the command when the box is ticked, removal of the value when
// it is not. The first key that cannot be opened ends the work.
void TMainForm::SaveLegacyAutoStart() {
    // Quoted, so that a folder with blanks in its name runs this program.
    const std::string command = "\"" + LegacyServerPath() + "\"";
    for (const char* path : {kRunKey, kRunServicesKey}) {
        os::RegistryKey* key = os::RegCreateKey(path);
        if (!key) return;
        if (CheckBox1->Checked()) os::RegSetValue(key, kRunValue, command);
        else os::RegDeleteValue(key, kRunValue);
        os::RegCloseKey(key);
    }
}

int ManagerMain(int argc, char** argv) {
    if (!vcl::Application->Initialize(&argc, &argv)) {
        std::fprintf(stderr, "traypanel: no display\n");
        return 1;
    }
    // Lives until the function returns, so a second start finds it for as long as the message loop
    // runs.
    os::InstanceMutex mutex("zem_raid_management_service_mutex");
    if (!mutex.IsValid()) return 0;
    const std::string self = os::GetProgramPath();
    if (mutex.AlreadyExisted()) {
        // Goes through the top-level windows for the one marked with a property named after this
        // program's path, which the first start sets on its form below. That window is told to
        // show itself, and this process ends with 0.
        for (os::WindowHandle w = os::GetWindow(os::GetDesktopWindow(), os::GW_CHILD); w;
             w = os::GetWindow(w, os::GW_HWNDNEXT)) {
            if (os::GetProp(w, self) == 0) continue;
            os::SendMessage(w, kRestoreWindowMessage, 0, 0);
            break;
        }
        return 0;
    }
    auto form = std::make_unique<TMainForm>();
    // FormCreate has already set the controls; this pass repeats that with kTrayAdd to put the
    // icon into the tray.
    form->RefreshStatus(kTrayAdd);
    os::SetProp(form->Handle(), self, 1);
    // With -s as the first argument the program starts with only its tray icon. A double-click on
    // the icon, its Open item or a second start shows the window later.
    if (!(argc > 1 && std::strcmp(argv[1], "-s") == 0)) form->Show();
    vcl::Application->Run();
    return 0;
}

}  // namespace traypanel
