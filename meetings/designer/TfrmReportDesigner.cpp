/*
 * Implements a modal dialog for editing badge and ticket templates, a scaled canvas plus a
 * property panel for the selected object. Every change goes through Edit, which first pushes a
 * copy of the whole document onto the undo stack, then applies the change, marks the template
 * modified and calls Refresh. Refresh hands the document to the canvas and calls FillPanel, which
 * loads the selected object's attributes into the panel with the panel's signals blocked. The
 * handlers wired in ConnectPanel turn panel input back into attribute edits. Open must run before
 * any editing; Save writes into the data folder, and Preview renders the unsaved text with a demo
 * person.
 */
#include "meetings/designer/TfrmReportDesigner.h"

#include <QColorDialog>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>

#include "meetings/designer/DesignCanvas.h"
#include "meetings/printing/BadgePrinting.h"
#include "shell/pages/PageRegistry.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/FontFile.h"
#include "shell/util/PersonQrCode.h"
#include "ui_TfrmReportDesigner.h"

namespace marlox {

namespace {

/// The paper of a new template when the caller gives none: the badge's default size.
constexpr double kBlankPaperWidth = 85;
constexpr double kBlankPaperHeight = 100;

// The value that "no fill" writes into the fill attribute; it is stored verbatim as a string.
const QString kNoColor = QStringLiteral("536870911");
// Positions in these lists match the alignment combo boxes' items, because FillPanel and the
// handlers convert between value and index by position; an unknown value maps to index 0.
const QStringList kHAligns{QStringLiteral("haLeft"), QStringLiteral("haCenter"),
                           QStringLiteral("haRight"), QStringLiteral("haBlock")};
const QStringList kVAligns{QStringLiteral("vaTop"), QStringLiteral("vaCenter"),
                           QStringLiteral("vaBottom")};
// The one-dimensional types offered for a bar code; a QR object gets k2DTypes instead.
const QStringList kBarTypes{
    QStringLiteral("bcCode128"),     QStringLiteral("bcCode39"),
    QStringLiteral("bcCode93"),      QStringLiteral("bcCodeEAN13"),
    QStringLiteral("bcCodeEAN8"),    QStringLiteral("bcCodeUPC_A"),
    QStringLiteral("bcCodeCodabar"), QStringLiteral("bcCode_2_5_interleaved")};
// Two-dimensional types offered for a QR object; FillPanel appends any other stored type so it
// still shows.
const QStringList k2DTypes{QStringLiteral("bcCodeQR"), QStringLiteral("bcCodeDataMatrix")};
// Item order of cbbShape, filled from this list in the constructor, so an index converts straight
// back to a shape name.
const QStringList kShapes{QStringLiteral("skRectangle"), QStringLiteral("skRoundRectangle"),
                          QStringLiteral("skEllipse"),   QStringLiteral("skTriangle"),
                          QStringLiteral("skDiamond"),   QStringLiteral("skDiagonal1"),
                          QStringLiteral("skDiagonal2")};

bool IsMemo(TDesignKind kind)
{
    // Text and data-field objects share the memo controls: text, alignment, word wrap and fill.
    return kind == TDesignKind::Text || kind == TDesignKind::DataField;
}

bool IsCode(TDesignKind kind)
{
    // Codes take a data field and a bar type but no memo text.
    return kind == TDesignKind::QrCode || kind == TDesignKind::BarCode;
}

/// The badge field names, in a stable order.
QStringList BadgeFields()
{
    // Empty when the badge data set has no rows, leaving only the blank first combo item.
    QStringList fields;
    const TReportData names = BadgeFieldNames();
    // The first row holds the bracketed display names, e.g. "[Company]"; its values are the names.
    if (const auto* rows = names.Rows(QString::fromLatin1(kBadgeDataSet)); rows && !rows->empty())
        for (const QString& shown : rows->front())
            fields << shown.mid(1, shown.size() - 2);  // "[Name]" -> "Name"
    // Sorted case-insensitively first, so the fields not promoted below stay alphabetical.
    fields.sort(Qt::CaseInsensitive);
    // The fields a badge shows most come first.
    const QStringList first{QStringLiteral("Name"), QStringLiteral("Company"),
                            QStringLiteral("EmpNo"), QStringLiteral("GroupNo")};
    // Walking the preferred names backwards while prepending keeps their order: after the sort
    // Company, EmpNo, GroupNo, Job, Name, prepending GroupNo, EmpNo, Company and then Name gives
    // Name, Company, EmpNo, GroupNo, Job. A name that is not present is skipped because removeOne
    // returns false.
    for (auto it = first.rbegin(); it != first.rend(); ++it)
        if (fields.removeOne(*it))
            fields.prepend(*it);
    return fields;
}

QImage DemoPhoto()
{
    // A drawn grey silhouette, 150 by 200 pixels, that stands in for a photo in the preview.
    QImage photo(150, 200, QImage::Format_RGB32);
    photo.fill(QColor(205, 215, 228));
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(140, 155, 175));
    painter.drawEllipse(QPointF(75, 75), 38, 45);
    painter.drawEllipse(QRectF(15, 130, 120, 140));
    return photo;
}

QString Mm(double units)
{
    // Converts canvas units to millimetres with one decimal, for the status line.
    return QString::number(units / kUnitsPerMm, 'f', 1);
}

}  // namespace

