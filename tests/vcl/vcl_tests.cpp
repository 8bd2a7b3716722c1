// The forms layer's behaviour that the tray program relies on, on an Xvfb
// display of the test's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/thread.h"
#include "platform/os/window_registry.h"
#include "platform/vcl/application.h"
#include "platform/vcl/check_list_box.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/form.h"
#include "platform/vcl/image_list.h"
#include "platform/vcl/thread.h"
#include "platform/vcl/tray_icon.h"

// The toolkit keeps its caches until exit: no leak report for this program.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Stays -1 until the fork; TearDownTestSuite stops a display only when this is above zero.
pid_t gXvfb = -1;
std::string gWindows;

// The display and the toolkit are started once for the whole suite, and the tests share the one
// Application object. Forms are locals of each test, so they are gone before the next one begins.
class VclTest : public ::testing::Test {
protected:
    // The order matters: the environment is set first, then the display is started and its number
    // put into DISPLAY, and Initialize comes last because the toolkit opens the display named
    // there.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zemvcl-XXXXXX";
        gWindows = ::mkdtemp(tmpl);
        ::setenv("ZEM_WINDOWS_DIR", gWindows.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        // Xvfb picks a free display number itself and writes it, followed by a newline, to the
        // descriptor given with -displayfd. This pipe carries it back, so parallel runs need no
        // agreed number.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        gXvfb = ::fork();
        if (gXvfb == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The number is read byte by byte up to the newline, so 99 gives ":99". The parent has
        // closed its own write end, so if Xvfb dies early the read meets the end of the pipe
        // instead of hanging, and the text stays ":" with size 1, which the check below catches.
        std::string display = ":";
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
        ::close(fds[0]);
        ASSERT_GT(display.size(), 1u) << "Xvfb did not start";
        ::setenv("DISPLAY", display.c_str(), 1);
        int argc = 1;
        char name[] = "vcl_tests";
        char* args[] = {name, nullptr};
        char** argv = args;
        ASSERT_TRUE(vcl::Application->Initialize(&argc, &argv));
    }
    static void TearDownTestSuite() {
        if (gXvfb > 0) {
            ::kill(gXvfb, SIGTERM);
            ::waitpid(gXvfb, nullptr, 0);
        }
        std::filesystem::remove_all(gWindows);
    }
    // Turns the main loop until done() or the time is up.
    template <typename F>
    static bool Pump(F done, uint32_t ms = 10000) {
        // The condition is tested before the clock, so a condition that already holds succeeds
        // even with no time left. The short sleep keeps the loop from using a whole processor.
        uint64_t end = os::GetTickCount64() + ms;
        while (!done()) {
            if (os::GetTickCount64() >= end) return false;
            vcl::Application->ProcessMessages();
            os::Sleep(5);
        }
        return true;
    }
};

TEST_F(VclTest, CloseCanCancelIntoAHideAndTheMainFormEndsTheProgram) {
    vcl::TForm main("Main", "Main window", 100, 80);
    vcl::TForm other("Other", "Other window", 100, 80);
    // The form created first is the main form, so the order of the two declarations above matters.
    EXPECT_EQ(vcl::Application->MainForm(), &main);
    bool exitChosen = false;
    // Until exitChosen is set, the handler hides the form and answers caNone, which cancels the
    // close and keeps the program running. Afterwards it leaves the action as it came, and closing
    // the main form ends the program.
    main.OnClose = [&](vcl::TObject*, vcl::TCloseAction& action) {
        if (exitChosen) return;
        main.Hide();
        action = vcl::caNone;
    };
    main.Show();
    other.Show();
    main.Close();
    EXPECT_FALSE(main.Showing());
    EXPECT_FALSE(vcl::Application->Terminated());
    // Another form's close hides it; the program goes on.
    other.Close();
    EXPECT_FALSE(other.Showing());
    EXPECT_FALSE(vcl::Application->Terminated());
    exitChosen = true;
    main.Close();
    EXPECT_TRUE(vcl::Application->Terminated());
}

// The icon names of every image in a widget tree.
void IconsIn(GtkWidget* widget, std::vector<std::string>* names) {
    if (GTK_IS_IMAGE(widget) && gtk_widget_get_visible(widget)) {
        const char* name = nullptr;
        if (gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME)
            gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
        names->push_back(name ? name : "?");
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) IconsIn(GTK_WIDGET(c->data), names);
        g_list_free(children);
    }
}

