/*
 * Checks PathbookReply. Its status constants are the booleans REJECT (false) and ACCEPT (true),
 * next to numeric error codes such as DUPLICATE_ROUTE (10). A reply returns exactly the status,
 * message and code it was built with, and defaults to empty text and code 0.
 */
#include <gtest/gtest.h>

#include "tq/arm/res/PathbookReply.h"

using tq::arm::res::PathbookReply;

TEST(PathbookReply, ConstantsAndDefaults) {
    EXPECT_FALSE(PathbookReply::REJECT);
    EXPECT_TRUE(PathbookReply::ACCEPT);
    EXPECT_EQ(PathbookReply::DUPLICATE_ROUTE, 10);
    EXPECT_EQ(PathbookReply::REJECT_ROUTE_QUAD_ZERO_2_VIRTUAL_APP, 20);

    PathbookReply ok(PathbookReply::ACCEPT);
    EXPECT_EQ(ok.getStatus(), PathbookReply::ACCEPT);
    EXPECT_EQ(ok.getMessage(), "");
    EXPECT_EQ(ok.getErrorCode(), 0);

    PathbookReply rfc(PathbookReply::REJECT, "RFC1918 route");
    EXPECT_EQ(rfc.getStatus(), PathbookReply::REJECT);
    EXPECT_EQ(rfc.getMessage(), "RFC1918 route");
    EXPECT_EQ(rfc.getErrorCode(), 0);

    PathbookReply dup(PathbookReply::REJECT, "", PathbookReply::DUPLICATE_ROUTE);
    EXPECT_EQ(dup.getMessage(), "");
    EXPECT_EQ(dup.getErrorCode(), PathbookReply::DUPLICATE_ROUTE);
}

// Nothing is trimmed or checked: surrounding whitespace and a code outside the named constants
// come back unchanged.
TEST(PathbookReply, KeepsWhatItWasGivenUnchanged) {
    PathbookReply r(PathbookReply::REJECT, "  odd text\n", 7);
    EXPECT_EQ(r.getMessage(), "  odd text\n");
    EXPECT_EQ(r.getErrorCode(), 7);
}
