/* The entry points of a marlox-appserver plug-in: a shared library in the server's plug-in
 * folder, loaded by the plug-in host process (marlox-plugin-host) for one call at a time.
 *
 * A plug-in exports two C functions:
 *
 *     const char* marlox_plugin_describe(void);
 *         One line that says what the plug-in does (UTF-8); never null.
 *     int marlox_plugin_call(const struct marlox_plugin_host* host, struct marlox_plugin_io* io);
 *         Runs one call: reads the caller's goods through `host` and writes its answer goods.
 *         Returns 0 on success; any other value refuses the call with the text given to
 *         host->set_error (or a fixed text when none was given).
 *
 * Texts are UTF-8. Every pointer the host hands out stays valid until the call returns. The
 * header is plain C so that a plug-in needs nothing of the server to be built.
 */
#ifndef MARLOX_PLUGIN_ABI_H
#define MARLOX_PLUGIN_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the host table below; a plug-in may refuse a host whose version it does not know. */
#define MARLOX_PLUGIN_ABI_VERSION 1

/* The goods of one call: the caller's parcel and the answer being built (opaque). */
struct marlox_plugin_io;

struct marlox_plugin_host {
    int abi_version;
    /* The Integer goods `name`; returns 0 when it is missing. */
    int (*get_integer)(struct marlox_plugin_io* io, const char* name, int32_t* value);
    /* The text of a string goods, or of an AnsiString goods converted from the parcel's code
     * page; returns null when it is missing or does not convert. */
    const char* (*get_string)(struct marlox_plugin_io* io, const char* name, size_t* length);
    /* The bytes of a stream or binary goods; returns null when it is missing. */
    const void* (*get_stream)(struct marlox_plugin_io* io, const char* name, size_t* length);
    /* Answer goods; each returns 0 when the answer cannot take it. */
    int (*put_integer)(struct marlox_plugin_io* io, const char* name, int32_t value);
    int (*put_int64)(struct marlox_plugin_io* io, const char* name, int64_t value);
    int (*put_boolean)(struct marlox_plugin_io* io, const char* name, int value);
    int (*put_string)(struct marlox_plugin_io* io, const char* name, const char* text,
                      size_t length);
    int (*put_stream)(struct marlox_plugin_io* io, const char* name, const void* bytes,
                      size_t length);
    /* The text a refused call answers with. */
    void (*set_error)(struct marlox_plugin_io* io, const char* text);
};

typedef const char* (*marlox_plugin_describe_fn)(void);
typedef int (*marlox_plugin_call_fn)(const struct marlox_plugin_host* host,
                                     struct marlox_plugin_io* io);

#ifdef __cplusplus
}
#endif

#endif
