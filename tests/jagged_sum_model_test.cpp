// The model test of jagged_sum: random jagged arrays, summed by recursiveArraySum and by a
// 64-bit reference reduced modulo 2^32 (tests/model_harness.h runs it).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jagged_sum/jagged_array.h"
#include "tests/model_harness.h"

namespace {

// One random jagged array: the elements of each row, and the lengths handed on with them.
// A row whose length is 0 or below has no elements.
struct JaggedCase {
    std::vector<std::vector<std::int32_t>> rows;
    std::vector<std::int32_t> lengths;

    [[nodiscard]] std::string describe() const {
        std::ostringstream text;
        text << "rows of lengths";
        for (const std::int32_t length : lengths) {
            text << " " << length;
        }
        text << ":";
        for (const std::vector<std::int32_t>& row : rows) {
            text << " {";
            for (const std::int32_t element : row) {
                text << " " << element;
            }
            text << " }";
        }
        return text.str();
    }
};

// The number of arrays summed for one seed.
constexpr std::size_t kArrays = 500;

std::vector<JaggedCase> jagged_cases(std::uint32_t seed) {
    return random_steps(seed, kArrays, [](Random& random) {
        JaggedCase c;
        const std::uint32_t row_count = random.below(12);
        for (std::uint32_t r = 0; r < row_count; ++r) {
            const std::int32_t length = static_cast<std::int32_t>(random.below(54)) - 3;
            std::vector<std::int32_t> row(static_cast<std::size_t>(std::max(length, 0)));
            std::generate(row.begin(), row.end(), [&random] { return random.any_int32(); });
            c.rows.push_back(row);
            c.lengths.push_back(length);
        }
        return c;
    });
}

// Sums one array with recursiveArraySum and with 64-bit arithmetic reduced modulo 2^32;
// returns the difference, or "".
std::string compare_sum(const JaggedCase& c) {
    std::vector<const std::int32_t*> pointers;
    std::int64_t reference = 0;
    for (const std::vector<std::int32_t>& row : c.rows) {
        // A row of no length is handed on as null: the sum must not follow it.
        pointers.push_back(row.empty() ? nullptr : row.data());
        for (const std::int32_t element : row) {
            reference += element;
        }
    }
    // A row past the last one must never be read: a null row that claims many elements.
    std::vector<std::int32_t> lengths = c.lengths;
    pointers.push_back(nullptr);
    lengths.push_back(1000);

    const auto last_row = static_cast<std::int32_t>(c.rows.size()) - 1;
    const std::int32_t sum = recursiveArraySum(pointers.data(), lengths.data(), last_row);
    const auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(reference));
    if (sum == expected) {
        return "";
    }
    return c.describe() + ": recursiveArraySum gave " + std::to_string(sum) + ", the reference " +
           std::to_string(expected);
}

// Sums every array both ways; returns the first difference, or "".
std::string run_jagged_cases(const std::vector<JaggedCase>& cases) {
    for (const JaggedCase& c : cases) {
        std::string difference = compare_sum(c);
        if (!difference.empty()) {
            return difference;
        }
    }
    return "";
}

TEST_P(ModelTest, SumAgreesWithTheReference) {
    check_model(GetParam(), jagged_cases, run_jagged_cases);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::ValuesIn(kSeeds));

}  // namespace
