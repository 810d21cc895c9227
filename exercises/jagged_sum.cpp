// Exercise: add up a jagged array by recursion (jagged_sum).
//
// Return the sum of every element of rows 0 to `last_row`: row k starts at `rows[k]` and has
// `row_lengths[k]` elements. `last_row` is the index of the last row, not the number of
// rows; a negative `last_row` means no rows and gives 0. A row whose length is 0 or below
// adds nothing, and its pointer is not followed (it may be null). Nothing past a row's
// length is read, and nothing is written, made or released. A total beyond the 32-bit range
// wraps around modulo 2^32 (unsigned additions do that without undefined behaviour).
// Recurse: a call totals one row and leaves the others to a call of its own.
//
// Write the body below (your own includes and helpers may go above it), then check it:
//     cmake --workflow --preset exercises

#include <cstdint>

std::int32_t recursiveArraySum(const std::int32_t* const* rows, const std::int32_t* row_lengths,
                               std::int32_t last_row) {
    // Your code here.
}
