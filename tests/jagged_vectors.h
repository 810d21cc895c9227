#ifndef TESTS_JAGGED_VECTORS_H
#define TESTS_JAGGED_VECTORS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "jagged_sum/jagged_array.h"

// A jagged array whose rows are vectors, handed to recursiveArraySum as the array of row
// pointers and the array of lengths that it takes. The tests and the benchmarks build their
// arrays with it.
struct JaggedVectors {
    explicit JaggedVectors(std::vector<std::vector<std::int32_t>> values)
        : rows(std::move(values)) {
        for (const std::vector<std::int32_t>& row : rows) {
            pointers.push_back(row.data());
            lengths.push_back(static_cast<std::int32_t>(row.size()));
        }
    }

    // A copy's pointers would still point into the rows of the original.
    JaggedVectors(const JaggedVectors&) = delete;
    JaggedVectors& operator=(const JaggedVectors&) = delete;

    // The sum of rows 0 to `last_row`.
    [[nodiscard]] std::int32_t sum(std::int32_t last_row) const {
        return recursiveArraySum(pointers.data(), lengths.data(), last_row);
    }

    std::vector<std::vector<std::int32_t>> rows;
    std::vector<const std::int32_t*> pointers;
    std::vector<std::int32_t> lengths;
};

#endif  // TESTS_JAGGED_VECTORS_H
