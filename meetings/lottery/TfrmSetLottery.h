#pragma once
// The prize list: every prize with its number of winners, its "默认中奖" text, the winners of its
// last draw and whether it was drawn. Adds, changes and deletes prizes through the editor,
// resets the draw of the current meeting, and exports the winners as a workbook that it then
// opens with the desktop's application for it.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

#include "link/dataset/ClientDataSet.h"
#include "shell/entities/EntityTables.h"

namespace Ui {
class TfrmSetLottery;
}

namespace marlox {

class AppContext;

class TfrmSetLottery : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetLottery(AppContext& app, QWidget* parent = nullptr);
    ~TfrmSetLottery() override;

    /// Opens an exported file; by default with the desktop's application for it.
    std::function<void(const QString& fileName)> OpenFile;

    void FormShow();
    /// Reads the prizes and fills the list.
    void ShowLottery();
    /// "新 增".
    void btn1Click();
    /// "修 改": writes the edited columns only, so winners drawn meanwhile stay.
    void btn2Click();
    /// "删 除".
    void btn3Click();
    /// "重新抽奖": clears the current meeting's winner marks and every prize's result.
    void btn4Click();
    /// "导出".
    void btn5Click();
    /// Writes the winners data set as a workbook and opens it; false when it was not written.
    bool ExpXLS(TClientDataSet& DataSet, const QString& AFilePath);

    /// The prizes last read; null when the read failed.
    std::unique_ptr<TlotteryList> DepList;

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// The id in the selected row; false when no row is selected.
    bool SelectedId(int& id) const;

    std::unique_ptr<Ui::TfrmSetLottery> ui;
    AppContext& app_;
    TClientDataSet cds;
    bool shown_ = false;
};

}  // namespace marlox
