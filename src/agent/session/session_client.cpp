#include "session_client.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QHostAddress>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>
#include <string_view>

#include "protocol/request.h"

namespace bc::session {
namespace {

namespace wire = protocol::session;

// How long a started VNC server waits for its first viewer: the console
// starts one at once, an administrator who connects by hand needs longer.
constexpr std::chrono::milliseconds kVncViewerWait{120000};

Json failure(const QString& error) { return protocol::failure_reply(error.toStdString()); }

QStringList argv_of(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& a : list) out << QString::fromStdString(a);
    return out;
}

void say(const QString& line) {
    std::fprintf(stderr, "brindlecove-session: %s\n", line.toUtf8().constData());
}

}  // namespace

struct SessionClient::OpRoute {
    const char* name;
    Json (SessionClient::*run)(const Json& request, long long id);
};

const SessionClient::OpRoute SessionClient::kOps[] = {
    {wire::ThumbnailOp::kName,
     &SessionClient::read_then<wire::ThumbnailOp, &SessionClient::thumbnail>},
    {wire::CaptureOp::kName, &SessionClient::read_then<wire::CaptureOp, &SessionClient::capture>},
    {wire::OpenUrlOp::kName, &SessionClient::read_then<wire::OpenUrlOp, &SessionClient::open_url>},
    {wire::VncStartOp::kName,
     &SessionClient::read_then<wire::VncStartOp, &SessionClient::vnc_start>},
    {wire::VncStopOp::kName, &SessionClient::read_then<wire::VncStopOp, &SessionClient::vnc_stop>},
    {wire::ReceiveStartOp::kName,
     &SessionClient::read_then<wire::ReceiveStartOp, &SessionClient::receive_start>},
    {wire::BroadcastFrameOp::kName,
     &SessionClient::read_then<wire::BroadcastFrameOp, &SessionClient::broadcast_frame>},
    {wire::ReceiveStopOp::kName,
     &SessionClient::read_then<wire::ReceiveStopOp, &SessionClient::receive_stop>},
    {wire::TestStartOp::kName,
     &SessionClient::read_then<wire::TestStartOp, &SessionClient::test_start>},
    {wire::LeaderboardOp::kName,
     &SessionClient::read_then<wire::LeaderboardOp, &SessionClient::leaderboard>},
    {wire::PingOp::kName, &SessionClient::read_then<wire::PingOp, &SessionClient::ping>},
};

template <typename Op, Json (SessionClient::*Handler)(const Op&, long long)>
Json SessionClient::read_then(const Json& request, long long id) {
    auto op = Op::from_json(request);
    if (!op) return failure(op.error());
    return (this->*Handler)(op.value(), id);
}

std::vector<std::string> SessionClient::op_names() {
    std::vector<std::string> names;
    for (const OpRoute& route : kOps) names.emplace_back(route.name);
    return names;
}

SessionClient::SessionClient(QString socket_path, QObject* parent)
    : QObject(parent), path_(std::move(socket_path)) {
    retry_.setInterval(3000);
    connect(&retry_, &QTimer::timeout, this, &SessionClient::connect_now);
    connect(&socket_, &QLocalSocket::readyRead, this, &SessionClient::read_lines);
    connect(&socket_, &QLocalSocket::connected, this, [this] {
        say(QStringLiteral("connected to the agent at %1").arg(path_));
        retry_.stop();
        send_line(wire::event_line(wire::HelloEvent{}.to_json()));
    });
    connect(&socket_, &QLocalSocket::disconnected, this, [this] {
        reader_.clear();
        retry_.start();
    });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this] {
        if (!retry_.isActive()) retry_.start();
    });
}

SessionClient::~SessionClient() {
    // The socket outlives the timer (members go in reverse order): it must
    // not reach the timer from its last "disconnected".
    QObject::disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
    stop_vnc_server();
}

void SessionClient::start() { connect_now(); }

void SessionClient::connect_now() {
    if (socket_.state() != QLocalSocket::UnconnectedState) return;
    socket_.connectToServer(path_);
}

void SessionClient::send_line(const std::string& line) {
    if (!connected()) return;
    socket_.write(line.data(), static_cast<qint64>(line.size()));
}

