#pragma once

#include <QObject>
#include <QString>

// A sender with a two-argument signal, for the signal awaiter tests.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    void fired(int value, QString label);
};
