// Small steps shared by the accessor's request builders (internal to services/accessor).
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace marlox::detail {

/// Throws when a put fails, so that one guard covers the whole build of a request.
inline void Require(bool put)
{
    if (!put)
        throw std::runtime_error("put failed");
}

/// "<class name>-<message>" of an exception, as the dataset reads report it.
inline std::string ExceptionDetail(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return std::string(status == 0 && name ? name.get() : mangled) + "-" + e.what();
}

} // namespace marlox::detail
