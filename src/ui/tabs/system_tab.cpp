// The System tab: four figure cards (CPU, memory, disk, uptime) and two live
// line charts of the selected client's CPU and memory use.
//
// Fed from two sides: the live-data timer's tick (_refresh_live_data) takes
// one sample per tick and the uptime on every fifth sample; a selection
// (_refresh_system_info) fills the cards from the full system information.
// Requests run on workers that hold the client by shared_ptr and the window
// only by a QPointer; everything they learn reaches the window by a post to
// the UI thread, which alone touches the rings, the count and the widgets.

#include "tabs/system_tab.h"

#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPointer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "main_window.h"
#include "theme.h"
#include "util/console.h"
#include "util/ui_post.h"
#include "util/workers.h"

namespace bc::ui {
namespace {

constexpr double kRequestTimeout = 5.0;  // s, each of the two requests
constexpr int kUptimeEvery = 5;          // samples between uptime requests
constexpr int kWindowSamples = 60;       // the x axis spans the last 60 sample numbers

const QString kLiveEndpoint = QStringLiteral("/api/system/live");
const QString kInfoEndpoint = QStringLiteral("/api/system/info");
const QString kGet = QStringLiteral("GET");

// The natural size of a chart is 5 x 3 inches at 100 dpi; it stretches with
// its frame.
class SystemChartView final : public QChartView {
public:
    using QChartView::QChartView;
    QSize sizeHint() const override { return {500, 300}; }
};

// Tick labels every unit while the axis is short, every ten units after.
void set_x_range(QValueAxis* axis, int from, int to) {
    axis->setTickInterval(to - from <= 10 ? 1 : 10);
    axis->setRange(from, to);
}

QValueAxis* make_axis(QChart* chart, Qt::Alignment side) {
    auto* axis = new QValueAxis(chart);
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setGridLineVisible(false);
    axis->setMinorGridLineVisible(false);
    chart->addAxis(axis, side);
    return axis;
}

QChartView* make_chart_view(QWidget* parent, const QString& title, const QString& colour_key,
                            QLineSeries** line_out) {
    auto* chart = new QChart;  // owned by the view
    chart->setTitle(title);
    QFont title_font = chart->titleFont();
    title_font.setPointSize(10);
    chart->setTitleFont(title_font);
    chart->setBackgroundBrush(QColor(Qt::white));
    chart->setBackgroundRoundness(0);
    chart->setPlotAreaBackgroundBrush(QColor(QStringLiteral("#F8FAFC")));
    chart->setPlotAreaBackgroundVisible(true);
    chart->legend()->hide();

    auto* line = new QLineSeries;
    QPen pen(color(colour_key));
    pen.setWidth(2);
    line->setPen(pen);
    chart->addSeries(line);  // the chart owns it from here

    QValueAxis* x = make_axis(chart, Qt::AlignBottom);
    set_x_range(x, 0, 1);
    QValueAxis* y = make_axis(chart, Qt::AlignLeft);
    y->setTickInterval(20);
    y->setRange(0, 100);
    line->attachAxis(x);
    line->attachAxis(y);

    auto* view = new SystemChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setBackgroundBrush(QColor(Qt::white));  // around the chart's own white background
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    *line_out = line;
    return view;
}

// Redraws one chart from its ring (n: the samples taken so far) and shows
// the newest value on its card. The chart lays out its title and tick labels
// again by itself and its view repaints with the next paint event.
void plot(QLineSeries* line, const Ring<double, 60>& values, const Ring<int, 60>& times, int n,
          QLabel* card) {
    if (values.empty() || !line) return;
    const std::size_t count = std::min(values.size(), times.size());
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) points.append(QPointF(times[i], values[i]));
    line->replace(points);
    for (QAbstractAxis* axis : line->attachedAxes()) {
        auto* value_axis = qobject_cast<QValueAxis*>(axis);
        if (!value_axis) continue;
        if (axis->orientation() == Qt::Horizontal)
            set_x_range(value_axis, std::max(0, n - kWindowSamples), std::max(1, n));
        else
            value_axis->setRange(0, 100);
    }
    if (card) card->setText(percent_text(values[values.size() - 1]));
}

// The window behind a guard, on the UI thread (null once it is gone).
BrindlecoveAdmin* window_of(const QPointer<QObject>& guard) {
    return static_cast<BrindlecoveAdmin*>(guard.data());
}

void report_live_error(const char* error) {
    console_line(std::string("[Live Data] Error: ") + error);
}

// Request 2 for the live refresh: the uptime card only.
void uptime_worker(const ClientPtr& client, const QPointer<QObject>& guard) {
    try {
        const Json reply = client->api_call(kInfoEndpoint, kGet, nullptr, kRequestTimeout);
        if (!field(reply, "success", false)) return;
        post_to_ui(guard, [guard, text = uptime_text(reply)] {
            BrindlecoveAdmin* window = window_of(guard);
            if (window && window->uptime_label) window->uptime_label->setText(text);
        });
    } catch (const std::exception& e) {
        report_live_error(e.what());
    } catch (...) {
        report_live_error("unknown error");
    }
}

// The UI-thread half of a live tick, posted when the live reply is in. The
// count c is read here, the moment that reply is taken and before its own
// sample is added, so no worker ever reaches into the window. Whatever came
// of the live request, a count that is a multiple of five asks for the
// uptime (on a worker of its own).
void take_live_reply(const ClientPtr& client, const QPointer<QObject>& guard,
                     const std::optional<LiveSample>& sample) {
    try {
        BrindlecoveAdmin* window = window_of(guard);
        if (!window) return;
        const int c = window->live_sample_count.load();
        if (sample) append_live_sample(*window, *sample);
        if (c % kUptimeEvery == 0) start_worker([client, guard] { uptime_worker(client, guard); });
    } catch (const std::exception& e) {
        report_live_error(e.what());
    } catch (...) {
        report_live_error("unknown error");
    }
}

// Request 1 of a live tick, on a worker of its own.
void live_worker(const ClientPtr& client, const QPointer<QObject>& guard) {
    try {
        const Json reply = client->api_call(kLiveEndpoint, kGet, nullptr, kRequestTimeout);
        std::optional<LiveSample> sample;
        if (field(reply, "success", false)) sample = live_sample_from(reply);
        post_to_ui(guard, [client, guard, sample] { take_live_reply(client, guard, sample); });
    } catch (const std::exception& e) {
        report_live_error(e.what());
    } catch (...) {
        report_live_error("unknown error");
    }
}

// The value label of a card: its second child.
QLabel* value_label_of(QFrame* card) {
    return card->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).value(1);
}

}  // namespace

