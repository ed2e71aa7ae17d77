// The whole library through its exports, with a fake camera, extension unit and clock: a host
// registers its procedures, starts the device, frames go through the frame path, and the host
// sees the messages, notices and register writes.
#include "LinearSymbols.h"
#include "QrSymbols.h"
#include "TestSupport.h"

#include "scanner/core/Library.h"
#include "scanner/decode/FrameWrappers.h"
#include "scanner/kestrin.h"

#include <dlfcn.h>
#include <zint.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace marlox::kestrin {
namespace {

using testing::DataMatrixModules;
using testing::DataMatrixSpec;
using testing::DrawSymbol;
using ::testing::ElementsAre;
using testing::EventLog;
using testing::FakeCamera;
using testing::FakePlatform;
using testing::Frame;
using testing::GreyPicture;
using ::testing::IsEmpty;
using testing::RegisterModel;
using testing::RenderDataMatrix;
using testing::ToYuyv;
using testing::TurnedHalfExtents;

// An arbitrary non-null window value; the tests compare it with the window of each message and the
// owner of each notice.
void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x5EED});

struct Message {
    void* window;
    uint32_t message;
    std::string text;  // what wParam pointed at, lParam bytes, read while the message was handled
    // lParam as received; for scan results it is the text's byte count.
    intptr_t length;
};

struct Notice {
    void* owner;
    std::string text;
};

// What the host received; the procedures are plain C function pointers, so this is shared.
struct Host {
    // lock guards messages, notices and hold; changed wakes threads waiting on any of them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Message> messages;
    std::vector<Notice> notices;
    // While true the message procedure waits (a host that is slow to handle its messages).
    bool hold = false;
    // While true the procedures call back into the library, as a host may do.
    static inline std::atomic<bool> callBack{false};

    // A function-local static, so the C procedures and the tests reach the same object.
    static Host& Get()
    {
        static Host host;
        return host;
    }

    // The callback into the library happens before h.lock is taken, so these library calls never
    // run while the host's lock is held. Only scan results carry text, copied from wParam for
    // lParam bytes.
    static void Proc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        if (callBack && message == KESTRIN_WM_SCAN_DEVICE_ERROR) {
            GetDevice();
            SetLed(1);
            ReleaseLostDevice();
        }
        Host& h = Get();
        std::unique_lock guard(h.lock);
        // Blocks the delivering thread until a test clears hold.
        h.changed.wait(guard, [&] { return !h.hold; });
        std::string text;
        if (message == KESTRIN_WM_SCAN_RESULT)
            text.assign(reinterpret_cast<const char*>(wParam), static_cast<size_t>(lParam));
        h.messages.push_back({window, message, text, lParam});
        h.changed.notify_all();
    }

    // Copies the notice text into a std::string. With callBack set, it first calls back into the
    // library from inside the notice.
    static void ShowNotice(void* owner, const char* text)
    {
        if (callBack) {
            SetBeep(0);
            setQRable(1);
        }
        Host& h = Get();
        std::lock_guard guard(h.lock);
        h.notices.push_back({owner, text});
    }

    // Clears callBack as well, since it is static and would otherwise carry over into the next
    // test.
    void reset()
    {
        std::lock_guard guard(lock);
        messages.clear();
        notices.clear();
        hold = false;
        callBack = false;
    }

    std::vector<Message> takeMessages()
    {
        std::lock_guard guard(lock);
        // Hands over the collected messages and leaves the list empty.
        return std::exchange(messages, {});
    }

    std::vector<Notice> takeNotices()
    {
        std::lock_guard guard(lock);
        return std::exchange(notices, {});
    }
};

std::vector<std::string> Texts(const std::vector<Message>& messages)
{
    std::vector<std::string> texts;
    for (const auto& m : messages)
        texts.push_back(m.text);
    return texts;
}

// The buffer is filled with 'x', so an empty string comes back only if GetDecodeString writes a
// NUL at the start.
std::string FetchDecodeString()
{
    std::vector<char> buffer(KESTRIN_DECODE_BUFFER_SIZE, 'x');
    GetDecodeString(buffer.data());
    return std::string(buffer.data());
}

