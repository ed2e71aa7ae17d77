#pragma once
// The table maintenance dialog (administrators): empties the business tables on the server, all
// at once or by choice, after a confirmation. Each table is emptied by its own statement, in a
// fixed order; the first failure stops the run and is reported.
#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TfrmDatabaseSet;
}

namespace marlox {

class AppContext;

class TfrmDatabaseSet : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDatabaseSet(AppContext& app, QWidget* parent = nullptr);
    ~TfrmDatabaseSet() override;

    /// The database id of the connection; read nowhere.
    QString databaseName;

    /// The statements `btn2` runs for the boxes checked now, in their order.
    std::vector<std::string> ChosenStatements() const;

public slots:
    void btn1Click();
    void btn2Click();
    void btn6Click();
    void btn7Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Runs the statements one after the other; false at the first failure.
    bool Run(const std::vector<std::string>& statements);

    AppContext& app_;
    std::unique_ptr<Ui::TfrmDatabaseSet> ui_;
};

}  // namespace marlox
