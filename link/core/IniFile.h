#pragma once
// Reader and writer of Windows profile files ("ini" files), as the client's settings file and the
// application server's configuration use them.
//
// Reading rules (those of the Windows profile functions):
// - "[name]" opens a section; text after the closing bracket is ignored. A line starting with '['
//   but without a closing bracket is no section header.
// - "key=value" lines belong to the section above them; lines before the first section, lines
//   without '=' and lines whose key is empty are kept but never read.
// - Lines whose first non-blank character is ';' are comments. A ';' later in a line is part of
//   the value.
// - Spaces and tabs around section names, keys and values are trimmed; a value enclosed in a
//   matching pair of double or single quotes loses that one pair.
// - Section and key names match without regard to ASCII case.
// - Only the first section of a name counts (keys in later sections of the same name are never
//   found), and within it only the first line of a key.
// - The text is UTF-8; a leading byte-order mark is skipped. LF and CR LF line ends are accepted.
//
// Writing keeps every other line, comment and blank line where it was: a changed key is rewritten
// in place, a new key goes after the last key line of its section, a new section goes at the end.
// Saving replaces the file atomically (a temporary file renamed over it) and keeps its line ends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

class IniFile {
public:
    /// An empty document, not bound to a file.
    IniFile() = default;

    /// Parses profile text. Never fails: every line is either understood or kept as it is.
    static IniFile FromText(std::string_view text);

    /// Reads `path`. A missing file gives an empty document and true (its `Existed()` is false);
    /// a file that exists but cannot be read gives false and a message in `error`.
    bool Load(const std::filesystem::path& path, std::string* error = nullptr);

    /// Whether the last `Load` found the file.
    bool Existed() const noexcept { return existed_; }

    /// The file this document was loaded from (empty when built from text).
    const std::filesystem::path& Path() const noexcept { return path_; }

    /// The value of `key` in `section`, or nothing when the section or key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

    /// The value, or `defaultValue` when the key is missing (an empty value is returned as it is).
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;

    /// The profile-integer rule: an optional sign and the decimal digits the value starts with
    /// (leading blanks skipped); a value that does not start with a number reads as 0; a missing
    /// key or an empty value yields `defaultValue`. Out-of-range numbers saturate.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;

    /// True when the value (or `defaultValue` for a missing key) is exactly `word`, case-sensitive.
    /// A flag that is true unless it reads "false" is `!ValueIs(s, k, "false", "false")`; one that is
    /// true only when it reads "true" is `ValueIs(s, k, "true", "true")`.
    bool ValueIs(std::string_view section, std::string_view key, std::string_view word,
                 std::string_view defaultValue) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    /// Section names in file order, the first spelling of each name once.
    std::vector<std::string> Sections() const;

    /// Key names of the first section of that name, in file order, each once.
    std::vector<std::string> Keys(std::string_view section) const;

    /// Sets a value (creating the section and key when missing). Returns false with a message when
    /// the section, key or value cannot be stored in a profile file (line breaks, NUL, a ']' in a
    /// section name, '=' in a key, a key starting with ';' or '['). Values with blanks at their ends
    /// or enclosed in quotes are written quoted so that they read back unchanged.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value,
                     std::string* error = nullptr);

    /// Writes a decimal integer.
    bool WriteInteger(std::string_view section, std::string_view key, std::int64_t value,
                      std::string* error = nullptr);

    /// Removes the first line of `key` in the first section of that name; false when missing.
    bool DeleteKey(std::string_view section, std::string_view key);

    /// Removes every section of that name with its lines; false when missing.
    bool EraseSection(std::string_view section);

    /// The document as profile text, with the line ends it was read with (LF for a new document).
    std::string Text() const;

    /// Writes the document to the file it was loaded from. False with a message on failure.
    bool Save(std::string* error = nullptr) const;

    /// Writes the document to `path` atomically, creating it with mode 0600 when new and keeping
    /// an existing file's mode. False with a message on failure.
    bool SaveAs(const std::filesystem::path& path, std::string* error = nullptr) const;

private:
    struct Line {
        std::string raw;      // the line as it stands, without its line end
        std::string section;  // for a section header: the trimmed name
        std::string key;      // for a key line: the trimmed key
        bool isSection = false;
        bool isKey = false;
    };

    static Line ParseLine(std::string raw);
    // Index of the first header of `section`, or npos.
    std::size_t FindSection(std::string_view section) const;
    // Index just past the last line of the section whose header is at `header`.
    std::size_t SectionEnd(std::size_t header) const;
    // Index of the first line of `key` below `header`, or npos.
    std::size_t FindKey(std::size_t header, std::string_view key) const;

    std::vector<Line> lines_;
    std::filesystem::path path_;
    bool existed_ = false;
    bool crlf_ = false;
    bool bom_ = false;
};

}  // namespace marlox
