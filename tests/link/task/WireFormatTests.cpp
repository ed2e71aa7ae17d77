// Socket and HTTP frames of task commits against bytes written down by hand.
#include <gtest/gtest.h>

#include "link/cipher/BlowFish.h"
#include "link/parcel/VelParcel.h"
#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskFrame.h"
#include "tests/link/task/TestBytes.h"

namespace marlox {
namespace {

using test::Bytes;
using test::Dump;
using test::Hex;
using test::kTaskIdImage;

TVelParcel TaskIdParcel()
{
    TVelParcel p;
    p.SetCodePage(65001);
    p.PutIntegerGoods("TaskId", 1);
    return p;
}

// Returns a Blowfish cipher initialised from the key text, by value.
TBlowFish Fish(std::string_view key)
{
    TBlowFish fish;
    fish.InitialiseString(key);
    return fish;
}

// The low seven bits carry the timeout, capped at 127, and a negative timeout becomes 0.
// Encipherment sets 0x80. For example, 200 seconds enciphered gives 0x7F | 0x80 = 0xFF, and 0
// seconds enciphered gives 0x80.
TEST(TaskFrame, FlagByteCapsTimeoutAndMarksEncipherment)
{
    struct Case {
        int timeout;
        bool enciphered;
        std::uint8_t flag;
    } cases[] = {{30, false, 0x1E}, {30, true, 0x9E}, {127, false, 0x7F}, {200, false, 0x7F},
                 {200, true, 0xFF}, {0, true, 0x80},  {-5, false, 0x00}};
    for (const auto& c : cases)
        EXPECT_EQ(TaskFrameFlag(c.timeout, c.enciphered), c.flag)
            << c.timeout << " " << c.enciphered;
}

// A plain frame is a 4-byte little-endian L counting the flag byte and the body, then the flag,
// then the image. For the 52-byte image, L = 53 = 0x35. Building from the parcel and building from
// its bytes must give the same frame.
TEST(TaskFrame, PlainFrameIsWrittenInFrontOfTheParcelImage)
{
    TVelParcel p = TaskIdParcel();
    ASSERT_EQ(Dump(p.Image()), Dump(kTaskIdImage)) << "fixture image";

    const std::string expected = Hex("35 00 00 00 1E") + kTaskIdImage;
    EXPECT_EQ(Dump(PlaceTaskFrame(p, 30)), Dump(expected));
    EXPECT_EQ(Dump(BuildPlainTaskFrame(Bytes(kTaskIdImage), 30)), Dump(expected));
    // 200 seconds travel as 127.
    EXPECT_EQ(Dump(PlaceTaskFrame(p, 200)), Dump(Hex("35 00 00 00 7F") + kTaskIdImage));
}

// The enciphered body must be exactly what EncMemoryToAnsiString yields for the image.
// DecipherTaskBody, given the bytes after the 5-byte head, must return the 52 image bytes with the
// padding removed.
TEST(TaskFrame, EncipheredFrameCarriesThePaddedCipherText)
{
    const TBlowFish fish = Fish("Mx7kQ2vLr9Tz4Wp8Nd3GhB");
    const std::string frame = BuildEncipheredTaskFrame(Bytes(kTaskIdImage), 200, fish);
    // 52 image bytes pad to 56: L = 57, flag 0xFF.
    ASSERT_EQ(frame.size(), 4u + 1 + 56);
    EXPECT_EQ(Dump(frame.substr(0, 5)), Dump(Hex("39 00 00 00 FF")));
    std::string cipher;
    fish.EncMemoryToAnsiString(kTaskIdImage.data(), kTaskIdImage.size(), cipher, 0);
    EXPECT_EQ(frame.substr(5), cipher);

    std::string plain, error;
    ASSERT_TRUE(DecipherTaskBody(Bytes(frame).subspan(5), fish, plain, error)) << error;
    EXPECT_EQ(plain, kTaskIdImage);
}

// A proxy frame appends marker byte 01 and the target node id after the image. Its flag never gets
// 0x80, so 200 seconds gives 0x7F.
TEST(TaskFrame, ProxyFrameAppendsMarkerAndNodeIdAndIsNeverEnciphered)
{
    const std::string frame = BuildProxyTaskFrame(Bytes(kTaskIdImage), 200, "NodeB");
    // L = 1 + 52 + 1 + 5 = 59.
    EXPECT_EQ(Dump(frame), Dump(Hex("3B 00 00 00 7F") + kTaskIdImage + Hex("01") + "NodeB"));
}

// The first frame takes 4 + 53 = 57 bytes, so every prefix up to 56 bytes is NeedMore. Complete
// reports FrameLength, which lets the caller advance to the next frame. The second frame has L =
// 2: flag 05 and the single body byte AA.
TEST(TaskFrame, ServerReadsRequestFramesFromAStream)
{
    const std::string first = Hex("35 00 00 00 9E") + kTaskIdImage;
    const std::string second = Hex("02 00 00 00 05 AA");
    const std::string stream = first + second;
    TTaskFrame frame;
    std::string error;

    // Any prefix of the first frame asks for more.
    for (std::size_t n : {0u, 3u, 4u, 5u, 56u})
        EXPECT_EQ(ReadTaskFrame(Bytes(stream).first(n), frame, error), TFrameStatus::NeedMore) << n;

    ASSERT_EQ(ReadTaskFrame(Bytes(stream), frame, error), TFrameStatus::Complete);
    // 0x9E is 0x80 | 30: enciphered with a 30-second timeout. The reader does not decipher, so
    // Body holds the raw bytes after the flag.
    EXPECT_EQ(frame.Flag, 0x9E);
    EXPECT_EQ(frame.Timeout, 30);
    EXPECT_TRUE(frame.Enciphered);
    EXPECT_EQ(frame.FrameLength, first.size());
    EXPECT_EQ(Dump(frame.Body), Dump(kTaskIdImage));

    ASSERT_EQ(ReadTaskFrame(Bytes(stream).subspan(frame.FrameLength), frame, error),
              TFrameStatus::Complete);
    EXPECT_EQ(frame.Timeout, 5);
    EXPECT_FALSE(frame.Enciphered);
    EXPECT_EQ(Dump(frame.Body), Dump(Hex("AA")));
}

// L is read as a signed 32-bit value. Zero, negative values and values above the cap passed as the
// fourth argument (100 here) are refused, with the decoded value in the error text.
TEST(TaskFrame, ServerRefusesImpossibleLengths)
{
    TTaskFrame frame;
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {Hex("00 00 00 00"), "Invalid request data length: 0"},
        {Hex("FF FF FF FF"), "Invalid request data length: -1"},
        {Hex("00 00 00 80"), "Invalid request data length: -2147483648"},
        {Hex("65 00 00 00"), "Invalid request data length: 101"},  // above a cap of 100
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(ReadTaskFrame(Bytes(c.bytes), frame, error, 100), TFrameStatus::Invalid);
        EXPECT_EQ(error, c.text);
    }
}

// The parcel header inside the body fixes where the image ends. Any bytes after it must be marker
// 01 followed by a node id, which sets ViaProxy and TargetNodeId.
TEST(TaskFrame, ServerSplitsPlainAndProxyBodies)
{
    TTaskBody body;
    std::string error;
    ASSERT_TRUE(SplitTaskBody(Bytes(kTaskIdImage), body, error)) << error;
    EXPECT_FALSE(body.ViaProxy);
    EXPECT_EQ(body.Image.size(), kTaskIdImage.size());

    const std::string proxy = kTaskIdImage + Hex("01") + "NodeB";
    ASSERT_TRUE(SplitTaskBody(Bytes(proxy), body, error)) << error;
    EXPECT_TRUE(body.ViaProxy);
    EXPECT_EQ(body.TargetNodeId, "NodeB");
    EXPECT_EQ(Dump(body.Image), Dump(kTaskIdImage));

    // Each of these is refused with an error text: a wrong marker, a marker without an id, an
    // image cut to 51 bytes, a goods count of 129, a negative body size, and a 256-character node
    // id.
    const std::string bad[] = {
        kTaskIdImage + Hex("02") + "NodeB",  // wrong marker
        kTaskIdImage + Hex("01"),            // marker without node id
        kTaskIdImage.substr(0, 51),          // image cut short
        Hex("81 00 E9 FD 00 00 00 00"),      // 129 goods
        Hex("01 00 E9 FD FF FF FF FF"),      // negative body size
        kTaskIdImage + Hex("01") + std::string(256, 'n'),
    };
    for (const auto& b : bad) {
        error.clear();
        EXPECT_FALSE(SplitTaskBody(Bytes(b), body, error)) << Dump(b.substr(0, 8));
        EXPECT_FALSE(error.empty());
    }
}

TEST(TaskFrame, DecipherRefusesCipherTextOfWrongLength)
{
    std::string plain, error;
    // Cipher text must come in whole blocks of 8 bytes. Seven bytes are refused with a fixed
    // EConvertError text.
    EXPECT_FALSE(DecipherTaskBody(Bytes("1234567"), Fish("key"), plain, error));
    EXPECT_EQ(error, "EConvertError-Invalid encoding data length.");
}

// The socket and the HTTP answer unpad differently when the last deciphered byte is 9 or more:
// the socket rule drops that many bytes, the HTTP rule drops the whole last block.
TEST(TaskFrame, SocketAndHttpAnswersUnpadByTheirOwnRules)
{
    // Three 8-byte blocks (24 bytes) whose last plain byte varies. With last byte 3, both rules
    // keep 21. With 12, the socket rule keeps 24 - 12 = 12 and the HTTP rule keeps 16. With 30,
    // more than the length, the socket rule keeps 0 and the HTTP rule still keeps 16.
    const TBlowFish fish = Fish("k3y");
    struct Case {
        unsigned char last;
        std::size_t socketKeeps, httpKeeps;
    } cases[] = {{0, 24, 24}, {3, 21, 21}, {8, 16, 16}, {9, 15, 16}, {12, 12, 16}, {30, 0, 16}};
    for (const Case& c : cases) {
        std::string blocks = "ABCDEFGHIJKLMNOPQRSTUVW";
        blocks.push_back(static_cast<char>(c.last));
        // Encrypts in place without adding padding, so deciphering sees the chosen last byte
        // unchanged.
        fish.EncryptBlocks(blocks.data(), blocks.size());
        std::string socketPlain, httpPlain, error;
        ASSERT_TRUE(DecipherTaskBody(Bytes(blocks), fish, socketPlain, error)) << error;
        ASSERT_TRUE(DecipherHttpAnswerBody(Bytes(blocks), fish, httpPlain, error)) << error;
        EXPECT_EQ(socketPlain.size(), c.socketKeeps) << int(c.last);
        EXPECT_EQ(httpPlain.size(), c.httpKeeps) << int(c.last);
        // The HTTP result is always a prefix of the plain blocks, never altered text.
        EXPECT_EQ(httpPlain, std::string("ABCDEFGHIJKLMNOPQRSTUVW\0", 24).substr(0, c.httpKeeps));
    }
    std::string plain, error;
    EXPECT_FALSE(DecipherHttpAnswerBody(Bytes("1234567"), fish, plain, error));
    EXPECT_EQ(error, "EConvertError-Invalid encoding data length.");
}

// An answer frame has a 4-byte length and no flag byte, so 52 bytes give 0x34. An empty body gives
// an empty string rather than a frame. PlaceTaskAnswerFrame fills 4 bytes reserved in front of the
// body. The enciphered body pads 52 up to 56 bytes, giving 0x38.
TEST(AnswerFrame, ServerBuildsLengthThenBody)
{
    EXPECT_EQ(Dump(BuildTaskAnswerFrame(Bytes(kTaskIdImage))),
              Dump(Hex("34 00 00 00") + kTaskIdImage));
    EXPECT_EQ(BuildTaskAnswerFrame({}), "");
    // The same frame written in place into room left in front of the body.
    EXPECT_EQ(Dump(PlaceTaskAnswerFrame(std::string(4, '\0') + kTaskIdImage)),
              Dump(Hex("34 00 00 00") + kTaskIdImage));
    EXPECT_EQ(PlaceTaskAnswerFrame(std::string(4, '\0')), "");

    const TBlowFish fish = Fish("k3y");
    const std::string frame = BuildEncipheredTaskAnswerFrame(Bytes(kTaskIdImage), fish);
    EXPECT_EQ(Dump(frame.substr(0, 4)), Dump(Hex("38 00 00 00")));
    std::string plain, error;
    ASSERT_TRUE(DecipherTaskBody(Bytes(frame).subspan(4), fish, plain, error));
    EXPECT_EQ(plain, kTaskIdImage);
}

// Check reports Complete once 4 + L bytes are held, which is 56 here. Bytes beyond that stay in
// Data() and are counted by Surplus. TakeBody returns only the L body bytes.
TEST(AnswerFrame, ClientAssemblesPiecesAndDropsBytesBeyondL)
{
    const std::string wire = Hex("34 00 00 00") + kTaskIdImage + Hex("EE EE");
    TAnswerFrameReader reader;
    std::string error;
    std::size_t fed = 0;
    TFrameStatus status = TFrameStatus::NeedMore;
    // One byte at a time: only the 56th byte completes it.
    while (status == TFrameStatus::NeedMore && fed < wire.size()) {
        reader.Data().push_back(wire[fed++]);
        status = reader.Check(error);
    }
    ASSERT_EQ(status, TFrameStatus::Complete);
    EXPECT_EQ(fed, 56u);
    EXPECT_EQ(reader.Length(), 52);

    reader.Data().append(wire.substr(fed));
    EXPECT_EQ(reader.Check(error), TFrameStatus::Complete);
    EXPECT_EQ(reader.Surplus(), 2u);
    EXPECT_EQ(reader.TakeBody(), kTaskIdImage);
}

// Missing is 4 until the length field is whole. After that it is the count of body bytes still
// lacking: 52 after 4 bytes, 2 after 54, and 0 at 56.
TEST(AnswerFrame, MissingCountsTheLengthFieldThenTheBody)
{
    // A reader fed exactly what it lacks stops at the frame's end and never takes the EE bytes.
    const std::string wire = Hex("34 00 00 00") + kTaskIdImage + Hex("EE EE");
    TAnswerFrameReader reader;
    std::string error;
    const struct {
        std::size_t feed;
        TFrameStatus status;
        std::size_t missing;
    } steps[] = {
        {3, TFrameStatus::NeedMore, 1},
        {1, TFrameStatus::NeedMore, 52},
        {50, TFrameStatus::NeedMore, 2},
        {2, TFrameStatus::Complete, 0},
    };
    EXPECT_EQ(reader.Missing(), 4u);
    std::size_t fed = 0;
    for (const auto& step : steps) {
        reader.Data().append(wire.substr(fed, step.feed));
        fed += step.feed;
        EXPECT_EQ(reader.Check(error), step.status) << fed;
        EXPECT_EQ(reader.Missing(), step.missing) << fed;
    }
    EXPECT_EQ(reader.Surplus(), 0u);
    EXPECT_EQ(reader.TakeBody(), kTaskIdImage);
}

// The reader's cap comes from its constructor, 16 here, so 17 is refused. Zero and negative
// lengths are refused as well, judged from the length field alone even when body bytes follow.
TEST(AnswerFrame, ClientRefusesBadLengths)
{
    struct Case {
        std::string head;
        std::string text;
    } cases[] = {
        {Hex("00 00 00 00"), "Invalid response data length: 0"},
        {Hex("FE FF FF FF"), "Invalid response data length: -2"},
        {Hex("11 00 00 00"), "Invalid response data length: 17"},  // cap 16
    };
    for (const auto& c : cases) {
        TAnswerFrameReader reader(16);
        reader.Data() = c.head + "abc";
        std::string error;
        EXPECT_EQ(reader.Check(error), TFrameStatus::Invalid);
        EXPECT_EQ(error, c.text);
    }
}

// Arguments are host, port, content length, two flags and timeout. Port 5881 appears in Host,
// while port 80 is left out. With both flags set, the content type becomes application/tamber and
// an X_Packeting line is added. The whole text is compared, so line order and each repeated line
// matter.
TEST(HttpTask, RequestHeadHasTheLinesInOrder)
{
    EXPECT_EQ(BuildHttpTaskHeader("127.0.0.1", 5881, 52, false, false, 45),
              "POST / HTTP/1.1\r\n"
              "Connection: Keep-Alive\r\n"
              "Host: 127.0.0.1:5881\r\n"
              "Content-Length: 52\r\n"
              "Content-Type: application/tamber_nr\r\n"
              "Connection: Keep-Alive\r\n"
              "X_Timeout: 45\r\n"
              "\r\n");
    EXPECT_EQ(BuildHttpTaskHeader("10.1.2.3", 80, 56, true, true, 200),
              "POST / HTTP/1.1\r\n"
              "Connection: Keep-Alive\r\n"
              "Host: 10.1.2.3\r\n"
              "Content-Length: 56\r\n"
              "Content-Type: application/tamber\r\n"
              "X_Packeting: Yes\r\n"
              "Connection: Keep-Alive\r\n"
              "X_Timeout: 200\r\n"
              "\r\n");
}

// Header names and values match without regard to case. The head stays NeedMore until its blank
// line is complete. HeadLength counts the bytes through that blank line, so the body starts at
// HeadLength. The tamber_nr type reports tamber content with AllowRedirect false.
TEST(HttpTask, ServerReadsRequestHeadsWithoutRegardToCase)
{
    const std::string head =
        "POST / HTTP/1.1\r\ncontent-LENGTH: 52\r\nCONTENT-TYPE: Application/Tamber_NR\r\n"
        "x_packeting: yes\r\nX_TIMEOUT: 45\r\n\r\n";
    THttpTaskRequest request;
    std::string error;
    EXPECT_EQ(ReadHttpTaskRequestHead(Bytes(head).first(head.size() - 1), request, error),
              TFrameStatus::NeedMore);
    ASSERT_EQ(ReadHttpTaskRequestHead(Bytes(head + kTaskIdImage), request, error),
              TFrameStatus::Complete)
        << error;
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Target, "/");
    EXPECT_EQ(request.ContentLength, 52);
    EXPECT_TRUE(request.TamberContent);
    EXPECT_FALSE(request.AllowRedirect);
    EXPECT_TRUE(request.Packeting);
    EXPECT_TRUE(request.HasTimeout);
    EXPECT_EQ(request.Timeout, 45);
    EXPECT_EQ(request.HeadLength, head.size());

