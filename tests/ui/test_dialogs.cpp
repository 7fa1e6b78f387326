// The prompt dialogs, shown for real on the offscreen platform and driven
// with key clicks.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "console_application.h"
#include "dialogs/connect_dialog.h"
#include "dialogs/input_dialog.h"
#include "dialogs/password_dialog.h"
#include "fixtures/socket_guard.h"
#include "theme.h"
#include "util/program_dir.h"

using bc::ui::ConnectDialog;
using bc::ui::ConnectTarget;
using bc::ui::InputDialog;
using bc::ui::PasswordDialog;
using bc::ui::PromptDialog;

Q_DECLARE_METATYPE(std::optional<ConnectTarget>)

namespace {

// Replaces an entry's text the way a user does: select all, erase, type.
void retype(QLineEdit* entry, const QString& text) {
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
}

std::unique_ptr<PromptDialog> make_dialog(const QString& kind, QWidget* parent) {
    if (kind == QLatin1String("connect")) return std::make_unique<ConnectDialog>(parent);
    if (kind == QLatin1String("password")) return std::make_unique<PasswordDialog>(parent);
    return std::make_unique<InputDialog>(parent, QStringLiteral("Rename"),
                                         QStringLiteral("Enter new name:"),
                                         QStringLiteral("notes.txt"));
}

QLineEdit* first_entry(PromptDialog* dialog) {
    if (auto* d = qobject_cast<ConnectDialog*>(dialog)) return d->host_entry();
    if (auto* d = qobject_cast<PasswordDialog*>(dialog)) return d->entry();
    return qobject_cast<InputDialog*>(dialog)->entry();
}

bool result_is_empty(PromptDialog* dialog) {
    if (auto* d = qobject_cast<ConnectDialog*>(dialog)) return !d->result.has_value();
    if (auto* d = qobject_cast<PasswordDialog*>(dialog)) return d->result.isEmpty();
    return qobject_cast<InputDialog*>(dialog)->result.isEmpty();
}

// Runs `act` on the modal dialog once it is up (exec() blocks the test).
void when_modal(std::function<void(QWidget*)> act) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [poll, act = std::move(act)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            act(modal);
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

}  // namespace

class TestDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> parent_;

  private Q_SLOTS:
    void init() {
        parent_ = std::make_unique<QWidget>();
        parent_->setGeometry(100, 50, 1001, 700);
        parent_->show();
        QVERIFY(QTest::qWaitForWindowExposed(parent_.get()));
    }
    void cleanup() { parent_.reset(); }

