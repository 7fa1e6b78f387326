#include "features/console_key/console_key_tool.h"

#include <QWidget>

#include "util/console.h"
#include "util/printable.h"
#include "workspace/workspace.h"

namespace bc::ui {

ConsoleKeyTool::ConsoleKeyTool(Workspace& workspace, QWidget* window)
    : Feature(window), workspace_(workspace), window_(window) {
    connect(&workspace_, &Workspace::client_password_wanted, this, &ConsoleKeyTool::ask);
}

bool ConsoleKeyTool::run_command(Command command) {
    if (command != Command::ConsoleKey) return false;
    open_dialog();
    return true;
}

ConsoleKeyDialog* ConsoleKeyTool::open_dialog() {
    if (!dialog_) {
        dialog_ = new ConsoleKeyDialog(workspace_, window_);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    return dialog_;
}

void ConsoleKeyTool::ask(const QString& why) {
    console_line(QStringLiteral("[Auth] No client password (%1): asking for it in 🔑 Console key")
                     .arg(printable(why)));
    open_dialog()->ask_for_client_password(why);
}

}  // namespace bc::ui
