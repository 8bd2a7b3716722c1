// The application object of the forms layer: GTK's main loop on the main
// thread, the forms, and the state file. When ZEM_VCL_STATE names a file,
// the layer keeps in it (rewritten whole on every change, within a tenth of
// a second) what a person would see: every form with its controls' texts,
// states and screen rectangles, menus, message boxes and the tray icon, so
// that tests read the screen's content as Windows' own tools read controls.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vcl {

class TForm;
class TComponent;

class TApplication {
public:
    // Opens the display; false when there is none.
    bool Initialize(int* argc, char*** argv);
    bool Initialized() const { return initialized_; }
    // The first form created is the main form.
    void AddForm(TForm* form);
    void RemoveForm(TForm* form);
    TForm* MainForm() const { return mainForm_; }
    const std::vector<TForm*>& Forms() const { return forms_; }
    // Components outside forms' control trees that the state file shows
    // (menus, message boxes, the tray icon).
    void AddShown(TComponent* component);
    void RemoveShown(TComponent* component);

    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    void ProcessMessages();
    bool InMainThread() const;
    // Runs call on the main thread and waits until it has run.
    void Synchronize(const std::function<void()>& call);
    // Runs call on a later turn of the main loop.
    void Post(std::function<void()> call);

private:
    static int WriteState(void* self);
    std::string State() const;

    bool initialized_ = false;
    bool terminated_ = false;
    TForm* mainForm_ = nullptr;
    std::vector<TForm*> forms_;
    std::vector<TComponent*> shown_;
    std::string statePath_, lastState_;
};

extern TApplication* Application;

}  // namespace vcl
