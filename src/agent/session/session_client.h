#pragma once
// brindlecove-session's link to the agent: connects to the agent's Unix
// socket (again every few seconds while it is not connected), answers the
// agent's ops and sends the quiz window's answers as an event.
// The ops are listed in session_protocol.md.

#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <memory>

#include "protocol/json_field.h"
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

private:
    void connect_now();
    void read_lines();
    void send(const Json& message);
    Json screen_image(int width, int height, const char* format, int quality);
    Json vnc_start(const Json& request, long long id);
    void vnc_stop();

    const QString path_;
    QLocalSocket socket_;
    QTimer retry_;
    QByteArray buffer_;
    QPointer<QuizWindow> quiz_;
    QPointer<LeaderboardWindow> leaderboard_;
    QPointer<BroadcastViewer> viewer_;
    std::unique_ptr<QProcess> vnc_;
};

}  // namespace bc::session
