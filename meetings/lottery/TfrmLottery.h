#pragma once
// The prize draw: a full-screen show that draws the unfinished prizes one after another among
// the current meeting's participants who signed in and have not won. While it rolls, the names
// of the current prize change twenty times a second; "停  止" makes the names shown the winners
// and records them. The random numbers and the ticks come from outside, so tests can drive both.

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "meetings/lottery/LotteryDraw.h"
#include "shell/entities/EntityTables.h"
#include "shell/util/FontFile.h"

class QLabel;

namespace Ui {
class TfrmLottery;
}

namespace marlox {

class AppContext;
struct TProgramSettings;

/// What drives the rolling: calls its tick every 50 ms while started.
class TDrawTicker {
public:
    virtual ~TDrawTicker() = default;
    virtual void Start(std::function<void()> tick) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

/// The window's own ticker: a 50 ms Qt timer named "tmr1", a child of `owner`.
class TTimerTicker final : public TDrawTicker {
public:
    explicit TTimerTicker(QObject& owner);
    /// Stops the timer and cuts it from this ticker (the owner frees it).
    ~TTimerTicker() override;
    TTimerTicker(const TTimerTicker&) = delete;
    TTimerTicker& operator=(const TTimerTicker&) = delete;
    void Start(std::function<void()> tick) override;
    void Stop() override;
    bool Active() const override;

private:
    QPointer<QTimer> tmr1;  ///< Owned by the owner.
    std::function<void()> tick_;
};

class TfrmLottery : public QDialog {
    Q_OBJECT
public:
    /// `random` is the program's draw engine; without `ticker` the window ticks on its own timer.
    TfrmLottery(AppContext& app, const TProgramSettings& settings,
                std::shared_ptr<TDrawRandom> random, std::unique_ptr<TDrawTicker> ticker = nullptr,
                QWidget* parent = nullptr);
    ~TfrmLottery() override;

    void FormShow();
    /// "开始抽奖".
    void btn1Click();
    /// One tick: new names for every label of the current prize, laid out.
    void tmr1Timer();
    /// "停  止": the names shown win and are recorded.
    void btn2Click();
    /// "继  续": the next prize.
    void btn3Click();
    /// "清 除": empties the names shown; nothing is written.
    void btn6Click();
    /// "取 消": takes the recorded winners of the current prize back.
    void btn7Click();
    /// "退  出".
    void btn4Click();

    /// Prepares the current prize: checks it and reads its pool; false when it cannot roll.
    bool ShowSignEmp();
    /// Makes the empty name labels of the current prize.
    void CreateImage();
    /// Records the winners shown; false (after its message) when that fails.
    bool SetIsZj();
    /// Takes the winners of the current prize back; false (after its message) when that fails.
    bool SetNoIsZj();

    /// The unfinished prizes read at show, most recent first.
    std::unique_ptr<TlotteryList> LotteryList;
    /// Index of the current prize in LotteryList.
    int neiding = 0;

    /// The name labels of the current prize.
    std::vector<QLabel*> Labels() const;
    /// How many names of the current prize go in a row: `rownum`, or fewer when the names would
    /// not fit a row of the window at the prize font.
    int RowNum() const { return rowNum_; }
    /// Whether the names are rolling.
    bool Rolling() const { return ticker_->Active(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FreeLabels();
    void PlaceControls();
    /// The font of the current prize's `count` names and how many go in a row (see CreateImage).
    QFont RowFont(int count, int& perRow) const;
    const Tlottery& CurrentPrize() const { return *LotteryList->Get(neiding); }

    std::unique_ptr<Ui::TfrmLottery> ui;
    AppContext& app_;
    const TProgramSettings& settings_;
    std::shared_ptr<TDrawRandom> random_;
    std::unique_ptr<TDrawTicker> ticker_;
    TFontSpec font_;
    std::vector<TDrawCandidate> Cds;     ///< The pool of the current prize.
    std::vector<TDrawCandidate> shown_;  ///< The candidate on each label.
    std::string drawId_;  ///< The id the shown winners were recorded under ("取 消" names it).
    std::vector<std::unique_ptr<QLabel>> labels_;  ///< Children of the window.
    int rowNum_ = 0;                               ///< Names a row of the current prize.
    bool redraw_ = false;  ///< The current prize's winners were taken back: "继  续" draws it.
    bool formShown_ = false;
};

}  // namespace marlox