void SessionClient::read_lines() {
    const QByteArray bytes = socket_.readAll();
    reader_.append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    while (const auto line = reader_.next()) {
        // A line that is no JSON object (or is too long or too deep) has
        // nothing to answer.
        const auto message = wire::read_op_line(*line);
        if (!message) continue;
        const long long id = message.value().id;
        Json answer = handle(message.value().body, id);
        if (answer.is_null()) continue;  // answered later
        send_line(wire::answer_line(std::move(answer), id));
    }
}

Json SessionClient::screen_image(int width, int height, const char* format, int quality) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return failure(QStringLiteral("No screen"));
    QImage image = screen->grabWindow(0).toImage();
    if (image.isNull())
        return failure(QStringLiteral("The screen cannot be captured in this session"));
    if (width > 0 && height > 0)
        image = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        return failure(QStringLiteral("Cannot encode the picture"));
    return wire::ImageAnswer{buffer.data().toBase64().toStdString(),
                             QByteArray(format).toLower().toStdString(), image.width(),
                             image.height()}
        .to_json();
}

Json SessionClient::handle(const Json& request, long long id) {
    const std::string op = field(request, "op", "");
    for (const OpRoute& route : kOps)
        if (op == route.name) return (this->*route.run)(request, id);
    return failure(QStringLiteral("Unknown op \"%1\"").arg(QString::fromStdString(op)));
}

Json SessionClient::thumbnail(const wire::ThumbnailOp& op, long long) {
    return screen_image(op.width, op.height, "JPEG", 70);
}

Json SessionClient::capture(const wire::CaptureOp&, long long) {
    return screen_image(0, 0, "JPEG", 75);
}

Json SessionClient::open_url(const wire::OpenUrlOp& op, long long) {
    const QString url = QString::fromStdString(op.url);
    QStringList opener = argv_of(op.opener);
    if (opener.isEmpty()) opener << QStringLiteral("xdg-open");
    const QString program = opener.takeFirst();
    // The address is one argument of its own; no shell sees it.
    if (!QUrl(url, QUrl::StrictMode).isValid() || url.startsWith(QLatin1Char('-')))
        return failure(QStringLiteral("Not a valid address"));
    if (!QProcess::startDetached(program, opener << url))
        return failure(QStringLiteral("Cannot start %1").arg(program));
    return wire::MessageAnswer{"Opened"}.to_json();
}

Json SessionClient::vnc_stop(const wire::VncStopOp&, long long) {
    stop_vnc_server();
    return wire::MessageAnswer{"VNC server stopped"}.to_json();
}

Json SessionClient::receive_start(const wire::ReceiveStartOp& op, long long) {
    const QUrl url(QString::fromStdString(op.url), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http"))
        return failure(QStringLiteral("Not an http address"));
    if (viewer_) viewer_->deleteLater();
    viewer_ = op.relayed ? new BroadcastViewer : new BroadcastViewer(url);
    viewer_->setAttribute(Qt::WA_DeleteOnClose);
    viewer_->showFullScreen();
    return wire::MessageAnswer{"Showing the broadcast"}.to_json();
}

Json SessionClient::broadcast_frame(const wire::BroadcastFrameOp& op, long long) {
    if (!viewer_ || !viewer_->relayed()) return failure(QStringLiteral("No broadcast is shown"));
    if (op.image.empty()) {
        viewer_->show_problem(QString::fromStdString(op.error));
        return wire::MessageAnswer{}.to_json();
    }
    const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(op.image),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) return failure(QStringLiteral("The frame is no Base64"));
    viewer_->show_frame(*bytes);
    return wire::MessageAnswer{}.to_json();
}

Json SessionClient::receive_stop(const wire::ReceiveStopOp&, long long) {
    if (viewer_) viewer_->close();
    return wire::MessageAnswer{"Broadcast closed"}.to_json();
}

Json SessionClient::test_start(const wire::TestStartOp& op, long long) {
    if (quiz_) quiz_->close();
    quiz_ = new QuizWindow(op.test.to_json());
    quiz_->setAttribute(Qt::WA_DeleteOnClose);
    connect(quiz_, &QuizWindow::submitted, this,
            [this](const Json& answers) { send_line(wire::event_line(answers)); });
    quiz_->show();
    quiz_->raise();
    return wire::MessageAnswer{"Test shown"}.to_json();
}

