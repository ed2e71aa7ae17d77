#pragma once
// The simulated reader library as a test drives it: the same file the program loads (so the
// same reader), with its control entry points; cards are made from UTF-8 fields and placed in
// GBK, as a real reader hands them out.
#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "link/core/CodePage.h"
#include "meetings/idcard/IdCardData.h"

namespace marlox::test {

class SimReader {
public:
    explicit SimReader(const std::string& file = MARLOX_SIMIDCARD_LIB)
        : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_)
            throw std::runtime_error(::dlerror());
        Reset = Bind<int (*)()>("SimIdCard_Reset");
        SetPort = Bind<int (*)(int)>("SimIdCard_SetPort");
        SetFailures = Bind<int (*)(int)>("SimIdCard_SetFailures");
        place_ = Bind<int (*)(const TIDCardData*, const char*)>("SimIdCard_PlaceCard");
        calls_ = Bind<int (*)(char*, int)>("SimIdCard_Calls");
        Reset();
    }
    ~SimReader() { ::dlclose(handle_); }
    SimReader(const SimReader&) = delete;
    SimReader& operator=(const SimReader&) = delete;

    int (*Reset)() = nullptr;
    int (*SetPort)(int) = nullptr;
    int (*SetFailures)(int) = nullptr;

    /// Places a card whose fields are given in UTF-8.
    void Place(const std::string& name, const std::string& sex, const std::string& idNo,
               const std::string& address, const std::string& photo = {})
    {
        TIDCardData card{};
        Put(card.name, name);
        Put(card.sex, sex);
        Put(card.nation, "汉");
        Put(card.IDcardno, idNo);
        Put(card.address, address);
        place_(&card, photo.c_str());
    }
    /// Places a card record as it is (bytes that may be no GBK text).
    void PlaceRecord(const TIDCardData& card, const std::string& photo = {})
    {
        place_(&card, photo.c_str());
    }
    /// The calls made so far, one a line.
    std::string Calls() const
    {
        std::string text(static_cast<std::size_t>(calls_(nullptr, 0)) + 1, '\0');
        calls_(text.data(), static_cast<int>(text.size()));
        text.pop_back();
        return text;
    }

private:
    template <typename Fn>
    Fn Bind(const char* name)
    {
        auto fn = reinterpret_cast<Fn>(::dlsym(handle_, name));
        if (!fn)
            throw std::runtime_error(std::string("simulated reader lacks ") + name);
        return fn;
    }
    template <std::size_t N>
    static void Put(char (&field)[N], const std::string& utf8)
    {
        const std::string gbk = ToCodePage(utf8, kCodePageGbk);
        std::memcpy(field, gbk.data(), std::min(gbk.size(), N));
    }

    void* handle_;
    int (*place_)(const TIDCardData*, const char*) = nullptr;
    int (*calls_)(char*, int) = nullptr;
};

}  // namespace marlox::test
