// One case of the recursive sum, as exercise_check/check.py gives it on standard input: the
// last row's index, the number of rows, then each row's length and elements. Each row is a
// block of its own on the free store, as the program makes it, so that memcheck sees a read
// past its end; a row of length 0 or below has a null pointer, which must not be followed.

#include <cstdint>
#include <iostream>

#include "jagged_sum/jagged_array.h"

int main() {
    std::int32_t last_row = 0;
    std::int32_t row_count = 0;
    std::cin >> last_row >> row_count;
    std::int32_t row_lengths[8] = {};
    std::int32_t* rows[8] = {};
    for (std::int32_t row = 0; row < row_count && row < 8; ++row) {
        std::cin >> row_lengths[row];
        if (row_lengths[row] > 0) {
            rows[row] = new std::int32_t[static_cast<std::uint32_t>(row_lengths[row])];
            for (std::int32_t index = 0; index < row_lengths[row]; ++index) {
                std::cin >> rows[row][index];
            }
        }
    }

    const std::int32_t total = recursiveArraySum(rows, row_lengths, last_row);  // the operation
    std::cout << total << '\n';  // the operation is done

    for (std::int32_t* row : rows) {
        delete[] row;
    }
    return 0;
}
