// The program starts with the most descriptors its hard limit allows.
#include "platform/OpenFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

TEST(OpenFilesTest, TheSoftLimitIsRaisedToTheHardLimit)
{
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // With a hard limit of 64 or less, lowering the soft limit to 64 could not leave a gap for the
    // raise to close.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 64)
        GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
    struct rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(OpenFileLimit(), 64u);

    const uint64_t raised = RaiseOpenFileLimit();

    // An unlimited hard limit is expected back as UINT64_MAX.
    const uint64_t hard = saved.rlim_max == RLIM_INFINITY ? UINT64_MAX : uint64_t(saved.rlim_max);
    EXPECT_EQ(raised, hard);
    EXPECT_EQ(OpenFileLimit(), hard);
    // The saved limits are put back for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
