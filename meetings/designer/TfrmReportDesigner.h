#pragma once
// The report designer "报表设计" of the badge and ticket templates: the page "Page1" at scale
// with its bands and objects, a property panel for the selected object, adding and deleting
// objects, undo and redo, saving back to the same file and a preview with a demo person.
//
// Opened modally from the page registry (PageName::kReportDesigner) with the dynamic
// properties "templateFile" (a path) and "paperWidth" / "paperHeight" (millimetres; 0 keeps the
// template's size), read when the window is first shown; or directly through Open.
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "meetings/designer/TemplateDocument.h"
#include "meetings/printing/ReportRender.h"

namespace Ui {
class TfrmReportDesigner;
}

namespace marlox {

class TDesignCanvas;

/// The badge row the preview fills: a demo person, the fields without a value show their names.
TReportData DemoPerson();

class TfrmReportDesigner : public QDialog {
    Q_OBJECT
public:
    explicit TfrmReportDesigner(QWidget* parent = nullptr);
    ~TfrmReportDesigner() override;

    /// Loads the template and gives its page "Page1" the paper size (a value of 0 or less keeps
    /// that side). False, after a message, when the file cannot be read as a template.
    bool Open(const QString& fileName, double paperWidth = 0, double paperHeight = 0);
    /// Writes the template back to its file; false after a message when that fails.
    bool Save();

    /// The template as edited; null before Open.
    const TTemplateDocument* Document() const { return document_ ? &*document_ : nullptr; }
    bool Modified() const { return modified_; }
    TDesignCanvas& Canvas() const { return *canvas_; }

    /// Asks whether to save a changed template before closing.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Changes the document as one undo step; changes with the same non-empty key in a row
    /// (typing into one text) make a single step.
    void Edit(const QString& mergeKey, const std::function<void(TTemplateDocument&)>& change);
    /// Sets an attribute of the selected object as one undo step.
    void SetAttribute(const QString& name, const QString& value, const QString& mergeKey = {});
    void Undo();
    void Redo();
    /// Goes back (undo) or forth (redo): the document becomes the last of `from`, and what it
    /// was goes onto `to`.
    void Step(std::vector<TTemplateDocument>& from, std::vector<TTemplateDocument>& to);
    void AddObject(TDesignKind kind);
    void DeleteSelected();
    void Preview();
    /// Shows the document again after a change or an undo.
    void Refresh();
    /// Shows the selected object's properties.
    void FillPanel();
    void ConnectPanel();
    /// A colour picked through the UI services; invalid when cancelled.
    QColor PickColor(const QColor& current);

    std::unique_ptr<Ui::TfrmReportDesigner> ui;
    TDesignCanvas* canvas_ = nullptr;
    std::optional<TTemplateDocument> document_;
    QString fileName_;
    QString folder_;
    std::vector<TTemplateDocument> undo_;
    std::vector<TTemplateDocument> redo_;
    QString lastKey_;
    bool modified_ = false;
    bool opened_ = false;
};

}  // namespace marlox