    void connect_confirm_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");  // null: the port entry is left as it opened
        QTest::addColumn<QString>("confirm_in");
        QTest::addColumn<std::optional<ConnectTarget>>("expected");
        using T = ConnectTarget;
        const QString keep;
        QTest::newRow("default port")
            << "127.0.0.2" << keep << "button" << std::optional(T{"127.0.0.2", 5695});
        QTest::newRow("empty host stays open") << "" << keep << "button" << std::optional<T>();
        QTest::newRow("blank host stays open") << "   "
                                               << "6000"
                                               << "port" << std::optional<T>();
        QTest::newRow("host trimmed")
            << "  lab-pc-07 " << keep << "host" << std::optional(T{"lab-pc-07", 5695});
        QTest::newRow("port with blanks") << "127.0.0.2"
                                          << " 6000 "
                                          << "port" << std::optional(T{"127.0.0.2", 6000});
        QTest::newRow("port of letters") << "127.0.0.2"
                                         << "abc"
                                         << "port" << std::optional(T{"127.0.0.2", 5695});
        QTest::newRow("emptied port") << "127.0.0.2"
                                      << ""
                                      << "port" << std::optional(T{"127.0.0.2", 5695});
        QTest::newRow("blank port") << "127.0.0.2"
                                    << "   "
                                    << "port" << std::optional(T{"127.0.0.2", 5695});
        QTest::newRow("not a whole number") << "127.0.0.2"
                                            << "60.5"
                                            << "port" << std::optional(T{"127.0.0.2", 5695});
        QTest::newRow("digits then letters") << "127.0.0.2"
                                             << "80x"
                                             << "port" << std::optional(T{"127.0.0.2", 5695});
        QTest::newRow("no range check") << "127.0.0.2"
                                        << "70000"
                                        << "port" << std::optional(T{"127.0.0.2", 70000});
        QTest::newRow("zero") << "127.0.0.2"
                              << "0"
                              << "port" << std::optional(T{"127.0.0.2", 0});
        QTest::newRow("too large for a number") << "127.0.0.2"
                                                << "99999999999"
                                                << "port" << std::optional(T{"127.0.0.2", 5695});
        QTest::newRow("return on the cancel button")
            << "127.0.0.2" << keep << "cancel-button" << std::optional(T{"127.0.0.2", 5695});
    }
    void connect_confirm() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, confirm_in);
        QFETCH(std::optional<ConnectTarget>, expected);

        ConnectDialog dialog(parent_.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(dialog.host_entry(), host);
        if (!port.isNull()) retype(dialog.port_entry(), port);

        if (confirm_in == QLatin1String("button")) {
            QTest::mouseClick(dialog.confirm_button(), Qt::LeftButton);
        } else if (confirm_in == QLatin1String("cancel-button")) {
            dialog.cancel_button()->setFocus();
            QTest::keyClick(dialog.cancel_button(), Qt::Key_Return);
        } else {
            QLineEdit* entry =
                confirm_in == QLatin1String("host") ? dialog.host_entry() : dialog.port_entry();
            QTest::keyClick(entry, Qt::Key_Return);
        }

        QCOMPARE(dialog.result, expected);
        QCOMPARE(dialog.isVisible(), !expected.has_value());
        if (expected) QCOMPARE(dialog.QDialog::result(), int(QDialog::Accepted));
    }

    void text_confirm_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");  // null: the entry is left as it opened
        QTest::addColumn<QString>("expected");
        QTest::newRow("password empty") << "password" << QString() << "";
        QTest::newRow("password as typed") << "password"
                                           << " s3cret pw "
                                           << " s3cret pw ";
        QTest::newRow("input initial unchanged") << "input" << QString() << "notes.txt";
        QTest::newRow("input replaced, not trimmed") << "input"
                                                     << "  new name "
                                                     << "  new name ";
        QTest::newRow("input emptied") << "input"
                                       << ""
                                       << "";
    }
    void text_confirm() {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        auto dialog = make_dialog(kind, parent_.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QLineEdit* entry = first_entry(dialog.get());
        if (!typed.isNull()) retype(entry, typed);
        QTest::keyClick(entry, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        const QString result = kind == QLatin1String("password")
                                   ? static_cast<PasswordDialog*>(dialog.get())->result
                                   : static_cast<InputDialog*>(dialog.get())->result;
        QCOMPARE(result, expected);
    }

    void closing_leaves_the_result_empty_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        for (const char* kind : {"connect", "password", "input"}) {
            for (const char* how : {"close button", "cancel", "escape"})
                QTest::addRow("%s, %s", kind, how) << kind << how;
        }
    }
    void closing_leaves_the_result_empty() {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        auto dialog = make_dialog(kind, parent_.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QLineEdit* entry = first_entry(dialog.get());
        QTest::keyClicks(entry, QStringLiteral("127.0.0.2"));
        if (how == QLatin1String("close button"))
            QVERIFY(dialog->close());
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
        else
            QTest::keyClick(entry, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(result_is_empty(dialog.get()));
    }

    void look_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QList<int>>("entry_widths");
        QTest::addColumn<QString>("first_text");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<int>("button_width");
        QTest::newRow("connect") << "connect"
                                 << "Manual Connect" << QSize(350, 180) << "Connect to Client"
                                 << QList<int>{200, 200} << ""
                                 << "Connect" << 100;
        QTest::newRow("password") << "password"
                                  << "Enter Password" << QSize(320, 150) << "🔐 Enter Password"
                                  << QList<int>{220} << ""
                                  << "OK" << 80;
        QTest::newRow("input") << "input"
                               << "Rename" << QSize(350, 150)
                               << "Enter new name:" << QList<int>{280} << "notes.txt"
                               << "OK" << 80;
    }
    void look() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(QString, heading);
        QFETCH(QList<int>, entry_widths);
        QFETCH(QString, first_text);
        QFETCH(QString, confirm);
        QFETCH(int, button_width);
        auto dialog = make_dialog(kind, parent_.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

        QCOMPARE(dialog->windowTitle(), title);
        QCOMPARE(dialog->size(), size);
        QCOMPARE(dialog->minimumSize(), size);  // not resizable
        QCOMPARE(dialog->maximumSize(), size);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->parentWidget(), parent_.get());

        QStringList labels;
        for (auto* l : dialog->findChildren<QLabel*>()) labels << l->text();
        QVERIFY2(labels.contains(heading), qPrintable(labels.join('|')));

        QList<int> widths;
        for (auto* e : dialog->findChildren<QLineEdit*>()) widths << e->width();
        QCOMPARE(widths, entry_widths);
        QLineEdit* entry = first_entry(dialog.get());
        QCOMPARE(entry->text(), first_text);
        QCOMPARE(dialog->focusWidget(), entry);

        QCOMPARE(dialog->confirm_button()->text(), confirm);
        QCOMPARE(dialog->cancel_button()->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->confirm_button()->width(), button_width);
        QCOMPARE(dialog->cancel_button()->width(), button_width);
        QCOMPARE(dialog->confirm_button()->property("tone").toString(), QStringLiteral("primary"));
        QCOMPARE(dialog->cancel_button()->property("tone").toString(), QStringLiteral("secondary"));
        // Side by side, confirming button first, centred under the entries.
        const QRect ok = dialog->confirm_button()->geometry();
        const QRect cancel = dialog->cancel_button()->geometry();
        QCOMPARE(ok.y(), cancel.y());
        QVERIFY(ok.right() < cancel.left());
        QVERIFY(qAbs(ok.left() - (dialog->width() - 1 - cancel.right())) <= 1);
        QVERIFY(ok.top() > entry->geometry().bottom());
    }

    void connect_entries() {
        ConnectDialog dialog(parent_.get());
        QCOMPARE(dialog.host_entry()->placeholderText(), QStringLiteral("192.168.1.100"));
        QCOMPARE(dialog.port_entry()->placeholderText(), QStringLiteral("5695"));
        QCOMPARE(dialog.port_entry()->text(), QStringLiteral("5695"));
        QStringList labels;
        for (auto* l : dialog.findChildren<QLabel*>())
            if (l->width() == 60) labels << l->text();
        QCOMPARE(labels, (QStringList{"Host/IP:", "Port:"}));
    }

    void password_entry_masks_with_bullets() {
        PasswordDialog dialog(parent_.get(), QStringLiteral("Enter root password"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Enter root password"));
        QCOMPARE(dialog.entry()->placeholderText(), QStringLiteral("Password"));
        QTest::keyClicks(dialog.entry(), QStringLiteral("abc"));
        QCOMPARE(dialog.entry()->displayText(), QStringLiteral("•••"));
    }

    void centred_on_data() {
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("even") << QRect(0, 0, 1366, 768) << QSize(350, 180) << QPoint(508, 294);
        QTest::newRow("odd, rounded down")
            << QRect(100, 50, 1001, 701) << QSize(350, 180) << QPoint(425, 310);
        QTest::newRow("dialog wider than parent")
            << QRect(10, 20, 300, 100) << QSize(351, 150) << QPoint(-16, -5);
        QTest::newRow("same size") << QRect(7, 9, 320, 150) << QSize(320, 150) << QPoint(7, 9);
    }
    void centred_on() {
        QFETCH(QRect, parent);
        QFETCH(QSize, dialog);
        QFETCH(QPoint, expected);
        QCOMPARE(bc::ui::centred_on(parent, dialog), expected);
    }

    void dialog_opens_centred_on_its_parent_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QPoint>("expected");  // parent at (100, 50), 1001 x 700
        QTest::newRow("connect") << "connect" << QPoint(425, 310);
        QTest::newRow("password") << "password" << QPoint(440, 325);
        QTest::newRow("input") << "input" << QPoint(425, 325);
    }
    void dialog_opens_centred_on_its_parent() {
        QFETCH(QString, kind);
        QFETCH(QPoint, expected);
        QCOMPARE(parent_->geometry(), QRect(100, 50, 1001, 700));
        auto dialog = make_dialog(kind, parent_.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QCOMPARE(dialog->pos(), expected);
    }

    void exec_waits_and_returns_the_result() {
        QWidget* seen = nullptr;
        bool focus_in_host = false;
        when_modal([&](QWidget* modal) {
            seen = modal;
            auto* dialog = qobject_cast<ConnectDialog*>(modal);
            QVERIFY(dialog);
            focus_in_host = dialog->focusWidget() == dialog->host_entry();
            QTest::keyClicks(dialog->host_entry(), QStringLiteral(" 127.0.0.3 "));
            QTest::keyClick(dialog->port_entry(), Qt::Key_Return);
        });
        const std::optional<ConnectTarget> target = ConnectDialog::ask(parent_.get());
        QVERIFY(seen);
        QVERIFY(focus_in_host);
        QCOMPARE(target, std::optional(ConnectTarget{"127.0.0.3", 5695}));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        when_modal([](QWidget* modal) { QVERIFY(modal->close()); });
        QCOMPARE(InputDialog::ask(parent_.get(), QStringLiteral("New Folder"),
                                  QStringLiteral("Enter folder name:")),
                 QString());

        when_modal([](QWidget* modal) {
            auto* dialog = qobject_cast<PasswordDialog*>(modal);
            QVERIFY(dialog);
            QTest::keyClicks(dialog->entry(), QStringLiteral("pw"));
            QTest::keyClick(dialog->entry(), Qt::Key_Enter);  // the keypad's Enter too
        });
        QCOMPARE(PasswordDialog::ask(parent_.get()), QStringLiteral("pw"));
    }

    void window_icon_from_the_program_folder() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("favicon")));
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QVERIFY(icon.save(dir.filePath(QStringLiteral("favicon/favicon-32x32.png"))));
        bc::set_program_dir(dir.path());
        ConnectDialog dialog(parent_.get());
        bc::set_program_dir({});
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(dialog.windowIcon().pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestDialogs test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_dialogs.moc"
