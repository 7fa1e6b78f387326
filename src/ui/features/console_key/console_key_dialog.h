#pragma once
// ConsoleKeyDialog: "🔑 Console key", what this console shows of its own
// credentials, one section each. The client password section sets the
// password every agent request carries (on the agent transport, at once)
// and keeps it in the keyring for the login session; where the keyring
// cannot be used it says so, and the password then lasts as long as this
// console runs. The password is never shown, printed or written to a file.
//
// The agents section holds the setting "Allow agents without a key (sends
// the client password in clear)", off for a new configuration: kept in the
// console's settings file and applied to the links at once. With
// BRINDLECOVE_PLAIN_AGENTS=allow it shows checked and cannot be changed.
//
// Further sections (the console's own key) go into sections() above the
// closing button.
//
// Not modal: the window behind it stays usable. UI thread only.

#include <QDialog>
#include <QString>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace bc::net {
class AgentTransport;
}

namespace bc::ui {

class Workspace;

class ConsoleKeyDialog : public QDialog {
    Q_OBJECT
  public:
    ConsoleKeyDialog(Workspace& workspace, QWidget* parent);

    // The console has no client password: `why` is shown above the entry,
    // which takes the focus.
    void ask_for_client_password(const QString& why);

    // "Set" (the button and Return in the entry): the typed password, as
    // typed, goes to the transport and into the keyring.
    void set_client_password();

    QVBoxLayout* sections() const { return sections_; }
    QLabel* client_state_label() const { return client_state_; }
    QLabel* notice_label() const { return notice_; }
    QLineEdit* client_entry() const { return client_entry_; }
    QPushButton* set_button() const { return set_button_; }
    QLabel* status_label() const { return status_; }
    QCheckBox* plain_agents_box() const { return plain_agents_; }
    QLabel* plain_agents_status() const { return plain_status_; }

    // The box's toggle: kept, then applied.
    void set_plain_agents_allowed(bool allowed);

  private:
    QWidget* client_password_section();
    QWidget* agents_section();
    void show_client_state();
    void show_status(const QString& text, const QString& color_key);

    Workspace& workspace_;
    std::shared_ptr<net::AgentTransport> transport_;
    QVBoxLayout* sections_ = nullptr;
    QLabel* client_state_ = nullptr;
    QLabel* notice_ = nullptr;
    QLineEdit* client_entry_ = nullptr;
    QPushButton* set_button_ = nullptr;
    QLabel* status_ = nullptr;
    QCheckBox* plain_agents_ = nullptr;
    QLabel* plain_status_ = nullptr;
};

}  // namespace bc::ui
