// The chat's budgets, measured on the real panel (offscreen):
//  1. a 1 MB answer streamed as 10000 `text` events through the service stream, the
//     store and the panel: the longest gap of the event loop and the time until the
//     whole answer is on screen;
//  2. a session of 500 stored messages: from the history reply to the first painted page.
//  3. a long run: 2000 tool calls and a 5 MB answer, through the panel, and the reading
//     of its body one byte at a time.
//  4. a run of 2000 steps streamed into the panel, with every step laid out and with
//     only the newest ones (the panel's default), side by side: the longest gap.
// Usage: bench_agent_stream [runs]   (QT_QPA_PLATFORM=offscreen is set when unset)

#include "client/agent/AgentApi.h"
#include "client/agent/AgentChatStore.h"
#include "client/agent/RunEvents.h"
#include "client/agent/ui/MarkdownView.h"
#include "client/agent/ui/MessageList.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "host/credentials/CredentialTokenStorage.h"
#include "host/credentials/MemoryCredentialStore.h"
#include "tests/support/FakeService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Measures the longest time between two turns of the event loop.
class GapProbe : public QObject
{
public:
    GapProbe()
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (m_last) {
                m_longest = std::max(m_longest, now - m_last);
                m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            }
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_longestCpu = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

    // The longest gap counted in the main thread's own CPU time: on a busy machine the
    // wall-clock gap also holds the time other processes had the core.
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestCpu = 0;
};

struct Setup
{
    QTemporaryDir dir;
    LocalStorage storage { dir.filePath("s.sqlite") };
    LanguageStore language { &storage };
    ThemeStore theme { &storage };
    host::MemoryCredentialStore credentials;
    host::CredentialTokenStorage tokens { &credentials };
    FakeService fake;
    api::ServiceClient client { &storage, &tokens, &language, [](const QUrl &) { return true; } };
    AgentApi agentApi { &client, &language, QStringLiteral("corvane.app") };
    AgentChatStore store { &agentApi, &storage };

    Setup()
    {
        client.saveServerBaseUrl(fake.baseUrl());
        client.saveAccessToken(QStringLiteral("tok"));
        fake.route("GET", QStringLiteral("/api/v1/agents"),
            FakeResponse::envelope(Json::array(
                { { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } } })));
        fake.route("GET", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope(Json::array()));
    }
};

// A Markdown answer of `bytes` bytes: paragraphs, lists, code and tables.
QString answerText(qsizetype bytes)
{
    const QString unit = QStringLiteral(
        "The disk on **web-1** is at 82%; `/var/log` holds most of it.\n\n- nginx logs: 3.1 GB\n- journal: "
        "1.2 GB\n\n"
        "```bash\ndu -sh /var/log/* | sort -h | tail\n```\n\n| mount | used |\n|---|---|\n| / | 82% |\n\n");
    QString text;
    while (text.size() < bytes)
        text += unit;
    text.truncate(bytes);
    return text;
}

// A draft session holding the question and an empty answer, as the panel opens a turn.
QString openTurn(Setup &s, const QString &question)
{
    const QString sid = s.store.createLocalDraftSession(QStringLiteral("ssh_ops"));
    s.store.addMessage(sid, { QStringLiteral("u"), QStringLiteral("user"), question, 1, {}, {} });
    s.store.addMessage(sid, { QStringLiteral("a"), QStringLiteral("assistant"), QString(), 2, {}, {} });
    QCoreApplication::processEvents();
    return sid;
}

// Callbacks that set `done` when the run ends, saying why when it failed.
RunCallbacks endingIn(bool &done)
{
    RunCallbacks callbacks;
    callbacks.onDone = [&done](const QString &) { done = true; };
    callbacks.onError = [&done](const QString &e) {
        std::printf("error: %s\n", qPrintable(e));
        done = true;
    };
    return callbacks;
}

