#pragma once

// The card reader interface library's functions that the card service binds
// at load time. Every result is a signed 32-bit integer. A vendor's library
// exporting these four symbols with C linkage can replace ours.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define SDTAPI_CALL __stdcall
#define SDTAPI_EXPORT __declspec(dllexport)
#else
#define SDTAPI_CALL
#define SDTAPI_EXPORT __attribute__((visibility("default")))
#endif

// Size of the card's base text record that ReadBaseMsg fills.
#define SDTAPI_BASE_MSG_SIZE 192

// Opens the reader on a port: 1 = COM1, 2 = COM2, 1001 = USB.
SDTAPI_EXPORT int32_t SDTAPI_CALL InitComm(int32_t port);
// Selects the card lying on the reader; 1 when one is there.
SDTAPI_EXPORT int32_t SDTAPI_CALL Authenticate(void);
// Fills the 192-byte record; may write a length to *length. > 0 on success.
SDTAPI_EXPORT int32_t SDTAPI_CALL ReadBaseMsg(unsigned char* record, int32_t* length);
// Closes the port.
SDTAPI_EXPORT int32_t SDTAPI_CALL CloseComm(void);

#ifdef __cplusplus
}
#endif
