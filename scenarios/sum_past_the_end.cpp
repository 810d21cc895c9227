// The sum given the number of rows (3) instead of the index of the last row (2): the first
// call reads entry 3 of both arrays, one past their ends, and takes whatever lies there for
// a row and its length. That read is already undefined behaviour, so C++ sets no requirement
// on the run at all: it may fault, or end with a wrong total.

#include <cstdint>
#include <iostream>

#include "jagged_sum/jagged_array.h"

int main() {
    const std::int32_t row_lengths[3] = {4, 3, 3};
    std::int32_t* rows[3] = {nullptr, nullptr, nullptr};
    rows[0] = make_row(row_lengths[0], {1, 2, 3, 4});
    rows[1] = make_row(row_lengths[1], {5, 6, 7});
    rows[2] = make_row(row_lengths[2], {8, 9, 10});

    const std::int32_t total = recursiveArraySum(rows, row_lengths, 3);
    std::cout << "Total sum of elements: " << total << std::endl;

    for (std::int32_t* row : rows) {
        delete[] row;
    }
    return 0;
}
