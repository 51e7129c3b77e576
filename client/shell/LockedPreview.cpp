/*
 * Paints a made-up picture of the main window with plain shapes and sample text, sharp or softly
 * blurred. The sharp form is drawn directly on each paint event. The blurred form is drawn once at
 * half size into m_soft, blurred there and stretched over the widget until something drops it.
 * paintScene serves both and takes its layout from the full widget size, so the two match.
 */
#include "LockedPreview.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <vector>

namespace corvane::shell {

LockedPreview::LockedPreview(const LanguageStore *language, const ThemeStore *theme, QWidget *parent)
    : QWidget(parent)
    , m_language(language)
    , m_theme(theme)
{
    // Clicks pass through to whatever lies beneath, as the picture has nothing to operate.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt then skips clearing the background, so a paint must cover the whole widget; paintScene
    // does so with its first fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    // Theme colours and translated texts are baked into the cached picture, so either change makes
    // it stale.
    connect(theme, &ThemeStore::themeChanged, this, &LockedPreview::dropSoftPicture);
    connect(language, &LanguageStore::languageChanged, this, &LockedPreview::dropSoftPicture);
}

void LockedPreview::setBlurred(bool blurred)
{
    if (blurred == m_blurred)
        return;
    m_blurred = blurred;
    dropSoftPicture();
}

void LockedPreview::dropSoftPicture()
{
    m_soft = QImage();
    update();
}

void LockedPreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No update call is needed here, since a resize brings a paint event by itself.
    m_soft = QImage();
}

namespace {

// One pass of a box blur of radius 1 over premultiplied ARGB, rows then columns, in
// place. Two passes come close to the gentle Gaussian the card's backdrop wants.
void boxBlur(QImage &image)
{
    const int w = image.width(), h = image.height();
    if (w < 3 || h < 3)
        return;
    // Works on a copy of the line, because pixels already written would otherwise flow into their
    // neighbours' averages. The stride is the distance between neighbouring pixels, 1 along a row
    // and a full row down a column, so one routine serves both directions. At the ends the edge
    // pixel stands in for the missing neighbour.
    auto blurLine = [](QRgb *first, int count, qsizetype stride, std::vector<QRgb> &copy) {
        copy.resize(size_t(count));
        for (int i = 0; i < count; ++i)
            copy[size_t(i)] = first[i * stride];
        for (int i = 0; i < count; ++i) {
            const QRgb a = copy[size_t(std::max(i - 1, 0))], b = copy[size_t(i)],
                       c = copy[size_t(std::min(i + 1, count - 1))];
            // Averages one 8-bit channel and puts it back in place: 0, 90 and 30 give 40. With
            // premultiplied colours the four channels can be averaged independently.
            auto mix = [&](int shift) {
                return ((((a >> shift) & 0xff) + ((b >> shift) & 0xff) + ((c >> shift) & 0xff)) / 3) << shift;
            };
            first[i * stride] = mix(24) | mix(16) | mix(8) | mix(0);
        }
    };
    std::vector<QRgb> copy;
    // Converted from bytes to pixels, as the row length of an image may include padding beyond its
    // width.
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto *bits = reinterpret_cast<QRgb *>(image.bits());
    for (int y = 0; y < h; ++y)
        blurLine(bits + y * stride, w, 1, copy);
    for (int x = 0; x < w; ++x)
        blurLine(bits + x, h, stride, copy);
}

} // namespace

void LockedPreview::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!m_blurred) {
        paintScene(p, width(), height());
        return;
    }
    if (m_soft.isNull()) {
        // At least 1 by 1, since an image with a zero side is null and could not be painted on.
        m_soft = QImage(
            std::max(1, width() / 2), std::max(1, height() / 2), QImage::Format_ARGB32_Premultiplied);
        QPainter half(&m_soft);
        // A painter on an image does not start with the widget's font, so it is set to match the
        // sharp form.
        half.setFont(font());
        // The scene is drawn in full-size coordinates and shrunk by the painter, so the width
        // limits in paintScene see the real width.
        half.scale(0.5, 0.5);
        paintScene(half, width(), height());
        // The painter must be finished before the pixels are changed directly.
        half.end();
        // Two passes weigh five neighbours 1, 2, 3, 2, 1 out of 9. At half size that spans about
        // 10 screen pixels.
        boxBlur(m_soft);
        boxBlur(m_soft);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), m_soft);
}

