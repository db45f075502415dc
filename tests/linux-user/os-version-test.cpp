// The kernel release packed as a number: nothing in the system calls it
// yet, so the guest cannot show it.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "linux-user/syscall-layer.h"
#include "linux-user/zorv-settings.h"

namespace {

struct ReleaseCase {
    const char *release;
    uint32_t packed;
};

constexpr ReleaseCase release_cases[] = {
    {"2.6.32-5", 0x020620},
    {"3.0", 0x030000},
    {"5.10.0-23-amd64", 0x050a00},
    {"6", 0x060000},
    {"4.300.1", (4u << 16) + (300u << 8) + 1}, // a part of 256 or more runs into the next byte
    {"x.y", 0},
};

// Each test starts and ends with no release given and nothing cached.
class OsVersionCache : public testing::Test {
  protected:
    void SetUp() override { os_version_cache = 0; }
    void TearDown() override
    {
        zorv_uname_release = "";
        os_version_cache = 0;
    }
};

class OsVersion : public OsVersionCache, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(OsVersion, PacksTheReleaseGiven)
{
    zorv_uname_release = GetParam().release;
    EXPECT_EQ(parse_os_version(), GetParam().packed);
}

INSTANTIATE_TEST_SUITE_P(Releases, OsVersion, testing::ValuesIn(release_cases));

TEST_F(OsVersionCache, KeepsItsFirstAnswerAndFallsBackToTheHost)
{
    zorv_uname_release = "3.2.1";
    EXPECT_EQ(parse_os_version(), 0x030201u);
    zorv_uname_release = "4.4.4";
    EXPECT_EQ(parse_os_version(), 0x030201u);

    os_version_cache = 0;
    zorv_uname_release = "";
    struct utsname host;
    ASSERT_EQ(uname(&host), 0);
    unsigned a = 0, b = 0, c = 0;
    ASSERT_GE(sscanf(host.release, "%u.%u.%u", &a, &b, &c), 2);
    EXPECT_EQ(parse_os_version(), (a << 16) + (b << 8) + c);
}

} // namespace
