/*
 * Pins down the exception a Result throws when the side it does not hold is read, and the exact
 * text it carries.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/result.h"

namespace {

// An error type other than common::Error; its message member supplies the end of the thrown text.
struct TypedFailure {
    std::string message;
};

// Reading the side a Result does not hold is a named failure that says what
// went unchecked, not a bare bad_variant_access.
TEST(Result, reading_the_wrong_side_names_the_unchecked_failure) {
    common::Result<int> failed = common::Error{"disk full"};
    const std::string want = "the value of a failed result was read; its error: disk full";
    // Catches UncheckedResult only, so an exception of another type escapes and fails the test.
    auto said = [](auto&& read) -> std::string {
        try {
            read();
        } catch (const common::UncheckedResult& e) {
            return e.what();
        }
        return "nothing thrown";
    };
    EXPECT_EQ(said([&] { (void)failed.value(); }), want);
    EXPECT_EQ(said([&] { (void)failed.release_value(); }), want);
    EXPECT_EQ(said([&] { (void)*failed; }), want);
    EXPECT_EQ(said([&] { (void)std::move(failed).value(); }), want);

    common::Result<std::string, TypedFailure> typed = TypedFailure{"no room"};
    // The arrow operator itself has to throw, before size() could be called on a string that is
    // not there.
    EXPECT_EQ(said([&] { (void)typed->size(); }), "the value of a failed result was read; its error: no room");

    common::Result<int> fine = 7;
    EXPECT_EQ(said([&] { (void)fine.error(); }), "the error of a successful result was read");
    EXPECT_EQ(said([&] { (void)fine.message(); }), "the error of a successful result was read");
    // The refused reads of the error must leave the value 7 in place.
    EXPECT_EQ(fine.release_value(), 7);
}

}  // namespace
