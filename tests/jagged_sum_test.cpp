// Tests of the recursive sum over a jagged array and of the construction of its rows.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "jagged_sum/jagged_array.h"
#include "tests/case_name.h"
#include "tests/int32_extremes.h"
#include "tests/jagged_vectors.h"

namespace {

// One sum to check: the rows, the index of the last row summed, and the expected result.
struct SumCase {
    const char* name;
    std::vector<std::vector<std::int32_t>> rows;
    std::int32_t last_row;
    std::int32_t sum;
};

class RecursiveArraySumTest : public ::testing::TestWithParam<SumCase> {};

TEST_P(RecursiveArraySumTest, AddsRowsUpToTheLastRow) {
    const SumCase& c = GetParam();
    // JaggedVectors hands recursiveArraySum the row pointers and lengths of c.rows.
    const JaggedVectors array(c.rows);
    EXPECT_EQ(array.sum(c.last_row), c.sum);
}

// These rows sum to 10, 18 and 27, so the running sums are 10, 28 and 55.
const std::vector<std::vector<std::int32_t>> kRunRows = {{1, 2, 3, 4}, {5, 6, 7}, {8, 9, 10}};

// The sums are expected to wrap modulo 2^32. kGreatest + 1 gives kLeast, kLeast - 1 gives
// kGreatest, and kGreatest + kGreatest + 2 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Sums, RecursiveArraySumTest,
    ::testing::Values(SumCase{"RunDataRow0", kRunRows, 0, 10},
                      SumCase{"RunDataRows0To1", kRunRows, 1, 28},
                      SumCase{"RunDataAllRows", kRunRows, 2, 55},
                      SumCase{"RowsAboveLastRowAreLeftOut", {{1}, {2}, {1000}}, 1, 3},
                      SumCase{"EmptyRowsAddNothing", {{}, {4}, {}}, 2, 4},
                      SumCase{"NegativeElements", {{-5, 2}}, 0, -3},
                      SumCase{"WrapsAboveTheGreatest", {{kGreatest, 1}}, 0, kLeast},
                      SumCase{"WrapsBelowTheLeast", {{kLeast}, {-1}}, 1, kGreatest},
                      SumCase{"WrapsAcrossRows", {{kGreatest}, {kGreatest}, {2}}, 2, 0}),
    CaseName());

TEST(RecursiveArraySum, NegativeLastRowReadsNeitherArray) {
    // With no row to sum, the null row and length arrays are never dereferenced.
    EXPECT_EQ(recursiveArraySum(nullptr, nullptr, -1), 0);
    EXPECT_EQ(recursiveArraySum(nullptr, nullptr, kLeast), 0);
}

TEST(RecursiveArraySum, RowsOfNoLengthAreNotFollowed) {
    const std::int32_t row[] = {7, 8};
    const std::int32_t* const rows[] = {nullptr, row, nullptr};
    // The rows of length 0 and -3 are null, so only the middle row counts: 7 + 8 = 15.
    const std::int32_t row_lengths[] = {0, 2, -3};
    EXPECT_EQ(recursiveArraySum(rows, row_lengths, 2), 15);
}

TEST(RecursiveArraySum, ElementsAtOrBeyondTheLengthAreNotRead) {
    const std::int32_t row[] = {1, 2, 3};
    const std::int32_t* const rows[] = {row};
    // A length of 2 takes 1 + 2 = 3 and leaves out the third element.
    const std::int32_t row_lengths[] = {2};
    EXPECT_EQ(recursiveArraySum(rows, row_lengths, 0), 3);
}

TEST(RecursiveArraySum, RepeatedCallsGiveTheSameSumAndChangeNothing) {
    const JaggedVectors array(kRunRows);
    const std::int32_t first = array.sum(2);
    const std::int32_t second = array.sum(2);

    EXPECT_EQ(first, second);
    // The rows that the sum read are unchanged after both calls.
    EXPECT_EQ(array.rows, kRunRows);
}

TEST(RecursiveArraySum, RecursesThroughManyRows) {
    // One recursion level per row: row k holds k ones, so the sum is 0 + 1 + ... + 4999.
    std::vector<std::vector<std::int32_t>> rows;
    rows.reserve(5000);
    for (std::int32_t k = 0; k < 5000; ++k) {
        rows.emplace_back(static_cast<std::size_t>(k), 1);
    }
    const JaggedVectors array(rows);
    // 4999 * 5000 / 2 = 12497500 lies well within the 32-bit range, so no wrap-around enters this
    // sum.
    EXPECT_EQ(array.sum(4999), 4999 * 5000 / 2);
}

// The `length` elements of `row`, which is then released.
std::vector<std::int32_t> take_elements(std::int32_t* row, std::int32_t length) {
    // Copies the elements out before delete[] releases the block.
    std::vector<std::int32_t> elements(row, row + length);
    delete[] row;
    return elements;
}

TEST(MakeRow, ExactLengthHoldsTheInitialValues) {
    // A row exactly as long as its initial values holds just those values.
    EXPECT_EQ(take_elements(make_row(3, {5, 6, 7}), 3), (std::vector<std::int32_t>{5, 6, 7}));
}

TEST(MakeRow, LongerRowEndsInZeros) {
    // The two elements beyond the four initial values come out as zero.
    EXPECT_EQ(take_elements(make_row(6, {1, 2, 3, 4}), 6),
              (std::vector<std::int32_t>{1, 2, 3, 4, 0, 0}));
}

TEST(MakeRow, EmptyRowIsABlockOfItsOwn) {
    std::int32_t* const row = make_row(0, {});
    // Even a row of length 0 is a real block, which still needs delete[].
    EXPECT_NE(row, nullptr);
    delete[] row;
}

struct BadLengthCase {
    const char* name;
    std::int32_t length;
};

class MakeRowBadLengthTest : public ::testing::TestWithParam<BadLengthCase> {};

TEST_P(MakeRowBadLengthTest, ThrowsBadArrayNewLength) {
    EXPECT_THROW(make_row(GetParam().length, {1, 2, 3, 4}), std::bad_array_new_length);
}

// Each length is either below the four initial values, which covers 2, 0, -1 and kLeast, or too
// large. 0x20000000 four-byte elements make 2^31 bytes, past the greatest signed 32-bit size.
INSTANTIATE_TEST_SUITE_P(Lengths, MakeRowBadLengthTest,
                         ::testing::Values(BadLengthCase{"ShorterThanTheInitialValues", 2},
                                           BadLengthCase{"Zero", 0}, BadLengthCase{"MinusOne", -1},
                                           BadLengthCase{"Least", kLeast},
                                           BadLengthCase{"SizeBeyondSigned32Bits", 0x20000000},
                                           BadLengthCase{"Greatest", kGreatest}),
                         CaseName());

}  // namespace
