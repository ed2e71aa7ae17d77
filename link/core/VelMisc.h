#pragma once
// Small shared routines: the information box, string cutting and padding, the temporary folder,
// the two message-pumping waits and a file's size. Texts are UTF-8; counts are in Unicode characters.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace marlox {

/// Shows a modal information box with an OK button through the current UiServices.
void ShowInfoBox(std::string_view text, std::string_view caption);

/// The text without any space character (U+0020); other white space stays.
std::string RemoveSpaces(std::string_view s);

/// The last count characters of s; s itself when count is not less than its length, empty for count <= 0.
std::string RightChars(std::string_view s, int count);

/// The first count characters of s; s itself when count is not less than its length, empty for count <= 0.
std::string LeftChars(std::string_view s, int count);

/// The decimal text of value with "0" put in front until it has at least width characters
/// (the zeros go in front of a minus sign: ZeroPadInt(-5, 4) is "00-5").
std::string ZeroPadInt(int value, int width);

/// The system's temporary folder with a trailing '/'; empty when it cannot be determined.
std::string GetTempFolder();

/// Monotonic millisecond clock used by the waits; tests pass their own.
using TickSource = std::function<std::int64_t()>;

/// Milliseconds of the steady clock.
std::int64_t TickCountMs();

/// Processes user-interface messages in a tight loop (no sleeping) until more than milliseconds
/// have passed. Call only on the user-interface thread.
void BusyDelay(std::uint32_t milliseconds);
void BusyDelay(std::uint32_t milliseconds, const TickSource& ticks);

/// Repeats (process user-interface messages, sleep 1 ms) until more than milliseconds have passed.
/// Call only on the user-interface thread.
void WaitWithMessages(int milliseconds);
void WaitWithMessages(int milliseconds, const TickSource& ticks);

/// The size of the file in bytes, read without locking it; -1 when it cannot be opened or is a folder.
std::int64_t FileSizeOf(const std::string& fileName);

}  // namespace marlox
