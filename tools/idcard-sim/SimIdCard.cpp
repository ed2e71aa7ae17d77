// The simulated identity-card reader library: the reader entry points of the vendor's library
// with the same argument lists, over a reader that exists only in memory. Cards are placed by
// SimIdCard_PlaceCard or, for a person trying the desk by hand, as files in a control folder
// (see README.md). Every call is recorded.

#include "tools/idcard-sim/SimIdCard.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"

namespace {

namespace fs = std::filesystem;
using marlox::TIDCardData;

// A card waiting on the reader: the record handed out as it stands, and the path of a photo file
// to copy when it is read (empty when there is none).
struct TPlacedCard {
    TIDCardData record;
    std::string photoSource;
};

// All state of the one simulated reader; every entry point locks `mutex` before it touches a
// field. `port` is what Syn_FindUSBReader answers and the only port Syn_OpenPort accepts,
// `openPort` is 0 while nothing is open, and `reads` numbers the photo files written.
// SimIdCard_Reset does not clear `reads`, so photo names keep rising across resets.
struct TReader {
    std::mutex mutex;
    int port = 1001;
    int failures = 0;
    int openPort = 0;
    int reads = 0;
    std::string photoPath;
    std::deque<TPlacedCard> cards;
    std::string calls;
};

// A function-local static, so it is built on first use and shared by every caller in the process.
TReader& Reader()
{
    static TReader reader;
    return reader;
}

// The control folder named by MARLOX_IDCARD_SIM_DIR; empty when not set.
fs::path ControlFolder()
{
    // An empty value counts the same as an unset variable.
    const char* dir = std::getenv("MARLOX_IDCARD_SIM_DIR");
    return dir && *dir ? fs::path(dir) : fs::path();
}

// A flag is on while a file of that name exists in the control folder. It is checked again on
// every call, so creating or deleting the file switches a failure on or off at once. A failed
// check lands in `ec` rather than throwing, and counts as absent.
bool ControlFlag(const char* name)
{
    const fs::path dir = ControlFolder();
    std::error_code ec;
    return !dir.empty() && fs::exists(dir / name, ec);
}

// Called with the mutex held. The in-memory text is what SimIdCard_Calls hands out; with a control
// folder, each line is also appended to calls.log there.
void Record(TReader& r, const std::string& call)
{
    r.calls += call + "\n";
    if (const fs::path dir = ControlFolder(); !dir.empty())
        std::ofstream(dir / "calls.log", std::ios::app) << call << "\n";
}

// The field is zeroed first and then filled with the GBK bytes when the conversion succeeds, or
// the UTF-8 bytes when it does not. At most N bytes are copied, so a long value is cut to the
// field's size.
template <std::size_t N>
void Put(char (&field)[N], const std::string& utf8)
{
    std::memset(field, 0, N);
    const auto gbk = marlox::TryToCodePage(utf8, marlox::kCodePageGbk);
    const std::string& bytes = gbk ? *gbk : utf8;
    std::memcpy(field, bytes.data(), std::min(bytes.size(), N));
}

// Takes the first "*.card" file of the control folder (UTF-8 lines "key=value": name, sex,
// nation, born, address, idno, grantdept, begin, end, photo) and renames it to "*.card.read".
void TakeControlCard(TReader& r)
{
    const fs::path dir = ControlFolder();
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".card")
            files.push_back(entry.path());
    if (files.empty())
        return;
    // Sorting makes "first" the smallest name, whatever order the directory lists: "a.card" is
    // taken before "b.card".
    std::sort(files.begin(), files.end());
    TPlacedCard card{};
    std::ifstream in(files.front());
    // Lines without '=' are skipped, unknown keys are ignored, and a repeated key overwrites the
    // earlier value. A relative photo path is taken from the control folder.
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key(marlox::TrimControls(std::string_view(line).substr(0, eq)));
        const std::string value(marlox::TrimControls(std::string_view(line).substr(eq + 1)));
        if (key == "name")
            Put(card.record.name, value);
        else if (key == "sex")
            Put(card.record.sex, value);
        else if (key == "nation")
            Put(card.record.nation, value);
        else if (key == "born")
            Put(card.record.born, value);
        else if (key == "address")
            Put(card.record.address, value);
        else if (key == "idno")
            Put(card.record.IDcardno, value);
        else if (key == "grantdept")
            Put(card.record.grantdept, value);
        else if (key == "begin")
            Put(card.record.UserLifeBegin, value);
        else if (key == "end")
            Put(card.record.UserLifeEnd, value);
        else if (key == "photo")
            card.photoSource = fs::path(value).is_absolute() ? value : (dir / value).string();
    }
    // Renaming keeps the next search from taking the same file again. A rename error is swallowed
    // into `ec`, and the card is queued anyway.
    fs::rename(files.front(), fs::path(files.front()).concat(".read"), ec);
    r.cards.push_back(std::move(card));
}

