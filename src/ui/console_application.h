#pragma once
// The application object. Every event that Qt delivers (a button, a key or
// mouse binding, a timer, a call posted to the UI thread) passes notify();
// an exception escaping one of them goes to the callback-error handler
// instead of ending the program, and the event loop goes on.

#include <QApplication>

#include "util/callback_error.h"

namespace bc::ui {

class ConsoleApplication : public QApplication {
    Q_OBJECT
  public:
    ConsoleApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace bc::ui