TEST_F(VclTest, MessageBoxesShowTheIconOfTheirKind) {
    struct Case {
        unsigned flags;
        std::vector<std::string> icons;
    } cases[] = {
        {vcl::MB_ICONERROR, {"dialog-error"}},
        {vcl::MB_ICONWARNING, {"dialog-warning"}},
        {vcl::MB_ICONINFORMATION, {"dialog-information"}},
        {vcl::MB_OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        struct Seen {
            int passes = 0;
            bool shown = false, answered = false;
            std::vector<std::string> icons;
        } seen;
        // Looks at the open box from the box's own main loop, then answers
        // it; one that never shows is answered all the same after 10 s.
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* seen = static_cast<Seen*>(data);
                const bool late = ++seen->passes > 500;
                GList* windows = gtk_window_list_toplevels();
                for (GList* w = windows; w; w = w->next) {
                    if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
                    seen->shown = gtk_widget_get_mapped(GTK_WIDGET(w->data));
                    if (!seen->shown && !late) continue;
                    IconsIn(GTK_WIDGET(w->data), &seen->icons);
                    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
                    seen->answered = true;
                }
                g_list_free(windows);
                return seen->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            &seen);
        EXPECT_EQ(vcl::MessageBox(nullptr, "Some text.", "Caption", c.flags), vcl::IDOK);
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(seen.icons, c.icons);
        for (const auto& name : seen.icons)
            EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) << name;
    }
}

TEST_F(VclTest, CheckBoxReportsEveryChangeAlsoFromCode) {
    vcl::TForm form("Form", "Boxes", 100, 80);
    vcl::TCheckBox box(&form, "Box", "A box");
    int clicks = 0;
    box.OnClick = [&](vcl::TObject*) { ++clicks; };
    box.SetChecked(true);
    EXPECT_EQ(clicks, 1);
    // Setting the state the box already has is no change, so the count stays at 1.
    box.SetChecked(true);
    EXPECT_EQ(clicks, 1);
    box.SetChecked(false);
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(box.Checked());
}