// Writes the photo file of a read and returns its full name (empty without a photo).
[[maybe_unused]] std::string WritePhoto(TReader& r, const std::string& source)
{
    // An empty source, or one that is not a regular file, gives an empty name.
    std::error_code ec;
    if (source.empty() || !fs::is_regular_file(source, ec))
        return {};
    // The folder is chosen in this order: the one set by Syn_SetPhotoPath, then the control
    // folder, then a temporary folder named after this process.
    fs::path folder =
        !r.photoPath.empty() ? fs::path(r.photoPath)
        : !ControlFolder().empty()
            ? ControlFolder()
            : fs::temp_directory_path() / ("marlox-idcard-sim-" + std::to_string(::getpid()));
    fs::create_directories(folder, ec);
    // Files are named "zp<count><extension>": the third read of "p.bmp" writes zp3.bmp. The count
    // rises even when the copy then fails.
    const fs::path photo =
        folder / ("zp" + std::to_string(++r.reads) + fs::path(source).extension().string());
    fs::copy_file(source, photo, fs::copy_options::overwrite_existing, ec);
    // A failed copy gives an empty name, so the card's PhotoFileName stays all zero.
    return ec ? std::string() : photo.string();
}

// Joins the values with commas: {1001, 0, 1} gives "1001,0,1".
std::string Args(std::initializer_list<long> values)
{
    std::ostringstream out;
    bool first = true;
    for (long v : values) {
        out << (first ? "" : ",") << v;
        first = false;
    }
    return out.str();
}

}  // namespace

extern "C" {

SIMIDCARD_API int SimIdCard_Reset(void)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    r.port = 1001;
    r.failures = 0;
    r.openPort = 0;
    r.photoPath.clear();
    r.cards.clear();
    r.calls.clear();
    return 0;
}

SIMIDCARD_API int SimIdCard_SetPort(int port)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    r.port = port;
    return 0;
}

SIMIDCARD_API int SimIdCard_SetFailures(int flags)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    r.failures = flags;
    return 0;
}

SIMIDCARD_API int SimIdCard_PlaceCard(const TIDCardData* card, const char* photoSource)
{
    if (!card)
        return -1;
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    r.cards.push_back({*card, photoSource ? photoSource : ""});
    return 0;
}

// The full length is returned even when the text is cut, so a caller can pass a null buffer to
// learn the length, then call again with length + 1. A size of 1 writes only the closing zero.
SIMIDCARD_API int SimIdCard_Calls(char* buffer, int size)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    if (buffer && size > 0) {
        const std::size_t n = std::min(r.calls.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, r.calls.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(r.calls.size());
}

// ---- The reader's entry points ----

SIMIDCARD_API int Syn_FindUSBReader(void)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    Record(r, "Syn_FindUSBReader()");
    // Answers the configured port, or 0 when the flag bit or the "fail-find" file asks for a
    // failure.
    return (r.failures & kSimFailFind) || ControlFlag("fail-find") ? 0 : r.port;
}

SIMIDCARD_API int Syn_OpenPort(int port)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    Record(r, "Syn_OpenPort(" + Args({port}) + ")");
    // Only the configured port opens. Opening does not close a port opened earlier; it just
    // replaces `openPort`.
    if ((r.failures & kSimFailOpen) || ControlFlag("fail-open") || port == 0 || port != r.port)
        return 1;
    r.openPort = port;
    return 0;
}

SIMIDCARD_API int Syn_ClosePort(int port)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    Record(r, "Syn_ClosePort(" + Args({port}) + ")");
    if ((r.failures & kSimFailClose) || ControlFlag("fail-close"))
        return -1;
    // Closing a port that is not the open one still answers 0 and leaves the open port as it was.
    if (port == r.openPort)
        r.openPort = 0;
    return 0;
}

SIMIDCARD_API int Syn_SetMaxRFByte(int port, int bytes, int ifOpen)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    Record(r, "Syn_SetMaxRFByte(" + Args({port, bytes, ifOpen}) + ")");
    return 0;
}

