// brindlecove-session: the agent's helper in the student's desktop session.
// The desktop starts it at login (an autostart entry); it stays in the
// background and shows windows only when the console asks for them.

#include <QApplication>
#include <QCommandLineParser>

#include "session_client.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brindlecove-session"));
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brindlecove desktop session helper"));
    parser.addHelpOption();
    QCommandLineOption socket(QStringLiteral("socket"),
                              QStringLiteral("The agent's session socket."), QStringLiteral("path"),
                              QStringLiteral("/run/brindlecove/session.sock"));
    parser.addOption(socket);
    parser.process(app);
    bc::session::SessionClient client(parser.value(socket));
    client.start();
    return QApplication::exec();
}
