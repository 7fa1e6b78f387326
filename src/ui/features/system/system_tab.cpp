#include "features/system/system_tab.h"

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
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "theme.h"
#include "util/console.h"
#include "util/handoff.h"
#include "util/printable.h"
#include "workspace/workspace.h"

namespace bc::ui {
namespace {

using api::system::percent_text;

constexpr int kUptimeEvery = 5;     // samples between uptime requests
constexpr int kWindowSamples = 60;  // the x axis spans the last 60 sample numbers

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

// An error text may quote the agent's reply: shown with printable().
void report_live_error(const char* error) {
    console_line("[Live Data] Error: " + printable(std::string_view(error)));
}

// The value label of a card: its second child.
QLabel* value_label_of(QFrame* card) {
    return card->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).value(1);
}

}  // namespace

SystemTab::SystemTab(Workspace& workspace, QWidget* page) : Feature(page), workspace_(workspace) {
    _setup_system_tab(page);
}

void SystemTab::append_live_sample(const api::system::LiveSample& sample) {
    cpu_history_.push(sample.cpu);
    mem_history_.push(sample.memory);
    time_history_.push(live_sample_count_.load());
    ++live_sample_count_;
    _update_graphs(sample.disk);
}

void SystemTab::_setup_system_tab(QWidget* page) {
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    auto* strip = new QWidget(page);  // transparent: draws no background
    auto* cards = new QHBoxLayout(strip);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    struct Card {
        QString title;
        QString initial;
        QLabel** value;
    };
    const Card rows[] = {
        {QStringLiteral("CPU"), QStringLiteral("0%"), &cpu_label_},
        {QStringLiteral("Memory"), QStringLiteral("0%"), &mem_label_},
        {QStringLiteral("Disk"), QStringLiteral("0%"), &disk_label_},
        {QStringLiteral("Uptime"), QStringLiteral("N/A"), &uptime_label_},
    };
    for (const Card& row : rows) {
        QFrame* card = _create_info_card(strip, row.title, row.initial);
        cards->addWidget(card, 1);
        *row.value = value_label_of(card);
    }
    grid->addWidget(strip, 0, 0, 1, 2);

    _create_system_graphs(page);
}

QFrame* SystemTab::_create_info_card(QWidget* parent, const QString& title, const QString& value) {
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

void SystemTab::_create_system_graphs(QWidget* parent) {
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
    add_chart(0, QStringLiteral("CPU Usage %"), QStringLiteral("primary"), &cpu_chart_, &cpu_line_);
    add_chart(1, QStringLiteral("Memory Usage %"), QStringLiteral("success"), &mem_chart_,
              &mem_line_);
}

// A live tick: one sample of the selected client, unless its previous
// sample is still on its way.
void SystemTab::_refresh_live_data() {
    ClientController* selected = workspace_.selected();
    if (!selected || !selected->connected()) return;
    if (!selected->begin_live()) return;
    const QPointer<ClientController> controller(selected);
    const ClientPtr client = selected->connection();
    run_then(
        this,
        [client]() -> std::optional<api::system::LiveReading> {
            try {
                return api::system::live(*client);
            } catch (const std::exception& e) {
                report_live_error(e.what());
            } catch (...) {
                report_live_error("unknown error");
            }
            return std::nullopt;
        },
        [this, controller, client](const std::optional<api::system::LiveReading>& reading) {
            if (ClientController* c = controller.data()) c->end_live();
            if (reading) take_live_reading(client, *reading);
        });
}

// The UI-thread half of a live tick. The count c is read here, the moment
// the reply is taken and before its own sample is added. Whatever came of
// the live request, a count that is a multiple of five asks for the uptime.
void SystemTab::take_live_reading(const ClientPtr& client,
                                  const api::system::LiveReading& reading) {
    const int c = live_sample_count_.load();
    if (reading.ok) {
        if (reading.invalid.isEmpty())
            append_live_sample(reading.sample);
        else
            console_line(printable(QStringLiteral("[Graphs] Update error: ") + reading.invalid));
    }
    if (c % kUptimeEvery == 0) request_uptime(client);
}

void SystemTab::request_uptime(const ClientPtr& client) {
    run_then(
        this,
        [client]() -> std::optional<QString> {
            try {
                const Result<Json> info = api::system::info(*client);
                if (info) return api::system::uptime_text(info.value());
            } catch (const std::exception& e) {
                report_live_error(e.what());
            } catch (...) {
                report_live_error("unknown error");
            }
            return std::nullopt;
        },
        [this](const std::optional<QString>& uptime) {
            if (uptime && uptime_label_) uptime_label_->setText(*uptime);
        });
}

void SystemTab::_update_graphs(double disk_percent) {
    try {
        const int n = live_sample_count_.load();
        plot(cpu_line_, cpu_history_, time_history_, n, cpu_label_);
        plot(mem_line_, mem_history_, time_history_, n, mem_label_);
        if (disk_label_) disk_label_->setText(percent_text(disk_percent));
    } catch (const std::exception& e) {
        console_line(std::string("[Graphs] Update error: ") + e.what());
    }
}

void SystemTab::_refresh_system_info() {
    const ClientPtr client = workspace_.selected_client();
    if (!client) return;
    run_then(
        this,
        [client]() -> Result<Json> {
            try {
                return api::system::info(*client);
            } catch (const std::exception& e) {
                console_line(std::string("[ERROR] System info refresh failed: ") + e.what());
            }
            return Failure{};
        },
        [this](const Result<Json>& info) {
            if (info) _display_system_info(info.value());
        });
}

void SystemTab::_display_system_info(const Json& reply) {
    using api::system::info_percent;
    if (cpu_label_) cpu_label_->setText(percent_text(info_percent(reply, "cpu")));
    if (mem_label_) mem_label_->setText(percent_text(info_percent(reply, "memory")));
    if (disk_label_) disk_label_->setText(percent_text(info_percent(reply, "disk")));
    if (uptime_label_) uptime_label_->setText(api::system::uptime_text(reply));
}

}  // namespace bc::ui
