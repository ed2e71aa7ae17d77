/*
 * Small text helpers whose only state is a per-thread random generator. They cover a mobile-number
 * check, CR/LF stripping, an MD5 hex digest through OpenSSL's EVP interface, a clamped whole-day
 * difference, and a person-number builder that wraps the zero-padded id in five random digits.
 */
#include "shell/util/TextRoutines.h"

#include "link/core/CodePage.h"
#include "link/core/VelMisc.h"
#include "link/core/VelStrUtils.h"
#include "link/json/JSonText.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace marlox {

bool IsValidMobile(std::string_view text)
{
    if (Utf8Length(TrimControls(text)) != 11)
        return false;
    static constexpr std::array<std::string_view, 7> prefixes = {"13", "15", "14", "18",
                                                                 "17", "16", "19"};
    // The prefix and digits come from the text as given, so only the length check sees the trimmed
    // form.
    if (std::find(prefixes.begin(), prefixes.end(), text.substr(0, 2)) == prefixes.end())
        return false;
    // Nine digits, nothing else: no sign, no hex form.
    const std::string_view digits = text.substr(2, 9);
    return digits.size() == 9 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string StripCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

std::string Md5Hex(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

int DayDiff(TDateTime a, TDateTime b)
{
    // Truncation toward zero maps -1.7 days to -1 and 2.9 to 2; NaN gives 0, and values beyond the
    // int range clamp to its limits.
    const double days = std::trunc(a - b);
    if (std::isnan(days))
        return 0;
    if (days >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (days <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(days);
}

std::uint32_t DrawEmpNoRandom()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    // The distribution's bounds are inclusive, so 99999 can be drawn.
    return std::uniform_int_distribution<std::uint32_t>(0, 99999)(generator);
}

std::string MakeEmpNo(std::string_view id, const TEmpNoRandom& random)
{
    const std::int32_t value = detail::TextToInt32(id);
    const std::string r = ZeroPadInt(static_cast<int>(random() % 100000), 5);
    // For example, id "42" and r = 1234 give "01234", so the result is "01" + "00042" + "234" =
    // "0100042234".
    return r.substr(0, 2) + ZeroPadInt(value, 5) + r.substr(2);
}

}  // namespace marlox
