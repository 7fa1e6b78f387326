#pragma once
// The application object. Every event that Qt delivers (a button, a key or
// mouse binding, a timer, a call posted to the UI thread) passes notify();
// an exception escaping one of them goes to the callback-error handler
// instead of ending the program, and the event loop goes on.

#include <QApplication>
#include <functional>
#include <string>

namespace bc::ui {

// type name, message, stack trace
using CallbackErrorHandler =
    std::function<void(const std::string& type, const std::string& message, const std::string& trace)>;

// Prints "[QT ERROR] {type}: {message}" and the stack trace.
void print_callback_error(const std::string& type, const std::string& message,
                          const std::string& trace);

class ConsoleApplication : public QApplication {
    Q_OBJECT
public:
    ConsoleApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Until a handler is installed, print_callback_error() reports.
    static void set_callback_error_handler(CallbackErrorHandler handler);
};

// Reports the exception being handled; call only inside a catch block.
void report_current_exception();

}  // namespace bc::ui
