/*
 * Runs one shell session over a WebSocket and falls back to REST requests with a poll timer when
 * the socket does not become ready. open() waits on the m_attempt latch, which the socket handlers
 * and the ready timer settle. Output from both transports meets in handleOutput(), and keystrokes
 * enter through sendInput(), which picks the transport by mode. A live terminal dies through
 * disconnect(), which acts once until m_disconnected is cleared again. The channel may be closed
 * or destroyed while a request is out, so coroutines that go on using members after a wait first
 * check a QPointer to it, then m_closed.
 */
#include "TerminalChannel.h"

#include "OutputFrame.h"
#include "TerminalApi.h"

#include "client/core/api/ServiceClient.h"
#include "client/core/i18n/LanguageStore.h"

#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

namespace corvane::terminal {

namespace {

// The pattern is unanchored, so a match anywhere counts, in either letter case: "Token has
// expired" matches kTokenPattern.
bool searches(const QString &pattern, const QString &text)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(text).hasMatch();
}

const QString kTokenPattern = QStringLiteral("token|令牌|认证|unauthorized|expired|过期");
// Word order matters in the "ssh.*" branches: "SSH link disconnected" matches, "disconnected from
// ssh" does not.
const QString kSshDownPattern = QStringLiteral(
    "ssh.*(断开|未建立|不可用)|重新连接|session is down|ssh.*disconnected|ssh.*not connected");
const QString kSessionGonePattern = QStringLiteral("不存在|已关闭|does not exist|closed");

} // namespace

TerminalChannel::TerminalChannel(api::ServiceClient *client, const LanguageStore *language,
    QString connectionId, ChannelSink sink, ChannelTimings timings, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_language(language)
    , m_connectionId(std::move(connectionId))
    , m_sink(std::move(sink))
    , m_timings(timings)
    , m_pollTimer(new QTimer(this))
    , m_inputFlushTimer(new QTimer(this))
    , m_readyTimer(new QTimer(this))
{
    m_pollTimer->setInterval(m_timings.pollMs);
    // The timer does not wait for a read to finish; pollOnce() itself turns away ticks that come
    // while one is out.
    connect(m_pollTimer, &QTimer::timeout, this, [this] { pollOnce().detach(); });
    m_inputFlushTimer->setSingleShot(true);
    m_inputFlushTimer->setInterval(m_timings.inputFlushMs);
    connect(m_inputFlushTimer, &QTimer::timeout, this, &TerminalChannel::flushInput);
    m_readyTimer->setSingleShot(true);
    m_readyTimer->setInterval(m_timings.socketReadyMs);
    connect(m_readyTimer, &QTimer::timeout, this, [this] {
        // No "ready" in time: the socket is given up and REST takes over.
        detachSocket();
        // Settling the latch with false resumes trySocket(). m_disconnected is not touched here,
        // since that flag would make open() skip REST.
        m_attempt.set(false);
    });
}

TerminalChannel::~TerminalChannel()
{
    // The latch is settled so that a coroutine still waiting on the attempt can run to its end;
    // open() then finds its QPointer null and leaves.
    detachSocket();
    m_attempt.set(false);
}

bool TerminalChannel::socketOpen() const
{
    return m_webSocket && m_webSocket->state() == QAbstractSocket::ConnectedState;
}

bool TerminalChannel::polling() const
{
    return m_pollTimer->isActive();
}

void TerminalChannel::setSession(std::optional<TerminalSession> session)
{
    // An equal value emits nothing, for example when an already empty session is cleared again.
    // The new value is stored before the signal, so slots that call session() read the new state.
    if (m_session == session)
        return;
    m_session = std::move(session);
    emit sessionChanged();
}

void TerminalChannel::writeRed(const QString &text)
{
    // Sink callbacks may be unset, hence the test. The reset sequence keeps the red from running
    // into the shell output that follows.
    if (m_sink.writeLine)
        m_sink.writeLine(ansi::red + text + ansi::reset);
}

Task<void> TerminalChannel::open(int cols, int rows)
{
    // Taken before the first wait, because afterwards the channel may be gone. The pointer has to
    // be tested before m_closed, which is itself a member.
    QPointer<TerminalChannel> self(this);
    m_connecting = true;
    const bool socketReady = co_await trySocket(cols, rows);
    if (!self || m_closed)
        co_return;
    // A ready socket is not enough: a "closed" message or an error can end the terminal between
    // "ready" and this point, and disconnect() then empties m_session and sets m_disconnected.
    if (socketReady && m_session) {
        m_mode = Mode::Socket;
        m_inputSubscribed = true;
        m_connecting = false;
        co_return;
    }
    if (m_disconnected) {
        // The socket said why the terminal cannot live (token, SSH down, session gone):
        // REST would only hear the same. The connection list may show the cause.
        m_connecting = false;
        if (m_sink.refreshConnections)
            m_sink.refreshConnections();
        co_return;
    }
    co_await openRest(cols, rows);
    // openRest() can return without clearing the flag, for example when there is no client, so it
    // is cleared here too.
    if (self)
        m_connecting = false;
}

Task<bool> TerminalChannel::trySocket(int cols, int rows)
{
    // Each attempt gets a new latch, so that the result of an earlier one cannot answer this wait.
    // Clearing m_socketReady makes the next frames count as handshake instead of output.
    m_attempt = Latch<bool>();
    m_socketReady = false;
    const SocketUrl address = buildTerminalSocketUrl(
        m_client ? m_client->getServerBaseUrl() : QString(), m_connectionId, cols, rows);
    if (!address.url.isValid())
        co_return false;

    // Handlers of an earlier socket would otherwise go on calling this channel. This also stops
    // the ready timer, so the timer may only be started after it.
    detachSocket();
    m_webSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_webSocket, &QWebSocket::textMessageReceived, this, &TerminalChannel::onSocketText);
    connect(m_webSocket, &QWebSocket::disconnected, this, &TerminalChannel::onSocketClosed);
    connect(m_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        &TerminalChannel::onSocketError);
    m_readyTimer->start();
    m_webSocket->open(address.url);
    // The wait is on a local copy, and no member is read after it, so this coroutine can finish
    // even when the channel was destroyed meanwhile.
    const Latch<bool> attempt = m_attempt;
    const bool ready = co_await attempt;
    co_return ready;
}