Json SessionClient::leaderboard(const wire::LeaderboardOp& op, long long) {
    if (leaderboard_) leaderboard_->close();
    Json entries = Json::array();
    for (const wire::LeaderboardEntry& e : op.entries) entries.push_back(e.to_json());
    leaderboard_ = new LeaderboardWindow(QString::fromStdString(op.test_name), entries);
    leaderboard_->setAttribute(Qt::WA_DeleteOnClose);
    leaderboard_->show();
    return wire::MessageAnswer{"Leaderboard shown"}.to_json();
}

Json SessionClient::ping(const wire::PingOp&, long long) { return wire::MessageAnswer{}.to_json(); }

Json SessionClient::vnc_start(const wire::VncStartOp& op, long long id) {
    stop_vnc_server();
    if (!op.listen.empty() &&
        QHostAddress(QString::fromStdString(op.listen)).protocol() != QHostAddress::IPv4Protocol)
        return failure(QStringLiteral("Not an IPv4 address to listen on"));
    QStringList program = argv_of(op.program);
    if (program.isEmpty()) program << QStringLiteral("x11vnc");
    const int port = op.port;
    // The password goes through a file only this user can read, which
    // x11vnc removes once it has read it ("rm:"); never on a command line.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    auto file = std::make_unique<QTemporaryFile>(dir + QStringLiteral("/brindlecove-vnc-XXXXXX"));
    file->setAutoRemove(false);
    if (!file->open()) return failure(QStringLiteral("Cannot write the VNC password file"));
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file->write(QByteArray::fromStdString(op.password) + "\n");
    file->close();
    const QString password_file = file->fileName();

    vnc_ = std::make_unique<QProcess>();
    vnc_->setProcessChannelMode(QProcess::MergedChannels);
    const QString exe = program.takeFirst();
    program << QStringLiteral("-rfbport") << QString::number(port) << QStringLiteral("-passwdfile")
            << QStringLiteral("rm:") + password_file << QStringLiteral("-shared")
            << QStringLiteral("-noxdamage");
    // Where the agent listens and nowhere else: the agent serves IPv4 only.
    const QString listen = QString::fromStdString(op.listen);
    if (!listen.isEmpty())
        program << QStringLiteral("-listen") << listen << QStringLiteral("-noipv6");
    // Open only while a console wants it: the server leaves once the
    // viewers that came have gone (-once), or when none came in time;
    // "/api/vnc/stop" ends it before that.
    program << QStringLiteral("-once") << QStringLiteral("-timeout")
            << QString::number(kVncViewerWait.count() / 1000);
    QProcess* process = vnc_.get();
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, id, answered](Json answer) {
        if (*answered) return;
        *answered = true;
        send_line(wire::answer_line(std::move(answer), id));
    };
    auto output = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyRead, this, [process, output, reply, port] {
        output->append(process->readAll());
        if (output->size() > 65536) output->remove(0, output->size() - 65536);
        // x11vnc says "PORT=5900" once it listens.
        const qsizetype at = output->indexOf("PORT=");
        if (at >= 0) {
            const qsizetype end = output->indexOf('\n', at);
            if (end > at) {
                bool ok = false;
                const int real = output->mid(at + 5, end - at - 5).trimmed().toInt(&ok);
                reply(wire::VncStartAnswer{ok ? real : port}.to_json());
            }
        }
    });
    connect(process, &QProcess::finished, this, [password_file, reply, output] {
        QFile::remove(password_file);
        const QByteArray tail = output->right(300).trimmed();
        reply(failure(QStringLiteral("The VNC server stopped: %1").arg(QString::fromUtf8(tail))));
    });
    connect(process, &QProcess::errorOccurred, this,
            [password_file, reply, exe](QProcess::ProcessError e) {
                if (e != QProcess::FailedToStart) return;
                QFile::remove(password_file);
                reply(failure(QStringLiteral("Cannot start %1").arg(exe)));
            });
    QTimer::singleShot(wire::VncStartOp::kServerStartLimit, process, [reply] {
        reply(failure(QStringLiteral("The VNC server did not start in time")));
    });
    process->start(exe, program);
    return nullptr;
}

void SessionClient::stop_vnc_server() {
    if (!vnc_) return;
    vnc_->disconnect(this);
    vnc_->terminate();
    if (!vnc_->waitForFinished(2000)) vnc_->kill();
    vnc_->waitForFinished(1000);
    vnc_.reset();
}

}  // namespace bc::session