TReportData DemoPerson()
{
    // Starts from the field-name row, so any field not set below keeps what BadgeFieldNames put
    // there.
    TReportData data = BadgeFieldNames();
    TReportData::TRow row = data.Rows(QString::fromLatin1(kBadgeDataSet))->front();
    const std::pair<const char*, QString> values[] = {
        {"empno", QStringLiteral("A0001")},
        {"name", QStringLiteral("张明远")},
        {"depname", QStringLiteral("嘉宾")},
        {"mobile", QStringLiteral("13800000000")},
        {"company", QStringLiteral("示例科技有限公司")},
        {"job", QStringLiteral("总经理")},
        {"groupno", QStringLiteral("A区3排12座")},
        {"number", QStringLiteral("18")},
        {"sex", QStringLiteral("男")}};
    for (const auto& [field, value] : values)
        row.insert(QString::fromLatin1(field), value);
    // The data set ends with exactly this one row, so the preview prints one badge.
    data.SetRows(QString::fromLatin1(kBadgeDataSet), {row});
    return data;
}

TfrmReportDesigner::TfrmReportDesigner(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmReportDesigner>())
{
    ui->setupUi(this);
    setObjectName(PageName::kReportDesigner);
    // setWidget on the scroll area takes ownership, so the canvas is not deleted here.
    canvas_ = new TDesignCanvas;  // the scroll area owns it
    canvas_->setObjectName(QStringLiteral("pnlPage"));
    ui->scrPage->setWidget(canvas_);
    ui->scrPage->setBackgroundRole(QPalette::Dark);
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);  // Enter in an edit is no click
    // The blank first item means "no field"; FillPanel falls back to it, and the activated handler
    // ignores index 0.
    ui->cbbDataField->addItem(QString());
    ui->cbbDataField->addItems(BadgeFields());
    ui->cbbShape->addItems(kShapes);

    connect(ui->btnSave, &QToolButton::clicked, this, &TfrmReportDesigner::Save);
    connect(ui->btnUndo, &QToolButton::clicked, this, &TfrmReportDesigner::Undo);
    connect(ui->btnRedo, &QToolButton::clicked, this, &TfrmReportDesigner::Redo);
    connect(ui->btnDelete, &QToolButton::clicked, this, &TfrmReportDesigner::DeleteSelected);
    connect(ui->btnPreview, &QToolButton::clicked, this, &TfrmReportDesigner::Preview);
    const std::pair<QToolButton*, TDesignKind> adds[] = {
        {ui->btnAddText, TDesignKind::Text},       {ui->btnAddField, TDesignKind::DataField},
        {ui->btnAddPicture, TDesignKind::Picture}, {ui->btnAddLine, TDesignKind::Line},
        {ui->btnAddShape, TDesignKind::Shape},     {ui->btnAddQrCode, TDesignKind::QrCode},
        {ui->btnAddBarCode, TDesignKind::BarCode}};
    // The kind is copied into the capture because a structured binding cannot be captured directly
    // before C++20.
    for (const auto& [button, kind] : adds)
        connect(button, &QToolButton::clicked, this, [this, kind = kind] { AddObject(kind); });
    new QShortcut(QKeySequence::Save, this, this, [this] { Save(); });
    new QShortcut(QKeySequence::Undo, this, this, &TfrmReportDesigner::Undo);
    new QShortcut(QKeySequence::Redo, this, this, &TfrmReportDesigner::Redo);

    // A new selection ends any typing merge, so the next edit on the new object starts its own
    // undo step.
    connect(canvas_, &TDesignCanvas::selectionChanged, this, [this] {
        lastKey_.clear();
        FillPanel();
    });
    // The canvas only reports a moved or resized box; the document changes through Edit, with an
    // empty key so each drag is one undo step.
    connect(canvas_, &TDesignCanvas::boxChanged, this,
            [this](const TNodePath& path, const QRectF& box) {
                Edit({}, [&](TTemplateDocument& document) {
                    if (const auto object = document.Object(path))
                        document.SetBox(*object, box);
                });
            });
    connect(canvas_, &TDesignCanvas::deleteRequested, this, &TfrmReportDesigner::DeleteSelected);
    ConnectPanel();
    FillPanel();
}

