/*
 * Exercises error objects through an Error * slot that the caller owns. Setting fills an empty
 * slot, propagating hands an error on to another slot, and whoever holds the pointer at the end
 * frees it. Slots start as nullptr because setting one that already holds an error aborts. A null
 * slot address means that the caller does not want the error.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorObjects, NullSlotDropsTheErrorWithoutFormatting)
{
    // A message argument that would crash the formatter shows that nothing is formatted.
    error_set(nullptr, GenericError, "%s", reinterpret_cast<const char *>(1));
    EXPECT_FALSE(error_is_set(nullptr));
}

TEST(ErrorObjects, SetFormatsMessageAndClass)
{
    Error *err = nullptr;
    EXPECT_FALSE(error_is_set(&err));
    error_set(&err, DeviceNotFound, "Device '%s' not found", "/cpu0");
    ASSERT_TRUE(error_is_set(&err));
    EXPECT_STREQ(error_get_message(err), "Device '/cpu0' not found");
    EXPECT_EQ(error_get_class(err), DeviceNotFound);
    error_free(err);
}

TEST(ErrorObjects, FirstPropagatedErrorWins)
{
    Error *slot = nullptr;
    Error *first = nullptr, *second = nullptr;
    error_set(&first, GenericError, "first");
    error_set(&second, CommandNotFound, "second");
    error_propagate(&slot, first);
    error_propagate(&slot, second); // freed, slot unchanged
    // Compares pointers, not texts: propagating moves the object itself, so only slot is freed at
    // the end.
    ASSERT_EQ(slot, first);
    EXPECT_STREQ(error_get_message(slot), "first");

    error_propagate(&slot, nullptr); // no local error: nothing changes
    EXPECT_EQ(slot, first);
    error_free(slot);
}

TEST(ErrorObjects, PropagateIntoNullDestinationFreesTheError)
{
    Error *err = nullptr;
    error_set(&err, GenericError, "dropped");
    error_propagate(nullptr, err); // must not leak or crash (checked under sanitizers)
    error_free(nullptr);
}

TEST(ErrorObjects, CopyIsIndependent)
{
    Error *err = nullptr;
    error_set(&err, MigrationExpected, "value %d", 42);
    Error *copy = error_copy(err);
    // Freed before the copy is read, so that a message shared with the original would show up as a
    // use after free.
    error_free(err);
    EXPECT_STREQ(error_get_message(copy), "value 42");
    EXPECT_EQ(error_get_class(copy), MigrationExpected);
    error_free(copy);
}

TEST(ErrorObjectsDeathTest, SettingAFullSlotAborts)
{
    Error *err = nullptr;
    error_set(&err, GenericError, "first");
    EXPECT_DEATH(error_set(&err, GenericError, "second"),
                 "error:[0-9]+: .*Assertion `\\*errp == \\(\\(void \\*\\)0\\)' failed");
    // The abort happened in a child process, so err still holds "first" here.
    error_free(err);
}

} // namespace
