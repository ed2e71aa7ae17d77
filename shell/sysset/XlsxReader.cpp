#include "shell/sysset/XlsxReader.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <zip.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "shell/sysset/SheetReader.h"

namespace marlox {
namespace {

std::string Utf8(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

/// The value of a hexadecimal digit, or -1.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

/// The text with its "_xHHHH_" escapes decoded, left to right: a decoded unit is not read again,
/// so "_x005F_x0001_" is the text "_x0001_".
QString Unescaped(const QString& text)
{
    if (!text.contains(u"_x"))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        if (text[at] == u'_' && at + 6 < text.size() && text[at + 1] == u'x' &&
            text[at + 6] == u'_') {
            int unit = 0;
            bool hex = true;
            for (qsizetype k = at + 2; k < at + 6 && hex; ++k) {
                const int digit = HexDigit(text[k]);
                hex = digit >= 0;
                unit = unit * 16 + digit;
            }
            if (hex) {
                out += QChar(static_cast<char16_t>(unit));
                at += 7;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

std::string MiB(std::size_t bytes)
{
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

/// A package part name from a relationship target: absolute targets ("/xl/worksheets/s.xml")
/// from the package root, others from the folder of the part that names them; "." and ".."
/// steps resolved.
std::string ResolveTarget(std::string_view sourceFolder, std::string_view target)
{
    std::string joined = !target.empty() && target.front() == '/'
                             ? std::string(target.substr(1))
                             : std::string(sourceFolder) + std::string(target);
    std::vector<std::string> steps;
    std::size_t at = 0;
    while (at <= joined.size()) {
        std::size_t end = joined.find('/', at);
        if (end == std::string::npos)
            end = joined.size();
        const std::string step = joined.substr(at, end - at);
        if (step == "..") {
            if (!steps.empty())
                steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = end + 1;
    }
    std::string name;
    for (const std::string& step : steps)
        name += (name.empty() ? "" : "/") + step;
    return name;
}

std::string FolderOf(std::string_view part)
{
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

/// The 1-based column of a cell reference ("BL12" gives 64), 0 when it has no letters.
int ColumnOfReference(QStringView reference)
{
    int column = 0;
    for (const QChar c : reference) {
        const char16_t u = c.toUpper().unicode();
        if (u < u'A' || u > u'Z')
            break;
        column = column * 26 + (u - u'A' + 1);
        if (column > (1 << 20))
            return 1 << 20;  // far past any sheet
    }
    return column;
}

std::optional<std::int64_t> IntegerOf(QStringView text)
{
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(n) : std::nullopt;
}

using TZip = std::unique_ptr<zip_t, decltype(&zip_discard)>;

/// The package, its parts read within the limits.
class TPackage {
public:
    explicit TPackage(zip_t* zip) : zip_(zip, zip_discard) {}

    /// The part's bytes; nothing with `error` set when it is missing, damaged or too large.
    std::optional<QByteArray> Read(const std::string& name, std::string& error) const
    {
        const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) {
            error = "该.xlsx工作簿无法读取（缺少" + name + "）";
            return std::nullopt;
        }
        const std::string tooLarge = "该.xlsx工作簿的" + name + "解压后超过" +
                                     MiB(kSheetMaxPartBytes) + "，超出导入上限，未导入。";
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
            (stat.valid & ZIP_STAT_SIZE) && stat.size > kSheetMaxPartBytes) {
            error = tooLarge;
            return std::nullopt;
        }
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
        if (!file) {
            error = "该.xlsx工作簿无法读取（" + name + "无法打开）";
            return std::nullopt;
        }
        // The recorded size may lie: the bytes are counted as they come.
        QByteArray bytes;
        std::array<char, 64 * 1024> chunk{};
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
            if (got < 0) {
                error = "该.xlsx工作簿无法读取（" + name + "已损坏）";
                return std::nullopt;
            }
            if (got == 0)
                break;
            if (static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(got) >
                kSheetMaxPartBytes) {
                error = tooLarge;
                return std::nullopt;
            }
            bytes.append(chunk.data(), static_cast<qsizetype>(got));
        }
        return bytes;
    }

    bool Has(const std::string& name) const
    {
        return zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE) >= 0;
    }

private:
    TZip zip_;
};

/// Walks an XML part token by token; a document type declaration (which real writers never
/// put in a package) counts as damage, so no entity is ever declared.
class TXml {
public:
    TXml(const QByteArray& bytes, std::string part) : xml_(bytes), part_(std::move(part)) {}

    /// The next start or end element; false at the end of the part or on damage (see Failed).
    bool Next()
    {
        while (!xml_.atEnd()) {
            const QXmlStreamReader::TokenType token = xml_.readNext();
            if (token == QXmlStreamReader::DTD) {
                xml_.raiseError(QStringLiteral("document type declaration"));
                return false;
            }
            if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement)
                return true;
        }
        return false;
    }
    bool IsStart(QStringView name) const { return xml_.isStartElement() && xml_.name() == name; }
    bool IsEnd(QStringView name) const { return xml_.isEndElement() && xml_.name() == name; }
    QString Attribute(const char* name) const
    {
        return xml_.attributes().value(QLatin1StringView(name)).toString();
    }
    /// The value of the attribute of that local name in any namespace ("r:id").
    QString NamespacedAttribute(QStringView name) const
    {
        const QXmlStreamAttributes attributes = xml_.attributes();
        for (const QXmlStreamAttribute& a : attributes)
            if (a.name() == name && !a.namespaceUri().isEmpty())
                return a.value().toString();
        return {};
    }
    /// The text of the current element (which holds text only) and moves past it.
    QString Text() { return xml_.readElementText(QXmlStreamReader::SkipChildElements); }
    void Skip() { xml_.skipCurrentElement(); }
    /// The text of a string item (`si` or `is`): its `t` elements, directly or in runs, without
    /// phonetic runs; the reader stands on the item's end afterwards.
    QString ItemText(QStringView item)
    {
        QString text;
        while (Next() && !IsEnd(item)) {
            if (IsStart(u"rPh"))
                Skip();
            else if (IsStart(u"t"))
                text += Unescaped(Text());
        }
        return text;
    }
    bool Failed(std::string& error) const
    {
        if (!xml_.hasError())
            return false;
        error = "该.xlsx工作簿无法读取（" + part_ + "：" + Utf8(xml_.errorString()) + "）";
        return true;
    }

private:
    QXmlStreamReader xml_;
    std::string part_;
};

struct TRelationship {
    std::string Type;
    std::string Target;  ///< resolved part name
};

/// The relationships of a part by id; empty when it has none.
std::optional<std::map<std::string, TRelationship>>
ReadRelationships(const TPackage& package, const std::string& part, std::string& error)
{
    const std::string folder = FolderOf(part);
    const std::string name = folder + "_rels/" + part.substr(folder.size()) + ".rels";
    std::map<std::string, TRelationship> found;
    if (!package.Has(name))
        return found;
    const auto bytes = package.Read(name, error);
    if (!bytes)
        return std::nullopt;
    TXml xml(*bytes, name);
    while (xml.Next())
        if (xml.IsStart(u"Relationship") && xml.Attribute("TargetMode") != u"External")
            found[Utf8(xml.Attribute("Id"))] = {
                Utf8(xml.Attribute("Type")), ResolveTarget(folder, Utf8(xml.Attribute("Target")))};
    if (xml.Failed(error))
        return std::nullopt;
    return found;
}

bool TypeIs(const std::string& type, std::string_view last)
{
    return type.size() > last.size() &&
           type.compare(type.size() - last.size(), last.size(), last) == 0 &&
           type[type.size() - last.size() - 1] == '/';
}

/// What tells dates from numbers: each cell format's date show.
struct TStyles {
    std::vector<TDateShow> XfShows;

    TDateShow ShowOf(std::size_t xf) const
    {
        return xf < XfShows.size() ? XfShows[xf] : TDateShow::None;
    }
};

bool ReadStyles(const TPackage& package, const std::string& part, TStyles& styles,
                std::string& error)
{
    const auto bytes = package.Read(part, error);
    if (!bytes)
        return false;
    std::map<std::int64_t, TDateShow> custom;
    TXml xml(*bytes, part);
    bool inCellXfs = false;
    while (xml.Next()) {
        if (xml.IsStart(u"numFmt")) {
            if (const auto id = IntegerOf(xml.Attribute("numFmtId")))
                custom[*id] = DateShowOfCode(Utf8(xml.Attribute("formatCode")));
        } else if (xml.IsStart(u"cellXfs")) {
            inCellXfs = true;
        } else if (xml.IsEnd(u"cellXfs")) {
            inCellXfs = false;
        } else if (inCellXfs && xml.IsStart(u"xf")) {
            if (styles.XfShows.size() >= kSheetMaxStrings) {
                error = "该.xlsx工作簿的单元格格式过多，超出导入上限，未导入。";
                return false;
            }
            const std::int64_t id = IntegerOf(xml.Attribute("numFmtId")).value_or(0);
            const auto own = custom.find(id);
            styles.XfShows.push_back(
                own != custom.end()
                    ? own->second
                    : DateShowOfBuiltIn(static_cast<std::size_t>(std::max<std::int64_t>(id, 0))));
        }
    }
    return !xml.Failed(error);
}

bool ReadSharedStrings(const TPackage& package, const std::string& part,
                       std::vector<std::string>& strings, std::string& error)
{
    const auto bytes = package.Read(part, error);
    if (!bytes)
        return false;
    TXml xml(*bytes, part);
    while (xml.Next()) {
        if (!xml.IsStart(u"si"))
            continue;
        if (strings.size() >= kSheetMaxStrings) {
            error = "该.xlsx工作簿的共享字符串超过" + std::to_string(kSheetMaxStrings) +
                    "个，超出导入上限，未导入。";
            return false;
        }
        // An empty item (<si/> or <si><t/></si>) is an empty string of its own.
        strings.push_back(Utf8(xml.ItemText(u"si")));
    }
    return !xml.Failed(error);
}

/// The sheet's cells into `sheet`, within the row, column and text limits.
class TSheetPart {
public:
    TSheetPart(const std::vector<std::string>& strings, const TStyles& styles, double originShift,
               TSheet& sheet)
        : strings_(strings), styles_(styles), originShift_(originShift), sheet_(sheet)
    {
        sheet_.SetDayShift(static_cast<int>(originShift));
    }

    bool Read(const QByteArray& bytes, const std::string& part, std::string& error)
    {
        TXml xml(bytes, part);
        int row = 0;
        int column = 0;
        while (xml.Next()) {
            if (xml.IsStart(u"row")) {
                row = static_cast<int>(
                    std::min<std::int64_t>(IntegerOf(xml.Attribute("r")).value_or(row + 1),
                                           std::int64_t{kSheetMaxRows} + 1));
                column = 0;
            } else if (xml.IsStart(u"c")) {
                const QString reference = xml.Attribute("r");
                const int named = ColumnOfReference(reference);
                column = named > 0 ? named : column + 1;
                if (!Cell(xml, row, column, error))
                    return false;
            }
        }
        return !xml.Failed(error);
    }

private:
    bool Cell(TXml& xml, int row, int column, std::string& error)
    {
        const QString type = xml.Attribute("t");
        const std::size_t xf = static_cast<std::size_t>(
            std::max<std::int64_t>(IntegerOf(xml.Attribute("s")).value_or(0), 0));
        QString value;
        bool hasValue = false;
        while (xml.Next() && !xml.IsEnd(u"c")) {
            if (xml.IsStart(u"v")) {
                value = xml.Text();
                hasValue = true;
            } else if (xml.IsStart(u"is")) {
                value = xml.ItemText(u"is");
                hasValue = true;
            } else if (xml.IsStart(u"f")) {
                xml.Skip();  // the formula: its stored result is in <v>
            }
        }
        // Formatting alone, a formula never calculated, or an empty value (<v/>, which some
        // writers give a blank number cell): an empty cell.
        const bool textType = type == u"str" || type == u"inlineStr" || type == u"e";
        if (!hasValue || (!textType && value.trimmed().isEmpty()))
            return true;
        if (row < 1 || row > kSheetMaxRows) {
            error = "工作表超过" + std::to_string(kSheetMaxRows) + "行，超出导入上限，未导入。";
            return false;
        }
        if (column > kSheetMaxColumns)
            return true;  // no import reads that far to the right
        TSheetCell cell;
        if (type == u"s") {
            const auto index = IntegerOf(value);
            if (!index || *index < 0 || static_cast<std::size_t>(*index) >= strings_.size()) {
                error = "该.xlsx工作簿无法读取（单元格引用了不存在的共享字符串）";
                return false;
            }
            cell.Text = strings_[static_cast<std::size_t>(*index)];
        } else if (type == u"b") {
            cell.Text = value.trimmed() == u"1" ? "TRUE" : "FALSE";
        } else if (type == u"d") {
            cell.Text = IsoDateText(value);
        } else if (textType) {
            cell.Text = Utf8(Unescaped(value));
        } else {
            const std::string digits = Utf8(value.trimmed());
            double number = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (ec != std::errc() || end != digits.data() + digits.size()) {
                error = "该.xlsx工作簿无法读取（数字单元格的值“" + digits.substr(0, 40) + "”）";
                return false;
            }
            cell.Number = number;
            const TDateShow show = styles_.ShowOf(xf);
            cell.Text = show == TDateShow::None ? NumberText(number)
                                                : DateText(number + originShift_, show);
        }
        textBytes_ += cell.Text.size();
        if (textBytes_ > kSheetMaxTextBytes) {
            error = "工作表的文字超过" + MiB(kSheetMaxTextBytes) + "，超出导入上限，未导入。";
            return false;
        }
        sheet_.Set(row, column, std::move(cell));
        return true;
    }

    /// "2026-03-04T08:30:05.000Z" as "2026-03-04 08:30:05", a midnight as the date alone.
    static std::string IsoDateText(const QString& value)
    {
        const QString date = value.left(10);
        QString time = value.mid(11, 8);
        if (time.isEmpty() || time == u"00:00:00")
            return Utf8(date);
        return Utf8(date) + " " + Utf8(time);
    }

    const std::vector<std::string>& strings_;
    const TStyles& styles_;
    double originShift_;
    TSheet& sheet_;
    std::size_t textBytes_ = 0;
};

/// The first worksheet of the opened package.
bool ReadPackage(const TPackage& package, TSheet& sheet, std::string& error)
{
    // The package names its workbook part; the workbook its sheets, in their tab order.
    const auto root = ReadRelationships(package, "", error);
    if (!root)
        return false;
    std::string workbook = "xl/workbook.xml";
    for (const auto& [id, relationship] : *root)
        if (TypeIs(relationship.Type, "officeDocument"))
            workbook = relationship.Target;
    const auto workbookBytes = package.Read(workbook, error);
    if (!workbookBytes)
        return false;
    std::vector<std::string> sheetIds;
    double originShift = 0;
    {
        TXml xml(*workbookBytes, workbook);
        while (xml.Next()) {
            if (xml.IsStart(u"workbookPr")) {
                const QString date1904 = xml.Attribute("date1904");
                if (date1904 == u"1" || date1904 == u"true")
                    originShift = k1904Offset;
            } else if (xml.IsStart(u"sheet") && sheetIds.size() < kSheetMaxStrings) {
                sheetIds.push_back(Utf8(xml.NamespacedAttribute(u"id")));
            }
        }
        if (xml.Failed(error))
            return false;
    }
    const auto parts = ReadRelationships(package, workbook, error);
    if (!parts)
        return false;
    // The first sheet that is a worksheet: chart, dialog and macro sheets hold no cells to read.
    std::string sheetPart;
    for (const std::string& id : sheetIds) {
        const auto found = parts->find(id);
        if (found != parts->end() && TypeIs(found->second.Type, "worksheet")) {
            sheetPart = found->second.Target;
            break;
        }
    }
    if (sheetPart.empty()) {
        error = "工作簿中没有可读取的第一个工作表";
        return false;
    }

    std::vector<std::string> strings;
    TStyles styles;
    for (const auto& [id, relationship] : *parts) {
        if (TypeIs(relationship.Type, "sharedStrings") &&
            !ReadSharedStrings(package, relationship.Target, strings, error))
            return false;
        if (TypeIs(relationship.Type, "styles") &&
            !ReadStyles(package, relationship.Target, styles, error))
            return false;
    }
    const auto sheetBytes = package.Read(sheetPart, error);
    if (!sheetBytes)
        return false;
    TSheetPart reader(strings, styles, originShift, sheet);
    return reader.Read(*sheetBytes, sheetPart, error);
}

std::string ZipErrorText(zip_error_t& reason)
{
    return std::string("该.xlsx工作簿无法读取（") + zip_error_strerror(&reason) + "）";
}

}  // namespace

bool ReadXlsx(const std::filesystem::path& file, TSheet& sheet, std::string& error)
{
    int code = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, code);
        error = ZipErrorText(reason);
        zip_error_fini(&reason);
        return false;
    }
    return ReadPackage(TPackage(zip), sheet, error);
}

bool ReadXlsxBytes(const std::vector<std::uint8_t>& file, TSheet& sheet, std::string& error)
{
    zip_error_t reason;
    zip_error_init(&reason);
    // The source reads the caller's bytes in place; the package frees the source with itself.
    zip_source_t* source = zip_source_buffer_create(file.data(), file.size(), 0, &reason);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &reason) : nullptr;
    if (!zip) {
        if (source)
            zip_source_free(source);
        error = ZipErrorText(reason);
        zip_error_fini(&reason);
        return false;
    }
    zip_error_fini(&reason);
    return ReadPackage(TPackage(zip), sheet, error);
}

std::string XlsxUnescaped(std::string_view text)
{
    return Utf8(Unescaped(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

}  // namespace marlox
