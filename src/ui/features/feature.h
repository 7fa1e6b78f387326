#pragma once
// Feature: what the main window knows of each of its tabs and tools.
//
// The window builds every feature from its tables (main_window.cpp), owns
// it until the window goes, and hands it to the Workspace, which calls the
// hooks below for the whole window. Each hook does nothing by default; a
// feature overrides the ones it answers and reaches everything else through
// the Workspace.
//
//   refresh_info()      a click selected a client (_refresh_all_data): the
//   refresh_listing()   info of every feature is asked for before any
//                       listing, so the system information goes out before
//                       the file list whatever order the tabs are built in
//   live_data_tick()    every REFRESH_INTERVAL ms, from the window's start
//   thumbnail_tick()    every THUMBNAIL_INTERVAL ms, from the window's start
//   run_command(c)      a click on a sidebar or toolbar button; true when
//                       this feature answers it (one feature answers each)
//   background()        what it starts once every tab is built, in order
//   shut_down()         the window is going: stop timers and threads; may
//                       come more than once
//
// UI thread only.

#include <QObject>
#include <functional>
#include <vector>

namespace bc::ui {

// The buttons of the sidebar and the toolbar that a feature answers.
enum class Command {
    ManualConnect,
    Lock,
    Reboot,
    Shutdown,
    Share,
    LiveView,
    Remote,
    ScanNetwork,
    OpenLink,
    ConsoleKey,
};

// One background activity. The window runs every feature's starts in the
// order it built the features, each guarded by itself: a start that throws
// prints `failure` and the error's text, and the next start still runs.
struct BackgroundStart {
    const char* failure;  // "[ERROR] … failed: "
    std::function<void()> start;
};

class Feature : public QObject {
    Q_OBJECT
  public:
    explicit Feature(QObject* parent) : QObject(parent) {}

    virtual void refresh_info() {}
    virtual void refresh_listing() {}
    virtual void live_data_tick() {}
    virtual void thumbnail_tick() {}
    virtual bool run_command(Command) { return false; }
    virtual std::vector<BackgroundStart> background() { return {}; }
    virtual void shut_down() {}
};

}  // namespace bc::ui
