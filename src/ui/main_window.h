#pragma once
// BrindlecoveAdmin: the console's one long-lived window, a shell.
//
// It holds the sidebar (logo, buttons, client list), the two-row toolbar
// and the tab view, and the Workspace that its features share. Everything
// else is a feature: one class per tab or tool in src/ui/features/ that
// implements Feature (features/feature.h), built from the tables in
// main_window.cpp and owned by the window. A feature reaches the rest of
// the console only through the Workspace.
//
// Adding a feature: a folder under features/, one row in a table in
// main_window.cpp, one line in CMakeLists.txt.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "features/feature.h"
#include "workspace/workspace.h"

class QLabel;
class QTabWidget;
class QWidget;

namespace bc::ui {

class BrindlecoveAdmin : public QMainWindow {
    Q_OBJECT
  public:
    // `transport`: the agent transport start-up made with the client
    // password (never null); every client of the roster is made with it.
    explicit BrindlecoveAdmin(std::shared_ptr<net::AgentTransport> transport,
                              WindowOptions options = {});
    ~BrindlecoveAdmin() override;

    // The tab titles in their order.
    static const QStringList& tab_titles();

    Workspace& workspace() { return workspace_; }
    // Every feature in the order built: the tools, then the tabs.
    const std::vector<std::unique_ptr<Feature>>& features() const { return features_; }

    // A tab is addressed by its title.
    QTabWidget* notebook() const { return notebook_; }
    QWidget* tab(const QString& title) const;
    void select_tab(const QString& title);

    QWidget* sidebar() const { return sidebar_; }
    QLabel* logo_label() const { return logo_label_; }
    QLabel* selected_label() const { return selected_label_; }

    // --- the window's own operations ---
    void _show_message(const QString& title, const QString& message);
    void _check_for_updates();
    void _on_close();
    // Clears the discovery-running flag, then destroys the window; its
    // event loop then returns to start-up.
    void destroy();
    void _handle_exception(const std::string& type, const std::string& message,
                           const std::string& trace);
    // A fresh console in restart mode that keeps the client password, then
    // this window goes.
    void _restart_app();

    // The program started by a restart; tests point it elsewhere.
    QString restart_program;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void _setup_ui();
    QWidget* _create_sidebar();
    QWidget* _create_toolbar();
    void _update_selected_label();
    // Keeps the feature and hands it to the workspace.
    void adopt(std::unique_ptr<Feature> feature);
    void start_background();

    Workspace workspace_;
    // Each feature is also a Qt child of its page or of the window, where
    // findChild reaches it; the window deletes them itself, before the
    // workspace.
    std::vector<std::unique_ptr<Feature>> features_;
    QTabWidget* notebook_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QLabel* logo_label_ = nullptr;
    QLabel* selected_label_ = nullptr;
    bool destroyed_ = false;
};

}  // namespace bc::ui
