// Diagnostics through the host's `err` on Linux.
//
// The host exports `err` from its executable (linked with -rdynamic) or from
// a library it loaded RTLD_GLOBAL. libc has an err(3) of its own that prints
// and exits the process, and a plain dlsym(RTLD_DEFAULT) may find it first,
// so every loaded object is asked on its own and libc's is never taken. The
// lookup runs for every message: the host may load or unload its library at
// any time.
#include <dlfcn.h>
#include <link.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "entry/host_log.h"
#include "kovlyn/kovlyn.h"

namespace kov {
namespace {

constexpr int kMaxObjects = 256;

struct ObjectList {
    const char *names[kMaxObjects];
    int count;
};

int CollectObject(dl_phdr_info *info, size_t, void *data)
{
    ObjectList *list = static_cast<ObjectList *>(data);
    if (list->count < kMaxObjects)
        list->names[list->count++] = info->dlpi_name ? info->dlpi_name : "";
    return 0;
}

struct Owner {
    uintptr_t address;
    const char *name;
};

// Finds the object whose loaded segments hold `address`.
int FindOwner(dl_phdr_info *info, size_t, void *data)
{
    Owner *owner = static_cast<Owner *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (owner->address >= start && owner->address - start < ph.p_memsz) {
            owner->name = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

bool IsLibc(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, "libc.so", 7) == 0 || strncmp(base, "libc-", 5) == 0 ||
           strncmp(base, "libc.musl", 9) == 0;
}

void *LibcErr()
{
    void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (libc == nullptr)
        return nullptr;
    void *fn = dlsym(libc, "err");
    dlclose(libc);
    return fn;
}

// The `err` defined by the executable or a loaded library other than libc.
KovErrFunction FindHostErr()
{
    ObjectList list;
    list.count = 0;
    dl_iterate_phdr(CollectObject, &list);
    void *const libcErr = LibcErr();

    for (int i = 0; i < list.count; ++i) {
        const char *name = list.names[i];
        if (IsLibc(name))
            continue;
        // The first object is the executable, opened by a null name.
        void *object = dlopen(i == 0 || name[0] == '\0' ? nullptr : name, RTLD_LAZY | RTLD_NOLOAD);
        if (object == nullptr)
            continue;
        void *fn = dlsym(object, "err");
        dlclose(object);
        if (fn == nullptr || fn == libcErr)
            continue;
        // dlsym also searches an object's dependencies: take the symbol only
        // from the object that defines it.
        Owner owner = {reinterpret_cast<uintptr_t>(fn), nullptr};
        if (dl_iterate_phdr(FindOwner, &owner) == 0 || owner.name == nullptr)
            continue;
        if (strcmp(owner.name, name) != 0 || IsLibc(owner.name))
            continue;
        return reinterpret_cast<KovErrFunction>(fn);
    }
    return nullptr;
}

} // namespace

void HostLog(const char *format)
{
    if (KovErrFunction hostErr = FindHostErr())
        hostErr(KOV_LOG_CATEGORY, format);
    else
        fprintf(stderr, "%s\n", format);
}

void HostLog(const char *format, const char *first, const char *second)
{
    if (KovErrFunction hostErr = FindHostErr()) {
        hostErr(KOV_LOG_CATEGORY, format, first, second);
        return;
    }
    fprintf(stderr, format, first, second);
    fputc('\n', stderr);
}

void HostLog(const char *format, unsigned value)
{
    if (KovErrFunction hostErr = FindHostErr()) {
        hostErr(KOV_LOG_CATEGORY, format, value);
        return;
    }
    fprintf(stderr, format, value);
    fputc('\n', stderr);
}

} // namespace kov