TfrmReportDesigner::~TfrmReportDesigner() = default;

bool TfrmReportDesigner::Open(const QString& fileName, double paperWidth, double paperHeight)
{
    // Set first so showEvent does not open the template named in the properties a second time,
    // even if this call fails.
    opened_ = true;
    QString error;
    // A template that is not there yet is made here: an empty page of the paper size, written
    // where the program reads it at the first save.
    const bool missing = !QFileInfo::exists(fileName);
    // A value of 0 or less falls back to the default badge paper for a new page. Load reports
    // failure through an empty optional and sets error, which becomes the message.
    auto document = missing ? std::optional(TTemplateDocument::Blank(
                                  paperWidth > 0 ? paperWidth : kBlankPaperWidth,
                                  paperHeight > 0 ? paperHeight : kBlankPaperHeight))
                            : TTemplateDocument::Load(fileName, error);
    if (!document) {
        ShowMessage(error, QStringLiteral("错误"), MessageIcon::Error);
        return false;
    }
    // Also applied to a loaded template; a side of 0 or less keeps the page's size.
    document->SetPaperSize(paperWidth, paperHeight);
    document_ = std::move(document);
    fileName_ = fileName;
    folder_ = QFileInfo(fileName).absolutePath();
    // The stacks hold copies of the previous document, so they are emptied for a new file.
    undo_.clear();
    redo_.clear();
    lastKey_.clear();
    modified_ = false;
    setWindowTitle(QStringLiteral("报表设计 - ") + QFileInfo(fileName).fileName() +
                   (missing ? QStringLiteral("（新建）") : QString()));
    // Clearing the selection before Refresh keeps a path from the old document from selecting
    // anything in the new one.
    canvas_->SetSelected({});
    Refresh();
    if (missing)
        ui->lblStatus->setText(
            QStringLiteral("没有模板文件 %1，从空白页面开始，保存时写入该文件").arg(fileName));
    return true;
}

bool TfrmReportDesigner::Save()
{
    if (!document_)
        return false;
    // An installed program's folder is read-only: the template goes to the user's data folder,
    // where the program looks for it first.
    const QFileInfo file(fileName_);
    // The folder is derived from the template's own folder through DataFolder, and the file keeps
    // its name.
    const QString folder =
        QString::fromStdString(DataFolder(file.absolutePath().toStdString()).string());
    const QString target = QDir(folder).filePath(file.fileName());
    QString error;
    // A failed mkpath leaves error empty, so the message then names the folder.
    if (!QDir().mkpath(folder) || !document_->Save(target, error)) {
        ShowMessage(error.isEmpty() ? QStringLiteral("无法创建文件夹 %1").arg(folder) : error,
                    QStringLiteral("错误"), MessageIcon::Error);
        return false;
    }
    // Later saves go to the new location; folder_ stays the folder that was opened.
    fileName_ = target;
    modified_ = false;
    lastKey_.clear();
    ui->lblStatus->setText(QStringLiteral("已保存 ") + fileName_);
    return true;
}

void TfrmReportDesigner::reject()
{
    if (modified_) {
        const MessageAnswer answer =
            ShowMessage(QStringLiteral("模板已修改，是否保存？"), QStringLiteral("提示"),
                        MessageIcon::Question, MessageButtons::YesNoCancel);
        // Yes with a failed save keeps the dialog open, so the changes are not lost; No closes and
        // drops them.
        if (answer == MessageAnswer::Cancel || (answer == MessageAnswer::Yes && !Save()))
            return;
    }
    QDialog::reject();
}