void TerminalChannel::onSocketText(const QString &text)
{
    // Output frames are recognised only after "ready"; a text that is not one falls through to the
    // JSON messages below.
    if (m_socketReady) {
        if (std::optional<QString> output = outputFrameText(text)) {
            handleOutput(*output);
            return;
        }
    }
    const std::optional<Json> parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) {
        // Unreadable before "ready" ends the attempt; afterwards one bad frame is
        // not worth a live session.
        if (!m_socketReady) {
            detachSocket();
            m_attempt.set(false);
        }
        return;
    }
    const Json &message = *parsed;
    const QString type = stringField(message, "type");
    if (type == QLatin1String("auth_required")) {
        // Without a token the attempt just ends. The terminal is not marked dead, so open() goes
        // on to REST.
        const std::optional<QString> token = m_client ? m_client->getAccessToken() : std::nullopt;
        if (!token || token->isEmpty()) {
            detachSocket();
            m_attempt.set(false);
            return;
        }
        const Json auth { { "type", "auth" }, { "token", toStd(*token) } };
        m_webSocket->sendTextMessage(dumpJson(auth));
    } else if (type == QLatin1String("ready")) {
        // A second "ready" must not replace the running session.
        if (m_socketReady)
            return;
        m_socketReady = true;
        // Left running, the timer would later detach a socket that is live.
        m_readyTimer->stop();
        m_connecting = false;
        m_disconnected = false;
        // Live from this moment: keys typed before the opening coroutine resumes (it
        // resumes from the event loop) go out instead of being dropped.
        m_mode = Mode::Socket;
        m_inputSubscribed = true;
        // The mode and flags are set before this emits sessionChanged, so listeners see a channel
        // that accepts input. The latch comes last, so that open() finds the session in place.
        setSession(TerminalSession { stringField(message, "sessionId"), m_connectionId });
        m_attempt.set(true);
    } else if (type == QLatin1String("output")) {
        const auto it = message.find("output");
        if (it != message.end() && it->is_string())
            handleOutput(fromStd(it->get<std::string>()));
    } else if (type == QLatin1String("error")) {
        applyErrorRules(message);
    } else if (type == QLatin1String("closed")) {
        const bool idle = stringField(message, "reason") == QLatin1String("idle_timeout");
        // disconnect() has to come before the latch: open() must find m_disconnected set when it
        // resumes, or it would try REST for a session that has ended.
        disconnect(idle ? QStringLiteral("终端空闲超时") : QStringLiteral("终端会话已关闭"));
        m_attempt.set(false);
    }
}

