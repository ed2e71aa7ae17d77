#include "appserver/data/SqlText.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace marlox {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool IsNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Length of the quoted text that starts at sql[i] (a quote), closing quote included; a quote
// that never closes runs to the end.
std::size_t QuotedLength(std::string_view sql, std::size_t i)
{
    const char q = sql[i];
    std::size_t j = i + 1;
    for (;;) {
        j = sql.find(q, j);
        if (j == std::string_view::npos)
            return sql.size() - i;
        if (j + 1 < sql.size() && sql[j + 1] == q) {  // doubled quote: still inside
            j += 2;
            continue;
        }
        return j + 1 - i;
    }
}

// A line comment starts with '#' or with "--" followed by a blank or the end.
bool LineCommentAt(std::string_view sql, std::size_t i)
{
    if (sql[i] == '#')
        return true;
    return sql[i] == '-' && i + 1 < sql.size() && sql[i + 1] == '-' &&
           (i + 2 == sql.size() || IsBlank(sql[i + 2]));
}

bool BlockCommentAt(std::string_view sql, std::size_t i)
{
    return sql[i] == '/' && i + 1 < sql.size() && sql[i + 1] == '*';
}

// End of the block comment that starts at i (past "*/"), or the end of the text.
std::size_t BlockCommentEnd(std::string_view sql, std::size_t i)
{
    std::size_t j = sql.find("*/", i + 2);
    return j == std::string_view::npos ? sql.size() : j + 2;
}

// End of the line comment that starts at i (the line break itself is not part of it).
std::size_t LineCommentEnd(std::string_view sql, std::size_t i)
{
    std::size_t j = sql.find_first_of("\r\n", i);
    return j == std::string_view::npos ? sql.size() : j;
}

bool IsQuote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}

// Whether the text holds anything but blanks and comments.
bool HasContent(std::string_view sql)
{
    std::size_t i = 0;
    while (i < sql.size()) {
        if (IsBlank(sql[i])) {
            ++i;
            continue;
        }
        if (LineCommentAt(sql, i)) {
            i = LineCommentEnd(sql, i);
            continue;
        }
        if (BlockCommentAt(sql, i)) {
            if (i + 2 < sql.size() && (sql[i + 2] == '!' || sql[i + 2] == 'M'))
                return true;
            i = BlockCommentEnd(sql, i);
            continue;
        }
        return true;
    }
    return false;
}

std::string TrimStatement(std::string_view line)
{
    std::size_t b = 0, e = line.size();
    while (b < e && IsBlank(line[b]))
        ++b;
    while (e > b && IsBlank(line[e - 1]))
        --e;
    if (e > b && line[e - 1] == ';') {
        --e;
        while (e > b && IsBlank(line[e - 1]))
            --e;
    }
    return std::string(line.substr(b, e - b));
}

// Upper-case keywords from the start of the statement, past blanks and ordinary comments.
// Stops at `max` words or at the first thing that is no word. An executable comment yields "/*!".
std::vector<std::string> LeadingWords(std::string_view sql, std::size_t max)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < sql.size() && words.size() < max) {
        if (IsBlank(sql[i])) {
            ++i;
            continue;
        }
        if (LineCommentAt(sql, i)) {
            i = LineCommentEnd(sql, i);
            continue;
        }
        if (BlockCommentAt(sql, i)) {
            if (i + 2 < sql.size() && (sql[i + 2] == '!' || sql[i + 2] == 'M')) {
                words.emplace_back("/*!");
                return words;
            }
            i = BlockCommentEnd(sql, i);
            continue;
        }
        if (!IsNameStart(sql[i]))
            break;
        std::string word;
        while (i < sql.size() && IsNameChar(sql[i]))
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
        words.push_back(std::move(word));
    }
    return words;
}

bool ContainsWord(std::string_view sql, std::string_view upperWord)
{
    std::size_t i = 0;
    while (i < sql.size()) {
        if (IsQuote(sql[i])) {
            i += QuotedLength(sql, i);
            continue;
        }
        if (IsNameStart(sql[i])) {
            std::size_t b = i;
            while (i < sql.size() && IsNameChar(sql[i]))
                ++i;
            if (i - b == upperWord.size() &&
                std::equal(upperWord.begin(), upperWord.end(), sql.begin() + b, [](char u, char c) {
                    return u == std::toupper(static_cast<unsigned char>(c));
                }))
                return true;
            continue;
        }
        ++i;
    }
    return false;
}

}  // namespace

