#ifndef TESTS_TWO_LISTS_TEST_H
#define TESTS_TWO_LISTS_TEST_H

#include <gtest/gtest.h>

#include "concat_lists/linked_list.h"
#include "tests/add_all.h"
#include "tests/stdout_capture.h"

// The two lists of concat_lists' run as they stand before the join, 1 2 3 and 4 5 6, made
// afresh for each test, with the lines that making them wrote cleared away.
class TwoListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        add_all(first_list, {3, 2, 1});
        add_all(second_list, {6, 5, 4});
        out.clear();
    }

    StdoutCapture out;
    LinkedList first_list;
    LinkedList second_list;
};

#endif  // TESTS_TWO_LISTS_TEST_H