// Sorts an error by its text, and the first matching rule wins: "SSH disconnected: token expired"
// fits the token and the SSH patterns and is handled as an expired login. An unmatched error is
// only shown when the socket is ready; before that it ends the attempt and leaves REST to try.
void TerminalChannel::applyErrorRules(const Json &message)
{
    const auto it = message.find("message");
    const bool isText = it != message.end() && it->is_string();
    const QString text = isText ? fromStd(it->get<std::string>()) : QString();
    if (isText) {
        if (searches(kTokenPattern, text)) {
            disconnect(m_language ? m_language->translate(QStringLiteral("loginExpired"))
                                  : QStringLiteral("loginExpired"));
            m_attempt.set(false);
            if (m_client)
                m_client->handleUnauthorized();
            return;
        }
        if (searches(kSshDownPattern, text)) {
            // The service's own text becomes the reason here, while the other two rules replace it
            // with a fixed one.
            disconnect(text);
            m_attempt.set(false);
            return;
        }
        if (searches(kSessionGonePattern, text)) {
            disconnect(QStringLiteral("会话已失效"));
            m_attempt.set(false);
            return;
        }
    }
    if (m_socketReady) {
        // The cursor may stand in the middle of a shell line, so the notice starts on a new one.
        // The session goes on.
        if (m_sink.write)
            m_sink.write(QStringLiteral("\r\n"));
        writeRed(text.isEmpty() ? QStringLiteral("终端通信错误") : text);
        return;
    }
    detachSocket();
    m_attempt.set(false);
}

void TerminalChannel::onSocketError()
{
    // After "ready" the close event that follows decides.
    if (m_socketReady)
        return;
    // Detaching also removes the close handler, so onSocketClosed() does not run for this socket
    // as well.
    detachSocket();
    m_attempt.set(false);
}

void TerminalChannel::onSocketClosed()
{
    // A close before "ready" only ends the attempt, and REST may still take over; a close after it
    // ends the terminal.
    const bool wasReady = m_socketReady;
    detachSocket();
    if (!wasReady) {
        m_attempt.set(false);
        return;
    }
    if (!m_disconnected)
        disconnect(QStringLiteral("终端连接已关闭"));
}

void TerminalChannel::detachSocket()
{
    m_readyTimer->stop();
    if (!m_webSocket)
        return;
    // The member is cleared first, so that socketOpen() is already false while the socket is torn
    // down.
    QWebSocket *socket = std::exchange(m_webSocket, nullptr);
    // Handlers go first, so that no late event of this socket reaches a terminal that
    // has moved on.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Deletion is deferred because this often runs inside one of the socket's own signals, where
    // deleting the sender at once would be unsafe.
    socket->deleteLater();
}

void TerminalChannel::handleOutput(const QString &output)
{
    // The marker counts anywhere in the piece, and that piece is then not written to the screen.
    if (output.contains(QString::fromUtf8(kDisconnectMarker))) {
        disconnect(QStringLiteral("连接已断开"));
        return;
    }
    if (m_sink.write)
        m_sink.write(output);
}

