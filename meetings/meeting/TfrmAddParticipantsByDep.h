#pragma once
// The category dialog of the meeting list: adds every person of the ticked person categories
// who is not a participant yet, with one statement per category. The meeting comes as the
// dynamic property "MeetingId" (or the member); the dialog closes with Accepted when it added
// persons.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "shell/util/LostWrites.h"

namespace Ui {
class TfrmAddParticipantsByDep;
}

namespace marlox {

class AppContext;

/// The statement that adds the persons of exactly category `depId` who do not take part in
/// meeting `meetingId` yet, with the category in depId.
std::string AddByCategorySql(int meetingId, const std::string& depId);

/// What the operator is told when an addition of participants did not go through at once (a
/// refusal, or a lost connection and what the read-back found); empty when it was written.
QString AdditionFailureText(const TBatchWrite& write);

class TfrmAddParticipantsByDep : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddParticipantsByDep(AppContext& app, QWidget* parent = nullptr);
    ~TfrmAddParticipantsByDep() override;

    std::string MeetingId;
    bool execute = false;

    void FormShow();
    /// Loads the categories.
    void showEmpList();
    void btn1Click();  ///< adds the persons of the ticked categories
    void btn2Click();  ///< ticks every row
    void btn3Click();  ///< inverts the ticks

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmAddParticipantsByDep> ui;
    AppContext& app_;
    bool shown_ = false;
};

}  // namespace marlox
