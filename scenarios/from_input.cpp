// A list built from numbers read from standard input (scenarios/from_input.in, given before
// the run): each number read becomes a new node at the head, until the input runs out.
#include <cstdint>
#include <iostream>

#include "reverse_list/linked_list.h"

int main() {
    Linked_list list;
    std::int32_t item = 0;
    while (std::cin >> item) {
        list.add_to_head(item);
    }
    list.reverse();
    list.display();
    return 0;
}
