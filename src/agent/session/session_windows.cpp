#include "session_windows.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "protocol/session.h"

namespace bc::session {
namespace {

QString text_of(const Json& j, const char* key, const char* fallback = "") {
    return QString::fromStdString(field(j, key, fallback));
}

QString number_text(const Json& j, const char* key) {
    const double v = field(j, key, 0.0);
    return v == static_cast<double>(static_cast<long long>(v))
               ? QString::number(static_cast<long long>(v))
               : QString::number(v, 'f', 1);
}

}  // namespace

QuizWindow::QuizWindow(const Json& test, QWidget* parent) : QWidget(parent) {
    test_id_ = field(test, "id", "");
    duration_ = field(test, "duration_seconds", 0LL);
    const QString name = text_of(test, "name", "Test");
    setWindowTitle(QStringLiteral("📝 %1").arg(name));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(760, 640);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(name);
    QFont big = title->font();
    big.setPointSize(18);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    pages_ = new QStackedWidget;
    layout->addWidget(pages_);

    // Who is taking the test.
    auto* who = new QWidget;
    auto* form = new QFormLayout(who);
    name_ = new QLineEdit;
    name_->setPlaceholderText(QStringLiteral("Your name"));
    usn_ = new QLineEdit;
    usn_->setPlaceholderText(QStringLiteral("Your USN"));
    form->addRow(QStringLiteral("Name:"), name_);
    form->addRow(QStringLiteral("USN:"), usn_);
    const auto questions = test.find("questions");
    const std::size_t count =
        questions != test.end() && questions->is_array() ? questions->size() : 0;
    form->addRow(new QLabel(
        duration_ > 0
            ? QStringLiteral("%1 questions, %2 minutes").arg(count).arg((duration_ + 59) / 60)
            : QStringLiteral("%1 questions").arg(count)));
    start_ = new QPushButton(QStringLiteral("Start Test"));
    start_->setEnabled(false);
    form->addRow(start_);
    const auto ready = [this] {
        start_->setEnabled(!name_->text().trimmed().isEmpty() && !usn_->text().trimmed().isEmpty());
    };
    connect(name_, &QLineEdit::textChanged, this, ready);
    connect(usn_, &QLineEdit::textChanged, this, ready);
    connect(start_, &QPushButton::clicked, this, &QuizWindow::begin);
    pages_->addWidget(who);

    // The questions.
    auto* quiz = new QWidget;
    auto* quiz_layout = new QVBoxLayout(quiz);
    timer_label_ = new QLabel;
    quiz_layout->addWidget(timer_label_);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    auto* list_layout = new QVBoxLayout(list);
    int number = 0;
    if (count > 0) {
        for (const Json& q : *questions) {
            ++number;
            auto* text = new QLabel(QStringLiteral("Q%1: %2").arg(number).arg(text_of(q, "text")));
            text->setWordWrap(true);
            text->setTextFormat(Qt::PlainText);
            QFont bold = text->font();
            bold.setBold(true);
            text->setFont(bold);
            list_layout->addWidget(text);
            auto* group = new QButtonGroup(this);
            const auto options = q.find("options");
            int index = 0;
            if (options != q.end() && options->is_array()) {
                for (const Json& o : *options) {
                    const QChar letter(QLatin1Char(static_cast<char>('A' + std::min(index, 25))));
                    auto* option = new QRadioButton(
                        QStringLiteral("%1) %2").arg(letter).arg(QString::fromStdString(
                            o.is_string() ? o.get<std::string>() : std::string())));
                    group->addButton(option, index++);
                    list_layout->addWidget(option);
                }
            }
            groups_.push_back(group);
        }
    }
    list_layout->addStretch();
    scroll->setWidget(list);
    quiz_layout->addWidget(scroll);
    submit_ = new QPushButton(QStringLiteral("Submit Answers"));
    connect(submit_, &QPushButton::clicked, this, &QuizWindow::hand_in);
    quiz_layout->addWidget(submit_);
    pages_->addWidget(quiz);

    done_label_ =
        new QLabel(QStringLiteral("Your answers were handed in. You may close this window."));
    done_label_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(done_label_);

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &QuizWindow::tick);
}

void QuizWindow::begin() {
    pages_->setCurrentIndex(1);
    clock_.start();
    if (duration_ > 0) timer_.start();
    tick();
}

void QuizWindow::tick() {
    if (duration_ <= 0) {
        timer_label_->setText(QStringLiteral("No time limit"));
        return;
    }
    const long long left = std::max(0LL, duration_ - clock_.elapsed() / 1000);
    timer_label_->setText(QStringLiteral("Time left: %1:%2")
                              .arg(left / 60, 2, 10, QLatin1Char('0'))
                              .arg(left % 60, 2, 10, QLatin1Char('0')));
    if (left == 0) hand_in();
}

