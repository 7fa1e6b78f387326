#pragma once
// Ctrl+C: the interrupt ends every running event loop (gate windows and the
// main window alike) and start-up then ends with its shutting-down line.

#include <QObject>
#include <atomic>

class QSocketNotifier;

namespace bc::app {

class InterruptWatcher : public QObject {
    Q_OBJECT
  public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    // Whether Ctrl+C has been pressed since the watcher was made.
    static bool interrupted();

  private:
    void on_signal();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace bc::app
