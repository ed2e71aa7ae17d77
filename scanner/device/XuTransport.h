// The camera's vendor extension unit, reached by property calls of 4 bytes.
#pragma once

#include <cstdint>
#include <span>

namespace marlox::kestrin {

class XuTransport {
public:
    virtual ~XuTransport() = default;
    // Sends `data` to control `selector` (a set-current request); 0 on success, else a negative errno.
    virtual int32_t setCurrent(uint8_t selector, std::span<const uint8_t, 4> data) = 0;
    // Reads control `selector` into `data` (a get-current request); 0 on success, else a negative errno.
    virtual int32_t getCurrent(uint8_t selector, std::span<uint8_t, 4> data) = 0;
};

}  // namespace marlox::kestrin
