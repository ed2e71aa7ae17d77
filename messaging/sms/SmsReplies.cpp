/*
 * Reads what the SMS gateway and the short-link service send back. Plain-text replies are cut at
 * the first ',' or '.' and read as an integer by integerOr, with a fallback code for each request
 * kind. The matching message functions map that fallback like any other code, so an unreadable
 * reply still gets a message. The JSON batch reply becomes report rows and then SmsReport inserts.
 * SOAP replies go through a small tag scanner and an entity decoder. Codes missing from a message
 * table give an empty TSmsMessage, which shows nothing.
 */
#include "messaging/sms/SmsReplies.h"

#include <charconv>
#include <cstdint>
#include <map>

#include "link/core/SqlQuote.h"
#include "link/json/JSonText.h"
#include "link/json/VelJSon.h"

namespace marlox {
namespace {

std::string_view trimmed(std::string_view text)
{
    // Only space, tab, CR and LF count as blanks; other whitespace stays.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The whole trimmed text as an int, or `otherwise`.
int integerOr(std::string_view text, int otherwise)
{
    text = trimmed(text);
    // A leading '+' is dropped because std::from_chars accepts '-' but not '+'. For example " +12
    // " becomes "12", which gives 12.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a parse error, an out-of-range value or trailing characters all give
    // `otherwise`. For example "12a" stops at 'a', so end falls short of the text's end.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return otherwise;
    return value;
}

std::string_view before(std::string_view text, char mark)
{
    // When `mark` is absent, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find(mark));
}

const TVelJSonArray* objectArray(const TVelJSon& reply, std::string_view key)
{
    // A key that IsNull reports gives no list, so the caller adds no rows.
    if (reply.IsNull(key))
        return nullptr;
    const TVelJSonArray* list = reply.OptJSonArray(key);
    if (!list)
        throw ESmsReplyError("the reply's " + std::string(key) + " is no array");
    // Every entry is checked before any row is read, so one bad entry fails the whole reply
    // instead of leaving half-filled lists.
    for (int i = 0; i < list->length(); ++i)
        if (!list->optJSon(i))
            throw ESmsReplyError("the reply's " + std::string(key) + " holds no object at " +
                                 std::to_string(i));
    return list;
}

TSmsReportRow reportRow(const TVelJSon& entry, bool rejected)
{
    TSmsReportRow row;
    row.mobile = entry.OptString("mobile");
    row.msgId = entry.OptString("msgId");
    row.contNum = entry.OptInt64("contNum");
    // Only invalidList entries carry code and msg; successList rows leave them empty.
    if (rejected) {
        row.code = entry.OptString("code");
        row.msg = entry.OptString("msg");
    }
    return row;
}

TSmsMessage fromTable(const std::map<int, std::string_view>& table, int code)
{
    const auto it = table.find(code);
    // An unknown code gives a default TSmsMessage: empty text, which the callers show as nothing.
    return it == table.end() ? TSmsMessage{} : TSmsMessage{std::string(it->second)};
}

// Messages shared by the web-service send and the notice send.
const std::map<int, std::string_view>& sendCodeTable()
{
    // The web-service and notice reply codes share this table. Each caller handles its own
    // fallback code (20 or 100) and code 5 before looking here.
    static const std::map<int, std::string_view> table{
        {0, "发送短信失败！"},
        {2, "余额不足！"},
        {3, "扣费失败，请联系客服！"},
        {6, "有效号码为空！"},
        {7, "短信内容为空！"},
        {8, "无签名！"},
        {9, "没有url提交权限！"},
        {10, "发送号码过多，不能超过200个一组！"},
        {11, "产品ID异常！"},
        {12, "参数异常！"},
        {13, "30分钟重复提交！"},
        {15, "IP验证失败！"},
        {19, "短信内容过长，最多支持500个！"},
        {-1, "短信账号和密码错误！"},
    };
    return table;
}

// Replaces the XML entities of element text.
std::string xmlText(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        // CDATA content is copied as it stands, with no entity decoding inside it.
        if (raw.compare(i, 9, "<![CDATA[") == 0) {
            const std::size_t end = raw.find("]]>", i + 9);
            if (end == std::string_view::npos)
                throw ESmsReplyError("unterminated CDATA in the SOAP reply");
            out.append(raw.substr(i + 9, end - i - 9));
            i = end + 3;
            continue;
        }
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        // The text between '&' and ';' may be at most 9 characters. A longer run, or a missing
        // ';', rejects the reply rather than copying a stray '&'.
        if (semi == std::string_view::npos || semi - i > 10)
            throw ESmsReplyError("bad entity in the SOAP reply");
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        static const std::map<std::string_view, char> named{
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        if (const auto it = named.find(name); it != named.end()) {
            out += it->second;
        } else if (name.size() > 1 && name[0] == '#') {
            // "&#65;" is read as decimal and "&#x41;" as hex.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // Zero, values above 0x10FFFF and the surrogate range are not valid Unicode scalar
            // values, so they are refused before UTF-8 encoding.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
                cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                throw ESmsReplyError("bad character reference in the SOAP reply");
            detail::AppendUtf8(out, static_cast<char32_t>(cp));
        } else {
            throw ESmsReplyError("unknown entity in the SOAP reply");
        }
        // Scanning resumes after the ';', whichever branch decoded the entity.
        i = semi + 1;
    }
    return out;
}

// The content of the first element whose local name is `local`; npos-start when none. A
// self-closing element gives empty content.
bool elementContent(std::string_view xml, std::string_view local, std::string_view& content)
{
    // Each '<' is tried in turn. The tag name ends at whitespace, '/' or '>', and a namespace
    // prefix before ':' is ignored for matching.
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        std::size_t nameEnd = xml.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string_view::npos)
            return false;
        std::string_view name = xml.substr(at + 1, nameEnd - at - 1);
        const std::size_t colon = name.find(':');
        const std::string_view localName =
            colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (localName != local)
            continue;
        const std::size_t tagEnd = xml.find('>', nameEnd);
        if (tagEnd == std::string_view::npos)
            return false;
        // A '/' right before '>' marks a self-closing element, which yields empty content.
        if (xml[tagEnd - 1] == '/') {
            content = {};
            return true;
        }
        // The closing tag is searched with the same prefixed name. The first such closing tag ends
        // the content, so a nested element of the same name is not balanced.
        const std::string closing = "</" + std::string(name) + ">";
        const std::size_t close = xml.find(closing, tagEnd + 1);
        if (close == std::string_view::npos)
            return false;
        content = xml.substr(tagEnd + 1, close - tagEnd - 1);
        return true;
    }
    return false;
}

}  // namespace

