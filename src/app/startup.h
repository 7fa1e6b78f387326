#pragma once
// The console's start-up sequence: banner, restart mode, access gates,
// main window, event loop.

#include <QStringList>
#include <string>

class QApplication;

namespace bc::app {

// The six banner lines, each ending in a line feed.
std::string banner();

// Runs the whole start-up with the program's arguments (argv[0] first) and
// returns when the main window has closed or a gate ended start-up. Every
// failure is handled here.
void run_startup(QApplication& app, const QStringList& arguments);

}  // namespace bc::app
