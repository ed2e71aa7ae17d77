/*
 * Loads shared libraries from the module folder, looks up their exports with dlsym, and calls them
 * with in-process addresses of the host's objects and its input parcel. Mount keeps a form module
 * open in dllHandle_ and caches its entry points until Dismount or the next Mount. ExecuteTask
 * opens a task library for one call only. Blocks that modules return are checked against their
 * malloc allocation, loaded into outputParcel_ and freed, and each failure stores its text through
 * fail.
 */
#include "link/formhost/VelClientModule.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <utility>

#include "link/core/LittleEndian.h"
#include "link/formhost/ModulePath.h"

namespace marlox {

namespace detail {

void LibraryCloser::operator()(void* handle) const noexcept
{
    if (handle != nullptr)
        dlclose(handle);
}

}  // namespace detail

namespace {

// An entry point of an open library, or nullptr when it lacks the export.
template <class Fn>
Fn EntryPoint(void* library, const char* name)
{
    // dlsym yields a null pointer for a missing symbol, and callers test for it before use.
    return reinterpret_cast<Fn>(dlsym(library, name));
}

// The Int32 LE length prefix of a returned block.
std::int64_t ReadPrefix(const void* block)
{
    // Read as a signed 32-bit value and widened, so a prefix with the top bit set arrives negative
    // and the range check refuses it.
    return ReadLE<std::int32_t>(static_cast<const std::uint8_t*>(block));
}

}  // namespace

// The folder is read once here; later changes come only through SetProgramFolder.
TVelClientModule::TVelClientModule() : moduleFolder_(ProgramFolder()) {}

TVelClientModule::~TVelClientModule() = default;

void TVelClientModule::Notification(const TUserConnection* Removed) noexcept
{
    if (Removed != nullptr && Removed == fUserConnection)
        fUserConnection = nullptr;
}

void TVelClientModule::SetDllFilename(std::string_view Value)
{
    if (Value != fDllFilename)
        fDllFilename = Value;
}

// ---- Form module ------------------------------------------------------------------------------

bool TVelClientModule::Mount(void* Application, void* Screen)
{
    detail::LibraryHandle library = openLibrary(fDllFilename);
    // Whatever happens to the new module, the one loaded before is released now; loading the
    // new one first keeps a module that is mounted again from being unloaded in between.
    dllHandle_.reset();
    forgetEntryPoints();
    if (!library)
        return false;

    const auto init = EntryPoint<TFormInit>(library.get(), kFormInitExport);
    // On these early returns library goes out of scope and closes, and the entry points are
    // already cleared, so Mounted() stays false.
    if (init == nullptr)
        return fail("module lacks " + std::string(kFormInitExport) + ": " + fDllFilename);
    if (!init(AddressOf(Application), AddressOf(Screen), AddressOf(fUserConnection)))
        return fail(std::string(kFormInitExport) + " of " + fDllFilename + " answered false");

    // Only DllFormInit must exist. The other exports may resolve to null, and each form call
    // checks its own pointer and reports the missing export.
    fFormInit = init;
    formCreate_ = EntryPoint<TFormCreate>(library.get(), kFormCreateExport);
    formShowModal_ = EntryPoint<TFormShowModal>(library.get(), kFormShowModalExport);
    formShow_ = EntryPoint<TFormShow>(library.get(), kFormShowExport);
    formDock_ = EntryPoint<TFormDock>(library.get(), kFormDockExport);
    formHide_ = EntryPoint<TFormHide>(library.get(), kFormHideExport);
    fFormFree = EntryPoint<TFormFree>(library.get(), kFormFreeExport);
    dllHandle_ = std::move(library);
    return true;
}

bool TVelClientModule::Dismount()
{
    forgetEntryPoints();
    dllHandle_.reset();
    return true;
}

std::int32_t TVelClientModule::FormCreate()
{
    if (formCreate_ == nullptr) {
        // Mounted() tells the two causes apart: a loaded module without this export, or no module
        // at all.
        fail(Mounted() ? "module lacks " + std::string(kFormCreateExport) : "no module mounted");
        return -1;
    }
    return formCreate_();
}

bool TVelClientModule::FormShowModal(std::int32_t FormHandle, void* ParentForm)
{
    if (formShowModal_ == nullptr)
        return fail(Mounted() ? "module lacks " + std::string(kFormShowModalExport)
                              : "no module mounted");
    // The goods stay in inputParcel_ after the call, because the parcel is never cleared.
    if (!putFormGoods("ParentFormPtr", ParentForm))
        return false;
    std::int64_t out = 0;
    const bool answer = formShowModal_(FormHandle, AddressOf(&inputParcel_), &out);
    void* block = FromAddress<void>(out);
    if (!answer) {
        // The block is freed even when the module answers false, and OutputParcel then stays as it
        // was.
        FreeModuleBlock(block);
        return fail(std::string(kFormShowModalExport) + " answered false");
    }
    // Dropped only after a true answer, so a modal show that returns no block leaves OutputParcel
    // null.
    outputParcel_.reset();
    return takeBlock(block);
}

bool TVelClientModule::FormShow(std::int32_t FormHandle)
{
    if (formShow_ == nullptr)
        return fail(Mounted() ? "module lacks " + std::string(kFormShowExport)
                              : "no module mounted");
    if (!putFormGoods({}, nullptr))
        return false;
    return formShow_(FormHandle, AddressOf(&inputParcel_));
}

bool TVelClientModule::FormDock(std::int32_t FormHandle, void* aPanel)
{
    if (formDock_ == nullptr)
        return fail(Mounted() ? "module lacks " + std::string(kFormDockExport)
                              : "no module mounted");
    if (!putFormGoods("DockPanelPtr", aPanel))
        return false;
    return formDock_(FormHandle, AddressOf(&inputParcel_));
}

bool TVelClientModule::FormHide(std::int32_t FormHandle)
{
    if (formHide_ == nullptr)
        return fail(Mounted() ? "module lacks " + std::string(kFormHideExport)
                              : "no module mounted");
    return formHide_(FormHandle);
}

bool TVelClientModule::FormFree(std::int32_t FormHandle)
{
    if (fFormFree == nullptr)
        return fail(Mounted() ? "module lacks " + std::string(kFormFreeExport)
                              : "no module mounted");
    return fFormFree(FormHandle);
}

// ---- Task library -----------------------------------------------------------------------------

bool TVelClientModule::ExecuteTask(std::string_view aDllFilename)
{
    // Declared first so that the library is released last, after the block it returned.
    const detail::LibraryHandle library = openLibrary(aDllFilename);
    if (!library)
        return false;
    const auto process = EntryPoint<TLocalProcess>(library.get(), kLocalProcessExport);
    if (process == nullptr)
        return fail("task library lacks " + std::string(kLocalProcessExport) + ": " +
                    std::string(aDllFilename));
    // Both goods are put before the call; an address of 0 stands for no connection or no handle.
    if (!inputParcel_.PutInt64Goods("UserConnAddr", AddressOf(fUserConnection)) ||
        !inputParcel_.PutInt64Goods("ApplicationHandle", AddressOf(applicationHandle_)))
        return fail("the input parcel cannot take the task's goods");

    // Dropped before the call, unlike in FormShowModal, so a failed task leaves no OutputParcel.
    outputParcel_.reset();
    void* block = nullptr;
    // The library is still open here and during takeBlock, so the block is read and freed before
    // dlclose runs at return.
    if (!process(AddressOf(&inputParcel_), &block)) {
        FreeModuleBlock(block);
        return fail(std::string(kLocalProcessExport) + " of " + std::string(aDllFilename) +
                    " answered false");
    }
    return takeBlock(block);
}

// ---- Returned blocks --------------------------------------------------------------------------

std::unique_ptr<TVelParcel> TVelClientModule::ParcelFromModuleBlock(const void* Block,
                                                                    std::string* why)
{
    const auto refuse = [why](std::string text) -> std::unique_ptr<TVelParcel> {
        if (why != nullptr)
            *why = std::move(text);
        return nullptr;
    };
    // A missing block is no error: the result is an empty parcel.
    if (Block == nullptr)
        return std::make_unique<TVelParcel>();

    // The allocation bounds every read: a prefix that claims more than the block holds is refused.
    const std::size_t allocated = malloc_usable_size(const_cast<void*>(Block));
    if (allocated < kModuleBlockPrefix)
        return refuse("block is shorter than its length prefix");
    const std::int64_t length = ReadPrefix(Block);
    if (length < 0 || length > parcel::MaxImageSize)
        return refuse("block length " + std::to_string(length) + " is out of range");
    // The subtraction cannot wrap, since allocated was found to be at least 4. Example: a prefix
    // of 48 (one directory entry and no bodies, 8 + 40) passes only when at least 52 bytes are
    // usable.
    if (static_cast<std::uint64_t>(length) > allocated - kModuleBlockPrefix)
        return refuse("block length " + std::to_string(length) + " passes the end of the block");

    auto result = std::make_unique<TVelParcel>();
    const auto* image = static_cast<const std::uint8_t*>(Block) + kModuleBlockPrefix;
    if (!result->LoadFromMemory(image, static_cast<std::size_t>(length)))
        return refuse(result->LastError());
    return result;
}

bool TVelClientModule::FreeModuleBlock(void* Block)
{
    std::free(Block);
    return true;
}

// ---- Helpers ----------------------------------------------------------------------------------

detail::LibraryHandle TVelClientModule::openLibrary(std::string_view name)
{
    std::string why;
    const std::filesystem::path path = ResolveModulePath(moduleFolder_, name, why);
    if (path.empty()) {
        // The refusal text from ResolveModulePath, such as for a name outside the folder, becomes
        // LastError.
        fail(std::move(why));
        return {};
    }
    // RTLD_NOW binds every symbol at load time, so an unresolved dependency fails here rather than
    // in a later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    detail::LibraryHandle library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        // dlerror returns the text of the latest dl failure, or null when there is none.
        const char* text = dlerror();
        fail("cannot load module " + std::string(name) + ": " +
             (text != nullptr ? text : "unknown error"));
    }
    return library;
}