// The library's decoders, with a DataMatrix search time that a loaded machine under the
// sanitizers keeps: these tests check what reaches the host, not the decoder's time limit.
detail::FrameDecoders UnhurriedDecoders()
{
    detail::FrameDecoders decoders;
    // Only the DataMatrix decoder is replaced; the other members keep their default values.
    decoders.dataMatrix = [](uint8_t* pixels, int32_t width, int32_t height, char** text) {
        return DecodeDataMatrixFrameWithin(60000, pixels, width, height, text);
    };
    return decoders;
}

class Kestrin : public ::testing::Test {
protected:
    void SetUp() override { reset(UnhurriedDecoders()); }

    // Gives the singleton a real platform again, so it keeps no FakePlatform pointing at this
    // fixture's log, camera and registers, which are destroyed with the fixture.
    void TearDown() override { detail::Library::Instance().ResetForTesting(MakeLinuxPlatform()); }

    // The library takes ownership of the fake, and platform keeps a raw pointer so tests can
    // change its cameras. The host procedures are set again after each reset. GetAppHandle sets
    // the window that messages and notices carry.
    void reset(detail::FrameDecoders decoders)
    {
        auto fake = std::make_unique<FakePlatform>(log, camera, registers);
        platform = fake.get();
        detail::Library::Instance().ResetForTesting(std::move(fake), decoders);
        Host::Get().reset();
        KestrinSetHostProc(Host::Proc);
        KestrinSetNoticeProc(Host::ShowNotice);
        ASSERT_GE(KestrinMessageFd(), 0);
        GetAppHandle(kWindow);
    }

    // Clears the log and the start's notices, so a test sees only what follows the start.
    void start()
    {
        ASSERT_TRUE(StartDevice());
        log.clear();
        Host::Get().takeNotices();
    }

    // KestrinDispatchMessages runs queued messages through Host::Proc on this thread; the
    // collected messages are then taken.
    std::vector<Message> dispatch()
    {
        KestrinDispatchMessages();
        return Host::Get().takeMessages();
    }

    // The register writes, frame-source steps and waits, in order.
    std::vector<std::string> deviceEvents() const
    {
        std::vector<std::string> kept;
        for (auto& e : log.events())
            if (e.rfind("xu.set 20", 0) == 0 || e.rfind("sleep", 0) == 0 || e == "source.stop" ||
                e == "xu.close")
                kept.push_back(e);
        return kept;
    }

    EventLog log;
    RegisterModel registers{log};
    FakeCamera camera;
    FakePlatform* platform = nullptr;
};

TEST_F(Kestrin, DecodeStringIsEmptyWithoutADevice)
{
    EXPECT_EQ(FetchDecodeString(), "");
    start();
    ReleaseDevice();
    EXPECT_EQ(FetchDecodeString(), "");
}

// Each switch returns the low byte of its argument: 0x100 gives 0, 0x1FF and -1 give 0xFF. The two
// time setters return their argument unchanged, negatives too.
TEST_F(Kestrin, DecoderSwitchesKeepTheLowByte)
{
    for (auto set : {setBarcode, setQRable, setHXable, setDMable}) {
        EXPECT_EQ(set(2), 2);
        EXPECT_EQ(set(0x100), 0);
        EXPECT_EQ(set(0x1FF), 0xFF);
        EXPECT_EQ(set(-1), 0xFF);
    }
    EXPECT_EQ(SetBeepTime(250), 250);
    EXPECT_EQ(SetDeodeTime(-3), -3);
}

// GetDevice returns 1 while the scanner camera is listed, started or not. It returns -1 for
// another camera, an empty list or no list at all, and never shows a notice.
TEST_F(Kestrin, GetDeviceLooksForTheScannerCamera)
{
    EXPECT_EQ(GetDevice(), 1);
    start();
    EXPECT_EQ(GetDevice(), 1);
    ReleaseDevice();

    platform->cameras = std::vector<CameraInfo>{testing::OtherCamera()};
    EXPECT_EQ(GetDevice(), -1);
    platform->cameras = std::vector<CameraInfo>{};
    EXPECT_EQ(GetDevice(), -1);
    platform->cameras = std::nullopt;
    EXPECT_EQ(GetDevice(), -1);
    EXPECT_THAT(Host::Get().takeNotices(), IsEmpty());
}

