#pragma once

// The product frame: a top bar with the product's mark and name, the workspace area and
// a status line. The application shell fills the workspace; until it does, the frame is
// what the window shows.

#include <QFrame>

class QLabel;

namespace corvane {

class LanguageStore;

class ProductFrame : public QFrame
{
    Q_OBJECT
public:
    ProductFrame(LanguageStore *language, const QString &productName, const QString &version,
        QWidget *parent = nullptr);

    // The area below the top bar, for the shell's content.
    QWidget *workspace() const { return m_workspace; }

private:
    void retranslate();

    LanguageStore *m_language;
    QString m_version;
    QWidget *m_workspace;
    QLabel *m_connection;
    QLabel *m_versionLabel;
};

} // namespace corvane
