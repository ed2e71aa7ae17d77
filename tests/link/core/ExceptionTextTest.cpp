// The class name and message that error texts show for an exception.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "link/core/ConvertError.h"
#include "link/core/ExceptionText.h"
#include "link/json/JSonErrors.h"
#include "link/lz/LZ.h"

namespace marlox {
namespace {

/// The text of what `raise` throws.
std::string TextOf(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const std::exception& e) {
        // Only std::exception and its subclasses are caught, so anything else thrown escapes
        // TextOf and fails the test.
        return ExceptionText(e);
    }
    // Reached only when raise returns without throwing.
    return "nothing thrown";
}

// Known classes print their own name before the dash; std::bad_alloc prints as EOutOfMemory with a
// fixed message, and any other std::exception prints as Exception with its what() text.
TEST(ExceptionText, NamesEachKindOfFailure)
{
    const struct {
        const char* name;
        std::function<void()> raise;
        std::string text;
    } cases[] = {
        {"conversion", [] { throw EConvertError("Invalid hex digit"); },
         "EConvertError-Invalid hex digit"},
        {"LZ codec", [] { throw LZError("block ends early"); }, "ELZError-block ends early"},
        {"JSON subclass", [] { throw NoSuchElementException("no key"); },
         "NoSuchElementException-no key"},
        {"memory", [] { throw std::bad_alloc(); }, "EOutOfMemory-Out of memory"},
        {"anything else", [] { throw std::out_of_range("index 9"); }, "Exception-index 9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextOf(c.raise), c.text) << c.name;
}

TEST(ExceptionText, ClassNameAndMessageApart)
{
    const EConvertError error("bad");
    EXPECT_EQ(ExceptionClassName(error), "EConvertError");
    EXPECT_EQ(ExceptionMessage(error), "bad");
    // A standard exception with no name of its own here gets the generic class name.
    EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "Exception");
}

}  // namespace
}  // namespace marlox
