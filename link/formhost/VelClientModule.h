// TVelClientModule: loads a form module (a shared library, see link/formhost/ModuleAbi.h), hands
// it the application, the screen and the server connection, and drives its forms through the
// module's entry points with parameters in parcels. It also runs a task library once through
// its "LocalProcess" export.
//
// Calling order for a form module: Mount, FormCreate for each form, then FormShowModal,
// FormShow, FormDock or FormHide with the returned index, FormFree for each form, Dismount.
//
// Libraries load only from the program's folder (or below it): names are resolved by
// ResolveModulePath against ProgramFolder(), which tests may replace with SetProgramFolder.
// The application, screen, parent form and dock panel are opaque pointers of the user-interface
// shell; this class never looks behind them.
//
// Every operation answers false (FormCreate: -1) rather than throwing, and leaves the reason in
// LastError(); a success does not clear it. Everything runs on the user-interface thread: the
// class has no lock, and module calls are synchronous.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "link/formhost/ModuleAbi.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

class TUserConnection;

namespace detail {

// Closes a library handle of dlopen.
struct LibraryCloser {
    void operator()(void* handle) const noexcept;
};

// An open shared library; closes itself.
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

}  // namespace detail

class TVelClientModule {
public:
    // No module loaded, an empty InputParcel, no OutputParcel, the folder of the running program.
    TVelClientModule();
    // Releases a loaded module.
    ~TVelClientModule();
    TVelClientModule(const TVelClientModule&) = delete;
    TVelClientModule& operator=(const TVelClientModule&) = delete;

    // ---- Properties ------------------------------------------------------------------------
    // Connection handed to modules; not owned. Whoever destroys the connection first calls
    // Notification (or SetUserConnection(nullptr)), so that the reference never outlives it.
    TUserConnection* UserConnection() const noexcept { return fUserConnection; }
    void SetUserConnection(TUserConnection* Value) noexcept { fUserConnection = Value; }
    // Clears the UserConnection reference when Removed is the connection it holds.
    void Notification(const TUserConnection* Removed) noexcept;

    // Module file of Mount: a name inside the program's folder (default empty).
    const std::string& DllFilename() const noexcept { return fDllFilename; }
    void SetDllFilename(std::string_view Value);

    // Flag handed to each form call as goods "InActiveForm" (default false).
    bool InActiveForm() const noexcept { return fInActiveForm; }
    void SetInActiveForm(bool Value) noexcept { fInActiveForm = Value; }

    // The application's main window handle that ExecuteTask hands over as "ApplicationHandle"
    // (default none).
    void* ApplicationHandle() const noexcept { return applicationHandle_; }
    void SetApplicationHandle(void* Value) noexcept { applicationHandle_ = Value; }

    // Folder that library names are resolved against; ProgramFolder() unless replaced.
    const std::filesystem::path& ModuleFolder() const noexcept { return moduleFolder_; }
    void SetProgramFolder(std::filesystem::path Folder) { moduleFolder_ = std::move(Folder); }

    // True while a form module is loaded.
    bool Mounted() const noexcept { return static_cast<bool>(dllHandle_); }

    // Goods for the module accumulate here; the component adds its own and never clears it.
    TVelParcel& InputParcel() noexcept { return inputParcel_; }
    // The parcel that the last modal show or task returned, or nullptr.
    TVelParcel* OutputParcel() const noexcept { return outputParcel_.get(); }

    // Text of the last failure.
    const std::string& LastError() const noexcept { return fLastError; }

    // ---- Form module -----------------------------------------------------------------------
    // Loads DllFilename, resolves the entry points by name and calls DllFormInit with the
    // application, the screen and the connection. False, with no module loaded (a module loaded
    // before is released as well), when the file is refused or cannot be loaded, lacks
    // DllFormInit, or DllFormInit answers false.
    bool Mount(void* Application, void* Screen);
    // Releases the module; true.
    bool Dismount();

    // The new form's index from DllFormCreate; -1 when no module is loaded or it lacks the export.
    std::int32_t FormCreate();
    // Puts "ParentFormPtr" (Int64) and "InActiveForm" and calls DllFormShowModal with InputParcel.
    // When it answers true the previous OutputParcel is dropped and a returned block becomes the
    // new one; a block is released in every case. False when the module answers false, when
    // the export is missing, or when a returned block holds no valid image.
    bool FormShowModal(std::int32_t FormHandle, void* ParentForm);
    // Puts "InActiveForm" and calls DllFormShow with InputParcel.
    bool FormShow(std::int32_t FormHandle);
    // Puts "DockPanelPtr" (Int64) and "InActiveForm" and calls DllFormDock with InputParcel.
    bool FormDock(std::int32_t FormHandle, void* aPanel);
    // Calls DllFormHide.
    bool FormHide(std::int32_t FormHandle);
    // Calls DllFormFree.
    bool FormFree(std::int32_t FormHandle);

    // ---- Task library ----------------------------------------------------------------------
    // Loads the named task library, puts "UserConnAddr" and "ApplicationHandle" (both Int64),
    // drops the previous OutputParcel and calls LocalProcess with InputParcel; when it answers
    // true and returned a block, the block becomes OutputParcel. The library is released after
    // the call in every case. False when the file is refused or cannot be loaded, lacks
    // LocalProcess, LocalProcess answers false, or a returned block holds no valid image.
    bool ExecuteTask(std::string_view aDllFilename);

    // ---- Returned blocks -------------------------------------------------------------------
    // A new parcel from a returned block: the empty parcel for nullptr, otherwise the image that
    // starts 4 bytes into the block. nullptr, with why set when given, when the length prefix is
    // negative, larger than the largest parcel image, or larger than the block's allocation, or
    // when the image does not load (129 goods, for instance). Block must come from malloc.
    static std::unique_ptr<TVelParcel> ParcelFromModuleBlock(const void* Block,
                                                             std::string* why = nullptr);
    // Releases a returned block (free); true. nullptr is allowed.
    static bool FreeModuleBlock(void* Block);

private:
    // Opens a library by name from the module folder; empty with LastError() set on failure.
    detail::LibraryHandle openLibrary(std::string_view name);
    // Puts the goods of a form call; false with LastError() set when InputParcel refuses one.
    bool putFormGoods(std::string_view pointerName, const void* pointer);
    // Takes over a returned block (nullptr: nothing): it becomes the OutputParcel and is
    // released; false with LastError() set when it holds no valid image.
    bool takeBlock(void* block);
    bool fail(std::string text);
    void forgetEntryPoints() noexcept;

    TUserConnection* fUserConnection = nullptr;  // connection handed to modules, not owned
    std::string fDllFilename;                    // module file of Mount
    bool fInActiveForm = false;                  // the "InActiveForm" goods of form calls
    void* applicationHandle_ = nullptr;          // the "ApplicationHandle" goods of tasks
    std::filesystem::path moduleFolder_;         // folder libraries load from
    detail::LibraryHandle dllHandle_;            // the loaded form module, empty when none
    TFormInit fFormInit = nullptr;               // resolved entry points, null until Mount
    TFormCreate formCreate_ = nullptr;
    TFormShowModal formShowModal_ = nullptr;
    TFormShow formShow_ = nullptr;
    TFormDock formDock_ = nullptr;
    TFormHide formHide_ = nullptr;
    TFormFree fFormFree = nullptr;
    TVelParcel inputParcel_;                    // goods handed to the module
    std::unique_ptr<TVelParcel> outputParcel_;  // what the last modal show or task returned
    std::string fLastError;                     // text of the last failure
};

}  // namespace marlox