TEST_F(VclTest, CheckListMarksFromCodeRunNothingAUserToggleSelectsTheItemFirst) {
    vcl::TForm form("Form", "List", 100, 80);
    vcl::TCheckListBox list(&form, "List", 13);
    int a = 1, b = 2;
    list.AddObject("first", &a);
    list.AddObject("second", &b);
    // Both captured values start at what the handler must not report, -1 and true, so the checks
    // below can pass only if the handler really ran and saw the new state.
    int calls = 0, selectedInCall = -1;
    bool checkedInCall = true;
    list.OnClickCheck = [&](vcl::TObject*) {
        ++calls;
        selectedInCall = list.ItemIndex();
        checkedInCall = list.Checked(list.ItemIndex());
    };
    // A mark set from code neither calls the handler nor moves the selection.
    list.SetChecked(1, true);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(list.ItemIndex(), -1);
    // Item 1 was marked above, so the toggle clears it. The handler already sees item 1 selected
    // and unmarked, which lets it use ItemIndex to learn which item changed.
    list.ToggleByUser(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(selectedInCall, 1);
    EXPECT_FALSE(checkedInCall);
    EXPECT_EQ(list.Object(1), &b);
    // A disabled list ignores the user's toggle, so the count of calls stays at 1.
    list.SetEnabled(false);
    list.ToggleByUser(0);
    EXPECT_EQ(calls, 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.ItemIndex(), -1);
}

TEST_F(VclTest, TrayIconTakesAddModifyAndDeleteInOrder) {
    vcl::TForm form("Form", "Tray owner", 100, 80);
    vcl::TImageList icons(16);
    icons.Add([](cairo_t* cr, int size) {
        cairo_rectangle(cr, 0, 0, size, size);
        cairo_fill(cr);
    });
    vcl::NotifyIconData data;
    data.window = &form;
    data.id = 100;
    data.callbackMessage = 0x0464;
    data.icons = &icons;
    data.iconIndex = 0;
    data.flags = vcl::NIF_MESSAGE | vcl::NIF_ICON | vcl::NIF_TIP;
    // Nothing has been added yet, so a change has no icon to act on. Only the first add of the
    // same window and id succeeds, and the second is refused.
    EXPECT_FALSE(vcl::Shell_NotifyIcon(vcl::NIM_MODIFY, data));
    EXPECT_TRUE(vcl::Shell_NotifyIcon(vcl::NIM_ADD, data));
    EXPECT_FALSE(vcl::Shell_NotifyIcon(vcl::NIM_ADD, data));
    EXPECT_TRUE(vcl::Shell_NotifyIcon(vcl::NIM_MODIFY, data));
    data.flags = 0;
    // The copy differs only in its id, so the refusals show that the id is part of what names an
    // icon. The real icon is still there for the delete that follows.
    vcl::NotifyIconData other = data;
    other.id = 101;
    EXPECT_FALSE(vcl::Shell_NotifyIcon(vcl::NIM_MODIFY, other));
    EXPECT_FALSE(vcl::Shell_NotifyIcon(vcl::NIM_DELETE, other));
    EXPECT_TRUE(vcl::Shell_NotifyIcon(vcl::NIM_DELETE, data));
    EXPECT_FALSE(vcl::Shell_NotifyIcon(vcl::NIM_DELETE, data));
    EXPECT_FALSE(vcl::Shell_NotifyIcon(vcl::NIM_MODIFY, data));
}

class Worker : public vcl::TThread {
public:
    // The thread is created suspended, so Execute cannot start before the object is fully built;
    // the test starts it with Resume.
    Worker() : TThread(true) {}
    std::atomic<bool> ranOnMain{false}, sawResult{false}, done{false};
    // Needs no atomic: Synchronize returns only after the main thread has written it, and the
    // worker reads it after that.
    int value = 0;

protected:
    void Execute() override {
        Synchronize([this] {
            ranOnMain = vcl::Application->InMainThread();
            value = 42;
        });
        sawResult = value == 42;
        done = true;
    }
};

TEST_F(VclTest, SynchronizeRunsOnTheMainThreadAndWaitsForIt) {
    Worker worker;
    worker.Resume();
    // The synchronized call runs only while the main loop turns, so the test pumps messages until
    // the worker is done and joins it afterwards.
    ASSERT_TRUE(Pump([&] { return worker.done.load(); }));
    worker.WaitFor();
    EXPECT_TRUE(worker.ranOnMain);
    EXPECT_TRUE(worker.sawResult);
}

TEST_F(VclTest, MessagesFromAnotherProcessArriveOnTheMainLoop) {
    vcl::TForm form("Form", "Receiver", 100, 80);
    bool onMain = false;
    int64_t seen = 0;
    // The sum lets one number prove both arguments: 0x0467 plus the sent 1 gives 0x0468. The
    // returned 5 travels back to the sender as its answer.
    form.OnMessage(0x0467, [&](uint32_t m, uint64_t w, int64_t) -> int64_t {
        onMain = vcl::Application->InMainThread();
        seen = m + static_cast<int64_t>(w);
        return 5;
    });
    EXPECT_EQ(os::FindWindow("Receiver"), form.Handle());
    // The window is found by its caption, so a rename has to reach the registry as well.
    form.SetCaption("Renamed receiver");
    EXPECT_EQ(os::FindWindow("Renamed receiver"), form.Handle());
    // Read before the fork, so the child needs only this plain value and does not touch the form.
    os::WindowHandle target = form.Handle();
    pid_t child = ::fork();
    if (child == 0) {
        bool answered = false;
        // Blocks for up to ten seconds for the answer, which the parent can give only while it
        // pumps. The child reports the outcome through its exit code.
        int64_t r = os::SendMessage(target, 0x0467, 1, 0, 10000, &answered);
        ::_exit(answered && r == 5 ? 0 : 1);
    }
    ASSERT_TRUE(Pump([&] { return seen != 0; }));
    int status = 0;
    // WNOHANG keeps the main loop turning while the child finishes; a blocking wait here would
    // stop it.
    ASSERT_TRUE(Pump([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seen, 0x0468);
}

}  // namespace
