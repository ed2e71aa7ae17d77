// Reading an Office Open XML workbook (.xlsx): any bytes give a sheet or a refusal with a reason,
// never a crash, an exception or a sheet past the limits.
//
// An input is either a whole package, or (to let the mutations reach the XML parts, which a
// package's checksums would otherwise guard) the package's parts as text, each after a line
// "=== <part name>", which the target packs into a package first.
#include "shell/sysset/SheetReader.h"
#include "shell/sysset/XlsxReader.h"

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kPartHead = "=== ";

/// The parts of a parts input: name and content.
std::vector<std::pair<std::string, std::string_view>> SplitParts(std::string_view text)
{
    std::vector<std::pair<std::string, std::string_view>> parts;
    while (text.starts_with(kPartHead)) {
        const std::size_t nameEnd = text.find('\n');
        if (nameEnd == std::string_view::npos)
            break;
        std::string name(text.substr(kPartHead.size(), nameEnd - kPartHead.size()));
        text.remove_prefix(nameEnd + 1);
        const std::size_t next = text.find("\n" + std::string(kPartHead));
        parts.emplace_back(std::move(name), text.substr(0, next));
        if (next == std::string_view::npos)
            break;
        text.remove_prefix(next + 1);
    }
    return parts;
}

/// The parts packed into a package, stored without compression; empty when libzip refuses one.
std::vector<std::uint8_t> Pack(const std::vector<std::pair<std::string, std::string_view>>& parts)
{
    std::vector<std::uint8_t> bytes;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = out ? zip_open_from_source(out, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        zip_source_free(out);
        return bytes;
    }
    zip_source_keep(out);  // the bytes outlive the archive, which drops its hold when it closes
    bool added = true;
    for (const auto& [name, content] : parts) {
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            zip_source_free(source);
            added = false;
            break;
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (!added || zip_close(zip) != 0) {
        zip_discard(zip);
    } else if (zip_source_open(out) == 0) {
        std::uint8_t chunk[4096];
        zip_int64_t got = 0;
        while ((got = zip_source_read(out, chunk, sizeof chunk)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        zip_source_close(out);
    }
    zip_source_free(out);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::uint8_t> file = text.starts_with(kPartHead)
                                               ? Pack(SplitParts(text))
                                               : std::vector<std::uint8_t>(data, data + size);
    marlox::TSheet sheet;
    std::string error;
    if (!marlox::ReadXlsxBytes(file, sheet, error) && error.empty())
        std::abort();
    if (sheet.RowCount() > marlox::kSheetMaxRows)
        std::abort();
    return 0;
}
