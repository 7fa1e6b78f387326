#pragma once
// UsbPopup "USB Alert": the notice of new USB events in the main window's
// top-right corner.
//
// 400 x 150 px in "danger", its top-left corner 420 px left of the main
// window's right edge and 50 px below its top; always on top, not modal.
// It shows the count and, when there is one, the first event's client and
// device. "View Alerts" closes it and asks for an alerts panel, "Dismiss"
// closes it, and it closes by itself after 10 s. It deletes itself when
// closed.

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

#include "usb/alert_rules.h"

class QLabel;
class QPushButton;
class QTimer;

namespace bc::ui {

class UsbPopup : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 150;

    UsbPopup(QWidget* window, int count, const std::optional<usb::UsbAlert>& latest_event);

    // Where the pop-up's top-left corner goes for a main window there.
    static QPoint position_for(const QRect& window);

    QLabel* heading() const { return heading_; }
    // The event's two lines; null without an event.
    QLabel* client_line() const { return client_line_; }
    QLabel* device_line() const { return device_line_; }
    QPushButton* view_button() const { return view_; }
    QPushButton* dismiss_button() const { return dismiss_; }
    // Closes the pop-up 10000 ms after it opened.
    QTimer* lifetime_timer() const { return lifetime_; }

  Q_SIGNALS:
    void view_alerts_requested();

  private:
    QLabel* heading_ = nullptr;
    QLabel* client_line_ = nullptr;
    QLabel* device_line_ = nullptr;
    QPushButton* view_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QTimer* lifetime_ = nullptr;
};

}  // namespace bc::ui
