/*
 * kovlyn - DF1 full-duplex driver for Allen-Bradley PLC-3 controllers.
 *
 * The host interface: the records that cross the boundary between the host
 * application and the driver, the command and result codes, and the one
 * exported entry point KovMain.
 *
 * The host owns every record. On 32-bit targets the byte offsets below are
 * fixed (they are checked at compile time at the end of this file); on
 * 64-bit targets the fields keep the same order with natural alignment.
 * All multi-byte values are little-endian.
 */
#ifndef KOVLYN_KOVLYN_H
#define KOVLYN_KOVLYN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of KovMain: the Windows API convention on 32-bit
 * Windows (the callee removes its argument), the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define KOV_CALL __stdcall
#else
#define KOV_CALL
#endif

#if defined(_WIN32)
/* kovlyn.def exports KovMain under its undecorated name, and nothing else. */
#define KOV_API
#else
#define KOV_API __attribute__((visibility("default")))
#endif

/* An open serial device as the platform knows it (a Windows HANDLE); 0 means
 * no port is open. Pointer-sized. */
typedef uintptr_t KovHandle;

/* Command codes carried in DriverRequest.command. 8 and 9 have no handler. */
typedef enum DriverCommand {
    KOV_CMD_OPEN_CHANNEL = 1,   /* OpenParams */
    KOV_CMD_PURGE_INPUT = 2,    /* no parameter block */
    KOV_CMD_PARSE_ADDRESS = 3,  /* PointDefinition */
    KOV_CMD_CHECK_BLOCK = 4,    /* PointDefinition */
    KOV_CMD_READ_VALUE = 5,     /* IoRequest */
    KOV_CMD_READ_BLOCK = 6,     /* IoRequest */
    KOV_CMD_WRITE_VALUE = 7,    /* IoRequest */
    KOV_CMD_WRITE_BLOCK = 10,   /* IoRequest */
    KOV_CMD_CLOSE_CHANNEL = 11, /* no parameter block */
    KOV_CMD_CLOSE_PORT = 12,    /* no parameter block */
    KOV_CMD_REOPEN_PORT = 13,   /* no parameter block */
    KOV_CMD_DESCRIBE = 14,      /* DriverInfo */
    KOV_CMD_RECONFIGURE = 15    /* PortParams */
} DriverCommand;

/* The value every command returns. */
typedef enum ResultCode {
    KOV_OK = 0,       /* success */
    KOV_REJECTED = 1, /* bad address text, or a reply that fails its checks */
    KOV_FAILED = 2    /* port or link failure, or status byte 1..8 */
} ResultCode;

/* Point kinds that command 3 tests for (PointDefinition.kind). */
#define KOV_KIND_FLOAT 3u
#define KOV_KIND_BIT 6u

/* bitNumber of a whole value. */
#define KOV_NO_BIT 255

/* Category the driver passes to the host's err function. */
#define KOV_LOG_CATEGORY 32

/* Largest block that command 4 accepts. */
#define KOV_MAX_BLOCK 120

/* The host's logging function: printf-style, exported by the host under the
 * name "err". */
typedef void (*KovErrFunction)(int category, const char *format, ...);

/* Line parameters, four 16-bit values. */
typedef struct LineParams {
    uint16_t baud;     /* bits per second, e.g. 9600 */
    uint16_t dataBits; /* e.g. 8 */
    uint16_t stopBits; /* 0 one, 1 one and a half, 2 two */
    uint16_t parity;   /* 0 none, 1 odd, 2 even, 3 mark, 4 space */
} LineParams;

/* The settings a port was opened with: 22 bytes, no gap. */
typedef struct PortSettings {
    char name[12];      /* NUL-terminated device name; "NUL" is the null device */
    LineParams line;
    uint16_t lineFlags; /* DTR/RTS control selection */
} PortSettings;

/* Per-channel state, kept by the driver in storage the host supplies. */
typedef struct ChannelBlock {
    uint32_t timeout;      /* read timeout in hundredths of a second */
    KovHandle port;        /* open serial port, 0 when none */
    uint32_t active;       /* channel-in-use flag, read by the host only */
    int16_t tns;           /* transaction number of the last attempt */
    PortSettings settings; /* what the port was opened with */
    int32_t ownStation;    /* own station address, source of every message */
} ChannelBlock;