// Each failed start sends one 0x7C message and one not-found notice, both to kWindow, and leaves
// DeviceState non-zero.
TEST_F(Kestrin, StartWithoutTheScannerCameraTellsTheHost)
{
    for (auto cameras :
         {std::vector<CameraInfo>{testing::OtherCamera()}, std::vector<CameraInfo>{}}) {
        platform->cameras = cameras;
        EXPECT_FALSE(StartDevice());
        // 0x7C is sent: the host has it before StartDevice returns, without dispatching.
        auto sent = Host::Get().takeMessages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].message, 0x7Cu);
        EXPECT_EQ(sent[0].window, kWindow);
        auto notices = Host::Get().takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].text, "没有找到TQ814识读设备!");
        EXPECT_EQ(notices[0].owner, kWindow);
        EXPECT_NE(detail::Library::Instance().DeviceState(), 0);
    }
    // The camera arrives: the next start binds it on the kept capture object.
    platform->cameras = std::vector<CameraInfo>{testing::ScannerCamera()};
    EXPECT_TRUE(StartDevice());
    EXPECT_EQ(detail::Library::Instance().DeviceState(), 0);
}

// The notice and message procedures call back into the library; each start still returns with its
// one notice and one message.
TEST_F(Kestrin, HostMayCallTheLibraryFromNoticesAndMessages)
{
    Host::callBack = true;
    platform->cameras = std::vector<CameraInfo>{testing::OtherCamera()};
    EXPECT_FALSE(StartDevice());
    EXPECT_EQ(Host::Get().takeNotices().size(), 1u);
    EXPECT_EQ(Host::Get().takeMessages().size(), 1u);

    platform->cameras = std::vector<CameraInfo>{testing::ScannerCamera()};
    EXPECT_TRUE(StartDevice());
    EXPECT_TRUE(StartDevice());  // "设备已启动!" calls back as well
    EXPECT_EQ(Host::Get().takeNotices().size(), 1u);
}

// prepareFailure makes stream preparation fail with -22. The host then gets the init-failure
// notice but no message, and DeviceState keeps the -22.
TEST_F(Kestrin, StartThatCannotStreamShowsTheInitFailureAndCanBeRetried)
{
    camera.prepareFailure = -22;
    EXPECT_FALSE(StartDevice());
    auto notices = Host::Get().takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "设备初始化失败!");
    EXPECT_EQ(notices[0].owner, kWindow);
    EXPECT_THAT(Host::Get().takeMessages(), IsEmpty());
    EXPECT_EQ(detail::Library::Instance().DeviceState(), -22);

    camera.prepareFailure = 0;
    log.clear();
    EXPECT_TRUE(StartDevice());
    // What the failed attempt opened is closed before the new one.
    EXPECT_EQ(log.events().front(), "xu.close");
}

// The first start sets the 640x480 format and gives its LED and beep feedback without a notice. A
// second start only shows the already-started notice, with a null owner, and touches no register.
TEST_F(Kestrin, StartGivesTheFeedbackOnceAndOnlyOnce)
{
    EXPECT_TRUE(StartDevice());
    EXPECT_THAT(log.matching("source.format"), ElementsAre("source.format 640x480"));
    EXPECT_THAT(deviceEvents(),
                ElementsAre("xu.set 20 2a b0 20",                // LED off
                            "xu.set 20 ab b3 00",                // streaming active
                            "sleep 1000", "xu.set 20 2a b0 22",  // LED on
                            "xu.set 20 8f b0 22", "sleep 300", "xu.set 20 8f b0 20"));  // beep
    EXPECT_THAT(Host::Get().takeNotices(), IsEmpty());

    log.clear();
    EXPECT_TRUE(StartDevice());
    auto notices = Host::Get().takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "设备已启动!");
    EXPECT_EQ(notices[0].owner, nullptr);
    EXPECT_THAT(log.events(), IsEmpty());
}