// `withPanel` false: the stream and the store only, to tell reading from rendering.
void streamRun(int runs, bool withPanel)
{
    std::vector<double> gaps, totals;
    const int events = 10000;
    const QString answer = answerText(1024 * 1024);
    const qsizetype piece = answer.size() / events;
    QByteArray body;
    for (int i = 0; i < events; ++i) {
        const QString part = i == events - 1 ? answer.mid(i * piece) : answer.mid(i * piece, piece);
        body += dumpJsonUtf8({ { "event", "text" }, { "content", toStd(part) } }) + '\n';
    }
    body += dumpJsonUtf8({ { "event", "done" } }) + '\n';
    std::printf("stream: %d text events, answer %lld bytes, body %lld bytes\n", events,
        (long long)answer.size(), (long long)body.size());

    for (int run = 0; run < runs; ++run) {
        Setup s;
        FakeResponse response = FakeResponse::raw(body, "application/x-ndjson");
        response.chunked = true;
        response.inPiecesOf(16 * 1024);
        s.fake.route("POST", QStringLiteral("/api/v1/agent-runs/stream"), response);
        RightSidebar panel(&s.store, nullptr, &s.storage, &s.language, &s.theme);
        panel.resize(420, 760);
        if (withPanel)
            panel.show();
        else
            s.store.fetchAgents().detach();
        waitFor([&] { return s.store.currentAgentId().has_value(); }, 5000);
        const QString sid = openTurn(s, QStringLiteral("report"));

        // The service sends the new piece of each event; the run's text is the pieces
        // joined, as the service's `fullText` would carry it. The store appends each piece
        // to the one copy of the answer it holds.
        bool done = false;
        GapProbe probe;
        QElapsedTimer total;
        probe.start();
        total.start();
        RunCallbacks callbacks = endingIn(done);
        callbacks.onText
            = [&](const QString &piece) { s.store.appendMessageText(sid, QStringLiteral("a"), piece); };
        s.agentApi.reactChatStream(
            { QStringLiteral("ssh_ops"), sid, QStringLiteral("report"), {}, {} }, callbacks);
        auto shown = [&] {
            if (!withPanel)
                return s.store.session(sid)->messages.last().content.size() == answer.size();
            const auto views = panel.findChildren<MarkdownBlocks *>();
            for (const MarkdownBlocks *view : views) {
                if (view->markdown().size() == answer.size() && view->isSettled())
                    return true;
            }
            return false;
        };
        waitFor([&] { return done && shown(); }, 60000);
        const double totalMs = double(total.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        const double gap = probe.stopMs();
        gaps.push_back(gap);
        totals.push_back(totalMs);
        std::printf("  run %d: longest event-loop gap %.1f ms, whole answer shown after %.0f ms\n", run + 1,
            gap, totalMs);
    }
    std::printf("stream %s median: longest gap %.1f ms, total %.0f ms\n\n",
        withPanel ? "through the panel" : "without the panel", median(gaps), median(totals));
}

// A long run: 2000 tool calls with their results, then a 5 MB answer. Through the panel
// (the body in 64 kB pieces), and the client's line reading alone fed one byte at a time.
// One run streamed into the panel's open session, as the live run feeds the store: each
// event's step merged in and only that step handed over (or, the old way, the whole list).
// Returns once the run is done and `shown` holds for a settled answer view.
struct PanelRun
{
    double totalMs = 0;
    double gapMs = 0;
    double cpuGapMs = 0;
    qsizetype steps = 0;
};

PanelRun streamIntoPanel(Setup &s, RightSidebar &panel, const QString &question, bool wholeList,
    const std::function<bool(const MarkdownBlocks *)> &shown, int timeoutMs)
{
    const QString sid = openTurn(s, question);
    auto steps = std::make_shared<StepList>();
    bool done = false;
    GapProbe probe;
    QElapsedTimer total;
    probe.start();
    total.start();
    RunCallbacks callbacks = endingIn(done);
    callbacks.onStep = [&, steps](const AgentStep &partial) {
        const qsizetype changed = mergeInto(*steps, partial);
        if (wholeList)
            s.store.updateMessageSteps(sid, QStringLiteral("a"), *steps);
        else
            s.store.updateMessageStep(sid, QStringLiteral("a"), *steps, changed);
    };
    callbacks.onText = [&](const QString &text) { s.store.updateMessage(sid, QStringLiteral("a"), text); };
    s.agentApi.reactChatStream({ QStringLiteral("ssh_ops"), sid, question, {}, {} }, callbacks);
    waitFor(
        [&] {
            if (!done)
                return false;
            for (const MarkdownBlocks *view : panel.findChildren<MarkdownBlocks *>()) {
                if (view->isSettled() && shown(view))
                    return true;
            }
            return false;
        },
        timeoutMs);
    PanelRun run;
    run.totalMs = double(total.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    run.gapMs = probe.stopMs();
    run.cpuGapMs = probe.longestCpuMs();
    run.steps = steps->size();
    return run;
}

void longRun(int runs)
{
    const int calls = 2000;
    const std::string answer(5 * 1024 * 1024, 'x');
    QByteArray body;
    for (int i = 0; i < calls; ++i) {
        const std::string id = "c" + std::to_string(i);
        body += dumpJsonUtf8({ { "event", "tool_call" }, { "toolCallId", id },
                    { "toolName", "executeCommand" }, { "toolInput", "echo " + std::to_string(i) } })
            + '\n';
        body += dumpJsonUtf8(
                    { { "event", "tool_result" }, { "toolCallId", id }, { "content", std::to_string(i) } })
            + '\n';
    }
    body += dumpJsonUtf8({ { "event", "text" }, { "fullText", answer } }) + '\n';
    body += dumpJsonUtf8({ { "event", "done" } }) + '\n';
    std::printf("long run: %d tool calls, answer %lld bytes, body %lld bytes\n", calls,
        (long long)answer.size(), (long long)body.size());

    std::vector<double> gaps, totals, bytewise;
    for (int run = 0; run < runs; ++run) {
        Setup s;
        FakeResponse response = FakeResponse::raw(body, "application/x-ndjson");
        response.chunked = true;
        response.inPiecesOf(64 * 1024);
        s.fake.route("POST", QStringLiteral("/api/v1/agent-runs/stream"), response);
        RightSidebar panel(&s.store, nullptr, &s.storage, &s.language, &s.theme);
        panel.resize(420, 760);
        panel.show();
        waitFor([&] { return s.store.currentAgentId().has_value(); }, 5000);
        const PanelRun result = streamIntoPanel(
            s, panel, QStringLiteral("report"), false,
            [&](const MarkdownBlocks *view) { return view->markdown().size() == qsizetype(answer.size()); },
            60000);
        totals.push_back(result.totalMs);
        gaps.push_back(result.gapMs);

        // The reading alone, one byte at a time.
        QElapsedTimer clock;
        clock.start();
        qsizetype lines = 0;
        LineFramer framer;
        RunEventFolder folder(RunEventFolder::Mode::Live, s.agentApi.texts(), {});
        for (qsizetype i = 0; i < body.size(); ++i) {
            framer.feed(QByteArray::fromRawData(body.constData() + i, 1), [&](const QString &line) {
                ++lines;
                folder.handleLine(line);
                return true;
            });
        }
        bytewise.push_back(double(clock.nsecsElapsed()) / 1e6);
        std::printf(
            "  run %d: through the panel longest gap %.1f ms, answer shown after %.0f ms; %lld lines read "
            "byte by byte in %.0f ms\n",
            run + 1, gaps.back(), totals.back(), (long long)lines, bytewise.back());
    }
    std::printf("long run median: longest gap %.1f ms, total %.0f ms, byte-by-byte reading %.0f ms\n\n",
        median(gaps), median(totals), median(bytewise));
}

// 2000 tool calls with their results (2000 steps), streamed in small pieces so that the panel shows
// the run growing, and a short answer. `visibleSteps` 0 lays out every step.
void stepsRun(int runs)
{
    const int calls = 2000; // a step each, its result merged into it
    QByteArray body;
    for (int i = 0; i < calls; ++i) {
        const std::string id = "c" + std::to_string(i);
        body += dumpJsonUtf8({ { "event", "tool_call" }, { "toolCallId", id },
                    { "toolName", "executeCommand" }, { "toolInput", "uptime # " + std::to_string(i) } })
            + '\n';
        body += dumpJsonUtf8({ { "event", "tool_result" }, { "toolCallId", id },
                    { "content", "up 3 days, load average: 0.1" } })
            + '\n';
    }
    body += dumpJsonUtf8({ { "event", "text" }, { "fullText", "All hosts are up." } }) + '\n';
    body += dumpJsonUtf8({ { "event", "done" } }) + '\n';

    struct Row
    {
        const char *name;
        int visibleSteps;
        bool wholeList; // the store combines the whole list on every event
        std::vector<double> gaps, cpuGaps, totals;
        qsizetype steps = 0;
    };
    // The first row is the panel as it was: every step laid out, the whole list combined
    // per event.
    Row rows[] = { { "before: every step, whole list", 0, true, {}, {}, {} },
        { "after: newest steps, one step", -1, false, {}, {}, {} } };
    // CORVANE_BENCH_STEPS_NEWEST_ONLY: skip the slow row (for a profile of the other).
    const bool newestOnly = qEnvironmentVariableIsSet("CORVANE_BENCH_STEPS_NEWEST_ONLY");
    for (int run = 0; run < runs; ++run) {
        for (Row &row : rows) {
            if (newestOnly && row.visibleSteps == 0)
                continue;
            Setup s;
            FakeResponse response = FakeResponse::raw(body, "application/x-ndjson");
            response.chunked = true;
            response.inPiecesOf(4 * 1024);
            s.fake.route("POST", QStringLiteral("/api/v1/agent-runs/stream"), response);
            RightSidebar panel(&s.store, nullptr, &s.storage, &s.language, &s.theme);
            if (row.visibleSteps >= 0)
                panel.viewContext().visibleSteps = row.visibleSteps;
            panel.resize(420, 760);
            panel.show();
            waitFor([&] { return s.store.currentAgentId().has_value(); }, 5000);
            const PanelRun result = streamIntoPanel(
                s, panel, QStringLiteral("check"), row.wholeList,
                [](const MarkdownBlocks *view) {
                    return view->markdown() == QLatin1String("All hosts are up.");
                },
                120000);
            row.totals.push_back(result.totalMs);
            row.gaps.push_back(result.gapMs);
            row.cpuGaps.push_back(result.cpuGapMs);
            row.steps = result.steps;
            std::printf("  run %d, %s: %lld steps, longest gap %.1f ms (%.1f ms of CPU), answer shown after "
                        "%.0f ms\n",
                run + 1, row.name, (long long)row.steps, row.gaps.back(), row.cpuGaps.back(),
                row.totals.back());
        }
    }
    for (const Row &row : rows) {
        if (row.gaps.empty())
            continue;
        std::printf("steps run median, %s: longest gap %.1f ms (%.1f ms of CPU), total %.0f ms\n", row.name,
            median(row.gaps), median(row.cpuGaps), median(row.totals));
    }
    std::printf("\n");
}

Json storedHistory(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            list.push_back({ { "id", i }, { "role", "user" }, { "createdAt", 1700000000000LL + i * 1000 },
                { "content",
                    "Current server: web-1 (root@10.0.0.5:22)\n\ncheck the disk usage of /var, round "
                        + std::to_string(i) } });
            continue;
        }
        Json steps = Json::array();
        steps.push_back({ { "id", 1 }, { "stepType", "react_event" }, { "stepIndex", 1 },
            { "outputJson",
                dumpJson({ { "event", "tool_call" }, { "toolCallId", "c" }, { "toolName", "executeCommand" },
                             { "toolInput", "df -h /var" } })
                    .toStdString() } });
        steps.push_back({ { "id", 2 }, { "stepType", "react_event" }, { "stepIndex", 2 },
            { "outputJson",
                dumpJson({ { "event", "tool_result" }, { "toolCallId", "c" },
                             { "content",
                                 "Filesystem Size Used Avail Use% Mounted on\n/dev/sda1 40G 31G 9G 78% /" } })
                    .toStdString() } });
        list.push_back({ { "id", i }, { "role", "assistant" }, { "createdAt", 1700000000000LL + i * 1000 },
            { "content",
                "Disk at **78%**.\n\n- `/var/log`: 3 GB\n- `/var/lib/docker`: 12 GB\n\n```bash\ndocker "
                "system prune\n```" },
            { "steps", steps } });
    }
    return list;
}

