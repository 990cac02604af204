// The driver's messages in a host whose executable exports no err: libc's
// err(3), which would print and exit, is never taken; messages go to standard
// error until the host loads a library with its err, RTLD_GLOBAL.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "entry/host_log.h"

namespace {

TEST(HostLog, WithoutHostErrMessagesGoToStandardError)
{
    testing::internal::CaptureStderr();
    kov::HostLog("RirEDI: Can not find rirEDInn.int file, addr = 8");
    kov::HostLog("KOV%s : Fail to open %s", "Allen Bradley PLC3", "COM1");
    kov::HostLog("KOV status %u", 16u);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "RirEDI: Can not find rirEDInn.int file, addr = 8\n"
                   "KOVAllen Bradley PLC3 : Fail to open COM1\n"
                   "KOV status 16\n");
}

TEST(HostLog, ErrOfALibraryLoadedGlobalIsFoundAtRunTime)
{
    void *lib = dlopen(KOVLYN_TEST_ERR_MODULE, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto count = reinterpret_cast<int (*)()>(dlsym(lib, "MessageCount"));
    auto last = reinterpret_cast<const char *(*)()>(dlsym(lib, "LastMessage"));
    auto category = reinterpret_cast<int (*)()>(dlsym(lib, "LastCategory"));
    ASSERT_TRUE(count && last && category);

    kov::HostLog("RirEDI: Illegat Station Address (valid 01..63)");
    EXPECT_EQ(count(), 1);
    EXPECT_STREQ(last(), "RirEDI: Illegat Station Address (valid 01..63)");
    EXPECT_EQ(category(), 32);
    kov::HostLog("KOV%s : Fail to open %s", "Allen Bradley PLC3", "ttyUSB0");
    EXPECT_STREQ(last(), "KOVAllen Bradley PLC3 : Fail to open ttyUSB0");
    kov::HostLog("status %u", 4000000000u);
    EXPECT_STREQ(last(), "status 4000000000");
    EXPECT_EQ(count(), 3);

    // Unloaded again, the messages fall back to standard error.
    ASSERT_EQ(dlclose(lib), 0);
    testing::internal::CaptureStderr();
    kov::HostLog("after unload");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after unload\n");
}

} // namespace