TEST_F(Kestrin, DataMatrixSymbolReachesTheHostOnce)
{
    const std::string text = "EMP-0042 签到";
    GreyPicture symbol = RenderDataMatrix(text, 5);
    auto frame = ToYuyv(Frame(640, 480, &symbol, 250, 180));

    start();
    ASSERT_TRUE(camera.feed(frame));  // every decoder is off at load
    EXPECT_THAT(dispatch(), IsEmpty());
    // Even with every decoder off, each frame writes the streaming register and waits 50 ms.
    EXPECT_THAT(deviceEvents(), ElementsAre("xu.set 20 ab b3 00", "sleep 50"));

    setDMable(1);
    SetBeepTime(120);
    log.clear();
    ASSERT_TRUE(camera.feed(frame));
    auto messages = dispatch();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window, kWindow);
    EXPECT_EQ(messages[0].message, 0x7Bu);
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(messages[0].length, static_cast<intptr_t>(text.size()));
    // With DataMatrix on, the found text beeps for the 120 ms beep time before the frame's 50 ms
    // wait.
    EXPECT_THAT(deviceEvents(),
                ElementsAre("xu.set 20 ab b3 00",  // streaming, every frame
                            "xu.set 20 8f b0 22", "sleep 120", "xu.set 20 8f b0 20",  // beep
                            "sleep 50"));
    EXPECT_EQ(FetchDecodeString(), text);
    // GetDecodeString hands out a stored text once; the second fetch is empty.
    EXPECT_EQ(FetchDecodeString(), "");
}

// DataMatrix symbols of every kind and placement, through the frame path to the host.
struct DataMatrixCase {
    const char* label;
    std::string data;
    DataMatrixSpec shape;
    // Where the centre goes, as a share of the frame's width and height; near 0 or 1 the symbol
    // keeps only its one-module quiet zone from the frame's edge.
    double x, y;
    // modulePixels may be fractional; degrees turns the symbol about its centre.
    double modulePixels, degrees;
    std::string expected;  // the bytes the host must receive
};

class KestrinDataMatrix : public Kestrin, public ::testing::WithParamInterface<DataMatrixCase> {};

TEST_P(KestrinDataMatrix, ReachesTheHostOnceWithItsBytes)
{
    const DataMatrixCase& c = GetParam();
    GreyPicture modules = DataMatrixModules(c.data, c.shape);
    // TurnedHalfExtents gives half the width and height of the turned symbol. The clamp keeps it
    // plus a margin of one module and one pixel inside the frame, so a share of 0 or 1 puts it
    // against an edge.
    auto [halfX, halfY] = TurnedHalfExtents(modules, c.modulePixels, c.degrees);
    double margin = c.modulePixels + 1;
    GreyPicture frame = Frame(640, 480);
    DrawSymbol(frame, modules, std::clamp(c.x * 640, halfX + margin, 640 - halfX - margin),
               std::clamp(c.y * 480, halfY + margin, 480 - halfY - margin), c.modulePixels,
               c.degrees);
    start();
    setDMable(1);
    ASSERT_TRUE(camera.feed(ToYuyv(frame)));
    auto messages = dispatch();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, 0x7Bu);
    EXPECT_EQ(messages[0].text, c.expected);
    EXPECT_EQ(messages[0].length, static_cast<intptr_t>(c.expected.size()));
    EXPECT_EQ(FetchDecodeString(), c.expected);
    EXPECT_EQ(FetchDecodeString(), "");
}

