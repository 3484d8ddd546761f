#include <gtest/gtest.h>

#include "FrontEndHelpers.h"

TEST(FrontEndSmoke, AssignmentTree)
{
    ParseOutcome r = ParseText("x = 1\n");
    EXPECT_EQ(r.tree, "(OPERATOR_EQU:= ID:x DEC_INT:1)");
    EXPECT_EQ(r.errors, "");
}