void TfrmReportDesigner::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dynamic properties are read only on the first show, and only when Open has not already
    // been called.
    if (opened_)
        return;
    const QString file = property(kTemplateFileProperty).toString();
    if (file.isEmpty())
        return;
    // On failure the reject is posted to the event loop, so it runs after the show completes. It
    // calls QDialog::reject directly, which skips the save question for a template that never
    // opened.
    if (!Open(file, property(kPaperWidthProperty).toDouble(),
              property(kPaperHeightProperty).toDouble()))
        QTimer::singleShot(0, this, [this] { QDialog::reject(); });
}

void TfrmReportDesigner::Edit(const QString& mergeKey,
                              const std::function<void(TTemplateDocument&)>& change)
{
    if (!document_)
        return;
    // An empty key always starts a new step. A key equal to the previous one (e.g. "text" while
    // typing) reuses the snapshot already pushed, so undo reverts the whole run. Any push clears
    // redo, so a new change discards the undone branch.
    if (mergeKey.isEmpty() || mergeKey != lastKey_) {
        undo_.push_back(*document_);
        redo_.clear();
    }
    lastKey_ = mergeKey;
    change(*document_);
    modified_ = true;
    Refresh();
}

void TfrmReportDesigner::SetAttribute(const QString& name, const QString& value,
                                      const QString& mergeKey)
{
    const TNodePath path = canvas_->Selected();
    if (path.empty())
        return;
    // With no selection nothing is pushed, so clicks without an object leave undo untouched.
    Edit(mergeKey, [&](TTemplateDocument& document) { document.Node(path).Set(name, value); });
}

void TfrmReportDesigner::Undo()
{
    Step(undo_, redo_);
}

void TfrmReportDesigner::Redo()
{
    Step(redo_, undo_);
}

void TfrmReportDesigner::Step(std::vector<TTemplateDocument>& from,
                              std::vector<TTemplateDocument>& to)
{
    if (from.empty() || !document_)
        return;
    // The current document is moved, not copied, onto the opposite stack before taking the other
    // stack's last copy.
    to.push_back(std::move(*document_));
    document_ = std::move(from.back());
    from.pop_back();
    // Clearing the key keeps typing after an undo from merging into a step that was already
    // undone.
    lastKey_.clear();
    // Even stepping back to the saved state counts as modified, so closing still asks.
    modified_ = true;
    Refresh();
}

void TfrmReportDesigner::AddObject(TDesignKind kind)
{
    if (!document_)
        return;
    // Into the band of the selected object, else the first data band, else the first band.
    TNodePath band;
    // New objects start two grid steps from the band's left and top.
    QPointF at(TDesignCanvas::kGrid * 2, TDesignCanvas::kGrid * 2);
    const auto bands = document_->Bands();
    if (const auto selected = document_->Object(canvas_->Selected())) {
        band = selected->Band;
    } else {
        // The band.empty() check keeps the first master data band rather than the last.
        for (const TDesignBand& b : bands)
            if (b.Class == QLatin1String("TfrxMasterData") && band.empty())
                band = b.Path;
        if (band.empty() && !bands.empty())
            band = bands.front().Path;
    }
    // Converts the offset from band-relative to page position by adding the band's top.
    for (const TDesignBand& b : bands)
        if (b.Path == band)
            at.ry() += b.Box.top();
    // Data fields start bound to Name; the other kinds get EmpNo.
    const QString field =
        kind == TDesignKind::DataField ? QStringLiteral("Name") : QStringLiteral("EmpNo");
    TNodePath added;
    // added is assigned inside the change, which Edit runs synchronously before returning.
    Edit({}, [&](TTemplateDocument& document) { added = document.Add(kind, band, at, field); });
    canvas_->SetSelected(added);
    // Focus moves to the canvas so keys such as delete act on the new object.
    canvas_->setFocus();
}

void TfrmReportDesigner::DeleteSelected()
{
    const TNodePath path = canvas_->Selected();
    if (path.empty())
        return;
    Edit({}, [&](TTemplateDocument& document) { document.Remove(path); });
    // The deleted path no longer exists, so the selection is cleared rather than left dangling.
    canvas_->SetSelected({});
}