const DataMatrixCase kDataMatrixCases[] = {
    {"top_left_corner", "EMP-0042", {}, 0, 0, 3, 200, "EMP-0042"},
    {"right_edge", "I12000451234", {}, 1, 0.6, 4, 33, "I12000451234"},
    {"bottom_right_corner",
     "MEETING-2026-12-12-DESK-7",
     {},
     1,
     1,
     2.5,
     290,
     "MEETING-2026-12-12-DESK-7"},
    {"rectangular", "4711", {false, 0, 28}, 0.3, 1, 3, 75, "4711"},
    {"rectangular_extension", "20261212", {false, 0, 43}, 0.5, 0, 3, 10, "20261212"},
    // The GS1 form: FNC1 first is not passed on; a variable-length field ends with 0x1D.
    {"gs1",
     "[01]09501101530003[10]ABC123[21]XYZ",
     {true, 0, 0},
     0.65,
     0.6,
     4,
     130,
     "0109501101530003"
     "10ABC123\x1d"
     "21XYZ"},
    // ECI: the ECI protocol form, the designator as six digits, the data backslash doubled.
    {"eci_utf8", "签到\\EMP", {false, 26, 0}, 0.25, 0.25, 4, 300, "]d4\\000026签到\\\\EMP"},
    // No ECI: the bytes as encoded, no character set applied.
    {"eight_bit_bytes", "caf\xe9 \x80\xff", {}, 0.75, 0.3, 4, 45, "caf\xe9 \x80\xff"},
};

INSTANTIATE_TEST_SUITE_P(Symbols, KestrinDataMatrix, ::testing::ValuesIn(kDataMatrixCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Kestrin, QrSymbolReachesTheHostOnce)
{
    // A person's code as the desk prints it: byte mode, level L, the person number as UTF-8.
    const std::string text = "1200042613 签到";
    testing::ZintQrRequest request{text, 0, 1};
    // A 640x480 picture of one grey value, the QR drawing code's own picture type.
    testing::QrPicture picture = testing::BlankFrame(640, 480, 210);
    testing::QrDrawing drawing;
    drawing.moduleSize = 4;
    drawing.angle = 8;
    testing::DrawQr(picture, testing::ZintQr(request), drawing);
    auto frame = ToYuyv(GreyPicture{picture.width, picture.height, picture.pixels});

    start();
    setDMable(1);  // a DataMatrix decoder that runs after QR finds nothing here
    ASSERT_TRUE(camera.feed(frame));
    // With QR still off nothing is reported, although DataMatrix is on.
    EXPECT_THAT(dispatch(), IsEmpty());

    setQRable(1);
    SetBeepTime(80);
    log.clear();
    ASSERT_TRUE(camera.feed(frame));
    auto messages = dispatch();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window, kWindow);
    EXPECT_EQ(messages[0].message, 0x7Bu);
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(messages[0].length, static_cast<intptr_t>(text.size()));
    // Same per-frame steps as for DataMatrix, with the 80 ms beep.
    EXPECT_THAT(deviceEvents(), ElementsAre("xu.set 20 ab b3 00", "xu.set 20 8f b0 22", "sleep 80",
                                            "xu.set 20 8f b0 20", "sleep 50"));
    EXPECT_EQ(FetchDecodeString(), text);
    EXPECT_EQ(FetchDecodeString(), "");
}

TEST_F(Kestrin, Code128SymbolReachesTheHostWithoutItsIdentifier)
{
    // A GS1-128 symbol starts with FNC1; the host gets the data without "]C1".
    testing::GreyPicture modules = testing::ZintLinear(BARCODE_GS1_128, "[01]09501101530003", 50);
    testing::GreyPicture picture = testing::Frame(640, 480);
    testing::DrawSymbol(picture, modules, 320, 240, 2.5, 3);
    auto frame = ToYuyv(picture);

    start();
    ASSERT_TRUE(camera.feed(frame));
    // Nothing is reported until the 1-D decoder is switched on.
    EXPECT_THAT(dispatch(), IsEmpty());

    setBarcode(1);
    ASSERT_TRUE(camera.feed(frame));
    auto messages = dispatch();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, 0x7Bu);
    EXPECT_EQ(messages[0].text, "0109501101530003");
    EXPECT_EQ(messages[0].length, 16);
    EXPECT_EQ(FetchDecodeString(), "0109501101530003");
}

// Decoders that stand in for those not built yet: each hands out its configured bytes.
struct Scripted {
    // Static so the plain function pointers handed to the library can read the texts a test sets.
    static inline std::string barcode, qr, hanXin, dataMatrix;

