// The binary interface between the form-module host and the shared libraries it loads.
//
// A form module is a shared library built against the same headers as the host (it receives
// the host's objects by address, the parcel included, so it must share their layouts). It
// exports, with C linkage:
//
//   "DllFormInit"       bool    (int64 AppPtr, int64 ScreenPtr, int64 ConnPtr)
//   "DllFormCreate"     int32   ()                                   the new form's index
//   "DllFormShowModal"  bool    (int32 FormIndex, int64 InputParcelPtr, int64* OutParcelPtr)
//   "DllFormShow"       bool    (int32 FormIndex, int64 InputParcelPtr)
//   "DllFormDock"       bool    (int32 FormIndex, int64 InputParcelPtr)
//   "DllFormHide"       bool    (int32 FormIndex)
//   "DllFormFree"       bool    (int32 FormIndex)
//
// A task library exports "LocalProcess": bool (int64 InputParcelPtr, void** OutBlock).
//
// Addresses travel as 64-bit integers holding in-process addresses: AppPtr and ScreenPtr are the
// opaque application and screen objects of the user-interface shell, ConnPtr is a
// TUserConnection* (0 when the host has none), InputParcelPtr a TVelParcel*. Entry points run on
// the host's user-interface thread and must not let an exception escape.
//
// Returned blocks (OutParcelPtr, OutBlock): a length-prefixed parcel image,
//
//   offset 0  Int32 LE  L, the length of the image that follows (8 + 40n + S)
//   offset 4  L bytes   the image (8-byte header, directory, bodies)
//
// allocated by the module with malloc (there is one C heap per process on Linux, shared by the
// host and every library it loads). The host reads the block, releases it with free, and never
// keeps it; a module hands over 0 / nullptr when it has nothing to return. The host may unload a
// task library right after the call, so a block is never memory of the library's own image (no
// static buffers).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/parcel/VelParcel.h"

// Marks a module's entry point: C linkage, visible from outside the library.
#define MARLOX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace marlox {

static_assert(sizeof(void*) <= sizeof(std::int64_t), "addresses travel as 64-bit integers");

using TFormInit = bool (*)(std::int64_t AppPtr, std::int64_t ScreenPtr, std::int64_t ConnPtr);
using TFormCreate = std::int32_t (*)();
using TFormShowModal = bool (*)(std::int32_t FormIndex, std::int64_t InputParcelPtr,
                                std::int64_t* OutParcelPtr);
using TFormShow = bool (*)(std::int32_t FormIndex, std::int64_t InputParcelPtr);
using TFormDock = bool (*)(std::int32_t FormIndex, std::int64_t InputParcelPtr);
using TFormHide = bool (*)(std::int32_t FormIndex);
using TFormFree = bool (*)(std::int32_t FormIndex);
using TLocalProcess = bool (*)(std::int64_t InputParcelPtr, void** OutBlock);

// Names of the exports.
inline constexpr const char* kFormInitExport = "DllFormInit";
inline constexpr const char* kFormCreateExport = "DllFormCreate";
inline constexpr const char* kFormShowModalExport = "DllFormShowModal";
inline constexpr const char* kFormShowExport = "DllFormShow";
inline constexpr const char* kFormDockExport = "DllFormDock";
inline constexpr const char* kFormHideExport = "DllFormHide";
inline constexpr const char* kFormFreeExport = "DllFormFree";
inline constexpr const char* kLocalProcessExport = "LocalProcess";

// Bytes of the length prefix in front of a returned image.
inline constexpr std::size_t kModuleBlockPrefix = 4;

// The address of an object as it travels to a module.
inline std::int64_t AddressOf(const void* object) noexcept
{
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(object));
}

// The object an address stands for.
template <class T>
T* FromAddress(std::int64_t address) noexcept
{
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(address));
}

// For modules: a malloc'ed block holding the length-prefixed image of parcel, ready to hand to
// the host; nullptr when the image cannot be built or the allocation fails.
inline void* AllocModuleBlock(TVelParcel& parcel)
{
    const std::uint8_t* image = parcel.GetDataAddress2();
    if (image == nullptr)
        return nullptr;
    const auto size = static_cast<std::size_t>(parcel.DataLength());  // prefix included
    void* block = std::malloc(size);
    if (block != nullptr)
        std::memcpy(block, image, size);
    return block;
}

}  // namespace marlox