void sessionOpen(int runs)
{
    std::vector<double> times;
    const Json history = storedHistory(500);
    for (int run = 0; run < runs; ++run) {
        Setup s;
        QElapsedTimer clock;
        qint64 replied = 0;
        s.fake.route("GET", QStringLiteral("/api/v1/agent-sessions/big"),
            FakeResponse::envelope({ { "id", "big" }, { "agentType", "ssh_ops" }, { "title", "Big" },
                { "messageCount", 500 } }));
        s.fake.route("GET", QStringLiteral("/api/v1/agent-sessions/big/messages"),
            [&](const RecordedRequest &) { return FakeResponse::envelope(history); });
        RightSidebar panel(&s.store, nullptr, &s.storage, &s.language, &s.theme);
        panel.resize(420, 760);
        panel.show();
        waitFor([&] { return s.store.currentAgentId().has_value(); }, 5000);
        QCoreApplication::processEvents();
        // The reply is in when the network layer has it: measure from the moment the
        // store starts rebuilding (the messages request's reply has been read).
        bool painted = false;
        struct PaintWatch : QObject
        {
            bool *painted;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    *painted = true;
                return false;
            }
        } watch;
        watch.painted = &painted;
        QObject::connect(&s.store, &AgentChatStore::messagesReset, &panel, [&] {
            // Counted from the reply: messagesReset follows the rebuild at once, so the
            // reply time is taken when the request finished (below).
        });
        auto *viewport = panel.messageList()->viewport();
        viewport->installEventFilter(&watch);
        clock.start();
        QObject::connect(s.client.network(), &QNetworkAccessManager::finished, &panel,
            [&](QNetworkReply *) { replied = clock.nsecsElapsed(); });
        s.store.loadSessionMessages(QStringLiteral("big")).detach();
        waitFor(
            [&] {
                return s.store.session(QStringLiteral("big"))
                    && !s.store.session(QStringLiteral("big"))->messages.isEmpty();
            },
            10000);
        painted = false;
        panel.messageList()->viewport()->repaint();
        waitFor([&] { return painted; }, 5000);
        const double ms = double(clock.nsecsElapsed() - replied) / 1e6;
        times.push_back(ms);
        std::printf("  run %d: %d messages, first page painted %.1f ms after the history reply\n", run + 1,
            int(s.store.session(QStringLiteral("big"))->messages.size()), ms);
    }
    std::printf("session open median: %.1f ms\n", median(times));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // CORVANE_BENCH_ONLY=steps: the long-run cases alone.
    if (qgetenv("CORVANE_BENCH_ONLY") == "steps") {
        stepsRun(std::min(runs, 3));
        return 0;
    }
    streamRun(runs, true);
    streamRun(runs, false);
    if (!qEnvironmentVariableIsSet("CORVANE_BENCH_SKIP_LONG_RUN")) {
        stepsRun(std::min(runs, 3));
        longRun(std::min(runs, 3));
    }
    sessionOpen(runs);
    return 0;
}