void TfrmReportDesigner::Preview()
{
    if (!document_)
        return;
    QString error;
    // Parses the document's current text, so unsaved edits are previewed; relative links are
    // resolved against folder_.
    auto report = TReportTemplate::Parse(document_->Text(), folder_, error);
    if (!report) {
        ShowMessage(error, QStringLiteral("错误"), MessageIcon::Error);
        return;
    }
    // Pictures named picture1 and picture2 get the demo photo and a QR image for the demo employee
    // number.
    report->SetPicture(QStringLiteral("picture1"), DemoPhoto());
    report->SetPicture(QStringLiteral("picture2"), PersonQrImage(QStringLiteral("A0001"), 4));
    const TReportData data = DemoPerson();
    QPrintPreviewDialog preview(this);
    preview.setObjectName(QStringLiteral("dlgPreview"));
    preview.setWindowTitle(QStringLiteral("打印预览"));
    // The lambda holds report and data by reference; both live until this method returns, after
    // the preview dialog has run. A failed render prints the reason on the page instead of a blank
    // sheet.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter* printer) {
        QString why;
        if (!RenderReport(*report, data, *printer, why)) {
            QPainter painter(printer);
            painter.drawText(painter.viewport().adjusted(20, 20, -20, -20),
                             Qt::AlignLeft | Qt::TextWordWrap,
                             QStringLiteral("print error:") + why);
        }
    });
    CurrentShellUi()->ExecDialog(preview);
}

void TfrmReportDesigner::Refresh()
{
    // The selection is read before SetDocument and set again afterwards, so the same path stays
    // selected in the new copy of the document.
    const TNodePath selected = canvas_->Selected();
    canvas_->SetDocument(document_ ? &*document_ : nullptr, folder_);
    canvas_->SetSelected(selected);
    ui->btnUndo->setEnabled(!undo_.empty());
    ui->btnRedo->setEnabled(!redo_.empty());
    FillPanel();
}

