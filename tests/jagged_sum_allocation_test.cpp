// Allocation discipline of jagged_sum's row construction, counted by the replaced global
// operator new of counting_new.cpp.

#include <cstdint>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "jagged_sum/jagged_array.h"
#include "tests/counting_new.h"

namespace {

TEST(MakeRowAllocation, ARowIsOneArrayBlock) {
    AllocationCounts counts;
    std::int32_t sum = 0;
    {
        AllocationWatch watch;
        std::int32_t* const row = make_row(3, {5, 6, 7});
        sum = row[0] + row[1] + row[2];
        delete[] row;
        counts = watch.counts;
    }
    EXPECT_EQ(sum, 18);
    EXPECT_EQ(counts, (AllocationCounts{.array_news = 1, .array_deletes = 1}));
}

TEST(MakeRowAllocation, ElementsAfterTheInitialValuesAreZeroWhateverTheBlockHeld) {
    // The replaced operator new[] hands out blocks full of 0xA5 bytes, not zeros.
    std::int32_t* const row = make_row(6, {1, 2, 3, 4});
    const std::vector<std::int32_t> elements(row, row + 6);
    delete[] row;
    EXPECT_EQ(elements, (std::vector<std::int32_t>{1, 2, 3, 4, 0, 0}));
}

// Lengths up to the bound pass the check before allocation and reach operator new[]; a
// failing allocator shows that without needing the 2 GiB that the bound itself would take.
TEST(MakeRowAllocation, LengthsUpToTheBoundReachTheAllocation) {
    for (const std::int32_t length : {0x1FFFFFFF, 0x10000000, 4}) {
        bool reached = false;
        {
            AllocationWatch watch;
            watch.fail_next_allocation = true;
            try {
                delete[] make_row(length, {1, 2, 3, 4});
            } catch (const std::bad_alloc&) {  // std::bad_array_new_length too
            }
            // The allocator clears the request when it fails an allocation.
            reached = !watch.fail_next_allocation;
        }
        EXPECT_TRUE(reached) << "length " << length << " was refused before the allocation";
    }
}

TEST(MakeRowAllocation, LengthOutOfRangeAllocatesNothing) {
    for (const std::int32_t length : {-1, 0x20000000}) {
        AllocationWatch watch;
        EXPECT_THROW(make_row(length, {1, 2, 3}), std::bad_array_new_length);
        const AllocationCounts counts = watch.counts;
        EXPECT_EQ(counts, AllocationCounts{}) << "length " << length;
    }
}

TEST(MakeRowAllocation, RowTooShortReleasesItsBlock) {
    AllocationWatch watch;
    EXPECT_THROW(make_row(2, {5, 6, 7}), std::bad_array_new_length);
    const AllocationCounts counts = watch.counts;
    // An optimising compiler may leave out a block that is released without being used, so
    // the release is held to the allocation rather than to a count of one.
    EXPECT_LE(counts.array_news, 1U);
    EXPECT_EQ(counts.array_deletes, counts.array_news);
}

}  // namespace
