#pragma once

// The workspace service running in the test process (its own thread, a temporary data
// folder, a free loopback port) and a small Qt client for its HTTP and WebSocket API,
// the same network stack the desktop client uses.

#include "server/Service.h"
#include "server/util/Json.h"

#include <QTemporaryDir>
#include <QWebSocket>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class QNetworkReply;

namespace corvane::test {

using server::Json;

class ServiceHarness
{
public:
    explicit ServiceHarness(
        int idleTimeoutSeconds = 1800, bool autoApprove = true, server::agent::AgentOptions agent = {});
    ~ServiceHarness();

    server::Service &service() { return *m_service; }
    std::string baseUrl() const { return m_baseUrl; }
    std::string dataDir() const { return m_dataDir.path().toStdString(); }
    const std::string &token() const { return m_token; }

    // Envelope of a request; HTTP failures come back as {"code": "<status>"} plus the body.
    Json get(const std::string &pathAndQuery, const std::string &token = "*");
    Json post(const std::string &pathAndQuery, const Json &body = nullptr, const std::string &token = "*");
    Json put(const std::string &pathAndQuery, const Json &body, const std::string &token = "*");
    // A request left running: start it, do something else meanwhile, then finish it.
    QNetworkReply *start(const char *method, const std::string &pathAndQuery, const Json &body,
        const std::string &token = "*");
    Json finish(QNetworkReply *reply);
    int lastStatus() const { return m_lastStatus; }
    std::string lastBody() const { return m_lastBody; }

private:
    Json request(
        const char *method, const std::string &pathAndQuery, const Json &body, const std::string &token);

    QTemporaryDir m_dataDir;
    std::unique_ptr<server::Service> m_service;
    std::thread m_thread;
    std::string m_baseUrl;
    std::string m_token;
    int m_lastStatus = 0;
    std::string m_lastBody;
};

// One terminal WebSocket as the desktop client drives it.
class SocketClient
{
public:
    explicit SocketClient(const std::string &baseUrl);
    ~SocketClient();

    // Connects to /ws/terminal and answers auth_required with `token`.
    void open(const std::string &connectionId, const std::string &token, int cols = 120, int rows = 24);
    bool waitForType(const std::string &type, int timeoutMs = 10000);
    bool waitForOutput(const std::string &needle, int timeoutMs = 10000);
    void send(const Json &message);
    void close();
    bool isClosed() const { return m_closed; }

    std::string sessionId() const;
    const std::string &output() const { return m_output; }
    // Every frame but the output, which is collected in output().
    const std::vector<Json> &messages() const { return m_messages; }

private:
    std::string m_baseUrl;
    std::string m_token;
    QWebSocket m_socket;
    std::vector<Json> m_messages;
    std::string m_output;
    bool m_closed = false;
};

} // namespace corvane::test
