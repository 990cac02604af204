/* A host as a Windows application sees the driver: LoadLibrary, GetProcAddress
 * of the undecorated name, stdcall calls with the 32-bit records. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kovlyn/kovlyn.h"

/* KovMain takes one pointer and, under stdcall, removes it from the stack itself. */
typedef int32_t(__stdcall *KovMainFn)(DriverRequest *);

static int failures = 0;

/* A failed check is printed and counted, and the run goes on; main's exit code reports the count. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            printf("FAILED line %d: %s\n", __LINE__, #cond);                                       \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static KovMainFn kov;

/* Calls KovMain and checks that the callee removed its argument from the stack,
 * as the stdcall convention demands of it. */
static int32_t Call(DriverRequest *request)
{
    uintptr_t before, after;
    int32_t result;
    /* If the callee left its 4-byte argument on the stack, esp after the call would differ from
       before. */
    __asm__ volatile("movl %%esp, %0" : "=r"(before));
    result = kov(request);
    __asm__ volatile("movl %%esp, %0" : "=r"(after));
    CHECK(before == after);
    return result;
}

static int32_t Parse(int command, const char *text, uint32_t kind, int32_t count, PointDefinition *point)
{
    DriverRequest request;
    memset(&request, 0, sizeof request);
    /* 0xEE marks every byte the driver leaves alone; main checks that bytes 4 to 7 still hold it. */
    memset(point, 0xEE, sizeof *point);
    point->addressText = text;
    point->kind = kind;
    point->count = count;
    request.command = command;
    request.params = point;
    return Call(&request);
}

/* --- the wire trace, written by kovlyn.dll ------------------------------- */

/* Opens a channel on the null device, makes three block writes that nothing
 * answers, and closes it. */
static DWORD WINAPI NullTransfers(LPVOID unused)
{
    ChannelBlock channel;
    DriverRequest request;
    OpenParams open;
    IoRequest io;
    uint8_t words[240];
    int i;
    (void)unused;
    memset(&channel, 0, sizeof channel);
    memset(&request, 0, sizeof request);
    memset(&open, 0, sizeof open);
    strcpy(open.portName, "NUL");
    open.enable = 1;
    open.timeout = 1;
    open.line.baud = 9600;
    open.line.dataBits = 8;
    request.channel = &channel;
    request.channelNumber = 79;
    request.command = KOV_CMD_OPEN_CHANNEL;
    request.params = &open;
    /* Calls kov directly, not through Call, so the stack check stays on the main thread. */
    CHECK(kov(&request) == 0);
    memset(words, 0x10, sizeof words);
    for (i = 0; i < 3; ++i) {
        memset(&io, 0, sizeof io);
        io.station = 5;
        io.fileType = 'N';
        /* File 7, element 0, in the packed layout that main checks byte by byte. */
        io.packedAddress = 7u << 16 | 3u << 28;
        io.bitNumber = KOV_NO_BIT;
        io.count = 120;
        io.data = words;
        request.command = KOV_CMD_WRITE_BLOCK;
        request.params = &io;
        /* Nothing answers on the null device, so each block write ends with result 2. */
        CHECK(kov(&request) == 2);
    }
    request.command = KOV_CMD_CLOSE_CHANNEL;
    request.params = NULL;
    CHECK(kov(&request) == 0);
    return 0;
}

/* 256 KiB; a longer trace is cut off when it is read. */
static char traceText[1 << 18];

/* Reads the trace file; returns its number of lines, or -1. */
static int ReadTrace(const char *path)
{
    FILE *file = fopen(path, "rb");
    size_t n;
    int lines = 0;
    size_t i;
    if (file == NULL)
        return -1;
    /* One byte is kept free for the terminating NUL. */
    n = fread(traceText, 1, sizeof traceText - 1, file);
    fclose(file);
    traceText[n] = '\0';
    for (i = 0; i < n; ++i)
        if (traceText[i] == '\n')
            ++lines;
    return lines;
}

/* Every line whole: it starts with the format's head and names the port. */
static int LinesWhole(void)
{
    const char *line = traceText;
    while (*line != '\0') {
        const char *end = strchr(line, '\n');
        /* The port field must fall before this line's newline, not in a later line; a last line
           without a newline also fails. */
        if (end == NULL || strncmp(line, "kt=1 t=", 7) != 0 || strstr(line, " port=NUL ev=") == NULL ||
            strstr(line, " port=NUL ev=") > end) {
            printf("trace: a line not whole at byte %d: %.200s\n", (int)(line - traceText), line);
            return 0;
        }
        line = end + 1;
    }
    return 1;
}

