/* Kestrin: the camera-scanner library (libkestrin.so).
 *
 * The host binds these C functions by name. Decoded texts come back as messages to the host's
 * message procedure, registered with KestrinSetHostProc:
 *   KESTRIN_WM_SCAN_RESULT (0x7B)        wParam: address of the decoded bytes, closed by a zero byte;
 *                                        lParam: their length. The text stays readable until the
 *                                        procedure returns; the library frees it afterwards, the
 *                                        host never does.
 *   KESTRIN_WM_SCAN_DEVICE_ERROR (0x7C)  wParam 0, lParam 0: the scanner camera cannot be bound.
 *                                        Sent from inside StartDevice, on the caller's thread.
 * The first argument of the procedure is the window handle given to GetAppHandle.
 * 0x7B messages are delivered on a thread of the library, or, after the host has called
 * KestrinMessageFd, only on the host's thread from KestrinDispatchMessages. Notices (plain texts
 * for the user, UTF-8) go to KestrinSetNoticeProc's procedure, or to stderr.
 */
#ifndef KESTRIN_H
#define KESTRIN_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KESTRIN_BUILDING)
#define KESTRIN_API __attribute__((visibility("default")))
#else
#define KESTRIN_API
#endif

#define KESTRIN_WM_SCAN_RESULT 0x7B
#define KESTRIN_WM_SCAN_DEVICE_ERROR 0x7C
/* Smallest buffer GetDecodeString writes into. */
#define KESTRIN_DECODE_BUFFER_SIZE 2000

typedef void (*KestrinHostProc)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
typedef void (*KestrinNoticeProc)(void* owner, const char* text);

/* Stores the host window handle passed back with every message; returns it. */
KESTRIN_API void* GetAppHandle(void* window);
/* 1 when the scanner camera (USB 0ac8:ca01) is plugged in, -1 otherwise (also on any failure). */
KESTRIN_API int32_t GetDevice(void);
/* Starts capture and decoding; false when the camera is missing or cannot be set up.
 * A second call while started only shows a notice and returns true. */
KESTRIN_API bool StartDevice(void);
/* Stops capture, switches beeper and LED off, idles the camera and closes it. */
KESTRIN_API void ReleaseDevice(void);
/* As ReleaseDevice without talking to the camera (it has been unplugged). */
KESTRIN_API void ReleaseLostDevice(void);
/* Decoder switches: only the low byte counts; return the kept low byte. */
KESTRIN_API int32_t setBarcode(int32_t on);
KESTRIN_API int32_t setQRable(int32_t on);
KESTRIN_API int32_t setHXable(int32_t on);
KESTRIN_API int32_t setDMable(int32_t on);
/* LED and beeper (low byte: 0 off, else on). Return 0 on success, 6 when no device is started
 * or its control unit is not open, else a negative errno. */
KESTRIN_API int32_t SetLed(int32_t on);
KESTRIN_API int32_t SetBeep(int32_t on);
/* Sounds the beeper for one second (the call waits); result as SetBeep. */
KESTRIN_API int32_t SoundLong(void);
/* Milliseconds the beeper sounds after each decode; returns the value. Negative counts as 0. */
KESTRIN_API int32_t SetBeepTime(int32_t milliseconds);
/* Milliseconds of pause after a Han Xin or DataMatrix decode; returns the value. Negative counts as 0. */
KESTRIN_API int32_t SetDeodeTime(int32_t milliseconds);
/* Copies the most recent decoded text (at most 1999 bytes and a zero byte) into `buffer`, which
 * holds at least KESTRIN_DECODE_BUFFER_SIZE bytes, once; later calls give an empty text until
 * the next decode. Without a started device: an empty text. */
KESTRIN_API void GetDecodeString(char* buffer);

/* Registers the host's message procedure (null: messages are dropped). */
KESTRIN_API void KestrinSetHostProc(KestrinHostProc proc);
/* Registers the procedure that shows notices (null: stderr). */
KESTRIN_API void KestrinSetNoticeProc(KestrinNoticeProc proc);
/* Moves message delivery to the host's thread and returns a descriptor that is readable while
 * messages wait (for poll or an event loop); -1 on failure. */
KESTRIN_API int KestrinMessageFd(void);
/* Delivers the waiting messages to the host's procedure on the calling thread; returns how many. */
KESTRIN_API int KestrinDispatchMessages(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_H */
