/*
 * Converts text between UTF-8 and a fixed set of numbered code pages, and finds the process's code
 * page from the locale. A code page number is first looked up in the table to get its iconv name.
 * Convert then runs iconv in a loop that grows the output buffer as needed and turns every loss or
 * bad byte into an EConvertError. UTF-8 input and output are checked with the Utf8Scan helpers
 * instead of iconv. The Try variants wrap the throwing calls and return nothing instead of
 * throwing.
 */
#include "link/core/CodePage.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include "link/core/ConvertError.h"
#include "link/core/Utf8Scan.h"

namespace marlox {
namespace {

struct CodePageName {
    unsigned codePage;
    const char* iconvName;
};

// Code pages that parcels may name, with the glibc iconv name of each.
constexpr CodePageName kCodePages[] = {
    {kCodePageUtf8, "UTF-8"},
    {kCodePageGbk, "GBK"},
    {kCodePageGb18030, "GB18030"},
    {kCodePageBig5, "BIG5"},
    {932, "CP932"},
    {949, "CP949"},
    {874, "CP874"},
    {437, "CP437"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {kCodePageLatin1, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {20936, "GB2312"},
    {kCodePageAscii, "ASCII"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28595, "ISO-8859-5"},
    {28605, "ISO-8859-15"},
    {20932, "EUC-JP"},
};

/// Locale character sets mapped to code pages (names compared without case, '-' and '_').
struct CodesetName {
    const char* codeset;
    unsigned codePage;
};

// The keys are already in the form NormaliseCodeset gives, so that a plain string comparison
// matches them.
constexpr CodesetName kCodesets[] = {
    {"UTF8", kCodePageUtf8},     {"GBK", kCodePageGbk},
    {"CP936", kCodePageGbk},     {"GB2312", kCodePageGbk},
    {"EUCCN", kCodePageGbk},     {"GB18030", kCodePageGb18030},
    {"BIG5", kCodePageBig5},     {"BIG5HKSCS", kCodePageBig5},
    {"CP950", kCodePageBig5},    {"EUCJP", 20932},
    {"SHIFTJIS", 932},           {"EUCKR", 949},
    {"CP1252", kCodePageLatin1}, {"ISO88591", 28591},
    {"ISO88592", 28592},         {"ISO88595", 28595},
    {"ISO885915", 28605},
};

// Drops '-' and '_' and upper-cases ASCII letters, so "ISO-8859-1" becomes "ISO88591" and "utf_8"
// becomes "UTF8".
std::string NormaliseCodeset(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        out.push_back(c);
    }
    return out;
}

unsigned CodePageOfEnvironment()
{
    // An empty locale name reads the environment variables. If no locale can be made, the result
    // falls back to UTF-8.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return kCodePageUtf8;
    // The codeset string belongs to the locale. CodePageOfCodeset copies it through
    // NormaliseCodeset before freelocale runs.
    const unsigned codePage = CodePageOfCodeset(nl_langinfo_l(CODESET, loc));
    freelocale(loc);
    return codePage;
}

/// An iconv conversion descriptor that closes itself.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (valid())
            iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    // iconv_open signals failure with (iconv_t)-1, so only a real descriptor is ever closed.
    bool valid() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const noexcept { return cd_; }

private:
    iconv_t cd_;  ///< The descriptor, or (iconv_t)-1.
};

enum class Direction {
    ToCodePage,
    FromCodePage
};

std::string CodePageText(unsigned codePage)
{
    return "code page " + std::to_string(codePage);
}

/// Converts through iconv; throws EConvertError on any loss.
std::string Convert(std::string_view input, const char* to, const char* from, Direction dir,
                    unsigned codePage)
{
    IconvHandle cd(to, from);
    if (!cd.valid())
        throw EConvertError("Unsupported " + CodePageText(codePage) + ".");
    // Starting room is four output bytes per input byte plus some slack. E2BIG doubles it.
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());  // iconv does not write through its input pointer
    std::size_t inLeft = input.size();
    std::size_t produced = 0;
    bool flushing = false;
    for (;;) {
        char* outPtr = out.data() + produced;
        std::size_t outLeft = out.size() - produced;
        // Once the input is consumed, a call with null input flushes any pending shift state into
        // the output.
        std::size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft)
                                  : iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        // errno is saved at once, because the later string work may change it.
        const int err = errno;
        // The bytes written so far are counted before any error check, so a resize keeps them and
        // the next call appends after them.
        produced = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            if (rc > 0)  // a converter that substituted instead of failing
                throw EConvertError("Text cannot be represented in " + CodePageText(codePage) +
                                    ".");
            if (flushing)
                break;
            // The first successful pass over the input goes on to one flushing pass, and the loop
            // ends after that.
            flushing = true;
            continue;
        }
        // iconv has already advanced in and inLeft past what it converted, so the next call
        // resumes where it stopped.
        if (err == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // inLeft counts what iconv did not consume, so this is the offset of the byte where
        // conversion stopped.
        const std::size_t at = input.size() - inLeft;
        // ToCodePage has already checked the UTF-8, so EILSEQ here means a valid character the
        // target cannot hold. Every other error means the input bytes are invalid or cut short.
        if (err == EILSEQ && dir == Direction::ToCodePage)
            throw EConvertError("Character at byte " + std::to_string(at) +
                                " cannot be represented in " + CodePageText(codePage) + ".");
        throw EConvertError("Invalid byte sequence at byte " + std::to_string(at) + " for " +
                            CodePageText(codePage) + ".");
    }
    out.resize(produced);
    return out;
}