void TfrmReportDesigner::FillPanel()
{
    // Empty when there is no document or the selected path is not an object; the panel is then
    // disabled.
    const std::optional<TDesignObject> object =
        document_ ? document_->Object(canvas_->Selected()) : std::nullopt;
    ui->btnDelete->setEnabled(object.has_value());
    ui->grpProperties->setEnabled(object.has_value());
    const QList<QWidget*> controls = ui->grpProperties->findChildren<QWidget*>();
    // Blocking every panel control keeps the values set below from firing the ConnectPanel
    // handlers, which would otherwise record edits while only showing properties. The blockers
    // release when this method returns.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QWidget* control : controls)
        blockers.push_back(std::make_unique<QSignalBlocker>(control));
    if (!object) {
        ui->edtName->clear();
        ui->mmoText->clear();
        // With nothing selected the status line shows the paper size instead.
        ui->lblStatus->setText(document_ ? QStringLiteral("纸张 %1 × %2 mm")
                                               .arg(document_->PaperSize().width())
                                               .arg(document_->PaperSize().height())
                                         : QString());
        return;
    }
    const TXmlNode& e = document_->Node(object->Path);
    const TDesignKind kind = object->Kind;
    const bool memo = IsMemo(kind);
    const bool code = IsCode(kind);
    const bool lineOrShape = kind == TDesignKind::Line || kind == TDesignKind::Shape;
    ui->edtName->setText(object->Name);
    ui->cbbDataField->setEnabled(memo || code);
    const QString field = memo ? FieldOfText(e.Attribute(MemoTextAttribute(e))) : CodeField(e);
    // findText returns -1 for an unbound object or an unknown field, so max selects the blank item
    // at index 0.
    ui->cbbDataField->setCurrentIndex(std::max(0, ui->cbbDataField->findText(field)));
    ui->mmoText->setEnabled(memo);
    const QString text = memo ? e.Attribute(MemoTextAttribute(e)) : QString();
    // Typing runs textChanged, then Edit, Refresh and this method; rewriting identical text would
    // reset the caret, so it is written only when it differs.
    if (ui->mmoText->toPlainText() != text)
        ui->mmoText->setPlainText(text);
    for (QWidget* w :
         {static_cast<QWidget*>(ui->cbbFontName), static_cast<QWidget*>(ui->edtFontSize),
          static_cast<QWidget*>(ui->chkBold), static_cast<QWidget*>(ui->btnFontColor)})
        w->setEnabled(memo || kind == TDesignKind::BarCode);
    ui->cbbFontName->setCurrentFont(QFont(e.Attribute(u"Font.Name", QStringLiteral("Arial"))));
    // Font.Height is in pixels at 96 dpi, stored negative: -13 gives 13 * 72 / 96 = 9.75 points,
    // rounded to 10. Without a height, Font.Size (points, default 10) is used.
    const double points = e.Has(u"Font.Height")
                              ? std::abs(e.Number(u"Font.Height", -13)) * 72.0 / 96.0
                              : e.Number(u"Font.Size", 10);
    ui->edtFontSize->setValue(static_cast<int>(std::lround(points)));
    // Bit 1 of the font style is bold; the bold handler keeps the other bits.
    ui->chkBold->setChecked((FontStyle(e) & 1) != 0);
    ui->cbbHAlign->setEnabled(memo);
    ui->cbbVAlign->setEnabled(memo);
    ui->chkWordWrap->setEnabled(memo);
    ui->cbbHAlign->setCurrentIndex(
        std::max<int>(0, static_cast<int>(kHAligns.indexOf(e.Attribute(u"HAlign")))));
    ui->cbbVAlign->setCurrentIndex(
        std::max<int>(0, static_cast<int>(kVAligns.indexOf(e.Attribute(u"VAlign")))));
    // Word wrap is on unless the attribute is exactly "False", so a missing attribute shows as
    // checked.
    ui->chkWordWrap->setChecked(e.Attribute(u"WordWrap") != QLatin1String("False"));
    const int sides = FrameSides(e);
    ui->pnlFrame->setEnabled(!lineOrShape && kind != TDesignKind::Other);
    // Frame sides are a bit set: 1 left, 2 right, 4 top, 8 bottom, as the side handler writes it.
    ui->chkFrameLeft->setChecked(sides & 1);
    ui->chkFrameRight->setChecked(sides & 2);
    ui->chkFrameTop->setChecked(sides & 4);
    ui->chkFrameBottom->setChecked(sides & 8);
    ui->edtFrameWidth->setEnabled(kind != TDesignKind::Other);
    ui->btnFrameColor->setEnabled(kind != TDesignKind::Other);
    ui->edtFrameWidth->setValue(e.Number(u"Frame.Width", 1));
    ui->pnlFill->setEnabled(memo || kind == TDesignKind::Picture || kind == TDesignKind::Shape);
    ui->btnPicture->setEnabled(kind == TDesignKind::Picture);
    ui->cbbBarType->setEnabled(code);
    // The list is rebuilt for each selection because QR and bar codes offer different types.
    ui->cbbBarType->clear();
    if (code) {
        QStringList types = kind == TDesignKind::QrCode ? k2DTypes : kBarTypes;
        // A missing BarType shows the first type of the list, without writing it to the document.
        const QString type = e.Attribute(u"BarType", types.front());
        if (!types.contains(type))
            types << type;
        ui->cbbBarType->addItems(types);
        ui->cbbBarType->setCurrentText(type);
    }
    ui->cbbShape->setEnabled(kind == TDesignKind::Shape);
    ui->cbbShape->setCurrentIndex(
        std::max<int>(0, static_cast<int>(kShapes.indexOf(e.Attribute(u"Shape")))));
    const QRectF box = object->Box;
    ui->lblStatus->setText(QStringLiteral("%1 (%2)  左 %3 mm  上 %4 mm  宽 %5 mm  高 %6 mm")
                               .arg(object->Name, object->Class, Mm(box.left()), Mm(box.top()),
                                    Mm(box.width()), Mm(box.height())));
}

QColor TfrmReportDesigner::PickColor(const QColor& current)
{
    QColorDialog picker(current, this);
    picker.setObjectName(QStringLiteral("dlgColor"));
    // Cancel returns an invalid colour; callers check isValid and write nothing then.
    if (CurrentShellUi()->ExecDialog(picker) != QDialog::Accepted)
        return {};
    return picker.currentColor();
}

