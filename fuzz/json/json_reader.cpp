// Reads any byte string as object and as array text. Every failure must be one of the
// model's exceptions; whatever was read must write back to a text that reads again to the
// same compact text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/json/VelJSon.h"

namespace {

template <class Container>
void Check(std::string_view text)
{
    std::string compact;
    try {
        Container value(text);
        compact = value.toString();
        (void)marlox::TVelJSon::ValueToString(&value, 3, 1);
    } catch (const marlox::JSonException&) {
        return;
    } catch (const marlox::EConvertError&) {
        return;
    }
    Container again(compact);  // must not throw
    if (again.toString() != compact)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Check<marlox::TVelJSon>(text);
    Check<marlox::TVelJSonArray>(text);
    return 0;
}