/* One call of KovMain. */
typedef struct DriverRequest {
    ChannelBlock *channel;
    int32_t command;        /* DriverCommand */
    uint32_t channelNumber; /* names the station file (command 1) */
    uint8_t hostReserved[4];
    void *params;           /* the command's parameter block */
} DriverRequest;

/* Parameter block of the transfer commands 5, 6, 7 and 10. */
typedef struct IoRequest {
    uint8_t hostReserved1[8];
    int32_t station;        /* controller's station; low byte used */
    int32_t fileType;       /* file type letter as a character code */
    uint32_t packedAddress; /* element | file << 16 | sub-element << 28 */
    int32_t bitNumber;      /* 0..15, or 255 for a whole value */
    uint8_t hostReserved2[8];
    int32_t count;          /* number of elements */
    uint8_t hostReserved3[4];
    void *data;             /* the host's value buffer */
} IoRequest;

/* Parameter block of commands 3 and 4. */
typedef struct PointDefinition {
    const char *addressText; /* in: the 13-column point address */
    uint8_t hostReserved[4];
    uint32_t kind;           /* in: KOV_KIND_BIT, KOV_KIND_FLOAT or another */
    int32_t count;           /* in: block length (command 4) */
    int32_t station;         /* out */
    int32_t fileType;        /* out: upper-case letter */
    uint32_t packedAddress;  /* out */
    int32_t bitNumber;       /* out: 0..15 or 255 */
    int32_t elementBits;     /* out: 32 for F, else 16 */
} PointDefinition;

/* Parameter block of command 1. */
typedef struct OpenParams {
    char portName[12]; /* NUL-terminated, at most 11 characters */
    uint32_t enable;   /* 0: leave the channel closed */
    uint32_t timeout;  /* read timeout in hundredths of a second */
    LineParams line;
} OpenParams;

/* Parameter block of command 15. */
typedef struct PortParams {
    char portName[12];
    uint32_t timeout;  /* 0 keeps the current timeout */
    LineParams line;   /* ignored when baud is 0 */
} PortParams;

/* Filled by command 14. */
typedef struct DriverInfo {
    uint32_t hostValue1;    /* 70 */
    const char *driverName; /* "Allen Bradley PLC3" */
    const char *banner;     /* 379-byte code page 437 banner */
    uint32_t hostValue2;    /* 40 */
    uint32_t hostValue3;    /* 4 */
    LineParams defaultLine; /* 9600, 8, 0, 0 */
    uint32_t hostValue4;    /* 3 */
} DriverInfo;

/* The driver's one entry point. */
KOV_API int32_t KOV_CALL KovMain(DriverRequest *request);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Fixed layouts, checked wherever pointers are 32 bits wide. */
#if defined(__cplusplus)
#define KOV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KOV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KOV_STATIC_ASSERT(sizeof(LineParams) == 8, "LineParams is 8 bytes");
KOV_STATIC_ASSERT(sizeof(PortSettings) == 22, "PortSettings is 22 bytes");
KOV_STATIC_ASSERT(offsetof(PortSettings, line) == 12, "PortSettings.line");
KOV_STATIC_ASSERT(offsetof(PortSettings, lineFlags) == 20, "PortSettings.lineFlags");
KOV_STATIC_ASSERT(sizeof(KovHandle) == sizeof(void *), "port handle is pointer-sized");

#if UINTPTR_MAX == 0xFFFFFFFFu
KOV_STATIC_ASSERT(offsetof(DriverRequest, channel) == 0, "DriverRequest.channel");
KOV_STATIC_ASSERT(offsetof(DriverRequest, command) == 4, "DriverRequest.command");
KOV_STATIC_ASSERT(offsetof(DriverRequest, channelNumber) == 8, "DriverRequest.channelNumber");
KOV_STATIC_ASSERT(offsetof(DriverRequest, params) == 16, "DriverRequest.params");
KOV_STATIC_ASSERT(sizeof(DriverRequest) == 20, "DriverRequest size");