void append_live_sample(BrindlecoveAdmin& window, const LiveSample& sample) {
    window.cpu_history.push(sample.cpu);
    window.mem_history.push(sample.memory);
    window.time_history.push(window.live_sample_count.load());
    ++window.live_sample_count;
    window._update_graphs(sample.disk);
}

void BrindlecoveAdmin::_setup_system_tab() {
    auto* grid = new QGridLayout(tab_system);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    auto* strip = new QWidget(tab_system);  // transparent: draws no background
    auto* cards = new QHBoxLayout(strip);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    struct Card {
        QString title;
        QString initial;
        QLabel** value;
    };
    const Card specs[] = {
        {QStringLiteral("CPU"), QStringLiteral("0%"), &cpu_label},
        {QStringLiteral("Memory"), QStringLiteral("0%"), &mem_label},
        {QStringLiteral("Disk"), QStringLiteral("0%"), &disk_label},
        {QStringLiteral("Uptime"), QStringLiteral("N/A"), &uptime_label},
    };
    for (const Card& spec : specs) {
        QFrame* card = _create_info_card(strip, spec.title, spec.initial);
        cards->addWidget(card, 1);
        *spec.value = value_label_of(card);
    }
    grid->addWidget(strip, 0, 0, 1, 2);

    _create_system_graphs(tab_system);
}

QFrame* BrindlecoveAdmin::_create_info_card(QWidget* parent, const QString& title,
                                            const QString& value) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("infoCard"));  // surface, radius 10: theme.cpp
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The labels come first so that the value is the card's second child.
    auto* title_label = new QLabel(title, card);
    style_label(title_label, 12, false, QStringLiteral("text_secondary"));
    auto* value_label = new QLabel(value, card);
    style_label(value_label, 24, true, QStringLiteral("primary"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 15, 10, 15);
    layout->setSpacing(4);
    layout->addWidget(title_label, 0, Qt::AlignHCenter);
    layout->addWidget(value_label, 0, Qt::AlignHCenter);
    return card;
}

void BrindlecoveAdmin::_create_system_graphs(QWidget* parent) {
    // The frames go below the cards, CPU left and memory right, when the
    // parent is laid out as the tab's grid.
    auto* grid = qobject_cast<QGridLayout*>(parent->layout());
    auto add_chart = [&](int column, const QString& title, const QString& colour_key,
                         QChartView** view, QLineSeries** line) {
        auto* frame = new QFrame(parent);
        frame->setObjectName(QStringLiteral("chartFrame"));  // surface: theme.cpp
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(5, 5, 5, 5);
        *view = make_chart_view(frame, title, colour_key, line);
        layout->addWidget(*view);
        if (grid) grid->addWidget(frame, 1, column);
    };
    add_chart(0, QStringLiteral("CPU Usage %"), QStringLiteral("primary"), &cpu_chart, &cpu_line);
    add_chart(1, QStringLiteral("Memory Usage %"), QStringLiteral("success"), &mem_chart,
              &mem_line);
}

void BrindlecoveAdmin::_refresh_live_data() {
    if (!selected_client || !selected_client->connected.load()) return;
    ClientPtr client = selected_client;
    QPointer<QObject> guard(this);
    start_worker([client, guard] { live_worker(client, guard); });
}

void BrindlecoveAdmin::_update_graphs(double disk_percent) {
    try {
        const int n = live_sample_count.load();
        plot(cpu_line, cpu_history, time_history, n, cpu_label);
        plot(mem_line, mem_history, time_history, n, mem_label);
        if (disk_label) disk_label->setText(percent_text(disk_percent));
    } catch (const std::exception& e) {
        console_line(std::string("[Graphs] Update error: ") + e.what());
    }
}

void BrindlecoveAdmin::_refresh_system_info() {
    if (!selected_client) return;
    ClientPtr client = selected_client;
    QPointer<QObject> guard(this);
    start_worker([client, guard] {
        try {
            Json reply = client->api_call(kInfoEndpoint, kGet, nullptr, kRequestTimeout);
            if (!field(reply, "success", false)) return;
            post_to_ui(guard, [guard, reply = std::move(reply)] {
                if (BrindlecoveAdmin* window = window_of(guard)) window->_display_system_info(reply);
            });
        } catch (const std::exception& e) {
            console_line(std::string("[ERROR] System info refresh failed: ") + e.what());
        } catch (...) {
            console_line("[ERROR] System info refresh failed: unknown error");
        }
    });
}

void BrindlecoveAdmin::_display_system_info(const Json& reply) {
    if (cpu_label) cpu_label->setText(percent_text(info_percent(reply, "cpu")));
    if (mem_label) mem_label->setText(percent_text(info_percent(reply, "memory")));
    if (disk_label) disk_label->setText(percent_text(info_percent(reply, "disk")));
    if (uptime_label) uptime_label->setText(uptime_text(reply));
}

}  // namespace bc::ui
