#pragma once
// Helpers of the Files tab and transfer tests: a window without discovery,
// a client of a fake agent, and a driver that answers modal dialogs.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

#include "dialogs/input_dialog.h"
#include "features/files/files_tab.h"
#include "fixtures/fake_agent.h"
#include "fixtures/test_window.h"
#include "fixtures/transport.h"
#include "main_window.h"
#include "net/client_connection.h"

namespace bc::test {

inline ClientPtr client_of(const FakeAgent& agent) {
    return std::make_shared<ClientConnection>(bc::test::transport(), agent.qhost(), agent.port());
}
// The same with the window's transport (and so its client password).
inline ClientPtr client_of(ui::BrindlecoveAdmin& window, const FakeAgent& agent) {
    return connection(window, agent.qhost(), agent.port());
}

// A modal dialog as it was seen.
struct SeenModal {
    QString kind;  // "input", "message" or "other"
    QString title;
    QString text;  // the message box's text or the input dialog's initial entry
};

// Answers the modal dialogs that open, in order, with the actions queued by
// expect(); a dialog without an action left is closed (Cancel / No).
class ModalDriver : public QObject {
  public:
    using Action = std::function<void(QWidget* modal)>;

    ModalDriver() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
        timer_.start();
    }

    void expect(Action action) { actions_.push_back(std::move(action)); }

    // Types the text into an InputDialog and presses OK.
    void type(const QString& text) {
        expect([text](QWidget* modal) {
            auto* dialog = qobject_cast<ui::InputDialog*>(modal);
            if (!dialog) return;
            dialog->entry()->setText(text);
            dialog->confirm_button()->click();
        });
    }
    // Presses a message box's button.
    void press(QMessageBox::StandardButton which) {
        expect([which](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (QAbstractButton* button = box->button(which)) button->click();
            }
        });
    }

    QList<SeenModal> seen;

    QStringList message_titles() const {
        QStringList out;
        for (const auto& s : seen)
            if (s.kind == QLatin1String("message")) out << s.title;
        return out;
    }

  private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last_) return;
        last_ = modal;
        SeenModal s;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s = {QStringLiteral("message"), box->windowTitle(), box->text()};
        } else if (auto* input = qobject_cast<ui::InputDialog*>(modal)) {
            s = {QStringLiteral("input"), input->windowTitle(), input->entry()->text()};
        } else {
            s = {QStringLiteral("other"), modal->windowTitle(), {}};
        }
        seen << s;
        if (actions_.empty()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            return;
        }
        Action action = std::move(actions_.front());
        actions_.pop_front();
        action(modal);
    }

    QTimer timer_;
    QPointer<QWidget> last_;
    std::deque<Action> actions_;
};

}  // namespace bc::test
