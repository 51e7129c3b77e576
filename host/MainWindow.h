#pragma once

#include "StaticConfig.h"

#include <QMainWindow>

namespace corvane::host {

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const WindowSettings &settings, QWidget *parent = nullptr);
};

} // namespace corvane::host