void TfrmReportDesigner::ConnectPanel()
{
    // Null when there is no document, no selection, or the path is not an element, so every
    // handler below does nothing in those cases.
    const auto selected = [this]() -> const TXmlNode* {
        const TNodePath& path = canvas_->Selected();
        return document_ && !path.empty() && document_->IsElement(path) ? &document_->Node(path)
                                                                        : nullptr;
    };
    connect(ui->edtName, &QLineEdit::editingFinished, this, [this, selected] {
        const TXmlNode* e = selected();
        const QString name = ui->edtName->text().trimmed();
        // An unchanged name makes no undo step.
        if (!e || name == e->Attribute(u"Name"))
            return;
        if (name.isEmpty() || document_->NameTaken(name, canvas_->Selected())) {
            ShowMessage(QStringLiteral("名称“%1”无效或已被使用。").arg(name),
                        QStringLiteral("提示"), MessageIcon::Warning);
            // An empty or taken name is refused, and FillPanel puts the stored name back into the
            // edit.
            FillPanel();
            return;
        }
        SetAttribute(QStringLiteral("Name"), name);
    });
    // activated fires only on user choice, so the blocked updates in FillPanel never reach here.
    // Index 0, the blank item, never unbinds.
    connect(ui->cbbDataField, &QComboBox::activated, this, [this, selected](int index) {
        const TXmlNode* e = selected();
        const auto object = document_ ? document_->Object(canvas_->Selected()) : std::nullopt;
        if (!e || !object || index <= 0)
            return;
        const QString field = ui->cbbDataField->itemText(index);
        if (IsCode(object->Kind)) {
            const TNodePath path = object->Path;
            Edit({}, [&](TTemplateDocument& document) {
                TXmlNode& code = document.Node(path);
                // A code bound through DataField alone keeps that form; otherwise the field is
                // written as an expression such as <set."Name"> with the badge data set name.
                if (code.Has(u"DataField") && !code.Has(u"Expression"))
                    code.Set(QStringLiteral("DataField"), field);
                else
                    code.Set(QStringLiteral("Expression"),
                             QStringLiteral("<%1.\"%2\">")
                                 .arg(QString::fromLatin1(kBadgeDataSet), field));
            });
            return;
        }
        lastKey_.clear();  // the field is an undo step of its own, not part of the typing
        // A data field, or an empty memo, is replaced by the field's text; otherwise the text is
        // inserted at the caret. Either way the memo's textChanged handler stores it in the
        // document.
        if (object->Kind == TDesignKind::DataField || ui->mmoText->toPlainText().isEmpty()) {
            ui->mmoText->setPlainText(FieldText(field));  // applied as a text change
        } else {
            ui->mmoText->insertPlainText(FieldText(field));
        }
    });
    connect(ui->mmoText, &QPlainTextEdit::textChanged, this, [this, selected] {
        const TXmlNode* e = selected();
        if (!e)
            return;
        const QString text = ui->mmoText->toPlainText();
        const QString attribute = MemoTextAttribute(*e);
        const TNodePath path = canvas_->Selected();
        // The shared key "text" merges consecutive keystrokes into one undo step.
        Edit(QStringLiteral("text"), [&](TTemplateDocument& document) {
            TXmlNode& memo = document.Node(path);
            memo.Set(attribute, text);
            // A bound memo follows the field its text names; without one it is plain text.
            if (memo.Has(u"DataField")) {
                const QString field = FieldOfText(text);
                if (field.isEmpty())
                    memo.Remove(u"DataField");
                else
                    memo.Set(QStringLiteral("DataField"), field);
            }
        });
    });
    connect(ui->cbbFontName, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
        SetAttribute(QStringLiteral("Font.Name"), font.family());
    });
    // The attribute the object already uses is kept: Font.Size only when it has a size and no
    // height; otherwise Font.Height, e.g. 10 points becomes -lround(13.33) = -13. The key "size"
    // merges repeated spin clicks.
    connect(ui->edtFontSize, &QSpinBox::valueChanged, this, [this, selected](int points) {
        const TXmlNode* e = selected();
        if (!e)
            return;
        if (e->Has(u"Font.Size") && !e->Has(u"Font.Height"))
            SetAttribute(QStringLiteral("Font.Size"), QString::number(points),
                         QStringLiteral("size"));
        else
            SetAttribute(QStringLiteral("Font.Height"),
                         QString::number(-std::lround(points * 96.0 / 72.0)),
                         QStringLiteral("size"));
    });
    connect(ui->chkBold, &QCheckBox::toggled, this, [this, selected](bool bold) {
        const TXmlNode* e = selected();
        if (!e)
            return;
        const int style = FontStyle(*e);
        // Only bit 1 changes: style 3 with bold off becomes 2, and style 2 with bold on becomes 3.
        SetAttribute(QStringLiteral("Font.Style"), QString::number(bold ? style | 1 : style & ~1));
    });
    // A stored colour that fails to parse or is negative opens the picker at the fallback colour
    // instead.
    const auto pickInto = [this, selected](const QString& attribute, const QColor& fallback) {
        const TXmlNode* e = selected();
        if (!e)
            return;
        bool ok = false;
        const int value = e->Attribute(attribute).toInt(&ok);
        const QColor color = PickColor(ok && value >= 0 ? ColorFromWinColor(value) : fallback);
        if (color.isValid())
            SetAttribute(attribute, QString::number(WinColorFromColor(color)));
    };
    connect(ui->btnFontColor, &QPushButton::clicked, this,
            [pickInto] { pickInto(QStringLiteral("Font.Color"), Qt::black); });
    connect(ui->btnFrameColor, &QPushButton::clicked, this,
            [pickInto] { pickInto(QStringLiteral("Frame.Color"), Qt::black); });
    // Fill: the attribute the object has ("Color" wins, as the renderer reads it).
    const auto fillAttribute = [selected] {
        const TXmlNode* e = selected();
        return e && e->Has(u"Color") ? QStringLiteral("Color") : QStringLiteral("Fill.BackColor");
    };
    connect(ui->btnFillColor, &QPushButton::clicked, this,
            [pickInto, fillAttribute] { pickInto(fillAttribute(), Qt::white); });
    connect(ui->btnNoFill, &QPushButton::clicked, this, [this, selected, fillAttribute] {
        const TXmlNode* e = selected();
        // No fill is written only where a fill attribute already exists.
        if (e && e->Has(fillAttribute()))
            SetAttribute(fillAttribute(), kNoColor);
    });
    connect(ui->cbbHAlign, &QComboBox::activated, this,
            [this](int index) { SetAttribute(QStringLiteral("HAlign"), kHAligns.value(index)); });
    connect(ui->cbbVAlign, &QComboBox::activated, this,
            [this](int index) { SetAttribute(QStringLiteral("VAlign"), kVAligns.value(index)); });
    connect(ui->chkWordWrap, &QCheckBox::toggled, this, [this](bool wrap) {
        SetAttribute(QStringLiteral("WordWrap"),
                     wrap ? QStringLiteral("True") : QStringLiteral("False"));
    });
    for (QCheckBox* side :
         {ui->chkFrameLeft, ui->chkFrameRight, ui->chkFrameTop, ui->chkFrameBottom})
        connect(side, &QCheckBox::toggled, this, [this] {
            // All four boxes are read each time, so one toggled side rewrites the whole bit set.
            const int sides =
                (ui->chkFrameLeft->isChecked() ? 1 : 0) | (ui->chkFrameRight->isChecked() ? 2 : 0) |
                (ui->chkFrameTop->isChecked() ? 4 : 0) | (ui->chkFrameBottom->isChecked() ? 8 : 0);
            SetAttribute(QStringLiteral("Frame.Typ"), QString::number(sides));
        });
    connect(ui->edtFrameWidth, &QDoubleSpinBox::valueChanged, this, [this](double width) {
        // The key "frame" merges a run of spin changes into one undo step.
        SetAttribute(QStringLiteral("Frame.Width"), FormatNumber(width), QStringLiteral("frame"));
    });
    connect(ui->btnPicture, &QPushButton::clicked, this, [this] {
        const QString file =
            CurrentShellUi()->OpenFileName(this, QStringLiteral("选择图片"), folder_,
                                           QStringLiteral("图片 (*.jpg *.jpeg *.png *.bmp)"));
        if (file.isEmpty())
            return;
        // Inside the template's folder the link is relative, so the folder can move.
        QString link = QDir(folder_).relativeFilePath(file);
        // A relative path that starts with ".." points outside the template folder, so the
        // absolute path is stored instead.
        if (link.startsWith(QLatin1String("..")))
            link = QFileInfo(file).absoluteFilePath();
        const TNodePath path = canvas_->Selected();
        Edit({}, [&](TTemplateDocument& document) {
            TXmlNode& picture = document.Node(path);
            picture.Set(QStringLiteral("FileLink"), link);
            picture.Remove(u"Picture.PropData");  // the chosen file replaces a stored picture
        });
    });
    // The item text is written as it is, including a stored type that FillPanel appended to the
    // list.
    connect(ui->cbbBarType, &QComboBox::activated, this, [this](int index) {
        SetAttribute(QStringLiteral("BarType"), ui->cbbBarType->itemText(index));
    });
    connect(ui->cbbShape, &QComboBox::activated, this,
            [this](int index) { SetAttribute(QStringLiteral("Shape"), kShapes.value(index)); });
}

}  // namespace marlox