    // The cases show that four uppercase bytes such as "POST", or "GET " with its blank, count as
    // HTTP. "PO" is too short, "GET/" lacks the blank, "Post" is not uppercase, and a binary frame
    // head is not HTTP either.
    for (std::string_view opening : {"POST", "GET ", "PUT / HTTP/1.1"})
        EXPECT_TRUE(LooksLikeHttpRequest(Bytes(opening))) << opening;
    for (std::string_view opening :
         {std::string_view("PO"), std::string_view("GET/"), std::string_view("Post"),
          std::string_view("\x35\0\0\0\x1E", 5)})
        EXPECT_FALSE(LooksLikeHttpRequest(Bytes(opening))) << opening;

    // A missing length, a non-numeric length, a negative length, a bad request line and a head
    // longer than kMaxHttpHeadLength with no blank line each give their own text.
    struct Bad {
        std::string head;
        std::string text;
    } bad[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\n\r\n", "No content-length field found."},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
         "Invalid content-length field to convert: abc"},
        {"POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", "Invalid content-length field: -4"},
        {"garbage\r\n\r\n", "Invalid request line."},
        {"POST / HTTP/1.1\r\n" + std::string(kMaxHttpHeadLength, 'x'), "Request header too long."},
    };
    for (const auto& b : bad) {
        error.clear();
        EXPECT_EQ(ReadHttpTaskRequestHead(Bytes(b.head), request, error), TFrameStatus::Invalid);
        EXPECT_EQ(error, b.text);
    }
}

