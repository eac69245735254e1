/*
 * Checks when work given to after_answer runs: at once with no AnswerScope open, otherwise as the
 * scope closes, in the order queued. Each test appends to one log string, so a single comparison
 * proves the order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/release.h"

namespace {

TEST(after_answer, waits_for_the_scope_on_its_thread_and_runs_at_once_elsewhere) {
    std::string log;
    common::after_answer([&] { log += "alone "; });
    EXPECT_EQ(log, "alone ");
    {
        common::AnswerScope answering;
        common::after_answer([&] { log += "first "; });
        common::after_answer([&] { log += "second "; });
        {
            // The inner scope runs its own work on closing, before "answer " is logged, while the
            // outer scope's work keeps waiting.
            common::AnswerScope inner;
            common::after_answer([&] { log += "inner "; });
        }
        log += "answer ";
    }
    EXPECT_EQ(log, "alone inner answer first second ");
}

TEST(after_answer, work_queued_while_the_scope_closes_still_runs) {
    std::string log;
    {
        common::AnswerScope answering;
        common::after_answer([&] {
            log += "outer ";
            common::after_answer([&] { log += "queued-late "; });
        });
        // The exception must stay inside the closing scope and not stop the work queued behind it.
        // The expected log also puts "queued-late" ahead of "after-throw".
        common::after_answer([] { throw std::runtime_error("freeing failed"); });
        common::after_answer([&] { log += "after-throw "; });
    }
    EXPECT_EQ(log, "outer queued-late after-throw ");
}

}  // namespace