void QuizWindow::hand_in() {
    if (handed_in_) return;
    handed_in_ = true;
    timer_.stop();
    protocol::session::TestResultEvent event{
        test_id_, name_->text().trimmed().toStdString(), usn_->text().trimmed().toStdString(), {}};
    for (QButtonGroup* group : groups_) {
        if (group->checkedId() >= 0)
            event.answers.emplace_back(group->checkedId());
        else
            event.answers.emplace_back(std::nullopt);
    }
    pages_->setCurrentIndex(2);
    Q_EMIT submitted(event.to_json());
}

LeaderboardWindow::LeaderboardWindow(const QString& test_name, const Json& entries, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(QStringLiteral("🏆 Leaderboard: %1").arg(test_name));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("background: #1a1a2e; color: white;"));
    resize(500, 520);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("🏆 LEADERBOARD 🏆"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: bold; color: #FFD700;"));
    layout->addWidget(title);
    auto* subtitle = new QLabel(test_name);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);
    static const char* medals[] = {"🥇", "🥈", "🥉"};
    static const char* colours[] = {"#FFD700", "#C0C0C0", "#CD7F32"};
    if (entries.is_array()) {
        for (const Json& e : entries) {
            if (rows_ >= 10) break;
            const int rank = ++rows_;
            auto* row = new QWidget;
            row->setStyleSheet(
                QStringLiteral("background: %1;").arg(rank % 2 ? "#16213e" : "#0f3460"));
            auto* h = new QHBoxLayout(row);
            auto* who = new QLabel(QStringLiteral("%1 %2")
                                       .arg(rank <= 3 ? QString::fromUtf8(medals[rank - 1])
                                                      : QStringLiteral("%1.").arg(rank))
                                       .arg(text_of(e, "name", "Unknown")));
            who->setTextFormat(Qt::PlainText);
            who->setStyleSheet(
                rank <= 3 ? QStringLiteral("font-size: 16pt; font-weight: bold; color: %1;")
                                .arg(QLatin1String(colours[rank - 1]))
                          : QStringLiteral("font-size: 16pt;"));
            auto* score = new QLabel(
                QStringLiteral("%1/%2").arg(number_text(e, "score"), number_text(e, "total")));
            score->setStyleSheet(QStringLiteral("font-size: 14pt;"));
            h->addWidget(who);
            h->addStretch();
            h->addWidget(score);
            layout->addWidget(row);
        }
    }
    if (rows_ == 0) layout->addWidget(new QLabel(QStringLiteral("No results yet")));
    layout->addStretch();
}

BroadcastViewer::BroadcastViewer(QUrl url, QWidget* parent) : BroadcastViewer(parent) {
    url_ = std::move(url);
    network_.setTransferTimeout(5000);
    QTimer::singleShot(0, this, &BroadcastViewer::fetch);
}

BroadcastViewer::BroadcastViewer(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Screen broadcast"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("background: black; color: white;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    picture_ = new QLabel;
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(1, 1);
    layout->addWidget(picture_, 1);
    status_ = new QLabel(QStringLiteral("Connecting to the teacher's screen..."));
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);
}

void BroadcastViewer::fetch() {
    if (closing_) return;
    QNetworkRequest request(url_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    // A frame larger than the bound is not read to its end.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxFrameBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            show_frame(reply->readAll());
            QTimer::singleShot(100, this, &BroadcastViewer::fetch);
        } else {
            show_problem(status == 503 ? QString() : reply->errorString());
            QTimer::singleShot(1000, this, &BroadcastViewer::fetch);
        }
    });
}

void BroadcastViewer::show_problem(const QString& error) {
    status_->setText(error.isEmpty()
                         ? QStringLiteral("Waiting for the first picture...")
                         : QStringLiteral("Cannot reach the teacher's screen: %1").arg(error));
    status_->show();
}

void BroadcastViewer::show_frame(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(256);  // MiB: no decompression bomb
    QImage image = reader.read();
    if (image.isNull()) {
        status_->setText(
            QStringLiteral("The teacher's screen sent a picture that cannot be shown"));
        return;
    }
    last_ = std::move(image);
    ++frames_;
    status_->hide();
    picture_->setPixmap(QPixmap::fromImage(
        last_.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void BroadcastViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!last_.isNull())
        picture_->setPixmap(QPixmap::fromImage(
            last_.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace bc::session