std::vector<std::string> SplitBatchLines(std::string_view batch)
{
    std::vector<std::string> out;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end) {
        std::string_view line = batch.substr(start, end - start);
        if (!HasContent(line))
            return;
        std::string statement = TrimStatement(line);
        if (!statement.empty())
            out.push_back(std::move(statement));  // a lone ";" is no statement
    };
    while (i < batch.size()) {
        const char c = batch[i];
        if (IsQuote(c)) {
            i += QuotedLength(batch, i);
            continue;
        }
        if (LineCommentAt(batch, i)) {
            i = LineCommentEnd(batch, i);
            continue;
        }
        if (BlockCommentAt(batch, i)) {
            i = BlockCommentEnd(batch, i);
            continue;
        }
        if (c == '\r' || c == '\n') {
            cut(i);
            i += (c == '\r' && i + 1 < batch.size() && batch[i + 1] == '\n') ? 2 : 1;
            start = i;
            continue;
        }
        ++i;
    }
    cut(batch.size());
    return out;
}

PlaceholderSql ReplaceNamedParameters(std::string_view sql)
{
    PlaceholderSql out;
    out.text.reserve(sql.size());
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        std::size_t skip = 0;
        if (IsQuote(c))
            skip = QuotedLength(sql, i);
        else if (LineCommentAt(sql, i))
            skip = LineCommentEnd(sql, i) - i;
        else if (BlockCommentAt(sql, i))
            skip = BlockCommentEnd(sql, i) - i;
        if (skip) {
            out.text.append(sql.substr(i, skip));
            i += skip;
            continue;
        }
        if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
            std::size_t j = i + 1;
            while (j < sql.size() && IsNameChar(sql[j]))
                ++j;
            out.names.emplace_back(sql.substr(i + 1, j - i - 1));
            out.text += '?';
            i = j;
            continue;
        }
        out.text += c;
        ++i;
    }
    return out;
}

std::string FirstKeyword(std::string_view sql)
{
    auto words = LeadingWords(sql, 1);
    return words.empty() ? std::string() : words.front();
}

bool ReachesOtherSessions(std::string_view sql)
{
    const auto w = LeadingWords(sql, 3);
    if (!w.empty()) {
        const std::string& k = w[0];
        if (k == "KILL" || k == "PREPARE" || k == "EXECUTE" || k == "DEALLOCATE" || k == "/*!")
            return true;
        if (k == "SHOW" && w.size() > 1 && (w[1] == "EXPLAIN" || w[1] == "ANALYZE"))
            return true;
        if ((k == "EXPLAIN" || k == "ANALYZE" || k == "DESCRIBE" || k == "DESC") &&
            ContainsWord(sql, "CONNECTION"))
            return true;
    }
    // Anywhere, quoted or not: a quote character may name the table under another sql_mode.
    static constexpr std::string_view kList = "PROCESSLIST";
    auto it = std::search(sql.begin(), sql.end(), kList.begin(), kList.end(), [](char c, char u) {
        return std::toupper(static_cast<unsigned char>(c)) == u;
    });
    return it != sql.end();
}

bool AllowedInBatch(std::string_view sql)
{
    const auto w = LeadingWords(sql, 4);
    if (w.empty())
        return false;
    const std::string& k = w[0];
    auto at = [&](std::size_t i, std::string_view s) { return w.size() > i && w[i] == s; };
    static constexpr std::array<std::string_view, 8> kStatements = {
        "SELECT", "WITH", "INSERT", "UPDATE", "DELETE", "REPLACE", "CALL", "SAVEPOINT"};
    if (std::find(kStatements.begin(), kStatements.end(), k) != kStatements.end())
        return true;
    if (k == "RELEASE")
        return at(1, "SAVEPOINT");
    if (k == "ROLLBACK")  // ROLLBACK [WORK] TO [SAVEPOINT] s keeps the transaction open
        return at(1, "TO") || (at(1, "WORK") && at(2, "TO"));
    if (k == "CREATE")
        return at(1, "TEMPORARY") || (at(1, "OR") && at(2, "REPLACE") && at(3, "TEMPORARY"));
    if (k == "DROP")
        return at(1, "TEMPORARY");
    return false;
}

}  // namespace marlox
