#include "session_client.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>
#include <string_view>

#include "protocol/json_parse.h"
#include "protocol/screen.h"

namespace bc::session {
namespace {

constexpr qsizetype kMaxLine = 1 << 20;  // ops from the agent are small

Json failure(const QString& error) { return Json{{"success", false}, {"error", error.toStdString()}}; }

QStringList argv_of(const Json& list) {
    QStringList out;
    if (list.is_array())
        for (const Json& a : list)
            if (a.is_string()) out << QString::fromStdString(a.get<std::string>());
    return out;
}

void say(const QString& line) { std::fprintf(stderr, "brindlecove-session: %s\n", line.toUtf8().constData()); }

}  // namespace

SessionClient::SessionClient(QString socket_path, QObject* parent)
    : QObject(parent), path_(std::move(socket_path)) {
    retry_.setInterval(3000);
    connect(&retry_, &QTimer::timeout, this, &SessionClient::connect_now);
    connect(&socket_, &QLocalSocket::readyRead, this, &SessionClient::read_lines);
    connect(&socket_, &QLocalSocket::connected, this, [this] {
        say(QStringLiteral("connected to the agent at %1").arg(path_));
        retry_.stop();
        send(Json{{"event", "hello"}, {"version", 1}});
    });
    connect(&socket_, &QLocalSocket::disconnected, this, [this] {
        buffer_.clear();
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
    vnc_stop();
}

void SessionClient::start() { connect_now(); }

void SessionClient::connect_now() {
    if (socket_.state() != QLocalSocket::UnconnectedState) return;
    socket_.connectToServer(path_);
}

void SessionClient::send(const Json& message) {
    if (!connected()) return;
    socket_.write(QByteArray::fromStdString(
        message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"));
}

void SessionClient::read_lines() {
    buffer_.append(socket_.readAll());
    qsizetype eol;
    while ((eol = buffer_.indexOf('\n')) >= 0) {
        const QByteArray line = buffer_.left(eol);
        buffer_.remove(0, eol + 1);
        const std::string_view text(line.constData(), static_cast<std::size_t>(line.size()));
        const ParsedJson parsed = parse_json(text, text.size());
        if (!parsed || !parsed.value.is_object()) continue;
        const Json& request = parsed.value;
        const long long id = field(request, "id", 0LL);
        Json answer = handle(request, id);
        if (answer.is_null()) continue;  // answered later
        answer["id"] = id;
        send(answer);
    }
    if (buffer_.size() > kMaxLine) buffer_.clear();
}

Json SessionClient::screen_image(int width, int height, const char* format, int quality) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return failure(QStringLiteral("No screen"));
    QImage image = screen->grabWindow(0).toImage();
    if (image.isNull()) return failure(QStringLiteral("The screen cannot be captured in this session"));
    if (width > 0 && height > 0)
        image = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return failure(QStringLiteral("Cannot encode the picture"));
    return Json{{"success", true},
                {"image", buffer.data().toBase64().toStdString()},
                {"format", QByteArray(format).toLower().toStdString()},
                {"width", image.width()},
                {"height", image.height()}};
}

Json SessionClient::handle(const Json& request, long long id) {
    const std::string op = field(request, "op", "");
    if (op == "thumbnail") {
        // Within the bounds the agent read the console's request with.
        namespace screen = protocol::screen;
        using Asked = screen::ThumbnailRequest;
        const int width = std::clamp(field(request, "width", screen::kThumbnailWidth),
                                     Asked::kMinSide, Asked::kMaxWidth);
        const int height = std::clamp(field(request, "height", screen::kThumbnailHeight),
                                      Asked::kMinSide, Asked::kMaxHeight);
        return screen_image(width, height, "JPEG", 70);
    }
    if (op == "capture") return screen_image(0, 0, "JPEG", 75);
    if (op == "open_url") {
        const QString url = QString::fromStdString(field(request, "url", ""));
        QStringList opener = argv_of(request.value("opener", Json()));
        if (opener.isEmpty()) opener << QStringLiteral("xdg-open");
        const QString program = opener.takeFirst();
        // The address is one argument of its own; no shell sees it.
        if (!QUrl(url, QUrl::StrictMode).isValid() || url.startsWith(QLatin1Char('-')))
            return failure(QStringLiteral("Not a valid address"));
        if (!QProcess::startDetached(program, opener << url))
            return failure(QStringLiteral("Cannot start %1").arg(program));
        return Json{{"success", true}, {"message", "Opened"}};
    }
    if (op == "vnc_start") return vnc_start(request, id);
    if (op == "vnc_stop") {
        vnc_stop();
        return Json{{"success", true}, {"message", "VNC server stopped"}};
    }
    if (op == "receive_start") {
        const QUrl url(QString::fromStdString(field(request, "url", "")), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("http"))
            return failure(QStringLiteral("Not an http address"));
        if (viewer_) viewer_->deleteLater();
        viewer_ = new BroadcastViewer(url);
        viewer_->setAttribute(Qt::WA_DeleteOnClose);
        viewer_->showFullScreen();
        return Json{{"success", true}, {"message", "Showing the broadcast"}};
    }
    if (op == "receive_stop") {
        if (viewer_) viewer_->close();
        return Json{{"success", true}, {"message", "Broadcast closed"}};
    }
    if (op == "test_start") {
        if (quiz_) quiz_->close();
        quiz_ = new QuizWindow(request.value("test", Json::object()));
        quiz_->setAttribute(Qt::WA_DeleteOnClose);
        connect(quiz_, &QuizWindow::submitted, this, [this](const Json& answers) { send(answers); });
        quiz_->show();
        quiz_->raise();
        return Json{{"success", true}, {"message", "Test shown"}};
    }
    if (op == "leaderboard") {
        if (leaderboard_) leaderboard_->close();
        leaderboard_ = new LeaderboardWindow(QString::fromStdString(field(request, "test_name", "")),
                                             request.value("entries", Json::array()));
        leaderboard_->setAttribute(Qt::WA_DeleteOnClose);
        leaderboard_->show();
        return Json{{"success", true}, {"message", "Leaderboard shown"}};
    }
    return failure(QStringLiteral("Unknown op \"%1\"").arg(QString::fromStdString(op)));
}

Json SessionClient::vnc_start(const Json& request, long long id) {
    vnc_stop();
    QStringList program = argv_of(request.value("program", Json()));
    if (program.isEmpty()) program << QStringLiteral("x11vnc");
    const int port = std::clamp(field(request, "port", 5900), 1, 65535);
    // The password goes through a file only this user can read, which
    // x11vnc removes once it has read it ("rm:"); never on a command line.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    auto file = std::make_unique<QTemporaryFile>(dir + QStringLiteral("/brindlecove-vnc-XXXXXX"));
    file->setAutoRemove(false);
    if (!file->open()) return failure(QStringLiteral("Cannot write the VNC password file"));
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file->write(QByteArray::fromStdString(field(request, "password", "")) + "\n");
    file->close();
    const QString password_file = file->fileName();

    vnc_ = std::make_unique<QProcess>();
    vnc_->setProcessChannelMode(QProcess::MergedChannels);
    const QString exe = program.takeFirst();
    program << QStringLiteral("-rfbport") << QString::number(port) << QStringLiteral("-passwdfile")
            << QStringLiteral("rm:") + password_file << QStringLiteral("-forever")
            << QStringLiteral("-shared") << QStringLiteral("-noxdamage");
    QProcess* process = vnc_.get();
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, id, answered](Json answer) {
        if (*answered) return;
        *answered = true;
        answer["id"] = id;
        send(answer);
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
                reply(Json{{"success", true}, {"port", ok ? real : port}});
            }
        }
    });
    connect(process, &QProcess::finished, this, [password_file, reply, output] {
        QFile::remove(password_file);
        const QByteArray tail = output->right(300).trimmed();
        reply(failure(QStringLiteral("The VNC server stopped: %1").arg(QString::fromUtf8(tail))));
    });
    connect(process, &QProcess::errorOccurred, this, [password_file, reply, exe](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        QFile::remove(password_file);
        reply(failure(QStringLiteral("Cannot start %1").arg(exe)));
    });
    QTimer::singleShot(10000, process, [reply] {
        reply(failure(QStringLiteral("The VNC server did not start in time")));
    });
    process->start(exe, program);
    return nullptr;
}

void SessionClient::vnc_stop() {
    if (!vnc_) return;
    vnc_->disconnect(this);
    vnc_->terminate();
    if (!vnc_->waitForFinished(2000)) vnc_->kill();
    vnc_->waitForFinished(1000);
    vnc_.reset();
}

}  // namespace bc::session