// These setters are only recorded: they accept any value and change nothing.
#define MARLOX_SIM_SET_TYPE(fn)                                                                    \
    SIMIDCARD_API int fn(int type)                                                                 \
    {                                                                                              \
        TReader& r = Reader();                                                                     \
        std::lock_guard lock(r.mutex);                                                             \
        Record(r, #fn "(" + Args({type}) + ")");                                                   \
        return 0;                                                                                  \
    }
MARLOX_SIM_SET_TYPE(Syn_SetSexType)
MARLOX_SIM_SET_TYPE(Syn_SetNationType)
MARLOX_SIM_SET_TYPE(Syn_SetPhotoType)
MARLOX_SIM_SET_TYPE(Syn_SetBornType)
MARLOX_SIM_SET_TYPE(Syn_SetUserLifeBType)
MARLOX_SIM_SET_TYPE(Syn_SetUserLifeEType)
#undef MARLOX_SIM_SET_TYPE

SIMIDCARD_API int Syn_SetPhotoPath(int option, char* path)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    const std::string folder = path ? path : "";
    Record(r, "Syn_SetPhotoPath(" + Args({option}) + ",\"" + folder + "\")");
    // Only option 1 sets the folder; any other option clears it, so the default choice in
    // WritePhoto applies again.
    r.photoPath = option == 1 ? folder : std::string();
    return 0;
}

SIMIDCARD_API int Syn_StartFindIDCard(int port, unsigned char* buffer, int ifOpen)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    Record(r, "Syn_StartFindIDCard(" + Args({port}) + ",buf," + Args({ifOpen}) + ")");
    // The control folder is read only while no card is queued, and one file per call at most.
    if (r.cards.empty())
        TakeControlCard(r);
    if (buffer)
        std::memset(buffer, 0, 4);
    // 128 means the port is not open or no card is there; 0 means a card was found.
    return port == r.openPort && !r.cards.empty() ? 0 : 128;
}

SIMIDCARD_API int Syn_SelectIDCard(int port, unsigned char* buffer, int ifOpen)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    Record(r, "Syn_SelectIDCard(" + Args({port}) + ",buf," + Args({ifOpen}) + ")");
    if (buffer)
        std::memset(buffer, 0, 8);
    // Unlike Syn_StartFindIDCard this takes no control card, so it finds one only after a find has
    // queued it or SimIdCard_PlaceCard placed it.
    return port == r.openPort && !r.cards.empty() ? 0 : 129;
}

#ifndef MARLOX_SIM_WITHOUT_READMSG
SIMIDCARD_API int Syn_ReadMsg(int port, int ifOpen, TIDCardData* card)
{
    TReader& r = Reader();
    std::lock_guard lock(r.mutex);
    Record(r, "Syn_ReadMsg(" + Args({port, ifOpen}) + ")");
    // Fails with -1 when there is no output record, the port is 0 or not the open one, or no card
    // is queued.
    if (!card || port == 0 || port != r.openPort || r.cards.empty())
        return -1;
    // The card leaves the queue before its photo is written, so each placed card is handed out
    // once only.
    TPlacedCard placed = std::move(r.cards.front());
    r.cards.pop_front();
    *card = placed.record;
    const std::string photo = WritePhoto(r, placed.photoSource);
    // Whatever PhotoFileName the placed record carried is replaced. The copy leaves the field's
    // last byte zero.
    std::memset(card->PhotoFileName, 0, sizeof card->PhotoFileName);
    std::memcpy(card->PhotoFileName, photo.data(),
                std::min(photo.size(), sizeof card->PhotoFileName - 1));
    return 0;
}
#endif

// Entry points of the vendor's library that the program binds but never calls: each is
// recorded and answers "not done".
#define MARLOX_SIM_UNUSED(fn)                                                                      \
    SIMIDCARD_API int fn(int port)                                                                 \
    {                                                                                              \
        TReader& r = Reader();                                                                     \
        std::lock_guard lock(r.mutex);                                                             \
        Record(r, #fn "(" + Args({port}) + ")");                                                   \
        return -1;                                                                                 \
    }
MARLOX_SIM_UNUSED(Syn_GetCOMBaud)
MARLOX_SIM_UNUSED(Syn_SetCOMBaud)
MARLOX_SIM_UNUSED(Syn_ResetSAM)
MARLOX_SIM_UNUSED(Syn_GetSAMStatus)
MARLOX_SIM_UNUSED(Syn_GetSAMID)
MARLOX_SIM_UNUSED(Syn_GetSAMIDToStr)
MARLOX_SIM_UNUSED(Syn_ReadBaseMsg)
MARLOX_SIM_UNUSED(Syn_ReadBaseMsgToFile)
MARLOX_SIM_UNUSED(Syn_ReadBaseFPMsg)
MARLOX_SIM_UNUSED(Syn_ReadBaseFPMsgToFile)
MARLOX_SIM_UNUSED(Syn_ReadNewAppMsg)
MARLOX_SIM_UNUSED(Syn_GetBmp)
MARLOX_SIM_UNUSED(Syn_ReadFPMsg)
MARLOX_SIM_UNUSED(Syn_FindReader)
MARLOX_SIM_UNUSED(Syn_SetPhotoName)
#undef MARLOX_SIM_UNUSED

}  // extern "C"
