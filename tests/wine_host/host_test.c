/* A host as a Windows application sees the driver: LoadLibrary, GetProcAddress
 * of the undecorated name, stdcall calls with the 32-bit records. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kovlyn/kovlyn.h"

typedef int32_t(__stdcall *KovMainFn)(DriverRequest *);

static int failures = 0;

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
    memset(point, 0xEE, sizeof *point);
    point->addressText = text;
    point->kind = kind;
    point->count = count;
    request.command = command;
    request.params = point;
    return Call(&request);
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
    CHECK(GetProcAddress(dll, "KovMain@4") == NULL);

    /* Command 3, checked through the raw bytes at the fixed offsets. */
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05N0070012", 0, 0, &point) == 0);
    memcpy(raw, &point, sizeof raw);
    CHECK(raw[16] == 5 && raw[17] == 0);                                        /* station */
    CHECK(raw[20] == 'N');                                                      /* fileType */
    CHECK(raw[24] == 0x0C && raw[25] == 0 && raw[26] == 0x07 && raw[27] == 0x30); /* packedAddress */
    CHECK(raw[28] == 255);                                                      /* bitNumber */
    CHECK(raw[32] == 16);                                                       /* elementBits */
    CHECK(raw[4] == 0xEE && raw[5] == 0xEE && raw[6] == 0xEE && raw[7] == 0xEE); /* host's bytes */

    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "10I001001717", KOV_KIND_BIT, 0, &point) == 0);
    CHECK(point.station == 16 && point.packedAddress == 0x3001000Fu && point.bitNumber == 15);
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05F0080000", KOV_KIND_FLOAT, 0, &point) == 0);
    CHECK(point.elementBits == 32);
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05F0080000", 0, 0, &point) == 1);
    CHECK(Parse(KOV_CMD_PARSE_ADDRESS, "05N00700121599", 0, 0, &point) == 1);

    /* Command 4. */
    CHECK(Parse(KOV_CMD_CHECK_BLOCK, "05N0070000", 0, 120, &point) == 0);
    CHECK(Parse(KOV_CMD_CHECK_BLOCK, "05N0070000", 0, 121, &point) == 1);
    CHECK(Parse(KOV_CMD_CHECK_BLOCK, "00T00400050", 0, 10, &point) == 0);
    CHECK(point.packedAddress == 0x00040005u && point.bitNumber == 255);

    /* Codes without a handler. */
    memset(&request, 0, sizeof request);
    request.command = 8;
    CHECK(Call(&request) == 2);
    request.command = 16;
    CHECK(Call(&request) == 2);

    FreeLibrary(dll);
    if (failures == 0)
        printf("wine_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