    // An empty script gives 0 and leaves text untouched. Otherwise the bytes are copied into a
    // malloc'd NUL-terminated buffer, 1 is returned, and the library receives the buffer.
    static int Hand(const std::string& bytes, char** text)
    {
        if (bytes.empty())
            return 0;
        *text = static_cast<char*>(std::malloc(bytes.size() + 1));
        std::memcpy(*text, bytes.data(), bytes.size());
        (*text)[bytes.size()] = '\0';
        return 1;
    }
    static int Barcode(uint8_t*, int32_t, int32_t, char** t) { return Hand(barcode, t); }
    static int Qr(uint8_t*, int32_t, int32_t, char** t) { return Hand(qr, t); }
    static int HanXin(uint8_t*, int32_t, int32_t, char** t) { return Hand(hanXin, t); }
    static int DataMatrix(uint8_t*, int32_t, int32_t, char** t) { return Hand(dataMatrix, t); }
};

// Every decoder is switched on and the device is started before each test.
class KestrinScripted : public Kestrin {
protected:
    void SetUp() override
    {
        // Clears the static scripts, which otherwise carry over from the previous test.
        Scripted::barcode = Scripted::qr = Scripted::hanXin = Scripted::dataMatrix = "";
        reset({Scripted::Barcode, Scripted::Qr, Scripted::HanXin, Scripted::DataMatrix});
        for (auto set : {setBarcode, setQRable, setHXable, setDMable})
            set(1);
        start();
    }

    // Feeds a plain frame; the scripted decoders ignore its pixels.
    std::vector<Message> feedOne()
    {
        EXPECT_TRUE(camera.feed(ToYuyv(Frame(640, 480))));
        return dispatch();
    }
};

// The order is 1-D, QR, Han Xin, then DataMatrix; each found text gets its own message and beep.
// The 500 ms decode time is waited before Han Xin and before DataMatrix only. The "]C0" prefix is
// removed, so "]C01234" arrives as 4 bytes. The stored text is the last one found.
TEST_F(KestrinScripted, DecodersRunInOrderWithTheirPauses)
{
    Scripted::barcode = "]C01234";
    Scripted::qr = "QR";
    Scripted::hanXin = "HX";
    Scripted::dataMatrix = "DM";
    SetDeodeTime(500);
    auto messages = feedOne();
    EXPECT_THAT(Texts(messages), ElementsAre("1234", "QR", "HX", "DM"));
    EXPECT_EQ(messages[0].length, 4);
    const char* on = "xu.set 20 8f b0 22";
    const char* off = "xu.set 20 8f b0 20";
    EXPECT_THAT(deviceEvents(),
                ElementsAre("xu.set 20 ab b3 00", on, off, on, off,      // 1-D, QR
                            "sleep 500", on, off, "sleep 500", on, off,  // Han Xin, DataMatrix
                            "sleep 50"));
    EXPECT_EQ(FetchDecodeString(), "DM");
}

// 1-D texts lose a leading "]C0" or "]C1" but keep "]C2". A bare "]C0" still posts a message of
// length 0. Text is cut at its first zero byte, so "ab\0cd" arrives as 2 bytes.
TEST_F(KestrinScripted, LinearPrefixRuleAndZeroBytes)
{
    struct Case {
        std::string barcode, qr, expected;
    };
    const Case cases[] = {
        {"]C1abc", "", "abc"},
        {"]C2abc", "", "]C2abc"},
        {"]C0", "", ""},
        {"", "]C0xyz", "]C0xyz"},  // the rule is for 1-D texts only
        {"", std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        Scripted::barcode = c.barcode;
        Scripted::qr = c.qr;
        auto messages = feedOne();
        ASSERT_EQ(messages.size(), 1u) << c.expected;
        EXPECT_EQ(messages[0].text, c.expected);
        EXPECT_EQ(messages[0].length, static_cast<intptr_t>(c.expected.size()));
        EXPECT_EQ(FetchDecodeString(), c.expected);
    }
}

TEST_F(KestrinScripted, LongTextIsPostedWholeAndStoredWithinTheBuffers)
{
    Scripted::dataMatrix = std::string(2500, 'A');
    auto messages = feedOne();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].length, 2500);
    EXPECT_EQ(messages[0].text, Scripted::dataMatrix);
    // Exactly the documented 2000 bytes: the address checker catches a write past them.
    auto buffer = std::make_unique<char[]>(KESTRIN_DECODE_BUFFER_SIZE);
    GetDecodeString(buffer.get());
    EXPECT_EQ(std::strlen(buffer.get()), 1999u);
    // The stored text was handed out by the first fetch.
    GetDecodeString(buffer.get());
    EXPECT_EQ(buffer[0], '\0');
}

