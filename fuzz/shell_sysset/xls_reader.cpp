// Reading a binary workbook (.xls): any bytes give a sheet or a refusal with a reason, never a
// crash, an exception or a read outside the file.
#include "shell/sysset/SheetReader.h"
#include "shell/sysset/XlsReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::uint8_t> file(data, data + size);
    marlox::TSheet sheet;
    std::string error;
    if (!marlox::ReadXlsBytes(file, sheet, error) && error.empty())
        std::abort();
    if (sheet.RowCount() > marlox::kSheetMaxRows)
        std::abort();
    return 0;
}