static void CheckTrace(void)
{
    char dir[MAX_PATH];
    char path[MAX_PATH];
    HANDLE threads[2];
    int single, i;

    CHECK(GetTempPathA(sizeof dir, dir) != 0);
    /* With 0 as the unique number, GetTempFileNameA creates an empty file, so the first channel's
       lines are the whole trace. */
    CHECK(GetTempFileNameA(dir, "kvt", 0, path) != 0);
    CHECK(SetEnvironmentVariableA("KOVLYN_TRACE", path));

    NullTransfers(NULL);
    single = ReadTrace(path);
    CHECK(single > 30);
    CHECK(strstr(traceText, " port=NUL ev=open cmd=1 result=ok baud=9600 data=8 stop=0 parity=0 flags=8 timeout=1 ") != NULL);
    CHECK(strstr(traceText, " ev=tx what=frame len=") != NULL);
    CHECK(strstr(traceText, " ev=timeout wait=response want=2 got=0 us=") != NULL);
    CHECK(strstr(traceText, " ev=done result=2 attempts=5\n") != NULL);
    CHECK(strstr(traceText, " ev=close cmd=11 result=ok\n") != NULL);
    CHECK(LinesWhole());

    /* Two channels on two threads append to the same file. */
    for (i = 0; i < 2; ++i)
        threads[i] = CreateThread(NULL, 0, NullTransfers, NULL, 0, NULL);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (i = 0; i < 2; ++i)
        CloseHandle(threads[i]);
    i = ReadTrace(path);
    /* Three channels in all must give exactly three times one channel's lines, none lost or
       merged. */
    if (i != 3 * single)
        printf("trace: %d lines from one channel, %d after two more\n%s", single, i, traceText);
    CHECK(i == 3 * single);
    CHECK(LinesWhole());

    /* Without the variable a channel writes nothing. */
    CHECK(SetEnvironmentVariableA("KOVLYN_TRACE", NULL));
    NullTransfers(NULL);
    CHECK(ReadTrace(path) == 3 * single);
    DeleteFileA(path);
}

int main(void)
{
    HMODULE dll = LoadLibraryA("kovlyn.dll");
    PointDefinition point;
    DriverRequest request;
    unsigned char raw[sizeof(PointDefinition)];

    if (dll == NULL) {
        printf("FAILED: LoadLibrary(kovlyn.dll), error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    kov = (KovMainFn)(void *)GetProcAddress(dll, "KovMain");
    if (kov == NULL) {
        printf("FAILED: GetProcAddress(KovMain)\n");
        return 1;
    }
    /* Only the undecorated name may be exported; the stdcall-decorated name must be absent. */
    CHECK(GetProcAddress(dll, "KovMain@4") == NULL);

    /* Command 3, checked through the raw bytes at the fixed offsets. */
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05N0070012", 0, 0, &point) == 0);
    /* Reads the record through raw bytes, so the checks hold the driver to these fixed offsets in
       the 32-bit layout. */
    memcpy(raw, &point, sizeof raw);
    CHECK(raw[16] == 5 && raw[17] == 0);                                        /* station */
    CHECK(raw[20] == 'N');                                                      /* fileType */
    /* Little-endian 0x3007000C: element 12 in the low half, file 7 in byte 26, 0x30 in the top
       byte. */
    CHECK(raw[24] == 0x0C && raw[25] == 0 && raw[26] == 0x07 && raw[27] == 0x30); /* packedAddress */
    CHECK(raw[28] == 255);                                                      /* bitNumber */
    CHECK(raw[32] == 16);                                                       /* elementBits */
    CHECK(raw[4] == 0xEE && raw[5] == 0xEE && raw[6] == 0xEE && raw[7] == 0xEE); /* host's bytes */

    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "10I001001717", KOV_KIND_BIT, 0, &point) == 0);
    CHECK(point.station == 16 && point.packedAddress == 0x3001000Fu && point.bitNumber == 15);
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05F0080000", KOV_KIND_FLOAT, 0, &point) == 0);
    CHECK(point.elementBits == 32);
    /* An F file without the float kind is rejected with 1. */
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05F0080000", 0, 0, &point) == 1);
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05N00700121599", 0, 0, &point) == 1);

    /* Command 4. */
    CHECK(Parse(KOV_CMD_CHECK_BLOCK, "05N0070000", 0, 120, &point) == 0);
    CHECK(Parse(KOV_CMD_CHECK_BLOCK, "05N0070000", 0, 121, &point) == 1);
    CHECK(Parse(KOV_CMD_CHECK_BLOCK, "00T00400050", 0, 10, &point) == 0);
    CHECK(point.packedAddress == 0x00040005u && point.bitNumber == 255);

    /* Codes without a handler. */
    memset(&request, 0, sizeof request);
    /* Codes without a handler return 2. */
    request.command = 8;
    CHECK(Call(&request) == 2);
    request.command = 16;
    CHECK(Call(&request) == 2);

    CheckTrace();

    FreeLibrary(dll);
    if (failures == 0)
        printf("wine_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
