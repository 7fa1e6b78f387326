#pragma once
// brindlecove-session's link to the agent: connects to the agent's Unix
// socket (again every few seconds while it is not connected), answers the
// agent's ops and sends the quiz window's answers as an event.
// The ops, answers and events are the types of protocol/session.h; each op
// is read with its strict reader and answered by its handler here, found
// by its name in one table.

#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "protocol/json_field.h"
#include "protocol/session.h"
#include "session_windows.h"

namespace bc::session {

class SessionClient : public QObject {
    Q_OBJECT
  public:
    explicit SessionClient(QString socket_path, QObject* parent = nullptr);
    ~SessionClient() override;

    void start();
    bool connected() const { return socket_.state() == QLocalSocket::ConnectedState; }

    // The windows on show (tests look at them).
    QuizWindow* quiz() const { return quiz_; }
    LeaderboardWindow* leaderboard() const { return leaderboard_; }
    BroadcastViewer* viewer() const { return viewer_; }

    // The answer to one op (without its "id"); a null value means the
    // answer follows later (VNC start). Public for tests.
    Json handle(const Json& request, long long id);
    // The names of the ops handle() answers.
    static std::vector<std::string> op_names();

  private:
    struct OpRoute;
    static const OpRoute kOps[];
    // Reads the op with its strict reader, then runs its handler.
    template <typename Op, Json (SessionClient::*Handler)(const Op&, long long)>
    Json read_then(const Json& request, long long id);

    Json thumbnail(const protocol::session::ThumbnailOp& op, long long id);
    Json capture(const protocol::session::CaptureOp& op, long long id);
    Json open_url(const protocol::session::OpenUrlOp& op, long long id);
    Json vnc_start(const protocol::session::VncStartOp& op, long long id);
    Json vnc_stop(const protocol::session::VncStopOp& op, long long id);
    Json receive_start(const protocol::session::ReceiveStartOp& op, long long id);
    Json broadcast_frame(const protocol::session::BroadcastFrameOp& op, long long id);
    Json receive_stop(const protocol::session::ReceiveStopOp& op, long long id);
    Json test_start(const protocol::session::TestStartOp& op, long long id);
    Json leaderboard(const protocol::session::LeaderboardOp& op, long long id);
    Json ping(const protocol::session::PingOp& op, long long id);

    void connect_now();
    void read_lines();
    void send_line(const std::string& line);
    Json screen_image(int width, int height, const char* format, int quality);
    void stop_vnc_server();

    const QString path_;
    QLocalSocket socket_;
    QTimer retry_;
    protocol::session::LineReader reader_{protocol::session::kMaxOpLine};
    QPointer<QuizWindow> quiz_;
    QPointer<LeaderboardWindow> leaderboard_;
    QPointer<BroadcastViewer> viewer_;
    std::unique_ptr<QProcess> vnc_;
};

}  // namespace bc::session
