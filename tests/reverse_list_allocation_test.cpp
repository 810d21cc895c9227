// Allocation discipline of reverse_list's list operations, counted by the replaced global
// operator new of counting_new.cpp.

#include <new>

#include <gtest/gtest.h>

#include "reverse_list/linked_list.h"
#include "tests/add_all.h"
#include "tests/counting_new.h"
#include "tests/stdout_capture.h"

namespace {

class AllocationTest : public ::testing::Test {
protected:
    // SetUp adds 10, 20 and 30 before any test body runs, so the watch each test makes afterwards
    // does not see these three node allocations.
    void SetUp() override {
        add_all(list, {10, 20, 30});
    }

    StdoutCapture out;
    Linked_list list;
};

TEST_F(AllocationTest, AddToHeadAllocatesExactlyOneNode) {
    AllocationWatch watch;
    list.add_to_head(40);
    // The counts are copied before the check, so anything the check itself allocates cannot change
    // the value being compared.
    const AllocationCounts counts = watch.counts;
    EXPECT_EQ(counts, (AllocationCounts{.news = 1}));
}

TEST_F(AllocationTest, DisplayAndReverseAllocateNothing) {
    AllocationWatch watch;
    list.display();
    list.reverse();
    list.display();
    const AllocationCounts counts = watch.counts;

    EXPECT_EQ(counts, AllocationCounts{});
    // Neither call allocated, and the second line shows that reverse turned the order around.
    EXPECT_EQ(out.text(), "-> 30-> 20-> 10\n-> 10-> 20-> 30\n");
}

TEST_F(AllocationTest, FailedAllocationLeavesFrontAndCountAlone) {
    const Node* const front = list.front;
    AllocationWatch watch;
    // The next operator new throws std::bad_alloc. The list must keep its old front and count, so
    // a failed add_to_head changes nothing.
    watch.fail_next_allocation = true;

    EXPECT_THROW(list.add_to_head(40), std::bad_alloc);
    EXPECT_EQ(list.front, front);
    EXPECT_EQ(list.node_count, 3U);
}

}  // namespace
