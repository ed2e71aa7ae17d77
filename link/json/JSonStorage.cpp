// Reading and saving the model's text through streams and files.

#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <system_error>

#include "link/json/VelJSon.h"

namespace marlox {
namespace {

// Bytes of zero or less reads nothing and gives an empty text. Otherwise the read must be exact:
// asking for 10 bytes with 6 left yields gcount 6 and throws.
std::string ReadBytes(std::istream& aStream, std::int64_t Bytes)
{
    if (Bytes <= 0)
        return {};
    std::string text(static_cast<std::size_t>(Bytes), '\0');
    aStream.read(text.data(), static_cast<std::streamsize>(Bytes));
    if (aStream.gcount() != static_cast<std::streamsize>(Bytes))
        throw JSonException("Stream read error");
    return text;
}

/// The whole file; nothing when it does not exist. Throws JSonException when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& aFilename)
{
    std::error_code ec;
    // A failing existence check sets `ec` and returns false, so it counts as a missing file rather
    // than an error.
    if (!std::filesystem::exists(aFilename, ec))
        return std::nullopt;
    std::ifstream in(aFilename, std::ios::binary);
    if (!in)
        throw JSonException("Cannot open file \"" + aFilename.string() + "\"");
    std::string text;
    char buf[16384];
    // The last partial chunk fails the read but still has gcount > 0, so it is appended. The loop
    // ends only on a chunk of 0 bytes.
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        text.append(buf, static_cast<std::size_t>(in.gcount()));
    // End of file sets eof and fail but not bad, so only a real read error throws here.
    if (in.bad())
        throw JSonException("Cannot read file \"" + aFilename.string() + "\"");
    return text;
}

std::string Formatted(const TVelJSonAbstractObject* value, int OutFormat)
{
    if (OutFormat == 1)
        return TVelJSon::ValueToString(value);
    return TVelJSon::ValueToString(value, 3, OutFormat == 2 ? 0 : 3);
}

void WriteStream(std::ostream& aStream, const std::string& text)
{
    aStream.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!aStream)
        throw JSonException("Stream write error");
}

void WriteFile(const std::filesystem::path& aFilename, const std::string& text)
{
    std::ofstream out(aFilename, std::ios::binary | std::ios::trunc);
    if (!out)
        throw JSonException("Cannot create file \"" + aFilename.string() + "\"");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check catches errors raised while flushing the buffered text.
    out.close();
    if (!out)
        throw JSonException("Cannot write file \"" + aFilename.string() + "\"");
}

}  // namespace

TVelJSon::TVelJSon(std::istream& aStream, std::int64_t Bytes)
    : TVelJSon(std::string_view(ReadBytes(aStream, Bytes)))
{}

// An empty file skips reading and leaves an empty object. Reader errors drop any members already
// read and are rethrown with their class name. Other exceptions pass through unchanged. "File not
// found!" is thrown after the try block, so it is not rewrapped.
TVelJSon::TVelJSon(const std::filesystem::path& aFilename, bool FailIfNoFile) : TVelJSon()
{
    std::optional<std::string> text;
    try {
        text = ReadWholeFile(aFilename);
        if (text) {
            TVelJSonTokener x(std::move(*text));
            if (!x.mySource.empty())
                readFrom(x);
        }
    } catch (const JSonException& e) {
        Clean();
        throw JSonException("Read from file error: " + std::string(e.ClassName()) + "-" + e.what());
    } catch (const EConvertError& e) {
        Clean();
        throw JSonException("Read from file error: " + std::string(EConvertError::className()) +
                            "-" + e.what());
    }
    if (!text && FailIfNoFile)
        throw JSonException("File not found!");
}

TVelJSonArray::TVelJSonArray(std::istream& aStream, std::int64_t Bytes)
    : TVelJSonArray(std::string_view(ReadBytes(aStream, Bytes)))
{}

// Unlike the object form, empty text is still handed to readFrom. Any std::exception clears the
// entries and becomes a plain "Read from file error!" without its message.
TVelJSonArray::TVelJSonArray(const std::filesystem::path& aFilename, bool FailIfNoFile)
    : TVelJSonArray()
{
    std::optional<std::string> text;
    try {
        text = ReadWholeFile(aFilename);
        if (text) {
            TVelJSonTokener x(std::move(*text));
            readFrom(x);
        }
    } catch (const std::exception&) {
        myArrayList.clear();
        throw JSonException("Read from file error!");
    }
    if (!text && FailIfNoFile)
        throw JSonException("File not found!");
}

// Either returns true or throws, because WriteStream's JSonException propagates. The parcel saves,
// by contrast, turn errors into false.
bool TVelJSon::SaveToStream(std::ostream& aStream, int OutFormat) const
{
    WriteStream(aStream, Formatted(this, OutFormat));
    return true;
}

bool TVelJSon::SaveToFile(const std::filesystem::path& aFilename, int OutFormat) const
{
    WriteFile(aFilename, Formatted(this, OutFormat));
    return true;
}

bool TVelJSonArray::SaveToSteam(std::ostream& aStream, int OutFormat) const
{
    WriteStream(aStream, Formatted(this, OutFormat));
    return true;
}

bool TVelJSonArray::SaveToFile(const std::filesystem::path& aFilename, int OutFormat) const
{
    WriteFile(aFilename, Formatted(this, OutFormat));
    return true;
}

}  // namespace marlox
