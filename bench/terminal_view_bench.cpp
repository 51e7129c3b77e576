// Throughput of the whole terminal view (emulation, screen updates and the paints its
// timers schedule, offscreen) on a byte stream, and the longest gap of the event loop
// while a burst is parsed. Run it beside the web-terminal yardstick on the same bytes:
//   python3 shared/bench/terminal-stream.py 20 > stream.bin
//   bench_terminal_view stream.bin
// Without an argument it generates a plain 20 MB stream itself.

#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/terminal/emulation/TerminalCore.h"
#include "client/sessions/terminal/ui/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace corvane;
using namespace corvane::terminal;

int main(int argc, char **argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QByteArray data;
    if (argc > 1) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        data = file.readAll();
    } else {
        for (int i = 0; data.size() < 20 * 1024 * 1024; ++i)
            data += "\x1b[32mline\x1b[0m " + QByteArray::number(i)
                + " the quick brown fox jumps over the lazy dog\r\n";
    }

    TerminalView view(std::make_unique<TerminalCore>(40, 120, 100000),
        TerminalColors::fromPalette(ThemeStore::palette(QStringLiteral("dark"))));
    view.resize(view.sizeForGrid(120, 40));
    view.show();
    view.fit();
    // A terminal is on screen before its output arrives: its first paint (fonts loaded,
    // glyph cache filled) is not part of the burst.
    view.repaint();
    QCoreApplication::processEvents();

    // The stream arrives in 16 KiB messages, as fast as the loop takes them; a 1 ms
    // timer measures how long the loop is ever kept from turning.
    constexpr qsizetype kChunk = 16384;
    qsizetype offset = 0;
    qint64 longestGapNs = 0;
    QElapsedTimer gapClock;
    gapClock.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, gapClock.nsecsElapsed());
        gapClock.restart();
    });
    probe.start();

    QElapsedTimer total;
    total.start();
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Like a socket: what has arrived is handed over, then the loop turns.
        for (int i = 0; i < 16 && offset < data.size(); ++i) {
            view.writeBytes(data.mid(offset, kChunk));
            offset += kChunk;
        }
        if (offset >= data.size() && !view.hasPendingBytes() && !view.repaintScheduled())
            app.quit();
    });
    feeder.start();
    const int paintsBefore = view.paintCount();
    app.exec();
    const double seconds = total.nsecsElapsed() / 1e9;
    const double mb = data.size() / 1048576.0;
    std::printf("corvane view (offscreen paints): %.1f MB in %.2f s = %.1f MB/s; %d paints; "
                "longest event-loop gap %.1f ms\n",
        mb, seconds, mb / seconds, view.paintCount() - paintsBefore, longestGapNs / 1e6);

    // The emulation alone on the same bytes, for the share the view adds.
    TerminalCore bare(40, 120, 100000);
    QElapsedTimer parse;
    parse.start();
    for (qsizetype at = 0; at < data.size(); at += kChunk) {
        const QByteArray piece = data.mid(at, kChunk);
        bare.feed(std::string_view(piece.constData(), size_t(piece.size())));
        bare.takeDamage();
    }
    const double parseSeconds = parse.nsecsElapsed() / 1e9;
    std::printf("emulation alone: %.1f MB/s\n", mb / parseSeconds);
    return 0;
}