int WebServiceReplyCode(std::string_view reply)
{
    // Unreadable replies fall back to 20, which WebServiceCodeMessage shows as its own message.
    return integerOr(before(reply, ','), 20);
}

int NoticeReplyCode(std::string_view reply)
{
    // The fallback 100 matches NoticeCodeMessage's message for a missing reply.
    return integerOr(before(reply, ','), 100);
}

int BatchIdentityReplyCode(std::string_view reply)
{
    return integerOr(before(reply, ','), 0);
}

int IntlReplyCode(std::string_view reply)
{
    // For example "1.2" gives 1, and text without a '.' is read whole.
    return integerOr(before(reply, '.'), 100);
}

int IntlTransportCode(std::string_view errorText)
{
    // Matching is by substrings of the transport's error text. "receiv" covers both "receiving"
    // and "received".
    if (errorText.find("sending") != std::string_view::npos ||
        errorText.find("Send failure") != std::string_view::npos)
        return 101;
    if (errorText.find("receiv") != std::string_view::npos ||
        errorText.find("Empty reply") != std::string_view::npos ||
        errorText.find("Recv failure") != std::string_view::npos)
        return 102;
    return 103;
}

TZtBatchReply ParseZtBatchReply(std::string_view text)
{
    TZtBatchReply reply;
    // Errors this parser raises pass through unchanged. Any other exception, for instance from the
    // JSON library on bad text or a non-integer code, is wrapped so callers catch only
    // ESmsReplyError.
    try {
        const TVelJSon json(text);
        if (!json.Has("code"))
            throw ESmsReplyError("the reply has no code");
        reply.code = json.GetInt("code");
        if (const TVelJSonArray* list = objectArray(json, "successList"))
            for (int i = 0; i < list->length(); ++i)
                reply.successList.push_back(reportRow(list->getJSon(i), false));
        if (const TVelJSonArray* list = objectArray(json, "invalidList"))
            for (int i = 0; i < list->length(); ++i)
                reply.invalidList.push_back(reportRow(list->getJSon(i), true));
    } catch (const ESmsReplyError&) {
        throw;
    } catch (const std::exception& e) {
        throw ESmsReplyError(std::string("the gateway's reply is unreadable: ") + e.what());
    }
    return reply;
}

