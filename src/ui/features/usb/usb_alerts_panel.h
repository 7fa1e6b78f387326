#pragma once
// UsbAlertsPanel "🚨 USB Security Alerts - All Clients": a window of its
// own, 900 x 600 px, kept above the main window and not modal; each
// "View Alerts" opens another.
//
// Its count line is written once, when it opens. "🔄 Refresh All" runs a
// poll cycle and "✓ Acknowledge All" acknowledges on every connected client
// and then polls, both on the UI thread (each request bounded by its 5 s
// time-out); the list is re-filled from the fleet list 500 ms later, unless
// the panel was closed by then. It deletes itself when closed.

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace bc::ui {

class RowList;
class UsbMonitor;

class UsbAlertsPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 600;

    UsbAlertsPanel(UsbMonitor& monitor, QWidget* window);

    // Draws the list again from the fleet list as it is now.
    void refill();

    QLabel* stats_label() const { return stats_; }
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* acknowledge_button() const { return acknowledge_; }
    QScrollArea* list_frame() const;
    // The rows on show (the layout of the list's current page).
    QVBoxLayout* list_layout() const;

  private:
    void refill_later();

    QPointer<UsbMonitor> monitor_;
    QLabel* stats_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    RowList* list_ = nullptr;
};

}  // namespace bc::ui
