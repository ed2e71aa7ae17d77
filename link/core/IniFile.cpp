/*
 * Keeps a profile file as a vector of Line records. Each record holds its raw text and, for a
 * section header or key line, the trimmed name. FromText and Load fill the vector. Every lookup
 * scans it in order: FindSection finds the first matching header, FindKey searches up to
 * SectionEnd, and a value is cut out of the raw text only when it is read. Writes replace, insert
 * or erase whole Line records, so untouched lines keep their exact text. Text joins the raw lines
 * with the remembered line end and byte-order mark, and SaveAs writes that text through a
 * temporary file and a rename.
 */
#include "link/core/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);
// The UTF-8 byte-order mark. FromText strips it from the first line, and Text writes it back when
// bom_ is set.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// '\n' is missing from this set because lines are already split on it before any trimming.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// The value part of a key line: trimmed, one matching pair of quotes removed.
std::string ValueOf(std::string_view raw)
{
    // Only the first '=' separates key and value, so later ones stay in the value: "a=b=c" reads
    // as "b=c".
    std::string_view v = Trim(raw.substr(raw.find('=') + 1));
    // Quotes are removed only as a matching pair of at least two characters. A lone quote, or
    // "'x\"" with different ends, stays as written.
    if (v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool HasLineBreakOrNul(std::string_view s)
{
    // The explicit length 3 puts the NUL into the set; a plain literal would end at it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Lets each error path be a single return statement. The message is dropped when the caller passes
// no error string.
bool Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// The text that stores `value` so that reading gives it back unchanged.
std::string StoredValue(std::string_view value)
{
    // Quotes are added only when reading back would change the value: blanks at either end would
    // be trimmed, and an existing matching pair would be removed. Example: 'a' is stored as "'a'"
    // and reads back as 'a'.
    bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    if (value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back())
        needsQuotes = true;
    std::string stored;
    if (needsQuotes)
        stored += '"';
    stored += value;
    if (needsQuotes)
        stored += '"';
    return stored;
}

}  // namespace

// A line that is neither a header nor a key line keeps only raw, with both flags false. Such lines
// are comments, blank lines, lines without '=', lines with an empty key, and lines starting with
// '[' that lack ']'. A '[' line is never a key, even when it holds '='.
IniFile::Line IniFile::ParseLine(std::string raw)
{
    Line line;
    std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
        std::size_t close = t.find(']');
        if (close != std::string_view::npos) {
            line.isSection = true;
            // Text after the first ']' is dropped: "[ Db ] x" names the section "Db".
            line.section = std::string(Trim(t.substr(1, close - 1)));
        }
    } else if (!t.empty() && t.front() != ';') {
        std::size_t eq = t.find('=');
        if (eq != std::string_view::npos) {
            std::string_view key = Trim(t.substr(0, eq));
            if (!key.empty()) {
                line.isKey = true;
                line.key = std::string(key);
            }
        }
    }
    // raw is moved only after t and key, which view into it, are no longer used; moving it earlier
    // could leave those views dangling.
    line.raw = std::move(raw);
    return line;
}

IniFile IniFile::FromText(std::string_view text)
{
    IniFile ini;
    if (text.substr(0, kBom.size()) == kBom) {
        ini.bom_ = true;
        text.remove_prefix(kBom.size());
    }
    std::size_t firstLf = text.find('\n');
    // The line end style is decided by the first line alone. A file that mixes styles is written
    // back entirely in that one, and a file with no '\n' gets LF.
    ini.crlf_ = firstLf != std::string_view::npos && firstLf > 0 && text[firstLf - 1] == '\r';
    // A last line without '\n' is still kept, and a final '\n' adds no empty line, so "a\n" and
    // "a" both give one line.
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view raw = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        ini.lines_.push_back(ParseLine(std::string(raw)));
    }
    return ini;
}

