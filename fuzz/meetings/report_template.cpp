// Reading a badge template and filling its texts: the first line is an expression, the rest the
// template's XML (its stored pictures, bar types, bands and bracketed texts). Any input gives a
// template or an error text, laid out and filled, never a crash, a hang or an exception.
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

#include "meetings/printing/ReportRender.h"
#include "meetings/printing/ReportTemplate.h"

namespace {

/// Fonts of the templates need the application object; one for the whole run.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "report_template";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

void FillAll(const std::vector<marlox::TReportObject>& objects, const marlox::TReportData& data,
             const marlox::TFillPlace& place)
{
    for (const marlox::TReportObject& o : objects) {
        (void)marlox::FillText(o.Text, data, place);
        (void)marlox::FillText(o.Expression, data, place);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    EnsureApplication();
    const QByteArray input(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const qsizetype eol = input.indexOf('\n');
    const QString expression = QString::fromUtf8(input.left(eol < 0 ? input.size() : eol));
    const QByteArray text = eol < 0 ? QByteArray() : input.mid(eol + 1);

    marlox::TReportData data;
    data.SetRows("empInfo", {{{"empno", "E1"}, {"name", "张三"}, {"birthday", "1990-05-01"}},
                             {{"empno", "E2"}, {"name", "李四"}, {"depname", "嘉宾"}}});
    const marlox::TFillPlace place{1, 1, "empInfo", 1};
    (void)marlox::EvaluateExpression(expression, data, place);
    (void)marlox::FillText(expression, data, place);

    QString error;
    const auto report = marlox::TReportTemplate::Parse(text, {}, error);
    if (!report) {
        if (error.isEmpty())
            std::abort();  // a refusal always says why
        return 0;
    }
    const auto pages = marlox::LayOut(*report, data);
    for (const marlox::TLaidPage& page : pages)
        for (const marlox::TLaidBand& band : page.Bands)
            FillAll(band.Band->Objects, data, place);
    for (const marlox::TReportPage& page : report->Pages)
        FillAll(page.Objects, data, place);
    return 0;
}
