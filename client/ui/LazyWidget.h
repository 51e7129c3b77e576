#pragma once

// Stands in for a view that is not on screen at start: the view is built the first time
// this widget is shown (or when build() is called), so a panel the user never opens
// costs neither the time nor the memory of its widgets.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

class LazyWidget : public QWidget
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *(QWidget *parent)>;

    explicit LazyWidget(Factory factory, QWidget *parent = nullptr);

    // The built view, or null until it is built.
    QWidget *view() const { return m_view; }
    // Builds the view now if it is not built yet.
    QWidget *build();

signals:
    void built(QWidget *view);

protected:
    void showEvent(QShowEvent *event) override;

private:
    Factory m_factory;
    QPointer<QWidget> m_view;
};

} // namespace corvane
