#pragma once
// The main window until the real one lands: the application title and an empty page host.
#include <QMainWindow>
#include <QWidget>

#include "shell/app/AppContext.h"

namespace marlox {

class PlaceholderMainWindow : public QMainWindow {
public:
    explicit PlaceholderMainWindow(AppContext& app)
    {
        setObjectName(QStringLiteral("frmMain"));
        setWindowTitle(QStringLiteral("Marlox会议签到管理软件"));
        resize(1155, 754);
        auto* host = new QWidget(this);
        host->setObjectName(QStringLiteral("pnl1"));
        setCentralWidget(host);
        app.pnl1 = host;
    }
};

}  // namespace marlox