// Negative beep and decode times give no wait; only the per-frame 50 ms wait remains.
TEST_F(KestrinScripted, NegativeWaitsCountAsNone)
{
    Scripted::hanXin = "HX";
    SetBeepTime(-1);
    SetDeodeTime(-1);
    feedOne();
    EXPECT_THAT(log.matching("sleep"), ElementsAre("sleep 50"));
}

// ReleaseDevice stops frames first, then turns off beeper, LED and streaming, then closes, and
// feeds fail afterwards. ReleaseLostDevice only stops and closes. Releasing a released device logs
// nothing, and DeviceState stays 1.
TEST_F(Kestrin, ReleaseStopsFramesBeforeTheCameraIsClosed)
{
    start();
    ReleaseDevice();
    EXPECT_THAT(deviceEvents(),
                ElementsAre("source.stop", "xu.set 20 8f b0 20", "xu.set 20 2a b0 20",
                            "xu.set 20 ab b3 18", "xu.close"));
    EXPECT_EQ(detail::Library::Instance().DeviceState(), 1);
    EXPECT_FALSE(camera.feed(ToYuyv(Frame(640, 480))));

    start();
    ReleaseLostDevice();
    EXPECT_THAT(deviceEvents(), ElementsAre("source.stop", "xu.close"));
    EXPECT_EQ(detail::Library::Instance().DeviceState(), 1);

    log.clear();
    ReleaseDevice();
    ReleaseLostDevice();
    EXPECT_THAT(log.events(), IsEmpty());
    EXPECT_EQ(detail::Library::Instance().DeviceState(), 1);
}

// Releasing drops the stored text, but the posted message stays queued and still reaches the host
// at the next dispatch.
TEST_F(Kestrin, TextNotFetchedBeforeReleaseIsGone)
{
    setDMable(1);
    GreyPicture symbol = RenderDataMatrix("GONE", 4);
    start();
    ASSERT_TRUE(camera.feed(ToYuyv(Frame(640, 480, &symbol, 40, 40))));
    ReleaseDevice();
    EXPECT_EQ(FetchDecodeString(), "");
    start();
    EXPECT_EQ(FetchDecodeString(), "");
    EXPECT_THAT(Texts(dispatch()), ElementsAre("GONE"));  // the posted text outlives the release
}

// Before a start, all three calls return 6 and touch nothing. Only the low byte counts: 0x101
// turns the LED on and 0x100 turns it off, and SetBeep(3) turns the beeper on. SoundLong beeps for
// 1000 ms, and a register failure's -5 is passed back.
TEST_F(Kestrin, LedAndBeeperExports)
{
    EXPECT_EQ(SetLed(1), 6);
    EXPECT_EQ(SetBeep(1), 6);
    EXPECT_EQ(SoundLong(), 6);
    EXPECT_THAT(log.events(), IsEmpty());

    start();
    EXPECT_EQ(SetLed(0x101), 0);
    EXPECT_EQ(SetLed(0x100), 0);
    EXPECT_EQ(SetBeep(3), 0);
    EXPECT_EQ(SoundLong(), 0);
    EXPECT_THAT(deviceEvents(),
                ElementsAre("xu.set 20 2a b0 22", "xu.set 20 2a b0 20", "xu.set 20 8f b0 22",
                            "xu.set 20 8f b0 22", "sleep 1000", "xu.set 20 8f b0 20"));
    registers.failWith(-5);
    EXPECT_EQ(SetLed(1), -5);
    EXPECT_EQ(SoundLong(), -5);
}

