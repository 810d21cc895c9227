// One case of the reversal, as exercise_check/check.py gives it on standard input: the
// list's count of items and its items from the front. The list is built as the program
// builds it, at its head; only the reversal is the operation under test, and nothing is
// written after it, so that a ring it closes stops nothing but the reversal itself.

#include <cstdint>
#include <iostream>

#include "reverse_list/linked_list.h"

#ifdef DEMOS_LEARNER_OPERATIONS
// The learner's, from exercises/reverse_list.cpp.
void reverse(Linked_list& list);
#else
// The project's own reversal, under the exercise's name.
void reverse(Linked_list& list) {
    list.reverse();
}
#endif

int main() {
    std::int32_t count = 0;
    std::cin >> count;
    std::int32_t items[16] = {};
    for (std::int32_t index = 0; index < count && index < 16; ++index) {
        std::cin >> items[index];
    }
    Linked_list list;
    for (std::int32_t index = count < 16 ? count : 16; index > 0; --index) {
        list.add_to_head(items[index - 1]);
    }

    reverse(list);  // the operation
    return 0;       // the operation is done
}