bool IniFile::Load(const std::filesystem::path& path, std::string* error)
{
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec);
    if (ec)
        return Fail(error, "cannot look at " + path.string() + ": " + ec.message());
    // A missing file discards any earlier content but still binds the path, so a later Save
    // creates the file.
    if (!exists) {
        *this = IniFile();
        path_ = path;
        return true;
    }
    if (std::filesystem::is_directory(path, ec))
        return Fail(error, path.string() + " is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail(error, "cannot open " + path.string() + ": " + std::strerror(errno));
    // The file is read as bytes in binary mode, so CR characters reach FromText, which detects the
    // line end style.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Fail(error, "cannot read " + path.string());
    *this = FromText(text);
    path_ = path;
    existed_ = true;
    return true;
}

std::size_t IniFile::FindSection(std::string_view section) const
{
    // Blanks around the requested name are ignored, just as they are around names in the file.
    std::string_view name = Trim(section);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].isSection && SameText(lines_[i].section, name))
            return i;
    return npos;
}

std::size_t IniFile::SectionEnd(std::size_t header) const
{
    std::size_t i = header + 1;
    // Stops at the next header of any name, so keys under a later header with the same name are
    // never searched.
    while (i < lines_.size() && !lines_[i].isSection)
        ++i;
    return i;
}

