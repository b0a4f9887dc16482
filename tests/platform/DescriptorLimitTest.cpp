// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// Lowers the process's soft limit on open files, lets DescriptorLimit raise it again and compares
// the result with the hard limit.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 128)
        GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
    rlimit lowered = saved;
    // Below the 128 required above, so there is a real gap for the call to close.
    lowered.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const auto raised = DescriptorLimit::raiseToHardLimit();
    rlimit now {};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Checked only after the saved limits are back, because a failed ASSERT returns at once and
    // would leave them changed.
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised.value().soft, quint64(saved.rlim_max));
    EXPECT_EQ(raised.value().hard, quint64(saved.rlim_max));
    EXPECT_EQ(now.rlim_cur, saved.rlim_max) << "in force for the process";

    const auto again = DescriptorLimit::raiseToHardLimit();
    ASSERT_TRUE(again) << "at the hard limit already: nothing to do";
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