// Returns the offset of the first sequence that Utf8SequenceAt rejects with 0, or npos when every
// sequence is accepted.
std::size_t FirstInvalidUtf8(std::string_view s) noexcept
{
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t n = detail::Utf8SequenceAt(s, pos);
        if (n == 0)
            return pos;
        pos += n;
    }
    return std::string_view::npos;
}

}  // namespace

unsigned AnsiCodePage()
{
    // A function-local static is initialised once, thread-safely, so the environment is read on
    // the first call only.
    static const unsigned codePage = CodePageOfEnvironment();
    return codePage;
}

unsigned CodePageOfCodeset(std::string_view codeset)
{
    const std::string name = NormaliseCodeset(codeset);
    // Only a match whose code page is also in kCodePages is taken, so the result can always be
    // converted.
    for (const auto& entry : kCodesets)
        if (name == entry.codeset && IsSupportedCodePage(entry.codePage))
            return entry.codePage;
    return kCodePageUtf8;  // C/POSIX and unknown sets: our text is UTF-8
}

const char* IconvNameOfCodePage(unsigned codePage) noexcept
{
    for (const auto& entry : kCodePages)
        if (entry.codePage == codePage)
            return entry.iconvName;
    return nullptr;
}

bool IsSupportedCodePage(unsigned codePage) noexcept
{
    return IconvNameOfCodePage(codePage) != nullptr;
}

std::string ToCodePage(std::string_view utf8, unsigned codePage)
{
    const char* name = IconvNameOfCodePage(codePage);
    if (!name)
        throw EConvertError("Unsupported " + CodePageText(codePage) + ".");
    if (const std::size_t bad = FirstInvalidUtf8(utf8); bad != std::string_view::npos)
        throw EConvertError("Invalid UTF-8 at byte " + std::to_string(bad) + ".");
    // The input is checked before this shortcut, so invalid UTF-8 is rejected even when the target
    // is UTF-8 or the input is empty.
    if (codePage == kCodePageUtf8 || utf8.empty())
        return std::string(utf8);
    return Convert(utf8, name, "UTF-8", Direction::ToCodePage, codePage);
}

std::string FromCodePage(std::string_view bytes, unsigned codePage)
{
    const char* name = IconvNameOfCodePage(codePage);
    if (!name)
        throw EConvertError("Unsupported " + CodePageText(codePage) + ".");
    // Empty input gives empty output for any supported code page, without opening iconv.
    if (bytes.empty())
        return {};
    // UTF-8 input is only checked and copied. The error text has the same wording as the one
    // Convert gives for bad input.
    if (codePage == kCodePageUtf8) {
        if (const std::size_t bad = FirstInvalidUtf8(bytes); bad != std::string_view::npos)
            throw EConvertError("Invalid byte sequence at byte " + std::to_string(bad) + " for " +
                                CodePageText(codePage) + ".");
        return std::string(bytes);
    }
    return Convert(bytes, "UTF-8", name, Direction::FromCodePage, codePage);
}

std::optional<std::string> TryToCodePage(std::string_view utf8, unsigned codePage, std::string* why)
{
    // Only EConvertError is caught; any other exception still propagates.
    try {
        return ToCodePage(utf8, codePage);
    } catch (const EConvertError& e) {
        if (why)
            *why = e.what();
    }
    return std::nullopt;
}

std::optional<std::string> TryFromCodePage(std::string_view bytes, unsigned codePage,
                                           std::string* why)
{
    try {
        return FromCodePage(bytes, codePage);
    } catch (const EConvertError& e) {
        if (why)
            *why = e.what();
    }
    return std::nullopt;
}

bool IsValidUtf8(std::string_view bytes) noexcept
{
    return FirstInvalidUtf8(bytes) == std::string_view::npos;
}

std::size_t Utf8Length(std::string_view utf8) noexcept
{
    std::size_t count = 0;
    // Advances by whatever Utf8CharAt returns for each position and counts one character per step.
    for (std::size_t pos = 0; pos < utf8.size(); pos += detail::Utf8CharAt(utf8, pos))
        ++count;
    return count;
}

}  // namespace marlox
