/*
 * Runs the GTK main loop and keeps the lists of forms and shown components that it can report as
 * JSON. Initialize comes first, on the thread that will run the loop, because that thread's id
 * decides whether Synchronize calls directly or queues. Other threads hand work to the loop
 * through Synchronize, which waits for it, or Post, which does not. When ZEM_VCL_STATE names a
 * file, a timer writes changes of state there, and Run checks once more after the loop has ended.
 */
#include "platform/vcl/application.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

#include "platform/vcl/controls.h"
#include "platform/vcl/form.h"

namespace vcl {

namespace {
TApplication gApplication;
std::thread::id gMainThread;

// Small controls at the sizes a form asks for, in a small font.
const char* kStyle =
    "* { font-family: Sans; font-size: 8pt; }\n"
    "button { padding: 0; min-height: 0; min-width: 0; }\n"
    "checkbutton { padding: 0; min-height: 0; }\n"
    "progressbar trough, progressbar progress { min-height: 15px; }\n"
    ".vcl-border { border: 1px solid #a0a0a0; }\n";

}  // namespace

TApplication* Application = &gApplication;

bool TApplication::Initialize(int* argc, char*** argv) {
    gMainThread = std::this_thread::get_id();
    if (!gtk_init_check(argc, argv)) return false;
    initialized_ = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    if (const char* path = std::getenv("ZEM_VCL_STATE"); path && *path) {
        statePath_ = path;
        g_timeout_add(100, WriteState, this);
    }
    return true;
}

bool TApplication::InMainThread() const { return std::this_thread::get_id() == gMainThread; }

void TApplication::AddForm(TForm* form) {
    // The first form added becomes the main form. Once it is removed there is none until another
    // form is added; the remaining ones do not move up.
    if (!mainForm_) mainForm_ = form;
    forms_.push_back(form);
}

void TApplication::RemoveForm(TForm* form) {
    std::erase(forms_, form);
    if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::AddShown(TComponent* component) { shown_.push_back(component); }

void TApplication::RemoveShown(TComponent* component) { std::erase(shown_, component); }

void TApplication::Run() {
    // If Terminate came before Run, the loop is not entered at all, as there would be nothing left
    // to quit it.
    if (!terminated_) gtk_main();
    if (!statePath_.empty()) WriteState(this);
}

void TApplication::Terminate() {
    if (terminated_) return;
    terminated_ = true;
    // gtk_main_quit needs a running loop; before Run the flag alone does the work.
    if (gtk_main_level() > 0) gtk_main_quit();
}

void TApplication::ProcessMessages() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void TApplication::Synchronize(const std::function<void()>& call) {
    // Queuing from the main thread would deadlock, since it would wait for a call that only it can
    // run. Before Initialize has succeeded, the call runs on the calling thread.
    if (InMainThread() || !initialized_) {
        call();
        return;
    }
    // Lives on this thread's stack, which the wait below keeps in place until the main loop has
    // run the call. That loop must therefore be running, and must not itself be waiting for this
    // thread.
    struct Pending {
        const std::function<void()>* call;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    } pending{&call, {}, {}, false};
    // Queued always: g_main_context_invoke would run the call on this
    // thread whenever the main thread is between two turns of its loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            (*p->call)();
            std::lock_guard<std::mutex> hold(p->mutex);
            p->finished = true;
            // Notifying under the lock keeps the waiter from returning, and its stack record from
            // vanishing, while notify_all still uses it.
            p->done.notify_all();
            return G_SOURCE_REMOVE;
        },
        &pending, nullptr);
    std::unique_lock<std::mutex> hold(pending.mutex);
    pending.done.wait(hold, [&] { return pending.finished; });
}

void TApplication::Post(std::function<void()> call) {
    // Post returns before the call runs, so the function moves to the heap and is deleted after
    // its single run. It is queued at idle priority, below that of Synchronize, so a later
    // Synchronize may overtake it.
    auto* posted = new std::function<void()>(std::move(call));
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
        },
        posted);
}

std::string TApplication::State() const {
    JsonWriter out;
    out.BeginObject();
    out.Value("terminated", terminated_);
    out.BeginObject("forms");
    for (TForm* f : forms_) {
        out.BeginObject(f->Name());
        f->Describe(out);
        out.EndObject();
    }
    out.EndObject();
    out.BeginObject("shown");
    for (TComponent* c : shown_) {
        out.BeginObject(c->Name());
        c->Describe(out);
        out.EndObject();
    }
    out.EndObject();
    out.EndObject();
    return out.Text();
}

int TApplication::WriteState(void* self) {
    auto* app = static_cast<TApplication*>(self);
    std::string state = app->State();
    // The timer fires every 100 ms, but the file is written only when the text differs from what
    // was last stored.
    if (state == app->lastState_) return G_SOURCE_CONTINUE;
    std::string tmp = app->statePath_ + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << state << "\n";
        if (!out.flush()) return G_SOURCE_CONTINUE;
    }
    // The rename shows readers a complete file. lastState_ changes only on success, so a failed
    // write is tried again at the next tick.
    if (std::rename(tmp.c_str(), app->statePath_.c_str()) == 0) app->lastState_ = state;
    return G_SOURCE_CONTINUE;
}

}  // namespace vcl
