#pragma once
// Code pages: the process's "ANSI code page" and conversion between UTF-8 (the text form of our
// code) and the 8-bit code pages that parcels name in their header. Conversion goes through iconv.
//
// No text is lost silently: a character that the target cannot represent, or input bytes that are
// not valid in their code page, make the conversion fail; nothing is replaced by '?'.

#include <optional>
#include <string>
#include <string_view>

namespace marlox {

inline constexpr unsigned kCodePageUtf8 = 65001;  ///< UTF-8
inline constexpr unsigned kCodePageGbk = 936;     ///< simplified Chinese (GBK)
inline constexpr unsigned kCodePageGb18030 = 54936;
inline constexpr unsigned kCodePageBig5 = 950;
inline constexpr unsigned kCodePageLatin1 = 1252;  ///< Western European (Windows)
inline constexpr unsigned kCodePageAscii = 20127;

/// The process's ANSI code page, taken once from the locale of the environment (LC_ALL,
/// LC_CTYPE, LANG): 65001 for a UTF-8 locale, 936 for GBK/GB2312, and so on. A locale without
/// a real code page (C, POSIX) or one that is not known gives 65001, the form our text is held in.
unsigned AnsiCodePage();

/// The code page of a locale character set name as nl_langinfo(CODESET) gives it ("UTF-8",
/// "GBK", "GB2312", "BIG5", ...; compared without case, '-' and '_'); 65001 for names without a
/// real code page ("ANSI_X3.4-1968" of the C locale) and for unknown ones.
unsigned CodePageOfCodeset(std::string_view codeset);

/// Maps a code page number to the iconv name of its character set; nullptr when not supported.
const char* IconvNameOfCodePage(unsigned codePage) noexcept;

/// Whether the code page is one that ToCodePage/FromCodePage can convert.
bool IsSupportedCodePage(unsigned codePage) noexcept;

/// Converts UTF-8 text to the code page. Throws EConvertError when the input is not valid UTF-8,
/// a character cannot be represented, or the code page is not supported.
std::string ToCodePage(std::string_view utf8, unsigned codePage);

/// Converts text in the code page to UTF-8. Throws EConvertError when the bytes are not valid in
/// that code page (including a sequence cut at the end) or the code page is not supported.
std::string FromCodePage(std::string_view bytes, unsigned codePage);

/// As ToCodePage; nothing instead of an exception (the reason goes to *why when given).
std::optional<std::string> TryToCodePage(std::string_view utf8, unsigned codePage,
                                         std::string* why = nullptr);

/// As FromCodePage; nothing instead of an exception (the reason goes to *why when given).
std::optional<std::string> TryFromCodePage(std::string_view bytes, unsigned codePage,
                                           std::string* why = nullptr);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes) noexcept;

/// Number of Unicode characters in well-formed UTF-8 text (each invalid byte counts as one).
std::size_t Utf8Length(std::string_view utf8) noexcept;

}  // namespace marlox
