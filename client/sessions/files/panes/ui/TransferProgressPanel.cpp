/*
 * Shows one progress record and redraws itself from it. Changes of the record, the language, the
 * width and the download flag all lead to refresh(), which hides the panel when the record is
 * inactive and otherwise rebuilds every text from its full string. Heading and status are cut to
 * the width left over, with the full wording kept in tooltips. Colours are applied separately by
 * restyle(), and cancelling is only signalled, not carried out here.
 */
#include "TransferProgressPanel.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/files/TransferProgress.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace corvane::files {

TransferProgressPanel::TransferProgressPanel(
    TransferProgress *progress, LanguageStore *language, ThemeStore *theme, QWidget *parent)
    : QFrame(parent)
    , m_progress(progress)
    , m_language(language)
    , m_theme(theme)
    , m_heading(new QLabel(this))
    , m_percent(new QLabel(this))
    , m_cancel(new QPushButton(this))
    , m_bar(new QProgressBar(this))
    , m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("transferProgress"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->addWidget(m_heading, 0, 0);
    grid->addWidget(m_percent, 0, 1, Qt::AlignRight);
    grid->addWidget(m_cancel, 0, 2);
    grid->addWidget(m_bar, 1, 0, 1, 3);
    grid->addWidget(m_status, 2, 0, 1, 3);
    // The heading column takes the spare width, which keeps the percentage and the cancel button
    // at the right edge.
    grid->setColumnStretch(0, 1);
    // The range matches the percentage that refresh() passes in, so no scaling is needed.
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    // File names appear in this label, and plain text keeps markup characters in a name from being
    // interpreted.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setMinimumWidth(10);
    m_heading->setTextFormat(Qt::PlainText);
    // Both texts are elided to the panel's width (the local half of the transfer
    // workspace can be very narrow), so neither may hold the panel at its full length.
    m_heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_cancel->setCursor(Qt::PointingHandCursor);
    connect(m_cancel, &QPushButton::clicked, this, &TransferProgressPanel::cancelRequested);
    connect(progress, &TransferProgress::changed, this, &TransferProgressPanel::refresh);
    connect(language, &LanguageStore::languageChanged, this, &TransferProgressPanel::refresh);
    connect(theme, &ThemeStore::themeChanged, this, &TransferProgressPanel::restyle);
    // The style sheet sets the button's padding, which counts in the size hint refresh() measures,
    // so styling goes first.
    restyle();
    refresh();
}

void TransferProgressPanel::setDownloading(bool downloading)
{
    // The flag changes only the wording of heading and status; the refresh shows it at once if a
    // transfer is active.
    m_downloading = downloading;
    refresh();
}

QString TransferProgressPanel::headingText() const
{
    if (m_downloading)
        return m_language->t(QStringLiteral("downloadProgress"));
    TextVars vars;
    // Uploads count files, so the translated text gets the current and total numbers filled in.
    vars.emplace_back(QStringLiteral("current"), QString::number(m_progress->current()));
    vars.emplace_back(QStringLiteral("total"), QString::number(m_progress->total()));
    return m_language->t(QStringLiteral("uploadProgress"), vars);
}

QString TransferProgressPanel::statusText() const
{
    // A download's status is shown as the record gives it, while an upload's file name is set into
    // a translated sentence.
    if (m_downloading)
        return m_progress->currentFile();
    TextVars vars;
    vars.emplace_back(QStringLiteral("file"), m_progress->currentFile());
    return m_language->t(QStringLiteral("uploading"), vars);
}

void TransferProgressPanel::refresh()
{
    setVisible(m_progress->active());
    // While inactive, the labels keep their old texts; they are rebuilt on the first refresh after
    // the record becomes active.
    if (!m_progress->active())
        return;
    // Percentage and button texts are set before the heading because their size hints decide how
    // much room it gets.
    m_percent->setText(QString::number(m_progress->percent()) + QLatin1Char('%'));
    m_cancel->setText(m_language->t(QStringLiteral("cancel")));
    m_cancel->setAccessibleName(m_cancel->text());
    m_cancel->setVisible(m_progress->cancellable());
    const QString heading = headingText();
    // The 24 is the left and right margin of 12 each and the 8 is the column spacing, so both must
    // follow the grid set up in the constructor. At width 300, with a 30 pixel percentage and a 60
    // pixel button, 300 - 24 - 8 - 30 leaves 238, and the button with its spacing brings that to
    // 170.
    int headingRoom = width() - 24 - 8 - m_percent->sizeHint().width();
    if (m_progress->cancellable())
        headingRoom -= 8 + m_cancel->sizeHint().width();
    // In a very narrow panel the room can turn negative, so it is held at 0.
    m_heading->setText(
        m_heading->fontMetrics().elidedText(heading, Qt::ElideRight, std::max(0, headingRoom)));
    // The tooltip is set only when the heading was shortened, and an empty string removes an
    // earlier one.
    m_heading->setToolTip(m_heading->text() == heading ? QString() : heading);
    m_bar->setValue(m_progress->percent());
    // The bar shows no text of its own, so assistive tools get the full heading as its name.
    m_bar->setAccessibleName(headingText());
    const QString status = statusText();
    // Eliding in the middle keeps both the start and the end of the status, such as a file's
    // extension.
    m_status->setText(m_status->fontMetrics().elidedText(status, Qt::ElideMiddle, std::max(0, width() - 24)));
    m_status->setToolTip(status);
}

void TransferProgressPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Elided texts depend on the width, so they are cut anew from the full strings and grow back
    // when the panel widens.
    refresh();
}

void TransferProgressPanel::restyle()
{
    const Palette &c = m_theme->colors();
    setStyleSheet(QStringLiteral("QFrame#transferProgress { background: %1; border-top: 1px solid %2; }"
                                 "QFrame#transferProgress QLabel { color: %3; background: transparent; }"
                                 "QProgressBar { background: %4; border: none; border-radius: 3px; }"
                                 "QProgressBar::chunk { background: %5; border-radius: 3px; }"
                                 "QPushButton { color: %3; background: %4; border: 1px solid %2; "
                                 "border-radius: 5px; padding: 2px 10px; }"
                                 "QPushButton:hover { border-color: %5; }"
                                 "QPushButton:focus { border-color: %5; }")
                      .arg(c.bgSecondary, c.border, c.text, c.bgTertiary, c.accent));
    // A label's own style sheet wins over the panel's, so the status is dimmed although the rule
    // above colours all labels.
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(c.textDim));
}

} // namespace corvane::files
