#pragma once
// The welcome window: a borderless full-screen window on the second screen (on the only screen
// when there is one) that greets each person the desk signs in or out and shows the notice
// while idle. The desk opens it at the start of a run, fills it after each outcome and closes
// it at the end.

#include <QTimer>
#include <QWidget>

#include <memory>

#include "meetings/signin/SignRoad.h"
#include "meetings/welcome/WelcomeLayout.h"

class QScreen;

namespace Ui {
class TfrmFloat;
}

namespace marlox {

class AppContext;
struct TProgramSettings;

class TfrmFloat : public QWidget {
    Q_OBJECT
public:
    TfrmFloat(AppContext& app, const TProgramSettings& settings);
    ~TfrmFloat() override;

    /// The screen the window goes to: the second of the system's screens, else the primary.
    static QScreen* TargetScreen();

    /// Shows a person (the desk's card) and starts the display time anew.
    void ShowScreenInfo(const TLookupRow& person, const QImage& photo);
    /// Back to idle: fields empty, photo cleared, notice shown.
    void Refresh();
    /// One second of display time; after the refresh time the window is idle again.
    void tmr1Timer();

    /// Seconds the current person has been shown.
    int ifreshtime = 0;
    bool IsCounting() const { return tmr1.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormActivate();
    void FormShow();

    std::unique_ptr<Ui::TfrmFloat> ui;
    AppContext& app_;
    const TProgramSettings& settings_;
    TNameGroupNoList nameList_;
    QTimer tmr1;
    bool shown_ = false;
};

}  // namespace marlox