// The answer is a status line, content type, length and keep-alive, followed by the body. The
// reader stays NeedMore until the last body byte arrives. The two trailing "zz" bytes count as
// Surplus and are left out of TakeBody.
TEST(HttpTask, ServerAnswerAndClientReader)
{
    const std::string answer = BuildHttpTaskAnswer(200, "OK", Bytes(kTaskIdImage));
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\r\nContent-Type: application/tamber\r\nContent-Length: 52\r\n"
              "Connection: Keep-Alive\r\n\r\n" +
                  kTaskIdImage);

    THttpAnswerReader reader;
    std::string error;
    reader.Data() = answer.substr(0, answer.size() - 1);
    EXPECT_EQ(reader.Check(error), TFrameStatus::NeedMore);
    reader.Data() += answer.back();
    reader.Data() += "zz";
    ASSERT_EQ(reader.Check(error), TFrameStatus::Complete);
    EXPECT_EQ(reader.Status(), 200);
    EXPECT_EQ(reader.Surplus(), 2u);
    EXPECT_EQ(reader.TakeBody(), kTaskIdImage);
}

// The cap is 64, set through the constructor. A missing or non-numeric status code reads as 500
// while the answer can still complete. A chunked answer is refused for lacking Content-Length,
// with status 200 already parsed. An overlong head is Invalid with status 500.
TEST(HttpTask, ClientReaderStatusAndContentLengthRules)
{
    struct Case {
        std::string answer;
        TFrameStatus status;
        int code;
        std::string text;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", TFrameStatus::Complete, 404, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length:3\r\n\r\nabc", TFrameStatus::Complete, 200, ""},
        {"HTTP/1.1\r\nContent-Length: 0\r\n\r\n", TFrameStatus::Complete, 500, ""},
        {"HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", TFrameStatus::Complete, 500, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", TFrameStatus::Invalid,
         200, "No content-length field found."},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", TFrameStatus::Invalid, 200,
         "Invalid content-length field to convert: abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", TFrameStatus::Invalid, 200,
         "Invalid content-length field: -1"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", TFrameStatus::Invalid, 200,
         "Invalid content-length field: 99"},  // cap 64
        {"HTTP/1.1 200 OK\r\n" + std::string(kMaxHttpHeadLength, 'h'), TFrameStatus::Invalid, 500,
         "Invalid response header."},
    };
    for (const auto& c : cases) {
        THttpAnswerReader reader(64);
        reader.Data() = c.answer;
        std::string error;
        EXPECT_EQ(reader.Check(error), c.status) << c.answer.substr(0, 40);
        EXPECT_EQ(reader.Status(), c.code) << c.answer.substr(0, 40);
        EXPECT_EQ(error, c.text);
    }
}

}  // namespace
}  // namespace marlox