// With hold set, Host::Proc blocks its thread, yet all three feeds complete. Once released, the
// host must get all three messages within 60 seconds.
TEST_F(Kestrin, StreamingThreadNeverWaitsForTheHost)
{
    detail::Library::Instance().State().messages.clear();  // delivery on the library's thread
    setDMable(1);
    GreyPicture symbol = RenderDataMatrix("SLOW-HOST", 4);
    auto frame = ToYuyv(Frame(640, 480, &symbol, 300, 200));
    start();
    {
        std::lock_guard guard(Host::Get().lock);
        Host::Get().hold = true;
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(camera.feed(frame));  // finished while the host sits on the first message
    Host& host = Host::Get();
    std::unique_lock guard(host.lock);
    host.hold = false;
    host.changed.notify_all();
    ASSERT_TRUE(host.changed.wait_for(guard, std::chrono::seconds(60),
                                      [&] { return host.messages.size() == 3; }));
    for (const auto& m : host.messages)
        EXPECT_EQ(m.text, "SLOW-HOST");
}

// Four threads keep calling the exports while eight frames go through and the device is released.
// Every fetched or posted text must be empty or the whole "BUSY". setQRable(t) switches QR on for
// every thread but thread 0.
TEST_F(Kestrin, HostThreadsAndTheStreamingThreadShareTheLibrary)
{
    setDMable(1);
    GreyPicture symbol = RenderDataMatrix("BUSY", 3);
    auto frame = ToYuyv(Frame(640, 480, &symbol, 100, 100));
    start();
    std::atomic<bool> done{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t)
        hosts.emplace_back([&, t] {
            std::vector<char> buffer(KESTRIN_DECODE_BUFFER_SIZE);
            for (int i = 0; !done.load(); ++i) {
                SetLed(i & 1);
                SetBeep(0);
                GetDecodeString(buffer.data());
                EXPECT_TRUE(buffer[0] == '\0' || std::string(buffer.data()) == "BUSY");
                setQRable(t);
                SetBeepTime(i % 3);
                KestrinDispatchMessages();
            }
        });
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(camera.feed(frame));
    ReleaseDevice();  // while the host threads still call in
    done = true;
    for (auto& h : hosts)
        h.join();
    dispatch();
    for (const auto& m : Host::Get().takeMessages())
        EXPECT_EQ(m.text, "BUSY");
}

TEST(SharedLibrary, ExportsTheHostFunctionsOnly)
{
    // KESTRIN_SHARED_LIBRARY names the built library; RTLD_NOW resolves every symbol at load.
    void* library = dlopen(KESTRIN_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name :
         {"GetAppHandle", "GetDevice", "StartDevice", "ReleaseDevice", "ReleaseLostDevice",
          "setBarcode", "setQRable", "setHXable", "setDMable", "SetLed", "SetBeep", "SoundLong",
          "SetBeepTime", "SetDeodeTime", "GetDecodeString", "KestrinSetHostProc",
          "KestrinSetNoticeProc", "KestrinMessageFd", "KestrinDispatchMessages"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The C++ decoder entry, looked up by its mangled name, must not be exported.
    EXPECT_EQ(dlsym(library, "_ZN6marlox7kestrin20DataMatrix2D_DecoderEv"), nullptr);

    auto setQr = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "setQRable"));
    // The loaded export keeps only the low byte: 0x102 gives 2.
    EXPECT_EQ(setQr(0x102), 2);
    auto fetch = reinterpret_cast<void (*)(char*)>(dlsym(library, "GetDecodeString"));
    char buffer[KESTRIN_DECODE_BUFFER_SIZE] = "x";
    fetch(buffer);
    // A buffer holding "x" comes back empty.
    EXPECT_EQ(buffer[0], '\0');
    dlclose(library);
}

}  // namespace
}  // namespace marlox::kestrin