Task<void> TerminalChannel::openRest(int cols, int rows)
{
    QPointer<TerminalChannel> self(this);
    if (!m_client)
        co_return;

    // The service client bounds its own request; the open as a whole gets the same
    // bound again, so a stalled open can never leave the terminal opening forever.
    Latch<std::optional<api::ApiEnvelope>> outcome;
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine frame, whereas captures would belong to the lambda object and could be gone when
    // the request resumes.
    auto request = [](api::ServiceClient *client, QString connectionId, int cols, int rows,
                       Latch<std::optional<api::ApiEnvelope>> outcome) -> Task<void> {
        api::ApiEnvelope reply = co_await openTerminalSession(client, connectionId, cols, rows);
        outcome.set(std::move(reply));
    };
    request(m_client, m_connectionId, cols, rows, outcome).detach();
    QTimer::singleShot(m_timings.openBoundMs, this, [outcome] { outcome.set(std::nullopt); });
    // An empty outcome stands for the timeout; a reply, even a failed one, arrives as a value.
    const std::optional<api::ApiEnvelope> reply = co_await outcome;
    if (!self || m_closed)
        co_return;

    // Sets the dead state directly instead of calling disconnect(), so disconnectedWith is not
    // emitted; the red line written before it tells the user.
    auto fail = [this] {
        m_connecting = false;
        m_disconnected = true;
        m_inputSubscribed = false;
        setSession(std::nullopt);
        if (m_sink.refreshConnections)
            m_sink.refreshConnections();
    };
    if (!reply) {
        writeRed(QStringLiteral("连接错误: ") + QStringLiteral("打开终端超时"));
        fail();
        co_return;
    }
    if (!reply->ok() || reply->data.is_null()) {
        writeRed(QStringLiteral("打开终端失败: ") + reply->info);
        fail();
        co_return;
    }
    m_connecting = false;
    m_disconnected = false;
    m_mode = Mode::Rest;
    // The session must be set before startPolling(), which does nothing without one. The initial
    // output is written before polling starts, so it precedes whatever the poll reads.
    setSession(TerminalSession { stringField(reply->data, "sessionId"), m_connectionId });
    const QString initial = stringField(reply->data, "initialOutput");
    if (!initial.isEmpty() && m_sink.write)
        m_sink.write(initial);
    m_inputSubscribed = true;
    startPolling();
}

void TerminalChannel::sendInput(const QString &chunk)
{
    if (!isLive() || !m_inputSubscribed) {
        // Only a lone Enter asks for a reconnect; a pasted "ls\r" on a dead terminal is dropped.
        if (chunk == QLatin1String("\r") && m_sink.reconnect)
            m_sink.reconnect();
        return;
    }
    if (m_mode == Mode::Rest) {
        // An engaged buffer means the flush timer is already running. Later chunks do not restart
        // it, so with 10 ms an "l" and an "s" typed 4 ms apart go out as one "ls", 10 ms after the
        // "l".
        if (!m_inputBuffer) {
            m_inputBuffer = QStringList();
            m_inputFlushTimer->start();
        }
        m_inputBuffer->append(chunk);
        return;
    }
    if (socketOpen()) {
        const Json message { { "type", "input" }, { "input", toStd(chunk) } };
        m_webSocket->sendTextMessage(dumpJson(message));
        return;
    }
    // Socket mode with the socket no longer open: the chunk goes by REST at once, unbatched.
    sendRestInput(chunk, true).detach();
}

void TerminalChannel::flushInput()
{
    // Emptying the buffer first lets the next key start a new batch and timer. A batch whose
    // terminal died meanwhile is dropped.
    const std::optional<QStringList> chunks = std::exchange(m_inputBuffer, std::nullopt);
    m_inputFlushTimer->stop();
    if (!chunks || !isLive())
        return;
    sendRestInput(chunks->join(QString()), false).detach();
}

