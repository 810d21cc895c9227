// Allocation discipline of concat_lists' list operations, counted by the replaced global
// operator new of counting_new.cpp.

#include <new>

#include <gtest/gtest.h>

#include "concat_lists/linked_list.h"
#include "tests/counting_new.h"
#include "tests/two_lists_test.h"

namespace {

// The fixture's first_list holds 1 2 3 and second_list 4 5 6, and out captures standard output
// from an empty start.
class AllocationTest : public TwoListsTest {};

TEST_F(AllocationTest, AddToFrontAllocatesExactlyOneNode) {
    AllocationWatch watch;
    first_list.add_to_front(0);
    // The copy is taken while the watch still lives and before any assertion, because a failure
    // message would allocate and be counted.
    const AllocationCounts counts = watch.counts;
    EXPECT_EQ(counts, (AllocationCounts{.news = 1}));
}

// The join relinks existing nodes and display only reads them, so neither may allocate.
TEST_F(AllocationTest, DisplayAndJoinAllocateNothing) {
    AllocationWatch watch;
    first_list.display();
    Concatenate_linked_lists(first_list, second_list);
    first_list.display();
    const AllocationCounts counts = watch.counts;

    EXPECT_EQ(counts, AllocationCounts{});
    EXPECT_EQ(out.text(), "1 2 3 \nConcatenated.\n1 2 3 4 5 6 \n");
}

TEST_F(AllocationTest, FailedAllocationLeavesTheListAndOutputAlone) {
    const Node* const front = first_list.front;
    AllocationWatch watch;
    // The first allocation inside add_to_front, the new node, throws std::bad_alloc.
    watch.fail_next_allocation = true;

    EXPECT_THROW(first_list.add_to_front(9), std::bad_alloc);
    EXPECT_EQ(first_list.front, front);
    EXPECT_EQ(out.text(), "");
    first_list.display();
    EXPECT_EQ(out.text(), "1 2 3 \n");
}

}  // namespace
