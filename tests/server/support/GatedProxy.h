#pragma once

// A loopback TCP relay to another local port that holds each new connection until the
// test opens the gate: a connect through it is "under way" for as long as the test
// wants, without any timing guesswork.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::test {

class GatedProxy
{
public:
    explicit GatedProxy(int targetPort);
    ~GatedProxy();

    int port() const { return m_port; }
    // Connections accepted so far (held or relayed).
    int accepted() const { return m_accepted; }
    void close();
    void open();

private:
    void acceptLoop();
    void relay(int client);

    int m_targetPort;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<int> m_accepted { 0 };
    std::atomic<bool> m_stopping { false };
    std::mutex m_mutex;
    std::condition_variable m_gateChanged;
    bool m_open = true;
    std::thread m_acceptor;
    std::vector<std::thread> m_relays;
};

} // namespace corvane::test