bool TVelClientModule::putFormGoods(std::string_view pointerName, const void* pointer)
{
    // Each form call puts its goods again before the module reads the parcel, so "InActiveForm"
    // carries the flag as it is at call time.
    if (!pointerName.empty() && !inputParcel_.PutInt64Goods(pointerName, AddressOf(pointer)))
        return fail("the input parcel cannot take goods \"" + std::string(pointerName) + "\"");
    if (!inputParcel_.PutBooleanGoods("InActiveForm", fInActiveForm))
        return fail("the input parcel cannot take goods \"InActiveForm\"");
    return true;
}

bool TVelClientModule::takeBlock(void* block)
{
    if (block == nullptr)
        return true;
    std::string why;
    std::unique_ptr<TVelParcel> parcel = ParcelFromModuleBlock(block, &why);
    // Freed before the outcome is checked, so the block is released whether or not it loaded.
    FreeModuleBlock(block);
    if (!parcel)
        return fail("module returned an unreadable block: " + why);
    outputParcel_ = std::move(parcel);
    return true;
}

bool TVelClientModule::fail(std::string text)
{
    fLastError = std::move(text);
    return false;
}

void TVelClientModule::forgetEntryPoints() noexcept
{
    // These are cleared before or right after the handle is released, so no cached pointer
    // outlives the library it points into.
    fFormInit = nullptr;
    formCreate_ = nullptr;
    formShowModal_ = nullptr;
    formShow_ = nullptr;
    formDock_ = nullptr;
    formHide_ = nullptr;
    fFormFree = nullptr;
}

}  // namespace marlox
