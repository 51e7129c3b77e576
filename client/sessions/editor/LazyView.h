#pragma once

// A place whose view is built the first time it is shown, not at start: until then (and
// for the one turn of the event loop it takes) it shows a "loading" text.

#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace corvane::editor {

class LazyView : public QWidget
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *(QWidget *parent)>;

    LazyView(Factory factory, QWidget *parent = nullptr);

    QWidget *view() const { return m_view; }
    QLabel *placeholder() const { return m_placeholder; }
    void setPlaceholderText(const QString &text);
    // Builds the view now if it is not built yet.
    QWidget *build();

signals:
    void built(QWidget *view);

protected:
    void showEvent(QShowEvent *event) override;

private:
    Factory m_factory;
    QStackedLayout *m_stack;
    QLabel *m_placeholder;
    QWidget *m_view = nullptr;
    bool m_scheduled = false;
};

} // namespace corvane::editor
