// Raw USB descriptors as sysfs hands them over, searched for the scanner's extension unit.
#include "scanner/xu/UvcDescriptors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto unit = marlox::kestrin::FindExtensionUnit({data, size},
                                                   marlox::kestrin::kScannerExtensionUnitGuid);
    (void)unit;
    return 0;
}
