#pragma once

// The recent audit entries in the settings dialog's security section: "testing..." while
// the request runs, an empty box when there are none, else one box per entry in the
// order received.

#include "client/core/json/Json.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace corvane::shell {

class AuditListView : public QWidget
{
    Q_OBJECT
public:
    explicit AuditListView(QWidget *parent = nullptr);

    void show(const QList<Json> &entries, bool loading, const QString &language, const QString &loadingText,
        const QString &emptyText);
    int rowCount() const { return m_rows; }

private:
    QVBoxLayout *m_layout;
    int m_rows = 0;
};

} // namespace corvane::shell
