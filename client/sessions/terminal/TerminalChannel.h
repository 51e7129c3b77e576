#pragma once

// The link between one terminal widget and its shell session on the workspace service.
// It opens the session (the terminal socket first, the REST operations with polling as
// the fallback), moves keystrokes, output and size changes, and turns every failure into
// one disconnect reason. It writes to the screen only through the sink its owner gives
// it, and never touches a widget.
//
// Every timer is a field of ChannelTimings so that tests run in milliseconds.

#include "Latch.h"
#include "TerminalSession.h"

#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;
class QWebSocket;

namespace corvane {
class LanguageStore;
namespace api {
class ServiceClient;
}
} // namespace corvane

namespace corvane::terminal {

struct ChannelTimings
{
    int socketReadyMs = 3500; // the socket must be ready within this, or REST takes over
    int openBoundMs = 15000; // the REST open as a whole
    int inputFlushMs = 10; // REST mode batches keystrokes this long
    int pollMs = 50; // REST mode reads output this often
};

// How the channel reaches its owner's screen and the rest of the client.
struct ChannelSink
{
    std::function<void(const QString &)> write; // text as received, escape sequences included
    std::function<void(const QString &)> writeLine; // text followed by a line end
    std::function<void()> refreshConnections; // let the connection list notice a dropped SSH link
    std::function<void()> reconnect; // Enter typed on a dead terminal
};

// Colour sequences of the notice lines.
namespace ansi {
inline const QString red = QStringLiteral("\x1b[31m");
inline const QString green = QStringLiteral("\x1b[32m");
inline const QString yellow = QStringLiteral("\x1b[33m");
inline const QString reset = QStringLiteral("\x1b[0m");
} // namespace ansi

class TerminalChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kDisconnectMarker = "[连接已断开]";

    enum class Mode { None, Socket, Rest };

    TerminalChannel(api::ServiceClient *client, const LanguageStore *language, QString connectionId,
        ChannelSink sink, ChannelTimings timings = {}, QObject *parent = nullptr);
    ~TerminalChannel() override;

    QString connectionId() const { return m_connectionId; }
    const std::optional<TerminalSession> &session() const { return m_session; }
    bool connecting() const { return m_connecting; }
    bool disconnected() const { return m_disconnected; }
    bool isLive() const { return m_session.has_value() && !m_disconnected; }
    Mode mode() const { return m_mode; }
    bool socketOpen() const;
    bool polling() const;

    // The owner's reconnect marks a terminal as both while it works.
    void setConnecting(bool value) { m_connecting = value; }
    void setDisconnectedFlag(bool value) { m_disconnected = value; }

    // Opens the shell session with the widget's size. Resolves once the open has ended,
    // whichever way; `connecting` is clear by then.
    Task<void> open(int cols, int rows);

    // A chunk of keyboard or paste data from the widget.
    void sendInput(const QString &chunk);
    // The widget's size in cells changed.
    void reportSize(int cols, int rows);
    // The dead-terminal part of a disconnect: flags, poll, socket and input. Emits
    // disconnectedWith(reason) unless the terminal was already dead.
    void disconnect(const QString &reason);
    // The terminal goes away: nothing more is polled, flushed or read, and the service
    // session is closed.
    void close();

    // REST mode only: the output poll (a restart stops the running one first).
    void startPolling();
    void stopPolling();

signals:
    // The terminal gained or lost its session.
    void sessionChanged();
    // Reported once per death, with the reason to show.
    void disconnectedWith(const QString &reason);

private:
    Task<bool> trySocket(int cols, int rows);
    Task<void> openRest(int cols, int rows);
    void onSocketText(const QString &text);
    void onSocketClosed();
    void onSocketError();
    // The rules for an "error" message; true when the message ended the terminal.
    void applyErrorRules(const Json &message);
    void detachSocket();
    void handleOutput(const QString &output);
    void flushInput();
    Task<void> pollOnce();
    Task<void> sendRestInput(QString input, bool lineBreakFirst);
    void writeRed(const QString &text);
    void setSession(std::optional<TerminalSession> session);

    QPointer<api::ServiceClient> m_client;
    const LanguageStore *m_language;
    QString m_connectionId;
    ChannelSink m_sink;
    ChannelTimings m_timings;

    std::optional<TerminalSession> m_session;
    QWebSocket *m_webSocket = nullptr;
    QTimer *m_pollTimer;
    QTimer *m_inputFlushTimer;
    std::optional<QStringList> m_inputBuffer;
    bool m_connecting = true;
    bool m_disconnected = false;
    bool m_inputSubscribed = false;
    Mode m_mode = Mode::None;

    // The running socket attempt.
    Latch<bool> m_attempt;
    bool m_socketReady = false;
    QTimer *m_readyTimer;

    bool m_pollInFlight = false;
    int m_pollFailures = 0;
    int m_pollGeneration = 0;
    bool m_closed = false;
};

} // namespace corvane::terminal
