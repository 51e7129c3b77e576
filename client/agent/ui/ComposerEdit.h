#pragma once

// The composer's editor: plain text only (pastes drop their formatting), the send keys
// of the chosen shortcut, and the caret remembered for attachments inserted later.

#include <QTextEdit>

#include <functional>

namespace corvane::agent {

class ComposerEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit ComposerEdit(QWidget *parent = nullptr);

    void setSendOnEnter(bool sendOnEnter) { m_sendOnEnter = sendOnEnter; }
    bool sendOnEnter() const { return m_sendOnEnter; }
    // The message: the plain text, no-break spaces as spaces, an inline attachment chip
    // as the text it carries under kChipTextProperty.
    QString messageText() const;
    static constexpr int kChipObjectType = QTextFormat::UserObject + 7;
    static constexpr int kChipRecordProperty = QTextFormat::UserProperty + 7;
    static constexpr int kChipTextProperty = QTextFormat::UserProperty + 8;
    int rememberedCaret() const { return m_caret; }

    // A send key was pressed (the panel decides whether it sends).
    std::function<void()> onSendKey;
    // Pasted images become attachments; returns true when it took the paste (also
    // when it could not read an image: such a paste adds nothing).
    std::function<bool(const QMimeData *)> onPasteImages;

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_sendOnEnter = true;
    int m_caret = 0;
};

} // namespace corvane::agent
