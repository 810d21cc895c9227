// One case of the join, as exercise_check/check.py gives it on standard input: how the join
// is made (0: once, 1: a list joined onto itself, 2: the same join twice), then each list's
// count of items and its items from the front. The lists are built as the program builds
// them, at their fronts; only the join is the operation under test, and nothing is written
// after it, so that a ring it closes stops nothing but the join itself.

#include <cstdint>
#include <iostream>

#include "concat_lists/linked_list.h"

namespace {

// Reads a count and that many items, and adds them at the front of `list`, last item first,
// so that the list holds them in the order read.
void read_list(LinkedList& list) {
    std::int32_t count = 0;
    std::cin >> count;
    std::int32_t items[16] = {};
    for (std::int32_t index = 0; index < count && index < 16; ++index) {
        std::cin >> items[index];
    }
    for (std::int32_t index = count < 16 ? count : 16; index > 0; --index) {
        list.add_to_front(items[index - 1]);
    }
}

}  // namespace

int main() {
    std::int32_t how = 0;
    std::cin >> how;
    LinkedList first_list;
    LinkedList second_list;
    read_list(first_list);
    read_list(second_list);

    if (how == 1) {
        // NOLINTNEXTLINE(readability-suspicious-call-argument)
        Concatenate_linked_lists(first_list, first_list);  // the operation
    } else {
        Concatenate_linked_lists(first_list, second_list);  // the operation
    }
    if (how == 2) {
        Concatenate_linked_lists(first_list, second_list);  // the operation
    }
    return 0;  // the operation is done
}