void LockedPreview::paintScene(QPainter &p, int w, int h) const
{
    const Palette &c = m_theme->colors();
    const QColor bg(c.bgPrimary), panel(c.bgSecondary), raised(c.bgTertiary), border(c.border), text(c.text),
        dim(c.textDim), accent(c.accent), green(c.green);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, w, h), bg);
    auto t = [this](const char *key) { return m_language->t(QString::fromLatin1(key)); };
    // Leaves the painter without a pen and with its own brush, so text or outlines drawn after it
    // must set the pen again.
    auto block = [&p](const QRectF &r, const QColor &color, qreal radius = 4) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(r, radius, radius);
    };

    // Top bar: logo, name, two grey squares at the right.
    const int barH = 44;
    p.fillRect(QRect(0, 0, w, barH), panel);
    p.fillRect(QRect(0, barH - 1, w, 1), border);
    const QIcon icon = QGuiApplication::windowIcon();
    if (!icon.isNull())
        p.drawPixmap(14, 12, icon.pixmap(QSize(20, 20)));
    QFont font = p.font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(text);
    p.drawText(QRect(42, 0, 200, barH), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Corvane"));
    font.setBold(false);
    p.setFont(font);
    block(QRectF(w - 76, 12, 22, 20), raised);
    block(QRectF(w - 44, 12, 22, 20), raised);

    // Left edge of the space still free. The rail and the server column move it right when the
    // width has room for them: 0 below 640, 52 from 640 and 312 from 768.
    int x = 0;
    if (w >= 640) {
        const int railW = 52;
        p.fillRect(QRect(0, barH, railW, h - barH), panel);
        p.fillRect(QRect(railW - 1, barH, 1, h - barH), border);
        for (int i = 0; i < 4; ++i)
            block(QRectF(13, barH + 14 + i * 40, 26, 26), raised, 6);
        x = railW;
    }
    if (w >= 768) {
        const int colW = 260;
        p.fillRect(QRect(x, barH, colW, h - barH), panel);
        p.fillRect(QRect(x + colW - 1, barH, 1, h - barH), border);
        block(QRectF(x + 14, barH + 14, colW - 28, 30), raised, 6);
        const char *servers[]
            = { "lockedPreviewServerProduction", "lockedPreviewServerEuNode", "lockedPreviewServerAudit" };
        for (int i = 0; i < 3; ++i) {
            const QRectF card(x + 14, barH + 58 + i * 58, colW - 28, 48);
            block(card, i == 0 ? raised : bg, 8);
            // The dot has no outline because block has just switched the pen off.
            p.setBrush(i == 0 ? accent : dim);
            p.drawEllipse(QPointF(card.left() + 16, card.center().y() - 6), 4, 4);
            p.setPen(text);
            p.drawText(card.adjusted(30, 6, -8, -22), Qt::AlignLeft | Qt::AlignVCenter, t(servers[i]));
            block(QRectF(card.left() + 30, card.top() + 30, card.width() * 0.45, 6), border, 3);
        }
        x += colW;
    }
    // Right edge of the free space. At 1280 by 800 it becomes 980 with x at 312, so the terminal
    // card starts at 336 and is 620 wide and 708 high.
    int right = w;
    if (w >= 1024) {
        const int panelW = 300;
        right = w - panelW;
        p.fillRect(QRect(right, barH, panelW, h - barH), panel);
        p.fillRect(QRect(right, barH, 1, h - barH), border);
        p.setPen(text);
        p.drawText(QRect(right + 18, barH + 12, panelW - 36, 24), Qt::AlignLeft | Qt::AlignVCenter,
            t("openOpsCenter"));
        // Alternates full and 70% width, 264 and 184.8 px, to look like uneven content.
        for (int i = 0; i < 4; ++i)
            block(QRectF(right + 18, barH + 52 + i * 64, (panelW - 36) * (i % 2 ? 0.7 : 1.0), 48), raised, 8);
    }

    // The dimmed terminal card.
    const QRectF term(x + 24, barH + 24, qMax(120, right - x - 48), qMax(160, h - barH - 48));
    // Applies to the card and its contents alike, until it is reset at the end.
    p.setOpacity(0.75);
    block(term, panel, 10);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(term, 10, 10);
    p.setPen(text);
    p.drawText(
        term.adjusted(16, 10, -16, 0).toRect(), Qt::AlignLeft | Qt::AlignTop, t("lockedPreviewSshSession"));
    p.fillRect(QRectF(term.left(), term.top() + 38, term.width(), 1), border);
    QFont mono(QStringLiteral("monospace"));
    // Asks for a fixed-width fallback where no font of that name exists.
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(12);
    p.setFont(mono);
    const QStringList lines { QStringLiteral("$ ssh admin@gateway.prod.example.com"),
        QStringLiteral("Last login: Wed May 27 09:24:18 UTC 2026"),
        QStringLiteral("$ systemctl status tolvern-server"), QStringLiteral("tolvern-server.service active"),
        QStringLiteral("$ tail -f /var/log/tolvern/audit.log") };
    for (int i = 0; i < lines.size(); ++i) {
        // Index 3 is the service status line, so the green is tied to the order of the list above.
        p.setPen(i == 3 ? green : (lines[i].startsWith(QLatin1Char('$')) ? text : dim));
        p.drawText(QPointF(term.left() + 16, term.top() + 62 + i * 20), lines[i]);
    }
    p.setFont(font);
    const char *meters[] = { "CPU", "Memory", "Disk" };
    const qreal fills[] = { 0.38, 0.56, 0.74 };
    // Follows the number of lines: five of them put the meters 62 + 100 + 10 = 172 px below the
    // card's top.
    const qreal meterTop = term.top() + 62 + lines.size() * 20 + 10;
    // Takes off 16 px at both sides and two gaps of 16; a card 620 wide leaves about 185 for a
    // meter.
    const qreal meterW = (term.width() - 32 - 2 * 16) / 3;
    for (int i = 0; i < 3; ++i) {
        const qreal mx = term.left() + 16 + i * (meterW + 16);
        p.setPen(dim);
        p.drawText(QRectF(mx, meterTop, meterW, 18), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("%1  %2%").arg(QString::fromLatin1(meters[i])).arg(qRound(fills[i] * 100)));
        // The full-width track goes first, then the filled part over it.
        block(QRectF(mx, meterTop + 22, meterW, 6), raised, 3);
        block(QRectF(mx, meterTop + 22, meterW * fills[i], 6), accent, 3);
    }
    p.setOpacity(1.0);
}

} // namespace corvane::shell