Task<void> TerminalChannel::sendRestInput(QString input, bool lineBreakFirst)
{
    QPointer<TerminalChannel> self(this);
    if (!m_client || !m_session)
        co_return;
    const api::ApiEnvelope reply = co_await writeTerminalInput(m_client, m_session->sessionId, input);
    if (!self || m_closed)
        co_return;
    // A failed send is only reported on screen; it does not end the terminal.
    if (requestNotCompleted(reply)) {
        if (lineBreakFirst && m_sink.write)
            m_sink.write(QStringLiteral("\r\n"));
        writeRed(QStringLiteral("输入发送失败"));
    }
}

void TerminalChannel::reportSize(int cols, int rows)
{
    if (socketOpen()) {
        const Json message { { "type", "resize" }, { "cols", cols }, { "rows", rows } };
        m_webSocket->sendTextMessage(dumpJson(message));
        return;
    }
    // With no session the size is dropped, as there is nothing to resize yet.
    if (m_client && m_session)
        resizeTerminal(m_client, m_session->sessionId, cols, rows).detach();
}

void TerminalChannel::startPolling()
{
    stopPolling();
    if (!m_session)
        return;
    m_pollFailures = 0;
    m_pollTimer->start();
}

void TerminalChannel::stopPolling()
{
    m_pollTimer->stop();
    // A read still on its way belongs to the stopped poll; its answer is dropped.
    ++m_pollGeneration;
    // Cleared so that a restarted poll need not wait for the old read. If that read began at
    // generation 4 and this made it 5, its answer returns early and leaves the new poll's flag
    // alone.
    m_pollInFlight = false;
}

Task<void> TerminalChannel::pollOnce()
{
    // One read at a time keeps the pieces in the order the service produced them.
    if (m_pollInFlight || !m_client || !m_session || !isLive())
        co_return;
    QPointer<TerminalChannel> self(this);
    // With a tick every 50 ms and a read that takes 200 ms, the ticks in between return at the
    // check above.
    m_pollInFlight = true;
    const int generation = m_pollGeneration;
    const api::ApiEnvelope reply = co_await readTerminalOutput(m_client, m_session->sessionId);
    if (!self || generation != m_pollGeneration || m_closed)
        co_return;
    m_pollInFlight = false;
    if (reply.ok()) {
        // Any success starts the count again, so only failures in a row add up.
        m_pollFailures = 0;
        const QString output = stringField(reply.data, "output");
        if (!output.isEmpty())
            handleOutput(output);
        co_return;
    }
    // A session the service no longer knows cannot come back, so this ends the terminal without
    // waiting for further failures.
    if (reply.code == QLatin1String("ILLEGAL_PARAMETER") && reply.info.contains(QStringLiteral("不存在"))) {
        disconnect(QStringLiteral("会话已失效"));
        co_return;
    }
    // Two failures in a row are tolerated and the third ends the terminal; the reason follows the
    // kind of that last failure.
    if (++m_pollFailures >= 3)
        disconnect(requestNotCompleted(reply) ? QStringLiteral("网络异常") : QStringLiteral("连接异常"));
}

void TerminalChannel::disconnect(const QString &reason)
{
    if (m_disconnected)
        return;
    // Set before the teardown, so that a nested call returns at the check above. The signal goes
    // out last, when the slots can see the finished dead state.
    m_disconnected = true;
    m_connecting = false;
    stopPolling();
    detachSocket();
    m_inputSubscribed = false;
    setSession(std::nullopt);
    emit disconnectedWith(reason);
}

void TerminalChannel::close()
{
    if (m_closed)
        return;
    // Set first, so that coroutines resumed from here on stop at their m_closed check. Keystrokes
    // still buffered are discarded, not flushed.
    m_closed = true;
    stopPolling();
    m_inputFlushTimer->stop();
    m_inputBuffer.reset();
    detachSocket();
    m_attempt.set(false);
    // After a disconnect m_session is empty, so no close request is sent.
    if (m_client && m_session)
        closeTerminalSession(m_client, m_session->sessionId).detach();
}

} // namespace corvane::terminal
