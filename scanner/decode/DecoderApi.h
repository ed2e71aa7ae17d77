// The records and codes through which the library reaches every symbol decoder.
//
// A decoder is a static DecoderDescriptor returned by a function without arguments. The caller
// creates a handle, hands it an options record and a GrayImage, receives an array of DecodeResult
// records allocated with the C allocator, frees them through the descriptor and destroys the handle.
// Every record starts with a 32-bit tag that the receiver checks before anything else. Fields are
// 32-bit; pointers have the platform's width.
#pragma once

#include <cstdint>

namespace marlox::kestrin {

// Record tags.
inline constexpr uint32_t kDescriptorTag = 0x0AACCAEF;
inline constexpr uint32_t kGrayImageTag = 0xEEEDFFBE;
inline constexpr uint32_t kModuleGridTag = 0x2B128288;
inline constexpr uint32_t kDecodeResultTag = 0x3616AA3C;
inline constexpr uint32_t kQrOptionsTag = 0xA5D11C68;
inline constexpr uint32_t kHanXinOptionsTag = 0x31C5C447;
inline constexpr uint32_t kLinearOptionsTag = 0x91009227;
inline constexpr uint32_t kDataMatrixOptionsTag = 0x4D0A7D11;

// The only pixel (and module) format the decoders accept: 8 bits per pixel, grey.
inline constexpr int32_t kPixelFormatGray8 = 2;
// The only DecodeResult record version the free-results entries accept.
inline constexpr int32_t kDecodeResultVersion = 1;

// Symbology ids written into images and results.
inline constexpr int32_t kSymbologyLinear = 16;
inline constexpr int32_t kSymbologyQr = 34;
inline constexpr int32_t kSymbologyHanXin = 37;
inline constexpr int32_t kSymbologyDataMatrix = 71;

// Return codes shared by all decoders; a decode succeeded when its code is 0 or above.
inline constexpr int32_t kDecodeOk = 0;
inline constexpr int32_t kDecodeNotOffered = -1;
inline constexpr int32_t kDecodeNothing = -2;
inline constexpr int32_t kDecodeNullAddress = -3;
inline constexpr int32_t kDecodeNoMemory = -4;
inline constexpr int32_t kDecodeOutOfRange = -5;
inline constexpr int32_t kDecodeWrongTag = -6;
inline constexpr int32_t kDecodeBadPixelFormat = -8;
inline constexpr int32_t kLinearNoScanDirection = -545;
inline constexpr int32_t kLinearNothing = -547;
inline constexpr int32_t kQrNoFinderCandidates = -1537;

// Input of the decode-image entry.
struct GrayImage {
    uint32_t tag;         // kGrayImageTag
    int32_t pixelFormat;  // must be kPixelFormatGray8
    int32_t symbologyId;  // written by the decoder after a successful decode
    int32_t width;        // pixels per row
    int32_t stride;   // bytes from one row to the next; raised to width by the decoder when smaller
    int32_t height;   // rows
    uint8_t* pixels;  // height * stride bytes, first row first; some decoders change them in place
};

// Input of the decode-grid entry: one byte per module, 1 dark, 0 light.
struct ModuleGrid {
    uint32_t tag;         // kModuleGridTag
    int32_t format;       // must be kPixelFormatGray8
    int32_t symbologyId;  // written by the decoder after a successful decode
    int32_t width;        // modules per row
    int32_t height;       // module rows
    uint8_t* modules;     // width * height bytes, row after row
};

// One decoded symbol; a decode hands out an array of them.
struct DecodeResult {
    uint32_t tag;           // kDecodeResultTag
    int32_t recordVersion;  // kDecodeResultVersion
    uint8_t* text;          // decoded bytes and a zero byte, from the C allocator
    int32_t length;         // decoded bytes without the zero byte
    void* extraData;        // a second C-allocated buffer or null; freed with the results
    int32_t symbologyId;    // what was read
    uint32_t reserved[8];   // not filled, not read
};

// Options of the QR decoder (structured append).
struct QrDecodeOptions {
    uint32_t tag;              // kQrOptionsTag
    int32_t structuredAppend;  // non-zero: collect the parts of a sequence across calls
    int32_t restart;           // non-zero: drop the parts collected so far
    int32_t sequenceTotal;     // out: symbols in the sequence
    int32_t lastPosition;      // out: position of the symbol read by this call
    int32_t present[16];       // out: 1 for each position collected
};

// Options of the Han Xin decoder: the tag alone.
struct HanXinDecodeOptions {
    uint32_t tag;  // kHanXinOptionsTag
};

// Options of the DataMatrix decoder.
struct DataMatrixDecodeOptions {
    uint32_t tag;         // kDataMatrixOptionsTag
    int32_t timeLimitMs;  // search time per call, 1 ms or more
};

// Options of the 1-D decoder; non-zero switches a symbology or a check on.
struct LinearDecodeOptions {
    uint32_t tag;  // kLinearOptionsTag
    int32_t code128;
    int32_t code39;
    int32_t code93;
    int32_t unused;  // not read
    int32_t ean13;
    int32_t ean8;
    int32_t upcA;
    int32_t upcE;
    int32_t interleaved2of5;
    int32_t codabar;
    int32_t code39CheckCharacter;
    int32_t code39FullAscii;
    int32_t interleaved2of5CheckDigit;
};

using DecoderNameEntry = const char* (*)(int32_t symbologyId);
using DecoderOptionsEntry = int32_t (*)(void* options);
using DecoderCreateEntry = void* (*)(int32_t parameter);
using DecoderDestroyEntry = int32_t (*)(void* handle);
using DecoderGridEntry = int32_t (*)(void* handle, ModuleGrid* grid, DecodeResult** results);
using DecoderImageEntry = int32_t (*)(void* handle, void* options, GrayImage* image,
                                      DecodeResult** results, int32_t* count);
using DecoderFreeEntry = int32_t (*)(DecodeResult* results, int32_t count);
using DecoderExtraEntry = int32_t (*)();

// One static record per decoder.
struct DecoderDescriptor {
    uint32_t tag;                           // kDescriptorTag
    int32_t kind;                           // data for the caller
    int32_t firstVersion;                   // data for the caller
    int32_t secondVersion;                  // data for the caller
    int32_t symbologyId;                    // what the decoder reads
    DecoderNameEntry name;                  // symbology id -> name, or null
    DecoderOptionsEntry defaultOptions;     // copies the defaults over the caller's record
    DecoderOptionsEntry setDefaultOptions;  // copies the caller's record into the defaults
    DecoderCreateEntry create;              // handle, or null on failure
    DecoderDestroyEntry destroy;
    DecoderGridEntry decodeGrid;  // null when the decoder has none
    DecoderImageEntry decodeImage;
    DecoderFreeEntry freeResults;
    DecoderExtraEntry extra;  // null when the decoder has none
};

// Descriptor functions of the four decoders.
const DecoderDescriptor* QRCode2D_Decoder();
const DecoderDescriptor* HanXin2D_Decoder();
const DecoderDescriptor* Barcode1D_Decoder();
const DecoderDescriptor* DataMatrix2D_Decoder();

}  // namespace marlox::kestrin