KOV_STATIC_ASSERT(offsetof(ChannelBlock, timeout) == 0, "ChannelBlock.timeout");
KOV_STATIC_ASSERT(offsetof(ChannelBlock, port) == 4, "ChannelBlock.port");
KOV_STATIC_ASSERT(offsetof(ChannelBlock, active) == 8, "ChannelBlock.active");
KOV_STATIC_ASSERT(offsetof(ChannelBlock, tns) == 12, "ChannelBlock.tns");
KOV_STATIC_ASSERT(offsetof(ChannelBlock, settings) == 14, "ChannelBlock.settings");
KOV_STATIC_ASSERT(offsetof(ChannelBlock, ownStation) == 36, "ChannelBlock.ownStation");
KOV_STATIC_ASSERT(sizeof(ChannelBlock) == 40, "ChannelBlock size");

KOV_STATIC_ASSERT(offsetof(IoRequest, station) == 8, "IoRequest.station");
KOV_STATIC_ASSERT(offsetof(IoRequest, fileType) == 12, "IoRequest.fileType");
KOV_STATIC_ASSERT(offsetof(IoRequest, packedAddress) == 16, "IoRequest.packedAddress");
KOV_STATIC_ASSERT(offsetof(IoRequest, bitNumber) == 20, "IoRequest.bitNumber");
KOV_STATIC_ASSERT(offsetof(IoRequest, count) == 32, "IoRequest.count");
KOV_STATIC_ASSERT(offsetof(IoRequest, data) == 40, "IoRequest.data");
KOV_STATIC_ASSERT(sizeof(IoRequest) == 44, "IoRequest size");

KOV_STATIC_ASSERT(offsetof(PointDefinition, addressText) == 0, "PointDefinition.addressText");
KOV_STATIC_ASSERT(offsetof(PointDefinition, kind) == 8, "PointDefinition.kind");
KOV_STATIC_ASSERT(offsetof(PointDefinition, count) == 12, "PointDefinition.count");
KOV_STATIC_ASSERT(offsetof(PointDefinition, station) == 16, "PointDefinition.station");
KOV_STATIC_ASSERT(offsetof(PointDefinition, fileType) == 20, "PointDefinition.fileType");
KOV_STATIC_ASSERT(offsetof(PointDefinition, packedAddress) == 24, "PointDefinition.packedAddress");
KOV_STATIC_ASSERT(offsetof(PointDefinition, bitNumber) == 28, "PointDefinition.bitNumber");
KOV_STATIC_ASSERT(offsetof(PointDefinition, elementBits) == 32, "PointDefinition.elementBits");
KOV_STATIC_ASSERT(sizeof(PointDefinition) == 36, "PointDefinition size");

KOV_STATIC_ASSERT(offsetof(OpenParams, enable) == 12, "OpenParams.enable");
KOV_STATIC_ASSERT(offsetof(OpenParams, timeout) == 16, "OpenParams.timeout");
KOV_STATIC_ASSERT(offsetof(OpenParams, line) == 20, "OpenParams.line");
KOV_STATIC_ASSERT(sizeof(OpenParams) == 28, "OpenParams size");

KOV_STATIC_ASSERT(offsetof(PortParams, timeout) == 12, "PortParams.timeout");
KOV_STATIC_ASSERT(offsetof(PortParams, line) == 16, "PortParams.line");
KOV_STATIC_ASSERT(sizeof(PortParams) == 24, "PortParams size");

KOV_STATIC_ASSERT(offsetof(DriverInfo, hostValue1) == 0, "DriverInfo.hostValue1");
KOV_STATIC_ASSERT(offsetof(DriverInfo, driverName) == 4, "DriverInfo.driverName");
KOV_STATIC_ASSERT(offsetof(DriverInfo, banner) == 8, "DriverInfo.banner");
KOV_STATIC_ASSERT(offsetof(DriverInfo, hostValue2) == 12, "DriverInfo.hostValue2");
KOV_STATIC_ASSERT(offsetof(DriverInfo, hostValue3) == 16, "DriverInfo.hostValue3");
KOV_STATIC_ASSERT(offsetof(DriverInfo, defaultLine) == 20, "DriverInfo.defaultLine");
KOV_STATIC_ASSERT(offsetof(DriverInfo, hostValue4) == 28, "DriverInfo.hostValue4");
KOV_STATIC_ASSERT(sizeof(DriverInfo) == 32, "DriverInfo size");
#endif

#endif /* KOVLYN_KOVLYN_H */
