// Reading an Office Open XML workbook (.xlsx): any bytes give a sheet or a refusal with a reason,
// never a crash, an exception or a sheet past the limits.
#include "shell/sysset/SheetReader.h"
#include "shell/sysset/XlsxReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::uint8_t> file(data, data + size);
    marlox::TSheet sheet;
    std::string error;
    if (!marlox::ReadXlsxBytes(file, sheet, error) && error.empty())
        std::abort();
    if (sheet.RowCount() > marlox::kSheetMaxRows)
        std::abort();
    return 0;
}