std::vector<std::string> ReportRowsSql(const TZtBatchReply& reply)
{
    std::vector<std::string> sql;
    // Success rows fill mobile, msgId and pkTotal. Invalid rows also fill code and msg, and they
    // come after all success rows.
    for (const TSmsReportRow& row : reply.successList)
        sql.push_back("insert into SmsReport(mobile,msgId,pkTotal) values(" + SqlQuote(row.mobile) +
                      "," + SqlQuote(row.msgId) + "," + SqlNumber(row.contNum) + ")");
    for (const TSmsReportRow& row : reply.invalidList)
        sql.push_back("insert into SmsReport(mobile,msgId,pkTotal,code,msg) values(" +
                      SqlQuote(row.mobile) + "," + SqlQuote(row.msgId) + "," +
                      SqlNumber(row.contNum) + "," + SqlQuote(row.code) + "," + SqlQuote(row.msg) +
                      ")");
    return sql;
}

TSmsMessage ZtBatchCodeMessage(int code)
{
    static const std::map<int, std::string_view> table{
        {0, "发送短信失败，请稍后再试！"}, {4001, "用户名错误，请联系客服！"},
        {4002, "密码不能为空！"},          {4009, "密码错误！"},
        {4019, "用户类型错误！"},          {-1, "发送错误，请稍后再试！"},
    };
    return fromTable(table, code);
}

TSmsMessage WebServiceCodeMessage(int code)
{
    // Code 5 is the only one with the success caption, so callers show it with the information
    // icon.
    if (code == 5)
        return {"短信定时成功！", "成功"};
    if (code == 20)
        return {"发送有误，请联系软件供应商！"};
    return fromTable(sendCodeTable(), code);
}

TSmsMessage NoticeCodeMessage(int code)
{
    if (code == 5)
        return {"短信定时成功！", "成功"};
    if (code == 100)
        return {"提示短信发送失败！"};
    return fromTable(sendCodeTable(), code);
}

TSmsMessage BatchIdentityCodeMessage(int code)
{
    static const std::map<int, std::string_view> table{
        {0, "发送短信失败，请稍后再试！"},
        {2, "用户名不能为空！"},
        {3, "用户名错误，请联系客服！"},
        {4, "密码不能为空！"},
        {5, "密码错误！"},
        {7, "当前时间错误！"},
        {8, "用户类型错误！"},
        {9, "鉴权错误 ！"},
        {10, "IP黑名单！"},
        {-1, "发送错误，请稍后再试！"},
    };
    return fromTable(table, code);
}

TSmsMessage IntlCodeMessage(int code)
{
    static const std::map<int, std::string_view> table{
        {11, "产品错误"},         {12, "产品禁用"},
        {20, "账号短信余额不足"}, {21, "账号未开通国际短信业务"},
        {29, "国际代码错误"},     {30, "无效号码"},
        {-1, "发送失败"},
    };
    return fromTable(table, code);
}

// SendIntlSms stops the whole run on these codes, because every later number would be refused the
// same way.
bool IntlCodeEndsRun(int code) noexcept
{
    return code == 11 || code == 12 || code == 20 || code == 21;
}

std::string SoapReturnText(std::string_view envelope)
{
    std::string_view content;
    // A fault is checked first, so a fault reply never yields a return text even if it holds a
    // return element.
    if (elementContent(envelope, "Fault", content)) {
        std::string_view fault;
        const bool known = elementContent(content, "faultstring", fault);
        throw ESmsReplyError("SOAP fault: " + (known ? xmlText(fault) : std::string("(none)")));
    }
    if (!elementContent(envelope, "return", content))
        throw ESmsReplyError("the SOAP reply has no return element");
    return xmlText(content);
}

bool ShortLinkOfReply(std::string_view reply, std::string& link)
{
    // Any exception while reading the JSON gives false instead of propagating. statusCode is never
    // consulted.
    try {
        const TVelJSon json(reply);
        const TVelJSonAbstractObject* value = json.Opt("shorturl");
        if (!value || json.IsNull("shorturl"))
            return false;
        link = json.GetString("shorturl");
        return !link.empty();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace marlox