std::size_t IniFile::FindKey(std::size_t header, std::string_view key) const
{
    std::string_view name = Trim(key);
    std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].isKey && SameText(lines_[i].key, name))
            return i;
    return npos;
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const
{
    std::size_t header = FindSection(section);
    if (header == npos)
        return std::nullopt;
    std::size_t at = FindKey(header, key);
    if (at == npos)
        return std::nullopt;
    return ValueOf(lines_[at].raw);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const
{
    auto v = Value(section, key);
    return v ? *v : std::string(defaultValue);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const
{
    auto v = Value(section, key);
    // A value such as "abc" is present, so it reads as 0, not as the default.
    if (!v || v->empty())
        return defaultValue;
    std::string_view s = *v;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::int64_t n = 0;
    // The limit is 2^31, so a negative value can reach INT32_MIN exactly while a positive one
    // saturates one below it. Example: "-99999999999" gives -2147483648, and "99999999999" gives
    // 2147483647.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (char c : s) {
        // Digits stop at the first other character: "-12abc" reads -12, and a bare "-" reads 0.
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
        if (n > kLimit)
            n = kLimit;  // saturate; keeps the arithmetic in range
    }
    if (negative)
        return static_cast<std::int32_t>(-n);
    return static_cast<std::int32_t>(n >= kLimit ? kLimit - 1 : n);
}

bool IniFile::ValueIs(std::string_view section, std::string_view key, std::string_view word,
                      std::string_view defaultValue) const
{
    // Unlike section and key names, the value is compared byte for byte.
    return ReadString(section, key, defaultValue) == word;
}

bool IniFile::SectionExists(std::string_view section) const
{
    return FindSection(section) != npos;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const
{
    return Value(section, key).has_value();
}

std::vector<std::string> IniFile::Sections() const
{
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (!line.isSection)
            continue;
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || SameText(n, line.section);
        if (!seen)
            names.push_back(line.section);
    }
    return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const
{
    std::vector<std::string> names;
    std::size_t header = FindSection(section);
    if (header == npos)
        return names;
    std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!lines_[i].isKey)
            continue;
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || SameText(n, lines_[i].key);
        if (!seen)
            names.push_back(lines_[i].key);
    }
    return names;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value,
                          std::string* error)
{
    // Names with blanks at their ends are refused because reading trims them, so the stored name
    // would differ. A ']' would close the header early.
    if (section.empty() || Trim(section) != section || HasLineBreakOrNul(section) ||
        section.find(']') != std::string_view::npos)
        return Fail(error, "section name \"" + std::string(section) + "\" cannot be stored");
    // '=' would end the key early, and a leading ';' or '[' would make the line read as a comment
    // or a header.
    if (key.empty() || Trim(key) != key || HasLineBreakOrNul(key) ||
        key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[')
        return Fail(error, "key name \"" + std::string(key) + "\" cannot be stored");
    if (HasLineBreakOrNul(value))
        return Fail(error, "value of key \"" + std::string(key) + "\" holds a line break or NUL");

    std::string stored = StoredValue(value);
    std::size_t header = FindSection(section);
    if (header == npos) {
        // A new section goes at the end, separated by a blank line unless the document is empty or
        // already ends with a blank line.
        if (!lines_.empty() && !Trim(lines_.back().raw).empty())
            lines_.push_back(ParseLine(""));
        lines_.push_back(ParseLine("[" + std::string(section) + "]"));
        lines_.push_back(ParseLine(std::string(key) + "=" + stored));
        return true;
    }
    std::size_t at = FindKey(header, key);
    if (at != npos) {
        // The whole line is rebuilt from the key as found in the file, so writing "PORT" over
        // "Port=1" gives "Port=2". Indentation of the old line is lost.
        lines_[at] = ParseLine(lines_[at].key + "=" + stored);
        return true;
    }
    // The new key goes below the section's last key line, or right below the header when the
    // section has none. Comments and blank lines after the last key stay after the new key.
    std::size_t insertAt = header + 1;
    std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines_[i].isKey)
            insertAt = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  ParseLine(std::string(key) + "=" + stored));
    return true;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value,
                           std::string* error)
{
    // Values outside the 32-bit range can be written, but ReadInteger saturates them.
    return WriteString(section, key, std::to_string(value), error);
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    std::size_t header = FindSection(section);
    if (header == npos)
        return false;
    std::size_t at = FindKey(header, key);
    if (at == npos)
        return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool IniFile::EraseSection(std::string_view section)
{
    bool erased = false;
    // Searches again after each erase because indices shift. Every section of that name goes,
    // unlike DeleteKey, which removes only the first key line.
    for (std::size_t header = FindSection(section); header != npos; header = FindSection(section)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
        erased = true;
    }
    return erased;
}

std::string IniFile::Text() const
{
    std::string out;
    if (bom_)
        out += kBom;
    const char* eol = crlf_ ? "\r\n" : "\n";
    // Every line, the last one included, gets a line end, so a saved file always ends with one.
    for (const Line& line : lines_) {
        out += line.raw;
        out += eol;
    }
    return out;
}

bool IniFile::Save(std::string* error) const
{
    // A document built by FromText or the default constructor has no path and must use SaveAs.
    if (path_.empty())
        return Fail(error, "the settings document has no file name");
    return SaveAs(path_, error);
}

bool IniFile::SaveAs(const std::filesystem::path& path, std::string* error) const
{
    std::error_code ec;
    std::filesystem::path target = path;
    // The link is resolved so the rename replaces its target rather than the link itself.
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::canonical(path, ec);
        if (ec)
            return Fail(error, "cannot follow " + path.string() + ": " + ec.message());
    }
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    // The temporary file lives in the target's folder so the rename stays on one file system.
    // mkstemp fills in the X's and needs a writable buffer.
    std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    std::string tempName = ".";
    tempName += target.filename().string();
    tempName += ".XXXXXX";
    std::string temp = (dir / tempName).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return Fail(error, "cannot create a file in " + dir.string() + ": " + std::strerror(errno));

    const std::string text = Text();
    // The final mode is set before any data is written, so the content is never readable under the
    // temporary file's mode.
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename makes the data durable before the name points to it.
    ok = ok && ::fsync(fd) == 0;
    int savedErrno = errno;
    // close runs even after a failure, so the descriptor is always released.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    if (savedErrno == 0)
        savedErrno = errno;
    ::unlink(temp.c_str());
    return Fail(error, "cannot write " + target.string() + ": " + std::strerror(savedErrno));
}

}  // namespace marlox
